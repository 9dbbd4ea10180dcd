// Play control of the input module: start, stop, pause, position, seek, and
// the end of a song from the emulation thread.
#pragma once

// <unistd.h> declares pause(), which clashes with the input module's pause():
// have it declare posix_pause instead. So include this header before any
// header that may bring in <unistd.h> (<atomic>, <thread>, <mutex> ...).
#define pause posix_pause
#include <unistd.h>
#undef pause

#include "platform/win32.h"

extern char lastfn[1024];           // path of the last play
extern char CurrentFileName[1025];  // path that OpenChosenFile loads
extern volatile int paused;         // written by the host, polled by the emulation thread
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
