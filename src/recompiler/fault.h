// Guarding the emulation thread against host faults in compiled code.
#pragma once

#include <cstdint>

// Installs the fault handlers (once per process): a fast-window access that
// faults is rewritten on any thread (backpatch.h); other faults are the
// guarded threads' concern.
void RecompInstallFaultHandlers();

// Installs the fault handlers (once per process) and makes the calling
// thread a guarded one: a fault in compiled code, or in a routine compiled
// code called, ends the song with a message and status 1.
void RecompGuardThread();

// Runs a compiled block through the trampoline, marked as running compiled
// code for the fault handler.
void RecompEnter(const uint8_t *code);

// Test hook (vellin-debug --fault-test): a while after the start the
// dispatcher enters a block that faults this way instead of the real one.
enum { RecompFaultNone, RecompFaultSegv, RecompFaultIll, RecompFaultFpe, RecompFaultCall };
extern int RecompFaultTest;
