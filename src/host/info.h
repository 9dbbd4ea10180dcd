// --info: what each song file holds (its tags, its library chain, the length
// and fade the player uses, the sample rate its driver sets), as text or as
// one JSON object per file; nothing is played.
#pragma once

#include <string>
#include <utility>
#include <vector>

// The tag text's variables in order; a value of several lines (the same name
// on consecutive lines) is joined with line feeds.
std::vector<std::pair<std::string, std::string>> TagVariables(const char *tagtext);

// The player's lines on standard output, held back while a song is examined
// (they would come between the results): from HoldOutput to ReleaseOutput,
// which gives what was said without its last line feed.
struct HeldOutput {
    int saved = -1, capture = -1;
};
HeldOutput HoldOutput();
std::string ReleaseOutput(HeldOutput &held);

// Prints the information of every file of OptFiles; the exit status (1 when
// a file could not be read).
int PrintInfo();
