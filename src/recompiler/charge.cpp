// Charging the time compiled code has run: the pending cycles and
// instructions of a section to COUNT, the timer and RANDOM (EmitCharge), the
// live timer of loops in R11, and the slow ways of RANDOM's count, emitted
// after the block's sections.
#include "recompiler/codegen.h"

#include <cstdint>
#include <vector>

#include "cpu/state.h"
#include "machine/registers.h"
#include "recompiler/internal.h"
#include "recompiler/recompiler.h"
#include "recompiler/x86.h"

namespace {

// vellin-debug's instruction count, a block's instructions at a time.
void CountInstructions(uint32_t count) {
    if (!RecompCountInstructions) return;
    auto *words = reinterpret_cast<uint32_t *>(&RecompInstructionCount);
    AddConstToVariable(&words[0], "Instructions", count);
    AdcConstToVariable(&words[1], "Instructions", 0);
}


// After RANDOM's compare with 32: the jumps to p's slow way, taken when it
// is not below 32 or WIRED is set.
void JumpToRandomSlowWay(RANDOM_SLOW_PATH &p) {
    JaeLabel32("RandomSlow", 0);
    p.Patch1 = Pass.RecompPos - 4;
    CompConstToVariable(&WIRED_REGISTER, "WIRED", 0);
    JneLabel32("RandomSlow", 0);
    p.Patch2 = Pass.RecompPos - 4;
}

} // namespace

void ChargePendingCycles(BLOCK_SECTION *s) {
    uint32_t cycles = s->WorkRegs.PendingCycles;
    if (cycles != 0) {
        AddConstToVariable(&COUNT_REGISTER, "COUNT", cycles);
        SubConstFromVariable(&Timers.Timer, "Timer", cycles);
    }
    s->WorkRegs.PendingCycles = 0;
}

void EmitCharge(BLOCK_SECTION *s) {
    if (s->WorkRegs.TimerLive) {
        ChargeLiveTimer(s);
        EndLiveTimer(s);
        return;
    }
    uint32_t count = s->WorkRegs.PendingRandom;
    ChargePendingCycles(s);
    if (count != 0) {
        // EAX and the registers a call may change are free here.
        MoveConstToX86reg(x86_EDI, count);
        Call_Direct(RecompStubs.ChargeRandom, "ChargeRandom");
        CountInstructions(count);
    }
    s->WorkRegs.PendingRandom = 0;
}

void CompileRandomSlowPaths() {
    for (const RANDOM_SLOW_PATH &p : Pass.RandomSlowPaths) {
        SetJump32(p.Patch1, Pass.RecompPos);
        SetJump32(p.Patch2, Pass.RecompPos);
        CallKeepingRegisters(reinterpret_cast<const void *>(RecompChargeRandom), "RecompChargeRandom", p.Count,
                             p.CountReg);
        JumpTo(p.Resume);
    }
    Pass.RandomSlowPaths.clear();
}

// Inside a loop the timer runs in R11: a link charges it with one
// subtraction and takes the timer's test from its sign, with no memory
// read-modify-write from one iteration to the next. What R11 ran down since
// it was loaded is charged to memory where anything else may look: at exits,
// before calls, at ways into sections without a live timer. RANDOM counts
// one for every CountPerOp cycles of it.
namespace {
int LiveTimerShift() {
    switch (CountPerOp) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 4:
        return 2;
    default:
        return -1;
    }
}
} // namespace

bool LiveTimerPossible() {
    return LiveTimerShift() >= 0;
}

void StartLiveTimer(BLOCK_SECTION *s) {
    MoveVariableToX86reg(x86_R11, &Timers.Timer, "Timer");
    s->WorkRegs.TimerLive = 1;
}

bool ChargeLiveTimer(BLOCK_SECTION *s) {
    uint32_t cycles = s->WorkRegs.PendingCycles;
    CountInstructions(s->WorkRegs.PendingRandom); // before the flags are taken
    if (cycles != 0) SubConstFromX86Reg(x86_R11, cycles);
    s->WorkRegs.PendingCycles = 0;
    s->WorkRegs.PendingRandom = 0;
    return cycles != 0;
}

uint32_t LiveTimerBias = 0;

void EmitTimerFlush() {
    Call_Direct(RecompStubs.TimerFlush[LiveTimerShift()], "TimerFlush");
}

void EndLiveTimer(BLOCK_SECTION *s) {
    if (!s->WorkRegs.TimerLive) return;
    EmitTimerFlush();
    s->WorkRegs.TimerLive = 0;
    // A slow path's request left to the timer test is the next jump's to see.
    s->WorkRegs.CalledSinceCheck = 1;
}

// The charge at a link into a section that keeps registers mapped: no x86
// register that holds a value changes. RANDOM comes first so that the timer
// test can take the flags of the timer's subtraction; returns whether they
// hold it (cycles were charged).
bool EmitChargeKeepingRegisters(BLOCK_SECTION *s) {
    if (s->WorkRegs.TimerLive) return ChargeLiveTimer(s);
    uint32_t cycles = s->WorkRegs.PendingCycles;
    uint32_t count = s->WorkRegs.PendingRandom;
    if (count != 0) {
        // With WIRED 0 (the usual case) and RANDOM in 0..31 the count
        // down is modulo 32; anything else wraps the slow way.
        X86Reg free = x86_Unknown;
        for (X86Reg x : {x86_EAX, x86_ECX, x86_EDX, x86_EBX, x86_ESI, x86_EDI, x86_EBP, x86_R12, x86_R13,
                         x86_R14})
            if (s->WorkRegs.X86Use[x] == X86_FREE && free == x86_Unknown) free = x;
        RANDOM_SLOW_PATH p{};
        p.Count = count;
        if (free != x86_Unknown) {
            MoveVariableToX86reg(free, &RANDOM_REGISTER, "RANDOM");
            CompConstToX86reg(free, 32);
        } else {
            CompConstToVariable(&RANDOM_REGISTER, "RANDOM", 32);
        }
        JumpToRandomSlowWay(p);
        if (free != x86_Unknown) {
            SubConstFromX86Reg(free, count);
            AndConstToX86Reg(free, 31);
            MoveX86regToVariable(&RANDOM_REGISTER, "RANDOM", free);
        } else {
            SubConstFromVariable(&RANDOM_REGISTER, "RANDOM", count);
            AndConstToVariable(&RANDOM_REGISTER, "RANDOM", 31);
        }
        p.Resume = Pass.RecompPos;
        Pass.RandomSlowPaths.push_back(p);
        CountInstructions(count);
    }
    ChargePendingCycles(s);
    s->WorkRegs.PendingRandom = 0;
    return cycles != 0;
}
