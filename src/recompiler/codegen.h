// Code generation shared by the block compiler and the instruction compilers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cpu/decode.h"
#include "cpu/interpreter.h"
#include "cpu/opcode.h"
#include "recompiler/block.h"
#include "recompiler/regcache.h"

using R4300iCompiler = void (*)(BLOCK_SECTION *);

extern uint32_t BranchCompare; // condition byte written by compiled set-on-less-than

// Jumps and branches are told by IsBranch (cpu/decode.h).
bool JumpTarget(OPCODE op, uint32_t pc, uint32_t *target);
bool JumpNeedsInterpreter(uint32_t pc, OPCODE op);

// Charges the pending counts (and a live timer's lag) to memory: the timer,
// COUNT and RANDOM are then as the interpreter has them, and the timer is no
// longer live.
void EmitCharge(BLOCK_SECTION *s);
// The cycles compiled since the last charge, to COUNT and the timer in memory
// (not for a live timer; RANDOM waits for EmitCharge).
void ChargePendingCycles(BLOCK_SECTION *s);
// A jump to a stub or another block's code.
void JumpTo(const uint8_t *target);
// The live timer (TimerLive): loaded at a loop's way in, charged in R11 at
// its links, flushed to memory wherever memory must be complete.
bool LiveTimerPossible();
void StartLiveTimer(BLOCK_SECTION *s);
// Charges the pending counts to R11; returns whether it subtracted (its
// flags are the timer's test then).
bool ChargeLiveTimer(BLOCK_SECTION *s);
// Brings memory up to R11 (R11 is lost); the pending counts stay pending.
void EmitTimerFlush();
void EndLiveTimer(BLOCK_SECTION *s);
// The charge at a link into a section that keeps registers mapped: no x86
// register that holds a value changes; true when the flags hold the timer's
// subtraction (cycles were charged).
bool EmitChargeKeepingRegisters(BLOCK_SECTION *s);
// An exit emitted after the block's sections: the jumps at PatchLocation
// (and PatchLocation2) lead to it.
struct EXIT_RECORD {
    uint32_t TargetPC;
    REG_INFO ExitRegs;
    int ExitReason;
    uint8_t *PatchLocation;
    uint8_t *PatchLocation2;
};
// The slow way of a link's RANDOM charge, emitted after the block's sections
// so the usual path runs straight on: the jumps at Patch1 and Patch2 lead to
// it, it returns to Resume.
struct RANDOM_SLOW_PATH {
    uint8_t *Patch1;
    uint8_t *Patch2;
    uint8_t *Resume;
    uint32_t Count;
    X86Reg CountReg; // the count is in this register (x86_Unknown: Count)
};
// A memory access's slow path kept for the block's end, with the state it is
// entered with.
struct SLOW_PATH {
    REG_INFO Regs;
    OPCODE Op;
    uint32_t PC;
    int Skip;
    X86Reg Scratch;
    R4300iOp Routine;
    uint8_t *Jumps[8];
    int JumpCount;
    uint8_t *Back; // where the fast path goes on
};
// A fast-window access's page-map path kept for the block's end: the site's
// registers as they stand at its start, and the registers it uses (Addr
// holds the address when the path is entered).
struct FAST_SLOW_PATH {
    REG_INFO Regs;
    OPCODE Op;
    uint32_t PC;
    X86Reg Addr, Map;        // temporaries: the address, the page's host entry
    int Skip;                // loads: the register the slow path must not write back
    X86Reg ValueHi, ValueLo; // stores: the value's registers (Unknown: the constant)
    uint32_t ConstHi, ConstLo;
    size_t Site;          // its number in backpatch.cpp
    uint8_t *Back;        // where the fast path goes on
};
// Sections with several ways in (loop heads, joins) start with the
// registers that every way in holds as sign-extended 32-bit values kept in
// x86 registers (entry.cpp).
struct ENTRY_PLAN {
    uint32_t StartPC;
    uint32_t Mapped; // MIPS registers mapped on entry
    uint32_t Veto;   // registers some way in cannot bring
    X86Reg Host[32]; // their x86 registers
};
struct ENTRY_PLANNING {
    std::vector<ENTRY_PLAN> Plans;
    bool Planning = false; // the first compile: links record what they hold
};

// Everything the compile of one block holds, a pass at a time. Each pass
// starts from a new record (StartCompilePass), so nothing of another pass is
// seen; only the members marked carried are handed from one pass to the
// next, and StartCompileBlock hands on only the code cursor from the last
// block.
struct COMPILE_PASS {
    // Carried: the block's analysis (its section graph, built once; each
    // pass starts from it), the entry plans the passes settle, and the code
    // cursor (the emitters write at it; also the stubs outside any block).
    std::unique_ptr<BLOCK_STATE> BlockInfo;
    ENTRY_PLANNING Entry;
    uint8_t *RecompPos = nullptr;
    // While set, the emitters only move RecompPos on, by at most the length
    // of what they stand for (jumps by theirs, their opcode and displacement
    // written, so they can be patched and recognized): for a pass whose
    // decisions are wanted and not its code.
    bool SizingPass = false;

    // The instruction being compiled.
    OPCODE CompileOp{};
    bool CompileInDelaySlot = false;   // it is a delay slot
    bool DelaySlotLeavesBlock = false; // the delay slot compiled leaves the block after it
    // Slow-path jumps of the memory access being compiled, patched to its
    // slow path; an instruction starts with none.
    uint8_t *SlowJumps[8]{};
    int SlowJumpCount = 0;

    // What the pass builds for the whole block.
    std::vector<EXIT_RECORD> Exits;        // emitted after the sections
    std::vector<BLOCK_SECTION *> Worklist; // sections still to be compiled
    uint8_t *LastBound = nullptr;          // the last place a jump was pointed at
    std::vector<RANDOM_SLOW_PATH> RandomSlowPaths;
    std::vector<SLOW_PATH> SlowPaths;
    std::vector<FAST_SLOW_PATH> FastSlowPaths;
    bool DeferSlowPaths = false; // memory slow paths go after the sections (not in a delay slot)
};
extern COMPILE_PASS Pass;
// A new block (or delay-slot stub): a new record, with an empty analysis and
// no plans; only the code cursor is kept.
void StartCompileBlock();
// A new pass of the block: a new record with the carried members of the
// last one, the cursor at start.
void StartCompilePass(uint8_t *start, bool sizing);

// Records an exit with s's registers as they stand, emitted after the
// block's sections (the caller points its jumps at it).
EXIT_RECORD &DeferExit(BLOCK_SECTION *s, uint32_t target, int reason);

// Entry plans (entry.cpp). A block is compiled in passes: the first one
// (planning) records what each way into a section holds, the next ones keep
// mapped on entry what every way in can bring, until the plans settle or
// MaxEntryPasses.
inline constexpr int MaxEntryPasses = 6;
void ClearEntryPlans();
void StartEntryPass(bool planning);
bool EntryPlanning();
// Drops from the plans what a way in vetoed or what is too much to keep;
// true when the block must be compiled again.
bool SettleEntryPlans();
void RecordWayIn(BLOCK_SECTION *s, BLOCK_SECTION *child);
void SetEntryRegs(BLOCK_SECTION *sec);
void SyncRegState(BLOCK_SECTION *s, BLOCK_SECTION *child);
void EmitRootEntry(BLOCK_SECTION *root);
// RANDOM's slow ways of the block's links, after its sections (charge.cpp).
void CompileRandomSlowPaths();
// Calls routine(arg, or argReg's value when given) with every x86 register
// of the cache and R11 as they were (EAX too: the result is dropped).
void CallKeepingRegisters(const void *routine, const char *name, uint32_t arg, X86Reg argReg = x86_Unknown);
// EXIT_INTERPRET: the instruction at the target runs on the interpreter.
enum EXIT_REASON { EXIT_NORMAL = 0, EXIT_NORMAL_NO_CHECK = 1, EXIT_COP1_UNUSABLE = 3, EXIT_INTERPRET = 4 };
inline constexpr uint32_t JumpToLocationTarget = 0xFFFFFFFF; // the target is in JumpToLocation
void CompileExit(BLOCK_SECTION *s, uint32_t targetPC, int reason);
// Stores the word of the instruction compiled code ran last into Opcode, as
// the interpreter leaves it: a fetch that reads nothing (the flash status
// word) runs that word again. Emitted where a path's last instruction is
// known: after a branch's delay slot, on a likely branch's path that skips
// it, and before a section's exits.
void LeaveOpcode(uint32_t word);
// Compiles Pass.CompileOp as a call of routine (null: the interpreter's own).
void CompileFallback(BLOCK_SECTION *s, bool inDelaySlot, R4300iOp routine);
void Compile_R4300i_Fallback(BLOCK_SECTION *s);
// After a call of RecompFallback or RecompMemoryAccess for the instruction at
// pc: 0 goes on, 1 leaves through JumpToLocation, 2 leaves at pc + 4.
void EmitCallOutcome(uint32_t pc);
void Compile_R4300i_SPECIAL_TEQ(BLOCK_SECTION *s);
void CompileInstruction(BLOCK_SECTION *s, bool inDelaySlot);
// Ends a block at a jump in the last word of its page, JumpToLocation
// already holding the target (or the fall-through of a branch not taken):
// the jump is counted, PROGRAM_COUNTER moves to the delay slot on the next
// page, NextInstruction says a delay slot is pending (STEP_JUMP, as between
// the interpreter's steps) and the block returns to the dispatcher, which
// runs the page's delay-slot stub.
void CompilePageEndJump(BLOCK_SECTION *s);

// Compiler tables by the names of cpu/decode.h: the primary opcode (OP_...),
// the SPECIAL function (SPECIAL_...) and the REGIMM rt (REGIMM_...). A slot
// left null compiles a call of the interpreter's routine. A slot is installed
// once: a second install stops the program (BuildRecompilerTables clears them
// first), so no install order decides which compiler runs.
void InstallOpCompiler(uint32_t op, R4300iCompiler c);
void InstallSpecialCompiler(uint32_t funct, R4300iCompiler c);
void InstallRegimmCompiler(uint32_t rt, R4300iCompiler c);
void ClearCompilerTables();
R4300iCompiler CompilerFor(OPCODE op);
void BuildRecompilerTables();
void InstallIntegerCompilers();
void InstallMemoryCompilers();
// While set (a block's sections), memory slow paths are kept for the end of
// the block; CompileDeferredSlowPaths emits them there.
void CompileDeferredSlowPaths();
// Points jumps (32-bit displacements) at a slow path that runs the
// interpreter's routine for Pass.CompileOp with the register cache as it stands
// (scratch: a temporary it may overwrite); the fast path goes on here.
void CompileRoutineSlowPath(BLOCK_SECTION *s, uint8_t *const *jumps, int count, X86Reg scratch);
// The memory side of COP1 (compile_memory.cpp): MFC1 ... DMTC1, and LWC1 ... SDC1.
void Compile_R4300i_COP1_Moves(BLOCK_SECTION *s);
void Compile_R4300i_LWC1(BLOCK_SECTION *s);
void Compile_R4300i_LDC1(BLOCK_SECTION *s);
void Compile_R4300i_SWC1(BLOCK_SECTION *s);
void Compile_R4300i_SDC1(BLOCK_SECTION *s);
void InstallCop1Compilers();
// The COP1-usable test, once per block until a COP0 instruction.
void CompileCop1Test(BLOCK_SECTION *s);
void InstallCop0Compilers();
