// What the recompiler's own files share: the stubs in the code buffer and the
// routines compiled code calls.
#pragma once

#include <cstdint>
#include <exception>

#include "base/console.h"
#include "cpu/cpu.h"

#include "cpu/interpreter.h"

struct RECOMPILER_STUBS {
    const uint8_t *Enter;       // void(const uint8_t *block): the trampoline
    const uint8_t *CheckExit;   // end of a jump: timer event, requests, then link
    const uint8_t *NoCheckExit; // PROGRAM_COUNTER set, no jump completed: link only
    const uint8_t *JumpExit;    // PROGRAM_COUNTER = JumpToLocation, then CheckExit
    const uint8_t *Interpret;   // a block that runs a branch and its delay slot on the interpreter
    // Called (a near call) by compiled code, which they keep short:
    // TimerFlush[shift] brings memory up to the live timer in R11 (R11 and
    // the flags lost, every other register kept), RANDOM counting one for
    // every 1 << shift cycles; ChargeRandom charges EDI instructions to
    // RANDOM (the registers a call may change and the flags lost).
    const uint8_t *TimerFlush[3];
    const uint8_t *ChargeRandom;
    // Rounding[model] puts the x87 control word's rounding to the model
    // (FPU_ROUNDING; ROUNDING_DEFAULT: the game's FCSR mode), every register
    // kept but the flags.
    const uint8_t *Rounding[6];
};
extern RECOMPILER_STUBS RecompStubs;
extern int RecompCodeChanged; // set when a store or DMA cleared compiled pages
// What R11 lacks of the live timer (the timer is R11 plus it): a slow path
// whose call made a CPU request makes R11 negative, so the next jump's timer
// test leaves the block, where the request is served.
extern uint32_t LiveTimerBias;

// Runs f for compiled code, whose frames a C++ exception must not unwind:
// one ends the emulation with the machine's message instead.
template <typename F> void NoUnwind(F f) {
    try {
        f();
    } catch (const std::exception &) {
        DisplayError("Unknown memory action\n\nEmulation stop");
        StopEmulationOnError();
    }
}

// Called from compiled code (System V ABI, stack aligned).
void RecompTimerDone();
void RecompDoSomething();
void RecompInterpretBranch();
void RecompChargeRandom(uint32_t count);
// Charges the pending instructions (low 16 bits: to RANDOM, high 16: the
// cycles to COUNT and the timer), runs the interpreter's routine for `word`
// at `pc`; returns 0 to go on, 1 when an exception moved the program to
// JumpToLocation, 2 when the block must be left at the next instruction.
uint32_t RecompFallback(uint32_t word, uint32_t pc, R4300iOp routine, uint32_t pending);
// Runs the interpreter's routine for `word` at `pc` as its own step would
// (RecompCodeChanged cleared first); true when an exception moved the
// program to JumpToLocation.
bool RunInterpreterRoutine(uint32_t word, uint32_t pc, R4300iOp routine);

// The slow path of a compiled load or store: runs the interpreter's routine
// (pending: RANDOM instructions not yet charged, bit 31 set in a delay slot);
// returns 0 to go on, 1 after an exception (and always in a delay slot),
// 2 when code was rewritten.
uint32_t RecompMemoryAccess(uint32_t word, uint32_t pc, R4300iOp routine, uint32_t pending);

// One bit per RDRAM word that some compiled block was made from: a store
// elsewhere in a code page (data often shares pages with code) keeps the
// page's blocks.
extern uint8_t CodeWords[0x800000 / 4 / 8];
// Notes the RDRAM words a block was compiled from.
void MarkCodeWords(uint32_t paddr, uint32_t count);

void ClearBlockListing();
void RecordBlockListing(uint32_t pc, const uint32_t *words, uint32_t count, const uint8_t *code,
                        uint32_t size);
