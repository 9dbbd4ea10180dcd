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

// Prints the information of every file of OptFiles; the exit status (1 when
// a file could not be read).
int PrintInfo();
