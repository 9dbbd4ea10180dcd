// Play control of the input module: start, stop, pause, position, seek, and
// the end of a song from the emulation thread.
#pragma once

// <unistd.h> declares pause(), which clashes with the input module's pause().
// When it has not been included yet, have it declare posix_pause instead and
// declare ours; otherwise (it came in through <atomic>, <thread> ...) the input
// module's pause() is not visible in that file. To bind or call it, include
// this header before those.
#ifndef _UNISTD_H
#define pause posix_pause
#include <unistd.h>
#undef pause
#define VELLIN_PLAYER_PAUSE 1
#endif

#include "platform/win32.h"

extern char lastfn[1024];          // path of the last play
extern char CurrentFileName[1025]; // path that OpenChosenFile loads
extern volatile int paused;        // written by the host, polled by the emulation thread
extern int silencedetected;        // set by the audio buffer (emulation thread)
extern HANDLE hCPU;                // the emulation thread; null when none

int play(const char *fn);
void stop();
#ifdef VELLIN_PLAYER_PAUSE
void pause();
#endif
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

// --seek: before the emulation thread starts, opens the output and asks the
// audio buffer to discard everything before ms.
void StartAtSeekPosition(int ms);

// On the emulation thread: the song has ended; ends the thread.
[[noreturn]] void InternalShutdown();
