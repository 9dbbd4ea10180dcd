// Command-line options beyond the song's file names, parsed by main before
// anything else runs. Defaults are the plain `vellin FILE` behaviour.
#pragma once

#include "host/loudness.h"

#include <string>
#include <vector>

inline constexpr int OptNoSeek = -1;

extern const char
    *OptOutputPath;           // -o FILE or -o DIR/: render instead of the sound device; null = sound device
extern int OptSeekMs;         // start position of the song being started, ms; OptNoSeek when none
extern int OptQuiet;          // -q/--quiet: no stub traces, no progress line
extern int OptInterpreter;    // --interpreter given
extern int OptLoop;           // -l/--loop: ignore the length and fade tags
extern int OptJobs;           // -j N: songs rendered at once (0: one per core)
extern const char *OptFormat; // --format TYPE: file type of renders (wav, flac ...); null = by extension, flac for -o DIR/
extern int OptRate;           // --rate HZ: resample renders to HZ; 0 keeps the song's rate
inline constexpr int OptDefaultFlacLevel = 5; // libFLAC's own default
extern int OptFlacLevel;      // --flac-level N: FLAC compression level of renders, 0 ... 8
extern int OptInfo;           // --info: print what the files hold, play nothing
extern int OptJson;           // --json: --info as JSON
extern int OptListDevices;    // --list-devices
extern int OptDetectLength;   // --detect-length: find each FILE's intro and loop, play nothing
extern int OptWriteTags;      // --write-tags: with --detect-length, write the length and fade found
extern int OptForce;          // --force: --write-tags replaces a length tag that is there
extern int OptReplayGainMeasure;           // --replaygain with -o: measure renders and tag them
extern ReplayGainMode OptReplayGainMode;   // --replaygain MODE: gains of the song's tags applied
extern const char *OptDevice; // --device NAME; null = the default device
// One of the machine start's options: nonzero forces the interpreter core.
// Defined here so --interpreter can set it; the machine start reads it.
extern int forceinterpreter;
// Nonzero selects the recompiler core (--recompiler); the interpreter is the default.
extern int forcerecompiler;

// Parses argv, after the options of the configuration file (ConfigPath;
// none with --no-config), which the command line overrides. Returns -1 when
// the caller should go on with OptFiles, otherwise the exit status to end
// with (after printing what is due).
int ParseOptions(int argc, char **argv);
// $XDG_CONFIG_HOME/vellin/vellin.conf, or ~/.config/vellin/vellin.conf; ""
// when neither can be named.
std::string ConfigPath();
extern const char *OptFile;               // the first file name
extern std::vector<std::string> OptFiles; // every file name, in order
extern int OptUserSeekMs;                 // --seek as given (OptNoSeek when not given)

// -o names a directory that takes one file per song: it ends in '/', or it
// is an existing directory and several files are given.
bool OutputIsDirectory();

void show_info();  // the banner: credits and the one-line example
void PrintUsage(); // the option list
void ShowHelp();   // both (--help, no file, a wrong option)
// The lines main prints once the song plays: the key hint (when there is
// one), title, length (mm:ss). Nothing with -qq.
void PrintSongInfo(const char *title, int length, const char *keyHint = nullptr);
// The line of keys under the title block when keys work (a terminal).
void PrintKeyLine();
