// Song information before playback: title by the title format, length from
// the "length" and "fade" tags.
#pragma once

// title: 256-byte buffer or null; length: ms or null. Nothing is written when
// the file cannot be read or is not a USF file.
void getfileinfo(const char *path, char *title, int *length);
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
int infoDlg(const char *path, void *window); // reads the tags, shows nothing; 0

// The title used when the tags don't give one: the file's name without its
// directory and extension (at most 255 characters).
void FallbackTitle(const char *path, char *title);
