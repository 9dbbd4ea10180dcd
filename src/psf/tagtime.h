// Clock times as tags and the command line write them ("3:25", "1:02:03.5",
// "45") read as milliseconds.
#pragma once

#include <cstdint>
#include <string>

// Clock time such as "3:25", "1:02:03.5" or "45" -> milliseconds.
int LengthFromString(const char *text);

// The length and fade tags as the player uses them. A length is usable when it
// is a clock time (digits, ':' and at most one '.' or ',') above 0 and at most
// MaxTagTimeMs; a fade when it is such a time of at least 0. Anything else
// (a negative time, a word, a tag line repeated, a wrapped 32-bit value) gives
// 0: no length (the default applies) or no fade.
inline constexpr int MaxTagTimeMs = 24 * 60 * 60 * 1000;
// The clock-time reading done exactly, without the 32-bit wrap: -1 when the
// text is no clock time (or longer than 32 characters).
long long ClockTimeMs(const char *text);
int TagLengthMs(const char *text);
int TagFadeMs(const char *text);

// Milliseconds as a tag writes them and people read them: m:ss, with .mmm
// only when there is a fraction ("0:05.250", "3:04").
std::string TagTimeText(uint64_t ms);
