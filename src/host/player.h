// Play control of the input module: start, stop, pause, position, seek, and
// the end of a song from the emulation thread.
#pragma once

#include <atomic>

#include "platform/win32.h"

extern char lastfn[1024];           // path of the last play
extern char CurrentFileName[1025];  // path that OpenChosenFile loads
extern std::atomic<int> paused;     // written by the host, polled by the emulation thread
extern int silencedetected;         // set by the audio buffer (emulation thread)
extern HANDLE hCPU;                 // the emulation thread; null when none

int play(const char *fn);
void stop();
void pause();
void unpause();
int ispaused();
int getlength();
int getoutputtime();
void setoutputtime(int time_in_ms);
void setvolume(int volume);
void setpan(int pan);
int isourfile(const char *fn);
void about(void *hwndParent);
void config(void *hwndParent);

// On the emulation thread: the song has ended; ends the thread.
[[noreturn]] void InternalShutdown();
