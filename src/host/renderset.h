// Rendering a whole set (-o DIR/): one file per song, named after the song,
// several songs at once. The core keeps process globals, so each song renders
// in a process of its own, forked from this one.
#pragma once

#include <string>
#include <vector>

// DIR/NAME.EXT for each song: its file name without the extension, made
// unique within the set (a second "x" becomes "x-2").
std::vector<std::string> SetTargets(const std::string &dir, const std::vector<std::string> &songs,
                                    const char *extension);

// The lines of a render's output that hold for every song of the set (the
// recompiler cannot run here): the set shows each once, also from renders
// that succeeded, whose other lines it does not show.
std::vector<std::string> SetNotices(const std::string &output);

// Renders every file of OptFiles into OptOutputPath; the exit status.
// `renderOne` renders OptFiles[0] to OptOutputPath in this process and
// returns its exit status (what main does for one song). `keyPressed`
// (polled) tells when a key asks to stop the set, as for one render.
int RenderSet(int (*renderOne)(), bool (*keyPressed)());
