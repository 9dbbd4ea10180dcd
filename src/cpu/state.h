// The CPU's live state in one record, with one instance, and the CPU
// settings beside it. The names the rest of the program uses (Timers, Opcode,
// NextInstruction ...) are references into that instance, bound at compile
// time, so each field has one home and no copy can go stale; a snapshot or a
// test reaches the whole state through CpuState. The register file (GPR, CP0,
// RegSP ...) is the machine's, in machine/registers.h, in the same way.
#pragma once

#include <cstdint>

#include "cpu/opcode.h"
#include "machine/registers.h"

// Timer kinds, in the order ties are broken (the lower kind is served first).
enum TimerKind { CompareTimer = 0, SiTimer = 1, PiTimer = 2, ViTimer = 3, MaxTimers = 4 };

struct SYSTEM_TIMERS {
    int KindTimer[MaxTimers];  // cycles from the nearest event to this kind's event
    int KindActive[MaxTimers]; // nonzero when scheduled
    int CurrentKind;           // kind of the nearest event; -1 when none
    int Timer;                 // cycles until the nearest event; due when below 0
};

struct CPU_STATE {
    OPCODE Opcode;           // the instruction being executed
    int NextInstruction;     // delay-slot protocol (STEP_... in cpu/interpreter.h)
    uint32_t JumpToLocation; // where a taken jump lands after its delay slot
    SYSTEM_TIMERS Timers;
    uint32_t LLBit, LLAddr;  // load-linked flag and physical address
    // Host rounding direction for the FCSR rounding mode (7, 9, 11, 10 for
    // modes 0-3, as the x87 control word calls them); round to nearest at start.
    int RoundingModel = 7;
    int WaitMode;            // set by BREAK: the countdown expires at once until the next retrace
    // Where single and double FPU register i live inside Registers.FPR; they
    // follow STATUS_FR (SetFpuLocations).
    void *FPRFloatLocation[32];
    void *FPRDoubleLocation[32];
};

// Points the FPU locations at the registers STATUS_FR names.
void SetFpuLocations();

extern CPU_STATE CpuState;

// The names of the fields.
inline constexpr OPCODE &Opcode = CpuState.Opcode;
inline constexpr int &NextInstruction = CpuState.NextInstruction;
inline constexpr uint32_t &JumpToLocation = CpuState.JumpToLocation;
inline constexpr SYSTEM_TIMERS &Timers = CpuState.Timers;
inline constexpr uint32_t &LLBit = CpuState.LLBit;
inline constexpr uint32_t &LLAddr = CpuState.LLAddr;
inline constexpr int &RoundingModel = CpuState.RoundingModel;
inline constexpr int &WaitMode = CpuState.WaitMode;
inline constexpr void *(&FPRFloatLocation)[32] = CpuState.FPRFloatLocation;
inline constexpr void *(&FPRDoubleLocation)[32] = CpuState.FPRDoubleLocation;

// How the recompiler notices code the program writes over what it compiled.
enum SelfModCheckMode : int {
    SelfModTrust = -1,       // not at all: it keeps running what it compiled
    SelfModCacheOps = 1,     // a CACHE instruction-cache operation forgets the page's code
    SelfModMarkers = 4,      // each block's first word is replaced by a marker; a store over it is seen
    SelfModCompareWords = 6, // each entry compares the block's first words with the ones compiled
};

// CPU settings, fixed at start (InitalizeApplication and LoadRomOptions set
// them; tests set their own).
extern int CPU_Type;          // 0 interpreter, 1 recompiler
extern int CountPerOp;        // cycles charged per instruction
extern int SelfModCheck;      // how the recompiler notices code written over (SelfModCheckMode)
extern int EnableCompare;     // nonzero: the compare timer raises its interrupt

// Puts the whole machine in its start state: the CPU record (and the request
// record), RDRAM and the SP memories zeroed, the device state kept outside the
// register file, an empty TLB with the fixed page maps, no timer armed. The
// settings are left as they are. Allocates the machine's memory when it has
// none; false when that fails.
bool ResetMachine();
