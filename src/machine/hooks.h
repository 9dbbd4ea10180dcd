// Calls from the machine to the layers above it (the CPU core and its timers, the plug-in
// binding, the audio interface), through pointers those layers
// install: the machine names none of them. Each pointer starts at a routine
// that does nothing (AiReadLength: 0), so a machine on its own, as the tests
// use it, runs without them; a test installs its own to watch the calls.
#pragma once

#include <cstdint>

struct MACHINE_HOOKS {
    void (*CheckInterrupts)();            // an interrupt line or mask changed
    void (*CheckTimer)();                 // a timer kind was armed
    void (*RunRsp)();                     // SP_STATUS_REG written: the RSP may run a task
    void (*AiLenChanged)();               // AI_LEN_REG written: a sound block is queued
    void (*AiDacrateChanged)(int SystemType); // AI_DACRATE_REG written
    uint32_t (*AiReadLength)();           // what AI_LEN_REG reads
    int (*TimerCountdown)();              // cycles to the CPU's next timer event (VI_CURRENT)
};
// (Writes into RDRAM, which make compiled code stale, go to RdramWriteHook in
// machine/memory.h: a null test there is cheaper on every store than a call.)

extern MACHINE_HOOKS MachineHooks;

// Puts every hook back to its do-nothing start.
void ResetMachineHooks();
