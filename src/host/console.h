// The program-wide console reporter: every message of the player is a line on
// standard output, and nothing waits for the user.
#pragma once

int MessageBox(void *window, const char *text, const char *caption, int type);
int DisplayError(const char *format, ...) __attribute__((format(printf, 1, 2)));
