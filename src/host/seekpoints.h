// Seek points: the whole machine's state, compressed, every 30 s of song
// time while a song plays, so that a seek back starts from the last point
// before its target and replays at most 30 s instead of the song from its
// start. The replay synthesises its audio lists like any play: the command
// lists keep state from list to list (in RDRAM and in the command sets), so
// the sound after the seek is the sound of an unbroken play, sample for sample.
#pragma once

#include <cstddef>

inline constexpr int SeekPointSpacing = 30000;          // ms of song time
inline constexpr size_t SeekPointBudget = 64u << 20;    // compressed bytes per song

// Before a song starts: the points of another song (or of the same path
// changed on disk) are dropped; `take` asks for new ones while it plays.
void PrepareSeekPoints(const char *path, bool take);
// Installs the hooks through which the CPU core saves a point and the
// machine start resumes from one (a start at a seek target).
void InstallSeekPoints();
// For tests and the benchmark: points held, their compressed bytes, and the
// song time of the point the last start resumed from (-1: none).
size_t SeekPointCount();
size_t SeekPointBytes();
double LastResumedPointMs();
