// The program-wide console reporter: every message of the player is a line on
// standard output, and nothing waits for the user.
//
// Entry points that have nothing to do here print their own signature line
// ("void myflush(int)") through StubTrace, which -q/--quiet silences.
#pragma once

#include <string>

// The text with control characters shown as '?': C0 (line feed and tab kept
// when keepLines), DEL and C1, as a byte or as a UTF-8 character.
std::string Printable(const char *text, bool keepLines = false);

// Prints the text and a line feed. After 20 identical messages in a row the
// next ones are only counted, and "(the last message repeated N more times)"
// is printed before another message or by EndRepeatedMessages (song's end).
int MessageBox(void *window, const char *text, const char *caption, int type);
void EndRepeatedMessages();
int DisplayError(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Prints the signature line of a stub entry point, unless OptQuiet is set.
void StubTrace(const char *signature);
// -q/--quiet (set by the command line): 1 no banner and no stub traces; 2
// (-qq) only the messages, no title block, status line or progress either.
extern int OptQuiet;

// Terminal state of standard input while a song plays. SaveTerminal keeps the
// settings found (only when stdin is a terminal); RestoreTerminal puts them
// back and may be called any number of times, also from a signal handler
// (async-signal-safe).
void SaveTerminalSettings();
void RestoreTerminal();
bool TerminalSaved();
