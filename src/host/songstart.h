// Starting a song: the emulator's options, allocation of the machine, loading
// the chosen file (CurrentFileName) with the command line's choices, and
// resuming the machine from the song's save state.
#pragma once

// Called right before the emulation thread starts, when the interpreter's
// tables are built; null normally (the headless runner hooks in here).
extern void (*BeforeEmulationStart)();
// Called by OpenChosenFile for a start at a seek target (ms), after the song's
// state is loaded and before the seek is set: it may put back a later state
// of the same song from before the target (the host's seek points).
extern void (*ResumeAtSeekTarget)(int ms);

// Shown (once a run, when the recompiler was asked for) when it cannot run
// here and the interpreter plays instead.
inline constexpr const char *RecompilerFallbackNotice =
    "The recompiler needs an x86-64 host with memory below 2 GiB; using the interpreter";

// Allocates the machine, installs the CPU core's hooks and binds the built-in
// audio part; 0 when the memory cannot be had.
int InitalizeApplication(void *instance);
int OpenChosenFile();
// Set by OpenChosenFile when it refused the song because the start (--seek)
// lies at or past its end; a list passes over such a song.
extern int SeekPastEnd;
// The CPU settings for a song (CPU_Type, CountPerOp, SelfModCheck ...), from
// the command line; they live in cpu/state.h.
void LoadRomOptions();
