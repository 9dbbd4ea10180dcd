// Our RSP library (librsp.so, loaded with the program).
//  - An audio task (type 2) is served either through the ProcessAlistList
//    callback of RSP_SETUP, which runs the command list at high level, or
//    by our signal processor running the microcode the game put in IMEM
//    (plugins/rsp/core.h), as RspSetPath chooses (RSP_PATH_* of
//    plugins/plugin.h): auto sends the microcode the high-level detection
//    knows to the callback and the rest to the processor; hle sends every
//    audio task to the callback; lle runs the processor on every start.
//  - A display-list task (type 1) is only marked finished, except in lle.
// The end of a task handed to the callback is reported as the microcode's
// BREAK would: SP_STATUS gets halt and broke, MI_INTR gets the SP bit when
// interrupt-on-break is set, then the CheckInterrupts callback runs. A
// program that does not halt within the instruction budget is reported
// once and its task ended the same way.
//
// RspAudioHLE(mode) only keeps the core's AudioHLE setting (RspAudioMode)
// for diagnostics. RSPSections and the cycle-count word are unused.
// A task that finds the processor halted (or broke) does nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugins/plugin.h"

#define RSP_EXPORT __attribute__((visibility("default")))

extern "C" {
RSP_EXPORT void RspGetDllInfo(PLUGIN_INFO *PluginInfo);
RSP_EXPORT void RspInitiateRSP(RSP_SETUP Rsp_Info, uint32_t *CycleCount);
RSP_EXPORT uint32_t RspDoRspCycles(uint32_t Cycles);
RSP_EXPORT void RspRomClosed();
RSP_EXPORT void RspCloseDLL();
RSP_EXPORT void RspDllConfig(void *hParent);
RSP_EXPORT void RspAudioHLE(int mode);
RSP_EXPORT int RspAudioMode();
RSP_EXPORT void RspSetPath(int path);
// Tasks since RspInitiateRSP: audio lists handed to the callback, and runs
// of the signal processor.
RSP_EXPORT void RspTaskCounts(uint32_t *HighLevel, uint32_t *LowLevel);
// Instructions a task may run before it is ended (0: the default, 8 Mi);
// the fuzz targets make it small so that runaway programs stay quick.
RSP_EXPORT void RspSetInstructionBudget(uint64_t Instructions);
// Signal-processor instructions run since RspInitiateRSP.
RSP_EXPORT uint64_t RspInstructions();
// The processor's state that lives on from task to task (its registers,
// accumulators and flags), as one block for the core's seek points.
RSP_EXPORT void RspStateArea(void **Data, size_t *Size);
}
