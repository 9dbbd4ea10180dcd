// Play control of the input module: start, stop, pause, position, seek, and
// the end of a song from the emulation thread.
#pragma once

#include <atomic>
#include <climits>

#include "audio/audio.h" // silencedetected
#include "platform/win32.h"

extern char lastfn[PATH_MAX];              // path of the last play (as long as the system allows)
extern char CurrentFileName[PATH_MAX + 1]; // path that OpenChosenFile loads
extern std::atomic<int> paused;            // written by the host, polled by the emulation thread
// The emulation thread from StartEmulation until CloseCpu has seen it end;
// null when none. It stays set when the song ends by itself, so that CloseCpu
// waits for the thread to be gone before the machine is released.
extern std::atomic<HANDLE> hCPU;

int play(const char *fn);
void stop();
// The input module's pause (mod.pause); named apart from the C library's pause().
void playerpause();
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

// Installs the player's answers to the CPU core (has the song ended, end it,
// stop after an error) and to a forced exit; play does this first.
void InstallPlayerHooks();

// On the emulation thread: the song has ended; ends the thread.
[[noreturn]] void InternalShutdown();
