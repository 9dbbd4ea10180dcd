// Song lengths found by listening (--detect-length): each song is rendered
// silently, with its length tags ignored, until its sound repeats; the intro
// and the loop give the length and fade to tag it with (--write-tags).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr int DetectLimitSeconds = 15 * 60; // music rendered at most per song
inline constexpr int DetectRepeatSeconds = 20;     // a loop must be heard repeating this long
inline constexpr int DetectMinLoopSeconds = 1;     // shorter repetitions are notes, not loops
inline constexpr int DetectFadeSeconds = 10;       // the fade suggested with a loop

struct LoopFound {
    bool found = false;
    uint64_t intro = 0;  // frames before the loop starts
    uint64_t period = 0; // frames of one loop
};

// Looks for the shortest period after which the sound (interleaved stereo,
// `frames` frames at `rate` Hz) repeats to its end, sample for sample within
// a small tolerance, over at least DetectRepeatSeconds and at least one whole
// period, and for the earliest start of that repetition.
LoopFound FindLoop(const int16_t *stereo, size_t frames, int rate);

// Writes `length` and `fade` into the song's tag block: the file is copied
// beside itself with the new tags and renamed over itself, so a failure
// leaves it as it was. A file that has a length tag already is left alone
// unless `force` (skipped set). False with the reason in why.
bool WriteLengthTags(const std::string &path, const std::string &length, const std::string &fade, bool force,
                     bool &skipped, std::string &why);

// --detect-length over OptFiles (--json, --write-tags, --force); the exit status.
int DetectLengths();
