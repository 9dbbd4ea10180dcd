// Block compilation: the sections of the block (see block.cpp) compiled one
// after another, joined by direct jumps, with their exits after them.
// Instructions without a compiler here run as calls of the interpreter's
// routine. The charging of the time the code runs is in charge.cpp, the
// entry plans of sections with several ways in in entry.cpp.
#include "recompiler/codegen.h"

#include <bit>
#include <cstring>
#include <utility>

#include "cpu/cpu.h"
#include "base/console.h"
#include "machine/access.h"
#include "machine/memory.h"
#include "machine/tlb.h"
#include "cpu/state.h"
#include "machine/register_bits.h"
#include "recompiler/backpatch.h"
#include "recompiler/block.h"
#include "recompiler/internal.h"
#include "recompiler/recompiler.h"
#include "recompiler/x86.h"

COMPILE_PASS Pass;

void StartCompileBlock() {
    uint8_t *at = Pass.RecompPos;
    Pass = COMPILE_PASS{};
    Pass.BlockInfo = std::make_unique<BLOCK_STATE>();
    Pass.RecompPos = at;
}

void StartCompilePass(uint8_t *start, bool sizing) {
    COMPILE_PASS next;
    next.BlockInfo = std::move(Pass.BlockInfo);
    next.Entry = std::move(Pass.Entry);
    next.RecompPos = start;
    next.SizingPass = sizing;
    Pass = std::move(next);
}

void JumpTo(const uint8_t *target) {
    JmpLabel32("stub", 0);
    SetJump32(Pass.RecompPos - 4, target);
}

namespace {
constexpr uint32_t MaxListedWords = 512;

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
// itself a jump, and one that ends a block (BREAK's countdown must expire from
// the very next instruction on, which a block going on past it would miss).
// At a page end the delay slot is the next page's (its stub sees to a jump
// there, and ends after the slot anyway).
bool JumpNeedsInterpreter(uint32_t pc, OPCODE op) {
    uint32_t target;
    if (JumpTarget(op, pc, &target) && target == pc) return true;
    if ((pc & 0xFFC) == 0xFFC) return false;
    OPCODE slot;
    if (!ReadCodeWord(pc + 4, &slot.Hex)) return true;
    return IsBranch(slot) || EndsBlock(slot);
}


// Leaves the block: the register file and the counts brought up to date,
// PROGRAM_COUNTER set (to targetPC, or from JumpToLocation when targetPC is
// JumpToLocationTarget), then the exit stub: EXIT_NORMAL completes a jump
// (timer event and CPU requests, as the interpreter serves them after every
// jump), EXIT_NORMAL_NO_CHECK only links to the next block.
void LeaveOpcode(uint32_t word) {
    MoveConstToVariable(&Opcode.Hex, "Opcode", word);
}

void CompileExit(BLOCK_SECTION *s, uint32_t targetPC, int reason) {
    WriteBackRegisters(s);
    EmitCharge(s);
    if (targetPC == JumpToLocationTarget) {
        JumpTo(RecompStubs.JumpExit);
        return;
    }
    MoveConstToVariable(&PROGRAM_COUNTER, "PROGRAM_COUNTER", targetPC);
    JumpTo(reason == EXIT_NORMAL ? RecompStubs.CheckExit : RecompStubs.NoCheckExit);
}

// The interpreter's routine for Pass.CompileOp as a call; inDelaySlot runs it the
// way the interpreter runs a delay slot (NextInstruction STEP_JUMP).
void CompileFallback(BLOCK_SECTION *s, bool inDelaySlot, R4300iOp routine) {
    if (routine == nullptr) routine = InterpreterRoutine(Pass.CompileOp);
    WriteBackRegisters(s);
    EndLiveTimer(s); // the routine charges the pending counts itself
    s->WorkRegs.CalledSinceCheck = 1;
    if (inDelaySlot) MoveConstToVariable(&NextInstruction, "NextInstruction", STEP_JUMP);
    MoveConstToX86reg(x86_EDI, Pass.CompileOp.Hex);
    MoveConstToX86reg(x86_ESI, s->CompilePC);
    MoveConstToX86reg(x86_EDX, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(routine)));
    MoveConstToX86reg(x86_ECX, s->WorkRegs.PendingRandom | (s->WorkRegs.PendingCycles << 16));
    Call_Direct(reinterpret_cast<const void *>(RecompFallback), "RecompFallback");
    s->WorkRegs.PendingCycles = 0;
    s->WorkRegs.PendingRandom = 0;
    RecompStats.Fallbacks++;
    if (inDelaySlot) {
        // The block ends right after, through JumpToLocation (an exception
        // there moved it).
        Pass.DelaySlotLeavesBlock = true;
        return;
    }
    EmitCallOutcome(s->CompilePC);
}

void EmitCallOutcome(uint32_t pc) {
    TestX86RegToX86Reg(x86_EAX, x86_EAX);
    JeLabel8("Continue", 0);
    uint8_t *cont = Pass.RecompPos - 1;
    CompConstToX86reg(x86_EAX, 1);
    JeLabel32("Exception", 0);
    SetJump32(Pass.RecompPos - 4, RecompStubs.JumpExit);
    MoveConstToVariable(&PROGRAM_COUNTER, "PROGRAM_COUNTER", pc + 4);
    JumpTo(RecompStubs.NoCheckExit);
    SetJump8(cont, Pass.RecompPos);
}

void CallKeepingRegisters(const void *routine, const char *name, uint32_t arg, X86Reg argReg) {
    // The registers that a call may change (RBX, RBP and R12-R15 it keeps);
    // six pushes keep the stack's alignment for the call.
    static const X86Reg saved[] = {x86_EAX, x86_ECX, x86_EDX, x86_R11, x86_ESI, x86_EDI};
    for (X86Reg r : saved)
        Push(r);
    if (argReg != x86_Unknown) {
        MoveX86RegToX86Reg(x86_EDI, argReg);
    } else {
        MoveConstToX86reg(x86_EDI, arg);
    }
    Call_Direct(routine, name);
    for (int i = 5; i >= 0; i--)
        Pop(saved[i]);
}

void Compile_R4300i_Fallback(BLOCK_SECTION *s) {
    CompileFallback(s, false, nullptr);
}

namespace {
// The 32-bit ALU instructions, whose compilers take registers only from the
// cache (never EAX or EDX by name), call nothing and cannot trap.
bool KeepsLoHiRegs(OPCODE op) {
    if (op.op == 0) {
        switch (op.funct) {
        case 0: case 2: case 3: case 4: case 6: case 7:           // shifts
        case 33: case 35: case 36: case 37: case 38: case 39:     // ADDU SUBU AND OR XOR NOR
        case 42: case 43:                                         // SLT SLTU
            return true;
        default:
            return false;
        }
    }
    return op.op >= 9 && op.op <= 15; // ADDIU SLTI SLTIU ANDI ORI XORI LUI
}
} // namespace

void CompileInstruction(BLOCK_SECTION *s, bool inDelaySlot) {
    Pass.CompileInDelaySlot = inDelaySlot;
    R4300iCompiler c = CompilerFor(Pass.CompileOp);
    // MTHI, MTLO and the multiplies and divides write LO and HI; a compiled
    // MULT or MULTU says again that they are sign-extended.
    if (Pass.CompileOp.op == 0 && (Pass.CompileOp.funct == 17 || Pass.CompileOp.funct == 19 ||
                                   (Pass.CompileOp.funct >= 24 && Pass.CompileOp.funct <= 31)))
        s->WorkRegs.LoHiSign32 = 0;
    bool compiled = c != nullptr && c != Compile_R4300i_Fallback;
    bool moveFrom = Pass.CompileOp.op == 0 && (Pass.CompileOp.funct == 16 || Pass.CompileOp.funct == 18);
    if (s->WorkRegs.LoHiInRegs && compiled && !moveFrom && KeepsLoHiRegs(Pass.CompileOp)) {
        // Between a multiply and its MFLO or MFHI: EAX and EDX stay out of reach.
        s->WorkRegs.X86Protected[x86_EAX] = 1;
        s->WorkRegs.X86Protected[x86_EDX] = 1;
    } else if (!moveFrom || !compiled) {
        s->WorkRegs.LoHiInRegs = 0;
    }
    if (!compiled) {
        CompileFallback(s, inDelaySlot, nullptr);
    } else {
        c(s);
    }
    if (Pass.CompileOp.op == 16) s->WorkRegs.Cop1Tested = 0; // a write to Status may clear CU1
    ClearProtections(s);
    for (int x = 1; x < x86_RegCount; x++) {
        if (s->WorkRegs.X86Use[x] == X86_TEMP) UnMap_X86reg(s, X86RegOf(x));
    }
    if constexpr (RegCacheChecks) CheckRegCache(s);
}

// Jumps and branches. The branch's condition is tested before its delay slot
// (which may change the registers compared), and the delay slot is compiled
// once on each path: JumpToLocation is stored first on each (a delay slot
// that leaves the block continues there), then the path links. A delay slot
// that cannot change the registers compared, call out or leave the block is
// compiled once instead, before the test (SharedDelaySlot). A path into a
// section of the block ends the jump as the interpreter does (timer event,
// CPU requests; on either the block is left through the jump exit) and
// jumps straight to the section's code; any other path leaves the block.
namespace {

enum class Cond { Always, Eq, Ne, Lez, Gtz, Ltz, Gez, FpTrue, FpFalse };

// The full 64-bit value of MIPS register reg in one host register.
X86Reg Load64(BLOCK_SECTION *s, int reg) {
    int state = s->WorkRegs.GprState[reg];
    if (state == STATE_UNKNOWN || state == STATE_MAPPED_32_SIGN || state == STATE_MAPPED_32_ZERO) {
        // reg's register is held only while the temporary is chosen.
        X86Reg lo = state == STATE_UNKNOWN ? x86_Unknown : MipsRegLo(s, reg);
        int held = s->WorkRegs.X86Protected[lo];
        s->WorkRegs.X86Protected[lo] = 1;
        X86Reg t = Map_TempReg(s, x86_Any, -1, false);
        s->WorkRegs.X86Protected[lo] = held;
        if (state == STATE_UNKNOWN) {
            MoveVariableToX86reg64(t, &GPR[reg].DW, "GPR");
        } else if (state == STATE_MAPPED_32_SIGN) {
            MoveSxX86RegToX86Reg64(t, lo);
        } else {
            MoveX86RegToX86Reg(t, lo); // a 32-bit move clears the upper half
        }
        return t;
    }
    X86Reg hi = Map_TempReg(s, x86_Any, reg, true);
    X86Reg lo = Map_TempReg(s, x86_Any, reg, false);
    ShiftLeftSignImmed64(hi, 32);
    OrX86RegToX86Reg64(hi, lo); // the 32-bit load cleared lo's upper half
    return hi;
}

int64_t ConstValue(BLOCK_SECTION *s, int reg) {
    return static_cast<int64_t>((static_cast<uint64_t>(ConstHi(s, reg)) << 32) | ConstLo(s, reg));
}

bool Fold(Cond c, int64_t a, int64_t b) {
    switch (c) {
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
    default:
        return true;
    }
}

using JumpEmitter = void (*)(const char *, uint32_t);

// Whether reg's 64-bit value is the sign extension of its low word (then a
// 32-bit test decides what a 64-bit one would).
bool Sign32(BLOCK_SECTION *s, int reg) {
    int state = s->WorkRegs.GprState[reg];
    return reg == 0 || state == STATE_MAPPED_32_SIGN || state == STATE_CONST_32;
}

// The low word of reg in an x86 register (its own when mapped).
X86Reg Low32(BLOCK_SECTION *s, int reg) {
    if (IsMapped(s, reg)) return MipsRegLo(s, reg);
    return Map_TempReg(s, x86_Any, reg, false);
}

// The compare functions: each emits its test and returns the emitter of the
// jump taken when the branch is.
JumpEmitter BEQ_Compare(BLOCK_SECTION *s, int rs, int rt) {
    if (Sign32(s, rs) && Sign32(s, rt)) {
        if (IsConst(s, rs)) std::swap(rs, rt);
        if (IsConst(s, rt)) {
            X86Reg a = Low32(s, rs);
            if (ConstLo(s, rt) == 0) {
                TestX86RegToX86Reg(a, a);
            } else {
                CompConstToX86reg(a, ConstLo(s, rt));
            }
        } else {
            ProtectGPR(s, rs);
            ProtectGPR(s, rt);
            X86Reg a = Low32(s, rs);
            s->WorkRegs.X86Protected[a] = 1;
            X86Reg b = Low32(s, rt);
            CompX86RegToX86Reg(a, b);
        }
        return JeLabel32;
    }
    X86Reg a = Load64(s, rs);
    X86Reg b = Load64(s, rt);
    CompX86RegToX86Reg64(a, b);
    return JeLabel32;
}
JumpEmitter BNE_Compare(BLOCK_SECTION *s, int rs, int rt) {
    BEQ_Compare(s, rs, rt);
    return JneLabel32;
}
JumpEmitter BLEZ_Compare(BLOCK_SECTION *s, int rs, int) {
    if (Sign32(s, rs)) {
        X86Reg a = Low32(s, rs);
        TestX86RegToX86Reg(a, a);
        return JleLabel32;
    }
    X86Reg a = Load64(s, rs);
    TestX86RegToX86Reg64(a, a);
    return JleLabel32;
}
JumpEmitter BGTZ_Compare(BLOCK_SECTION *s, int rs, int rt) {
    BLEZ_Compare(s, rs, rt);
    return JgLabel32;
}
JumpEmitter BLTZ_Compare(BLOCK_SECTION *s, int rs, int) {
    X86Reg h = Sign32(s, rs) ? Low32(s, rs) : Map_TempReg(s, x86_Any, rs, true);
    TestX86RegToX86Reg(h, h);
    return JlLabel32;
}
JumpEmitter BGEZ_Compare(BLOCK_SECTION *s, int rs, int rt) {
    BLTZ_Compare(s, rs, rt);
    return JgeLabel32;
}
// The FPU condition bit (FCSR bit 23).
JumpEmitter COP1_BCT_Compare(BLOCK_SECTION *, int, int) {
    TestVariable(&FPCR[31], "FPCR[31]", 0x800000);
    return JneLabel32;
}
JumpEmitter COP1_BCF_Compare(BLOCK_SECTION *, int, int) {
    TestVariable(&FPCR[31], "FPCR[31]", 0x800000);
    return JeLabel32;
}

// The jump taken when the condition's is not.
JumpEmitter Inverse(JumpEmitter j) {
    static const std::pair<JumpEmitter, JumpEmitter> pairs[] = {
        {JeLabel32, JneLabel32}, {JlLabel32, JgeLabel32}, {JleLabel32, JgLabel32}};
    for (const auto &[a, b] : pairs) {
        if (j == a) return b;
        if (j == b) return a;
    }
    DisplayError("No inverse for a branch's jump");
    return j;
}

JumpEmitter EmitCondition(BLOCK_SECTION *s, Cond c, int rs, int rt) {
    switch (c) {
    case Cond::Eq:
        return BEQ_Compare(s, rs, rt);
    case Cond::Ne:
        return BNE_Compare(s, rs, rt);
    case Cond::Lez:
        return BLEZ_Compare(s, rs, rt);
    case Cond::Gtz:
        return BGTZ_Compare(s, rs, rt);
    case Cond::Ltz:
        return BLTZ_Compare(s, rs, rt);
    case Cond::Gez:
        return BGEZ_Compare(s, rs, rt);
    case Cond::FpTrue:
        return COP1_BCT_Compare(s, rs, rt);
    case Cond::FpFalse:
        return COP1_BCF_Compare(s, rs, rt);
    default:
        return nullptr;
    }
}

void FreeTemps(BLOCK_SECTION *s) {
    ClearProtections(s);
    for (int x = 1; x < x86_RegCount; x++) {
        if (s->WorkRegs.X86Use[x] == X86_TEMP) UnMap_X86reg(s, X86RegOf(x));
    }
}


void Bind(uint8_t *loc) {
    SetJump32(loc, Pass.RecompPos);
    Pass.LastBound = Pass.RecompPos;
}


enum class LastTest { Requests, TimerSign, TimerLess };

// The end of a jump: the timer event and the CPU's requests leave the block.
// signSet: the flags of the timer's subtraction are still there (the timer
// has run out when its sign is set, as a compare with 0 would find). The
// requests are tested only after a call: nothing else on this thread makes
// them (another thread's stop request waits for the timer's next event).
// Returns the test whose jump it emitted last.
LastTest CompileSystemCheck(BLOCK_SECTION *s, uint32_t cycles, bool signSet) {
    LastTest last = LastTest::TimerLess;
    if (signSet) {
        JsLabel32("TimerDone", 0);
        last = LastTest::TimerSign;
    } else if (s->WorkRegs.TimerLive) {
        CompConstToX86reg(x86_R11, cycles);
        JlLabel32("TimerDone", 0);
    } else {
        CompConstToVariable(&Timers.Timer, "Timer", cycles);
        JlLabel32("TimerDone", 0);
    }
    EXIT_RECORD &e = DeferExit(s, JumpToLocationTarget, EXIT_NORMAL);
    e.PatchLocation = Pass.RecompPos - 4;
    if (s->WorkRegs.CalledSinceCheck) {
        CompConstToVariable(&CPU_Action.DoSomething, "DoSomething", 0);
        JneLabel32("DoSomething", 0);
        Pass.Exits.back().PatchLocation2 = Pass.RecompPos - 4;
        last = LastTest::Requests;
    }
    s->WorkRegs.CalledSinceCheck = 0;
    return last;
}

void LinkPath(BLOCK_SECTION *s, BLOCK_SECTION *child) {
    if (child == nullptr) {
        CompileExit(s, JumpToLocationTarget, EXIT_NORMAL);
        return;
    }
    FreeTemps(s);
    if (child->CodeStart == nullptr && child->Incoming <= 1 && !child->EntrySet) {
        CompileSystemCheck(s, s->WorkRegs.PendingCycles, false);
        child->EntryRegs = s->WorkRegs;
        child->EntrySet = 1;
    } else {
        if (!child->EntrySet) {
            SetEntryRegs(child);
            child->EntrySet = 1;
        }
        if (EntryPlanning()) RecordWayIn(s, child);
        bool signSet = EmitChargeKeepingRegisters(s);
        LastTest last = CompileSystemCheck(s, 0, signSet);
        uint8_t *synced = Pass.RecompPos;
        SyncRegState(s, child);
        if (Pass.RecompPos == synced && child->CodeStart != nullptr) {
            // Nothing to bring along into code already there (a loop's back
            // edge): the last test jumps there itself, its exit follows.
            Pass.RecompPos -= 6;
            EXIT_RECORD &e = Pass.Exits.back();
            if (last == LastTest::Requests) {
                JeLabel32("Section", 0);
            } else if (last == LastTest::TimerSign) {
                JnsLabel32("Section", 0);
            } else {
                JgeLabel32("Section", 0);
            }
            SetJump32(Pass.RecompPos - 4, child->CodeStart);
            JmpLabel32("Exit", 0);
            (last == LastTest::Requests ? e.PatchLocation2 : e.PatchLocation) = Pass.RecompPos - 4;
            return;
        }
    }
    JmpLabel32(child->CodeStart != nullptr ? "Section" : "Section (later)", 0);
    if (child->CodeStart != nullptr) {
        SetJump32(Pass.RecompPos - 4, child->CodeStart);
    } else {
        child->Pending.push_back(Pass.RecompPos - 4);
        Pass.Worklist.push_back(child);
    }
}

// A delay slot both paths of a branch can share: compiled once, before the
// branch's test, when it leaves the registers compared as they were, and
// calls nothing, raises nothing and cannot leave the block (an ALU
// instruction).
bool SharedDelaySlot(uint32_t pc, int rs, int rt) {
    OPCODE slot;
    if (!ReadCodeWord(pc + 4, &slot.Hex) || IsBranch(slot)) return false;
    bool alu = slot.op == 0 ? (slot.funct <= 7 && slot.funct != 1 && slot.funct != 5) ||
                                  (slot.funct >= 32 && slot.funct <= 39) || slot.funct == 42 || slot.funct == 43 ||
                                  (slot.funct >= 44 && slot.funct <= 47) ||
                                  (slot.funct >= 56 && slot.funct != 57 && slot.funct != 61)
                            : (slot.op >= 9 && slot.op <= 15) || slot.op == 24 || slot.op == 25;
    if (!alu) return false;
    InstructionInfo info = Describe(slot);
    int dest = info.writes == Writes::Rt ? slot.rt : info.writes == Writes::Rd ? slot.rd : -1;
    if (info.writes == Writes::Unknown || info.writes == Writes::Nothing) return info.writes == Writes::Nothing;
    return dest == 0 || (dest != rs && dest != rt);
}

// Returns false when the delay slot ran as the interpreter's routine: the
// path then leaves the block.
bool CompileBranchDelaySlot(BLOCK_SECTION *s, uint32_t pc) {
    Pass.DelaySlotLeavesBlock = false;
    s->CompilePC = pc + 4;
    if (ReadCodeWord(pc + 4, &Pass.CompileOp.Hex)) {
        LeaveOpcode(Pass.CompileOp.Hex);
        s->WorkRegs.PendingCycles += CountPerOpNow();
        s->WorkRegs.PendingRandom += 1;
        CompileInstruction(s, true);
    }
    FreeTemps(s);
    s->CompilePC = pc;
    return !Pass.DelaySlotLeavesBlock;
}

// Every branch and jump: conditional, likely (the delay slot only on the
// taken path), J/JAL, JR/JALR, BC1F/BC1T(L). The branch itself is already
// counted in the pending counts.
void Compile_R4300i_Branch(BLOCK_SECTION *s) {
    s->WorkRegs.LoHiInRegs = 0;
    OPCODE op = Pass.CompileOp;
    uint32_t pc = s->CompilePC;
    bool likely = false;
    int link = -1;
    Cond cond = Cond::Always;
    int rs = op.rs, rt = op.rt;
    switch (op.op) {
    case 0: // JR, JALR
        if (op.funct == 9) link = op.rd;
        break;
    case 1:
        likely = (op.rt & 2) != 0; // BLTZL, BGEZL, BLTZALL, BGEZALL
        cond = (op.rt & 1) ? Cond::Gez : Cond::Ltz;
        if (op.rt >= 16) link = 31;
        rt = 0;
        break;
    case 2:
        break;
    case 3:
        link = 31;
        break;
    case 17:
        likely = (op.ft & 2) != 0;
        cond = (op.ft & 1) ? Cond::FpTrue : Cond::FpFalse;
        break;
    default: {
        int base = op.op >= 20 ? op.op - 16 : op.op;
        likely = op.op >= 20;
        cond = base == 4 ? Cond::Eq : base == 5 ? Cond::Ne : base == 6 ? Cond::Lez : Cond::Gtz;
        if (base >= 6) rt = 0;
        break;
    }
    }
    uint32_t target = 0;
    JumpTarget(op, pc, &target);
    bool isRegister = op.op == 0;
    bool isCall = op.op == 3 || (isRegister && op.funct == 9);
    bool knownTarget = !isRegister || IsConst(s, rs);
    if (isRegister && knownTarget) target = ConstLo(s, rs);

    bool taken = true, notTaken = false;
    uint8_t *condJump = nullptr;
    bool pageEnd = (pc & 0xFFC) == 0xFFC;
    // A backward branch (a loop's) lays its taken path out first, so the
    // loop goes round through one jump only.
    bool takenFirst = false;
    bool slotFirst = false; // the delay slot compiled once, before the test
    if ((cond == Cond::FpTrue || cond == Cond::FpFalse) && !s->WorkRegs.Cop1Tested) {
        // Without COP1 the branch raises its exception: the interpreter runs it.
        s->WorkRegs.Cop1Tested = 1;
        TestVariable(&STATUS_REGISTER, "STATUS", STATUS_CU1);
        JeLabel32("Cop1Unusable", 0);
        EXIT_RECORD &e = DeferExit(s, pc, EXIT_COP1_UNUSABLE);
        e.PatchLocation = Pass.RecompPos - 4;
        e.ExitRegs.PendingCycles -= CountPerOpNow();
        e.ExitRegs.PendingRandom -= 1;
    }
    if (isRegister) {
        X86Reg t = Map_TempReg(s, x86_Any, rs, false);
        MoveX86regToVariable(&JumpToLocation, "JumpToLocation", t);
    } else if (cond != Cond::Always) {
        bool known = cond != Cond::FpTrue && cond != Cond::FpFalse && IsConst(s, rs) && (rt == 0 || IsConst(s, rt));
        if (known) {
            taken = Fold(cond, ConstValue(s, rs), rt == 0 ? 0 : ConstValue(s, rt));
            notTaken = !taken;
        } else {
            slotFirst = !likely && !pageEnd && link < 0 && cond != Cond::FpTrue && cond != Cond::FpFalse &&
                        SharedDelaySlot(pc, rs, rt);
            if (slotFirst) CompileBranchDelaySlot(s, pc);
            JumpEmitter jump = EmitCondition(s, cond, rs, rt);
            takenFirst = target <= pc && !pageEnd;
            (takenFirst ? Inverse(jump) : jump)("Jump", 0);
            condJump = Pass.RecompPos - 4;
            notTaken = true;
        }
    }
    FreeTemps(s);
    if (link > 0) SetConst(s, link, static_cast<int32_t>(pc + 8));
    REG_INFO before = s->WorkRegs;
    auto notTakenPath = [&] {
        MoveConstToVariable(&JumpToLocation, "JumpToLocation", pc + 8);
        if (pageEnd && !likely) {
            CompilePageEndJump(s);
            return;
        }
        if (likely) LeaveOpcode(op.Hex); // the delay slot is skipped
        bool links = likely || slotFirst || CompileBranchDelaySlot(s, pc);
        LinkPath(s, links ? s->ContChild : nullptr);
    };
    auto takenPath = [&] {
        if (!isRegister) MoveConstToVariable(&JumpToLocation, "JumpToLocation", target);
        if (pageEnd) {
            CompilePageEndJump(s);
            return;
        }
        bool links = slotFirst || CompileBranchDelaySlot(s, pc);
        BLOCK_SECTION *child = links ? s->JumpChild : nullptr;
        // Calls never link inside the block; a register jump only where its
        // target is known here as the analysis knew it.
        if (isCall || !knownTarget || (child != nullptr && child->StartPC != target)) child = nullptr;
        LinkPath(s, child);
    };
    if (takenFirst) {
        takenPath();
        Bind(condJump);
        s->WorkRegs = before;
        notTakenPath();
        return;
    }
    if (notTaken) notTakenPath();
    if (!taken) return;
    if (condJump != nullptr) Bind(condJump);
    s->WorkRegs = before;
    takenPath();
}

// One section's code, from its entry state to its end.
void GenerateX86Code(BLOCK_SECTION *sec) {
    // A jump to here just emitted is not needed: the code follows it.
    if (!sec->Pending.empty()) {
        uint8_t *last = sec->Pending.back();
        if (last + 4 == Pass.RecompPos && Pass.LastBound != Pass.RecompPos && last[-1] == 0xE9) {
            Pass.RecompPos -= 5;
            sec->Pending.pop_back();
        }
    }
    sec->CodeStart = Pass.RecompPos;
    for (uint8_t *p : sec->Pending)
        SetJump32(p, Pass.RecompPos);
    sec->Pending.clear();
    Pass.LastBound = Pass.RecompPos;
    BLOCK_SECTION *s = sec;
    s->WorkRegs = s->EntryRegs;
    s->WorkRegs.LoHiInRegs = 0;
    uint32_t pc = s->StartPC;
    // A section is entered from the dispatcher or after a branch, either of
    // which has left Opcode right; its own exits leave the word run last.
    bool ranOne = false;
    uint32_t last = 0;
    for (;;) {
        s->CompilePC = pc;
        if (pc == s->EndPC && s->EndKind == END_EXIT_AT) {
            if (ranOne) LeaveOpcode(last);
            CompileExit(s, pc, EXIT_NORMAL_NO_CHECK);
            break;
        }
        if (!ReadCodeWord(pc, &Pass.CompileOp.Hex)) {
            if (ranOne) LeaveOpcode(last);
            CompileExit(s, pc, EXIT_NORMAL_NO_CHECK);
            break;
        }
        s->WorkRegs.PendingCycles += CountPerOpNow();
        s->WorkRegs.PendingRandom += 1;
        if (pc == s->EndPC && s->EndKind == END_BRANCH) {
            Compile_R4300i_Branch(s);
            break;
        }
        last = Pass.CompileOp.Hex;
        ranOne = true;
        CompileInstruction(s, false);
        if (pc == s->EndPC) {
            LeaveOpcode(last);
            CompileExit(s, pc + 4, EXIT_NORMAL_NO_CHECK);
            break;
        }
        pc += 4;
    }
    sec->CodeEnd = Pass.RecompPos;
}

void CompileDeferredExits() {
    CompileDeferredSlowPaths();
    Pass.DeferSlowPaths = false;
    // An exit with the same target, reason and registers as one emitted
    // before is the same code: its jumps go there.
    std::vector<std::pair<size_t, uint8_t *>> emitted;
    for (size_t i = 0; i < Pass.Exits.size(); i++) {
        EXIT_RECORD e = Pass.Exits[i];
        uint8_t *code = Pass.RecompPos;
        for (const auto &[j, at] : emitted) {
            const EXIT_RECORD &o = Pass.Exits[j];
            if (o.TargetPC == e.TargetPC && o.ExitReason == e.ExitReason &&
                std::memcmp(&o.ExitRegs, &e.ExitRegs, sizeof e.ExitRegs) == 0) {
                code = at;
                break;
            }
        }
        SetJump32(e.PatchLocation, code);
        if (e.PatchLocation2 != nullptr) SetJump32(e.PatchLocation2, code);
        if (code != Pass.RecompPos) continue;
        emitted.emplace_back(i, code);
        BLOCK_SECTION t;
        t.WorkRegs = e.ExitRegs;
        if (e.ExitReason == EXIT_COP1_UNUSABLE || e.ExitReason == EXIT_INTERPRET) {
            WriteBackRegisters(&t);
            EmitCharge(&t);
            MoveConstToVariable(&PROGRAM_COUNTER, "PROGRAM_COUNTER", e.TargetPC);
            JumpTo(RecompStubs.Interpret);
        } else {
            CompileExit(&t, e.TargetPC, e.ExitReason);
        }
    }
    Pass.Exits.clear();
    CompileRandomSlowPaths();
}

void CompileSections() {
    Pass.BlockInfo->BlockCode = Pass.RecompPos;
    DropFastSitesFrom(Pass.RecompPos);
    Pass.DeferSlowPaths = true;
    BLOCK_SECTION *root = &Pass.BlockInfo->RootSection;
    root->EntrySet = 1;
    if (root->Incoming > 0) {
        SetEntryRegs(root);
        EmitRootEntry(root);
    } else {
        root->EntryRegs.CalledSinceCheck = 1; // requests may be left from before the block
    }
    Pass.Worklist.push_back(root);
    while (!Pass.Worklist.empty()) {
        BLOCK_SECTION *sec = Pass.Worklist.back();
        Pass.Worklist.pop_back();
        if (sec->CodeStart != nullptr) {
            for (uint8_t *p : sec->Pending)
                SetJump32(p, sec->CodeStart);
            sec->Pending.clear();
            continue;
        }
        GenerateX86Code(sec);
    }
}

void RecordSections(uint32_t paddr) {
    auto record = [&](BLOCK_SECTION *s) {
        if (s->CodeStart == nullptr) return;
        uint32_t words = s->EndKind == END_EXIT_AT ? (s->EndPC - s->StartPC) / 4 : s->Words;
        MarkCodeWords(paddr + (s->StartPC - Pass.BlockInfo->BlockStartPC), words);
        RecompStats.Instructions += words;
        if (RecompKeepListing) {
            uint32_t w[MaxListedWords];
            uint32_t n = words < MaxListedWords ? words : MaxListedWords;
            for (uint32_t i = 0; i < n; i++) {
                w[i] = 0;
                ReadCodeWord(s->StartPC + 4 * i, &w[i]);
            }
            RecordBlockListing(s->StartPC, w, n, s->CodeStart, static_cast<uint32_t>(s->CodeEnd - s->CodeStart));
        }
    };
    record(&Pass.BlockInfo->RootSection);
    for (auto &s : Pass.BlockInfo->Sections)
        record(s.get());
}

} // namespace

EXIT_RECORD &DeferExit(BLOCK_SECTION *s, uint32_t target, int reason) {
    Pass.Exits.push_back(EXIT_RECORD{target, s->WorkRegs, reason, nullptr, nullptr});
    return Pass.Exits.back();
}

// TEQ: the compare inline; only a trap taken writes back and runs the
// interpreter's routine, on a path jumped over otherwise, so the register
// state and the counts of the path that goes on are untouched.
void Compile_R4300i_SPECIAL_TEQ(BLOCK_SECTION *s) {
    int rs = Pass.CompileOp.rs, rt = Pass.CompileOp.rt;
    if (IsConst(s, rs) && IsConst(s, rt) && ConstValue(s, rs) != ConstValue(s, rt)) return;
    BEQ_Compare(s, rs, rt);
    JneLabel32("NoTrap", 0);
    uint8_t *noTrap = Pass.RecompPos - 4;
    REG_INFO kept = s->WorkRegs;
    bool delaySlot = Pass.CompileInDelaySlot;
    uint32_t pc = s->CompilePC;
    CompileFallback(s, delaySlot, nullptr);
    RecompStats.Fallbacks--; // counted as compiled: the call is the rare path
    if (delaySlot) {
        // As a delay slot run by the interpreter's routine: the block goes on
        // at JumpToLocation.
        Pass.DelaySlotLeavesBlock = false;
        JumpTo(RecompStubs.JumpExit);
    } else {
        MoveConstToVariable(&PROGRAM_COUNTER, "PROGRAM_COUNTER", pc + 4);
        JumpTo(RecompStubs.NoCheckExit);
    }
    s->WorkRegs = kept;
    SetJump32(noTrap, Pass.RecompPos);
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
    if (ReadCodeWord(pc, &first.Hex) && IsBranch(first) && JumpNeedsInterpreter(pc, first)) {
        return const_cast<uint8_t *>(RecompStubs.Interpret);
    }
    uint8_t *start = Pass.RecompPos;
    RECOMPILER_STATS stats = RecompStats;
    StartCompileBlock();
    // Every pass compiles the same graph: it is analysed once, and each pass
    // starts from the analysis (and a new record, StartCompilePass). Code
    // generation changes only what it sets before it reads it, and these.
    AnalyseBlock(pc);
    const REG_INFO rootEntry = Pass.BlockInfo->RootSection.EntryRegs;
    auto uncompiled = [](BLOCK_SECTION &sec) {
        sec.CodeStart = nullptr;
        sec.CodeEnd = nullptr;
        sec.Pending.clear();
        sec.EntrySet = 0;
    };
    // With a join the first pass is wanted only for what its ways in hold:
    // it runs without code, unless its plans keep nothing (then its code is
    // the block's and it runs again with code).
    bool sizing = Pass.BlockInfo->RootSection.Incoming > 0;
    for (auto &sec : Pass.BlockInfo->Sections)
        sizing = sizing || sec->Incoming > 1;
    struct SizingOff {
        ~SizingOff() { Pass.SizingPass = false; }
    } sizingOff;
    int passes = 0; // with code
    bool fresh = true;
    for (int pass = 0;; pass++) {
        if (!fresh) {
            uncompiled(Pass.BlockInfo->RootSection);
            Pass.BlockInfo->RootSection.EntryRegs = rootEntry;
            for (auto &sec : Pass.BlockInfo->Sections)
                uncompiled(*sec);
        }
        fresh = false;
        const bool planning = pass == 0;
        StartCompilePass(start, planning && sizing);
        StartEntryPass(planning);
        RecompStats = stats;
        if (pass == MaxEntryPasses) ClearEntryPlans(); // nothing mapped on entry, as the first compile
        CompileSections();
        if (!Pass.SizingPass) passes++;
        Pass.SizingPass = false;
        bool again = SettleEntryPlans();
        if (planning && sizing && !again) {
            sizing = false;
            ClearEntryPlans();
            pass = -1;
            continue;
        }
        if (!again || pass == MaxEntryPasses) break;
    }
    CompileDeferredExits();
    RecordSections(paddr);
    RecompStats.Blocks++;
    RecompStats.Compiles += static_cast<uint64_t>(passes);
    RecompStats.CodeBytes += static_cast<uint64_t>(Pass.RecompPos - start);
    Pass.BlockInfo->Sections.clear();
    return start;
}

void BuildRecompilerTables() {
    ClearCompilerTables();
    InstallIntegerCompilers();
    InstallMemoryCompilers();
    InstallCop1Compilers();
    InstallCop0Compilers();
}
