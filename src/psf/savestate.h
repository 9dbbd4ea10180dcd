// Machine start from a song's save-state image: emulator options, machine
// allocation, loading the file and resuming the saved machine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/state.h"

// Options fixed at start (see InitalizeApplication and LoadRomOptions).
extern void *hInst;
// The CPU settings (CPU_Type, CountPerOp, SelfModCheck ...) live in cpu/state.h.

extern uint8_t RomHeader[64];
extern char RomName[21];

// Save-state image layout (offsets in bytes; N is the RDRAM size it holds).
inline constexpr uint32_t SaveStateSignature = 0x23D8A6C8;
inline constexpr size_t SaveStateSpaceSize = 0x805000;
inline constexpr size_t SaveStateRdramOffset = 1884; // RDRAM, then DMEM and IMEM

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

int InitalizeApplication(void *instance);
int OpenChosenFile();
// Set by OpenChosenFile when it refused the song because the start (--seek)
// lies at or past its end; a list passes over such a song.
extern int SeekPastEnd;
int LoadSaveState(); // as LoadSaveStateImage
void LoadRomOptions();

// Applies a save-state image of the given size (LoadSaveState uses
// savestatespace). Every size and offset in it is checked against size.
// Returns 0 when applied, 1 when the image is refused ("Improper save state"
// shown, nothing applied): a machine without its state must not be started.
int LoadSaveStateImage(const uint8_t *image, size_t size);
