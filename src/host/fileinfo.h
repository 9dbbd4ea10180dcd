// Song information before playback: title by the title format, length from
// the "length" and "fade" tags.
#pragma once

#include "psf/tagtime.h" // LengthFromString, TagLengthMs ...

// title: 256-byte buffer or null; length: ms or null. Nothing is written when
// the file cannot be read or is not a USF file.
void getfileinfo(const char *path, char *title, int *length);
int infoDlg(const char *path, void *window); // reads the tags, shows nothing; 0

// The title used when the tags don't give one: the file's name without its
// directory and extension (at most 255 characters).
void FallbackTitle(const char *path, char *title);
