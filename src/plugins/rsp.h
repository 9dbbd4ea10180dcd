// Our RSP library (librsp.so, loaded with the program). It has no low-level
// signal-processor emulation:
//  - an audio task (type 2) is served through the ProcessAlistList callback
//    of RSP_SETUP, which runs the command list at high level;
//  - a display-list task (type 1) is only marked finished;
//  - any other task is marked finished as well (RunRsp never passes one).
// The end of every task is reported as the hardware does: SP_STATUS gets
// halt and broke, MI_INTR gets the SP bit when interrupt-on-break is set,
// then the CheckInterrupts callback runs.
//
// RspAudioHLE(mode) selects how audio tasks are served:
//   0 (the core's setting) - hand them to the ProcessAlistList callback;
//   nonzero                - the same: this library has no microcode
//                            interpreter of its own, so every value means
//                            "high level through the callback". The value
//                            is only kept (RspAudioMode) for diagnostics.
// The task's data never leaves DMEM/RDRAM through this library, and the
// RSPSections setting and the cycle-count word of RspInitiateRSP are unused.
// A task that finds the processor halted (or broke) does nothing.
#pragma once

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
}
