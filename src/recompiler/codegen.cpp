// Block compilation: a block is the straight run of instructions from its
// entry to the first jump or branch (compiled with its delay slot), the end
// of its 4 KiB page, or an instruction that leaves the block. Instructions
// without a compiler here run as calls of the interpreter's routine.
#include "recompiler/codegen.h"

#include <cstring>

#include "cpu/cpu.h"
#include "base/console.h"
#include "machine/access.h"
#include "machine/memory.h"
#include "machine/tlb.h"
#include "cpu/state.h"
#include "recompiler/internal.h"
#include "recompiler/recompiler.h"
#include "recompiler/x86.h"

namespace {
constexpr uint32_t MaxBlockInstructions = 256;

void JumpTo(const uint8_t *target) {
    JmpLabel32("stub", 0);
    SetJump32(RecompPos - 4, target);
}

uint32_t CountPerOpNow() {
    return static_cast<uint32_t>(CountPerOp);
}

// The interpreter's routine for an instruction word, through its tables.
R4300iOp InterpreterRoutine(OPCODE op) {
    switch (op.op) {
    case 0:
        return R4300i_Special[op.funct];
    case 1:
        return R4300i_Regimm[op.rt];
    case 16:
        if (op.rs >= 16) return R4300i_CoP0_Function[op.funct];
        return R4300i_CoP0[op.rs];
    case 17:
        switch (op.fmt) {
        case 8:
            return R4300i_CoP1_BC[op.ft];
        case 16:
            return R4300i_CoP1_S[op.funct];
        case 17:
            return R4300i_CoP1_D[op.funct];
        case 20:
            return R4300i_CoP1_W[op.funct];
        case 21:
            return R4300i_CoP1_L[op.funct];
        default:
            return R4300i_CoP1[op.fmt];
        }
    default:
        return R4300i_Opcode[op.op];
    }
}

} // namespace

bool IsJumpInstruction(OPCODE op) {
    switch (op.op) {
    case 0:
        return op.funct == 8 || op.funct == 9;
    case 1:
        return op.rt <= 3 || op.rt == 16 || op.rt == 17;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 20:
    case 21:
    case 22:
    case 23:
        return true;
    case 17:
        return op.fmt == 8 && op.ft <= 3;
    default:
        return false;
    }
}

// Static target of a jump or branch at pc; false for JR and JALR.
bool JumpTarget(OPCODE op, uint32_t pc, uint32_t *target) {
    if (op.op == 2 || op.op == 3) {
        *target = (pc & 0xF0000000) | ((op.target << 2) & 0x0FFFFFFF);
        return true;
    }
    if (op.op == 0) return false;
    *target = pc + 4 + (static_cast<uint32_t>(static_cast<int32_t>(op.offset)) << 2);
    return true;
}

// A jump that the compiled code hands to the interpreter with its delay slot:
// a branch to itself (the interpreter's idle-loop test), a delay slot that is
// itself a jump, and the FPU condition branches. At a page end the delay slot
// is the next page's (its stub sees to a jump there).
bool JumpNeedsInterpreter(uint32_t pc, OPCODE op) {
    if (op.op == 17) return true;
    uint32_t target;
    if (JumpTarget(op, pc, &target) && target == pc) return true;
    if ((pc & 0xFFC) == 0xFFC) return false;
    OPCODE slot;
    if (!ReadCodeWord(pc + 4, &slot.Hex)) return true;
    return IsJumpInstruction(slot);
}

void EmitCharge(BLOCK_SECTION *s) {
    uint32_t cycles = s->WorkRegs.PendingCycles;
    uint32_t count = s->WorkRegs.PendingRandom;
    if (cycles != 0) {
        AddConstToVariable(cycles, &COUNT_REGISTER, "COUNT");
        SubConstFromVariable(cycles, &Timers.Timer, "Timer");
    }
    if (count != 0) {
        // RANDOM counts down to WIRED and wraps to 31; the wrap takes the slow way.
        MoveVariableToX86reg(&RANDOM_REGISTER, "RANDOM", x86_EAX);
        SubConstFromX86Reg(x86_EAX, count);
        JoLabel8("Slow", 0);
        uint8_t *slow1 = RecompPos - 1;
        CompX86regToVariable(x86_EAX, &WIRED_REGISTER, "WIRED");
        JlLabel8("Slow", 0);
        uint8_t *slow2 = RecompPos - 1;
        MoveX86regToVariable(x86_EAX, &RANDOM_REGISTER, "RANDOM");
        JmpLabel8("Done", 0);
        uint8_t *done = RecompPos - 1;
        SetJump8(slow1, RecompPos);
        SetJump8(slow2, RecompPos);
        MoveConstToX86reg(count, x86_EDI);
        Call_Direct(reinterpret_cast<const void *>(RecompChargeRandom), "RecompChargeRandom");
        SetJump8(done, RecompPos);
        if (RecompCountInstructions) {
            auto *words = reinterpret_cast<uint32_t *>(&RecompInstructionCount);
            AddConstToVariable(count, &words[0], "Instructions");
            AdcConstToVariable(&words[1], "Instructions", 0);
        }
    }
    s->WorkRegs.PendingCycles = 0;
    s->WorkRegs.PendingRandom = 0;
}

// Leaves the block: the register file and the counts brought up to date,
// PROGRAM_COUNTER set (to targetPC, or from JumpToLocation when targetPC is
// JumpToLocationTarget), then the exit stub: EXIT_NORMAL completes a jump
// (timer event and CPU requests, as the interpreter serves them after every
// jump), EXIT_NORMAL_NO_CHECK only links to the next block.
void CompileExit(BLOCK_SECTION *s, uint32_t targetPC, int reason) {
    WriteBackRegisters(s);
    EmitCharge(s);
    if (targetPC == JumpToLocationTarget) {
        JumpTo(RecompStubs.JumpExit);
        return;
    }
    MoveConstToVariable(targetPC, &PROGRAM_COUNTER, "PROGRAM_COUNTER");
    JumpTo(reason == EXIT_NORMAL ? RecompStubs.CheckExit : RecompStubs.NoCheckExit);
}

// The interpreter's routine for CompileOp as a call; inDelaySlot runs it the
// way the interpreter runs a delay slot (NextInstruction STEP_JUMP).
void CompileFallback(BLOCK_SECTION *s, bool inDelaySlot, R4300iOp routine) {
    if (routine == nullptr) routine = InterpreterRoutine(CompileOp);
    WriteBackRegisters(s);
    if (inDelaySlot) MoveConstToVariable(STEP_JUMP, &NextInstruction, "NextInstruction");
    MoveConstToX86reg(CompileOp.Hex, x86_EDI);
    MoveConstToX86reg(s->CompilePC, x86_ESI);
    MoveConstToX86reg(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(routine)), x86_EDX);
    MoveConstToX86reg(s->WorkRegs.PendingRandom | (s->WorkRegs.PendingCycles << 16), x86_ECX);
    Call_Direct(reinterpret_cast<const void *>(RecompFallback), "RecompFallback");
    s->WorkRegs.PendingCycles = 0;
    s->WorkRegs.PendingRandom = 0;
    RecompStats.Fallbacks++;
    if (inDelaySlot) return; // the block ends right after, through JumpToLocation
    TestX86RegToX86Reg(x86_EAX, x86_EAX);
    JeLabel8("Continue", 0);
    uint8_t *cont = RecompPos - 1;
    CompConstToX86reg(x86_EAX, 1);
    JeLabel32("Exception", 0);
    SetJump32(RecompPos - 4, RecompStubs.JumpExit);
    MoveConstToVariable(s->CompilePC + 4, &PROGRAM_COUNTER, "PROGRAM_COUNTER");
    JumpTo(RecompStubs.NoCheckExit);
    SetJump8(cont, RecompPos);
}

void Compile_R4300i_Fallback(BLOCK_SECTION *s) {
    CompileFallback(s, false, nullptr);
}

// CACHE: nothing for the interpreter; in the self-modifying-code modes 1, 4
// and 6 an instruction-cache operation (0 or 16) forgets the page's code.
void RecompCache() {
    r4300i_CACHE();
    if ((SelfModCheck == 1 || SelfModCheck == 4 || SelfModCheck == 6) &&
        (Opcode.rt == 0 || Opcode.rt == 16)) {
        ClearRecomplierCache(GPR[Opcode.rs].UW[0] +
                             static_cast<uint32_t>(static_cast<int32_t>(Opcode.offset)));
        RecompCodeChanged = 1;
    }
}

void Compile_R4300i_CACHE(BLOCK_SECTION *s) {
    CompileFallback(s, false, RecompCache);
}

// Instructions after which the block ends: SYSCALL and ERET always move on
// elsewhere, and after BREAK the dispatcher runs the steps while WaitMode
// holds.
bool EndsBlock(OPCODE op) {
    if (op.op == 0 && (op.funct == 12 || op.funct == 13)) return true; // SYSCALL, BREAK
    if (op.op == 16 && op.rs >= 16 && op.funct == 24) return true; // ERET
    return false;
}

bool CompileInDelaySlot = false;

void CompileInstruction(BLOCK_SECTION *s, bool inDelaySlot) {
    CompileInDelaySlot = inDelaySlot;
    R4300iCompiler c = CompilerFor(CompileOp);
    if (c == nullptr || c == Compile_R4300i_Fallback || (inDelaySlot && c == Compile_R4300i_CACHE)) {
        CompileFallback(s, inDelaySlot, c == Compile_R4300i_CACHE ? RecompCache : nullptr);
    } else {
        c(s);
    }
    if (CompileOp.op == 16) s->WorkRegs.Cop1Tested = 0; // a write to Status may clear CU1
    ClearProtections(s);
    for (int x = 1; x <= 8; x++) {
        if (s->WorkRegs.X86Use[x] == X86_TEMP) UnMap_X86reg(s, x);
    }
}

uint8_t *Compiler4300iBlock() {
    static bool built = false;
    if (!built) {
        BuildRecompilerTables();
        built = true;
    }
    uint32_t pc = PROGRAM_COUNTER;
    uint32_t paddr = pc;
    if (!TranslateVaddr(&paddr) || paddr >= RdramSize) {
        DisplayError("Ummm... Where does this block go");
        StopEmulationOnError();
    }
    MarkCodeBlock(paddr);
    OPCODE first;
    if (ReadCodeWord(pc, &first.Hex) && IsJumpInstruction(first) && JumpNeedsInterpreter(pc, first)) {
        return const_cast<uint8_t *>(RecompStubs.Interpret);
    }
    uint8_t *start = RecompPos;
    BLOCK_SECTION section;
    BLOCK_SECTION *s = &section;
    s->StartPC = pc;
    InitilizeRegSet(s->WorkRegs);
    uint32_t words[MaxBlockInstructions + 1];
    uint32_t count = 0;
    for (;;) {
        s->CompilePC = pc;
        if (!ReadCodeWord(pc, &CompileOp.Hex)) {
            CompileExit(s, pc, EXIT_NORMAL_NO_CHECK);
            break;
        }
        if (IsJumpInstruction(CompileOp)) {
            if (JumpNeedsInterpreter(pc, CompileOp)) {
                CompileExit(s, pc, EXIT_NORMAL_NO_CHECK);
                break;
            }
            words[count++] = CompileOp.Hex;
            uint32_t slot = 0;
            if ((pc & 0xFFC) != 0xFFC && ReadCodeWord(pc + 4, &slot)) words[count++] = slot;
            s->WorkRegs.PendingCycles += CountPerOpNow();
            s->WorkRegs.PendingRandom += 1;
            CompileJump(s);
            break;
        }
        words[count++] = CompileOp.Hex;
        s->WorkRegs.PendingCycles += CountPerOpNow();
        s->WorkRegs.PendingRandom += 1;
        OPCODE op = CompileOp;
        CompileInstruction(s, false);
        if (EndsBlock(op)) {
            CompileExit(s, pc + 4, EXIT_NORMAL_NO_CHECK);
            break;
        }
        if ((pc & 0xFFC) == 0xFFC || count >= MaxBlockInstructions - 1) {
            CompileExit(s, pc + 4, EXIT_NORMAL_NO_CHECK);
            break;
        }
        pc += 4;
    }
    MarkCodeWords(paddr, count);
    RecompStats.Blocks++;
    RecompStats.Instructions += count;
    RecompStats.CodeBytes += static_cast<uint64_t>(RecompPos - start);
    if (RecompKeepListing) {
        RecordBlockListing(s->StartPC, words, count, start, static_cast<uint32_t>(RecompPos - start));
    }
    return start;
}

// Jumps and branches. The target is worked out before the delay slot into
// JumpToLocation (the delay slot may change the registers compared); the
// delay slot follows, and the block ends through the jump exit, which does
// the interpreter's end-of-jump work and links to the next block.
namespace {

enum class Cond { Always, Eq, Ne, Lez, Gtz, Ltz, Gez };

// The full 64-bit value of MIPS register reg in one host register.
int Load64(BLOCK_SECTION *s, int reg) {
    int hi = Map_TempReg(s, 0, reg, true);
    int lo = Map_TempReg(s, 0, reg, false);
    ShiftLeftSignImmed64(hi, 32);
    OrX86RegToX86Reg64(hi, lo); // the 32-bit load cleared lo's upper half
    return hi;
}

int64_t ConstValue(BLOCK_SECTION *s, int reg) {
    return static_cast<int64_t>((static_cast<uint64_t>(ConstHi(s, reg)) << 32) | ConstLo(s, reg));
}

bool Fold(Cond c, int64_t a, int64_t b) {
    switch (c) {
    case Cond::Always:
        return true;
    case Cond::Eq:
        return a == b;
    case Cond::Ne:
        return a != b;
    case Cond::Lez:
        return a <= 0;
    case Cond::Gtz:
        return a > 0;
    case Cond::Ltz:
        return a < 0;
    case Cond::Gez:
        return a >= 0;
    }
    return false;
}

// Emits the test; returns the emitter of the jump taken when the branch is.
using JumpEmitter = void (*)(const char *, uint32_t);
JumpEmitter EmitCondition(BLOCK_SECTION *s, Cond c, int rs, int rt) {
    switch (c) {
    case Cond::Eq:
    case Cond::Ne: {
        int a = Load64(s, rs);
        int b = Load64(s, rt);
        CompX86RegToX86Reg64(a, b);
        return c == Cond::Eq ? JeLabel32 : JneLabel32;
    }
    case Cond::Lez:
    case Cond::Gtz: {
        int a = Load64(s, rs);
        TestX86RegToX86Reg64(a, a);
        return c == Cond::Lez ? JleLabel32 : JgLabel32;
    }
    case Cond::Ltz:
    case Cond::Gez: {
        int h = Map_TempReg(s, 0, rs, true);
        TestX86RegToX86Reg(h, h);
        return c == Cond::Ltz ? JlLabel32 : JgeLabel32;
    }
    default:
        return nullptr;
    }
}

void FreeTemps(BLOCK_SECTION *s) {
    ClearProtections(s);
    for (int x = 1; x <= 8; x++) {
        if (s->WorkRegs.X86Use[x] == X86_TEMP) UnMap_X86reg(s, x);
    }
}

} // namespace

void CompileJump(BLOCK_SECTION *s) {
    OPCODE op = CompileOp;
    uint32_t pc = s->CompilePC;
    uint32_t target = 0;
    bool likely = false;
    int link = -1;
    Cond cond = Cond::Always;
    int rs = op.rs, rt = op.rt;
    switch (op.op) {
    case 0: // JR, JALR
        if (op.funct == 9) link = op.rd;
        break;
    case 1:
        likely = op.rt == 2 || op.rt == 3;
        cond = (op.rt & 1) ? Cond::Gez : Cond::Ltz;
        if (op.rt >= 16) link = 31;
        rt = 0;
        break;
    case 2:
        break;
    case 3:
        link = 31;
        break;
    default: {
        int base = op.op >= 20 ? op.op - 16 : op.op;
        likely = op.op >= 20;
        cond = base == 4 ? Cond::Eq : base == 5 ? Cond::Ne : base == 6 ? Cond::Lez : Cond::Gtz;
        if (base >= 6) rt = 0;
        break;
    }
    }
    JumpTarget(op, pc, &target);

    if (op.op == 0) {
        int t = Map_TempReg(s, 0, rs, false);
        MoveX86regToVariable(t, &JumpToLocation, "JumpToLocation");
    } else if (cond == Cond::Always) {
        MoveConstToVariable(target, &JumpToLocation, "JumpToLocation");
    } else {
        bool known = IsConst(s, rs) && (rt == 0 || IsConst(s, rt));
        if (known) {
            bool taken = Fold(cond, ConstValue(s, rs), rt == 0 ? 0 : ConstValue(s, rt));
            if (!taken && likely) {
                if (link > 0) SetConst(s, link, static_cast<int32_t>(pc + 8));
                MoveConstToVariable(pc + 8, &JumpToLocation, "JumpToLocation");
                CompileExit(s, pc + 8, EXIT_NORMAL);
                return;
            }
            MoveConstToVariable(taken ? target : pc + 8, &JumpToLocation, "JumpToLocation");
        } else {
            JumpEmitter taken = EmitCondition(s, cond, rs, rt);
            MoveConstToVariable(target, &JumpToLocation, "JumpToLocation");
            taken("Taken", 0);
            uint8_t *go = RecompPos - 4;
            if (likely) {
                // Not taken: the delay slot is skipped.
                REG_INFO saved = s->WorkRegs;
                FreeTemps(s);
                if (link > 0) SetConst(s, link, static_cast<int32_t>(pc + 8));
                MoveConstToVariable(pc + 8, &JumpToLocation, "JumpToLocation");
                CompileExit(s, pc + 8, EXIT_NORMAL);
                s->WorkRegs = saved;
            } else {
                MoveConstToVariable(pc + 8, &JumpToLocation, "JumpToLocation");
            }
            SetJump32(go, RecompPos);
        }
    }
    FreeTemps(s);
    if (link > 0) SetConst(s, link, static_cast<int32_t>(pc + 8));
    if ((pc & 0xFFC) == 0xFFC) {
        CompilePageEndJump(s);
        return;
    }

    // The delay slot.
    s->CompilePC = pc + 4;
    if (ReadCodeWord(pc + 4, &CompileOp.Hex)) {
        s->WorkRegs.PendingCycles += CountPerOpNow();
        s->WorkRegs.PendingRandom += 1;
        CompileInstruction(s, true);
    }
    CompileExit(s, JumpToLocationTarget, EXIT_NORMAL);
}

void BuildRecompilerTables() {
    InstallIntegerCompilers();
    InstallMemoryCompilers();
    InstallCop1Compilers();
    InstallCop0Compilers();
}
