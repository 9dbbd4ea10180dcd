// Song information before playback: title by the title format, length from
// the "length" and "fade" tags.
#pragma once

// title: 256-byte buffer or null; length: ms or null. Nothing is written when
// the file cannot be read or is not a USF file.
void getfileinfo(const char *path, char *title, int *length);
// Clock time such as "3:25", "1:02:03.5" or "45" -> milliseconds.
int LengthFromString(const char *text);
int infoDlg(const char *path, void *window); // reads the tags, shows nothing; 0

// The title used when the tags don't give one: the file's name without its
// directory and extension (at most 255 characters).
void FallbackTitle(const char *path, char *title);
