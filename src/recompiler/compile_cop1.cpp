// FPU instruction compilers: the COP1-usable test, CFC1/CTC1, arithmetic,
// conversions and compares on the x87 stack. Results are the interpreter's
// bit for bit: it computes on long double (x87 extended precision) with the
// host rounding set from FCSR, and these do the same operations on the x87
// with the control word set from FCSR for the instruction (and handed back
// rounding to nearest after it, which is what C++ code runs with). Out of
// range integer conversions store the x87's integer-indefinite value, as the
// interpreter does.
#include <cstdint>

#include "cpu/cpu.h"
#include "cpu/interpreter.h"
#include "cpu/state.h"
#include "machine/registers.h"
#include "recompiler/codegen.h"
#include "recompiler/internal.h"
#include "recompiler/regcache.h"
#include "recompiler/x86.h"

namespace {

// The compilers installed before these for what they do not compile: the
// moves of COP1, LWC1, LDC1, SWC1 and SDC1 compile with the memory accesses.

// RoundingModel of the interpreter by FCSR rounding mode.
int32_t RoundingModels[4];

void Fallback(BLOCK_SECTION *s) {
    CompileFallback(s, Pass.CompileInDelaySlot, nullptr);
}

} // namespace

// When CU1 is clear the instruction runs on the interpreter, which raises
// the coprocessor-unusable exception, and the block is left for its vector.
// Once tested (or once any COP1 instruction has run) the block knows CU1 is
// set, until a COP0 instruction.
void CompileCop1Test(BLOCK_SECTION *s) {
    if (s->WorkRegs.Cop1Tested) return;
    TestVariable(&STATUS_REGISTER, "STATUS_REGISTER", 0x20000000);
    JneLabel32("Cop1Usable", 0);
    uint8_t *usable = Pass.RecompPos - 4;
    BLOCK_SECTION unusable = *s; // this path leaves the block: the state goes on unchanged
    WriteBackRegisters(&unusable);
    EndLiveTimer(&unusable);
    if (Pass.CompileInDelaySlot) MoveConstToVariable(&NextInstruction, "NextInstruction", STEP_JUMP);
    R4300iOp routine = R4300i_Opcode[17];
    MoveConstToX86reg(x86_EDI, Pass.CompileOp.Hex);
    MoveConstToX86reg(x86_ESI, s->CompilePC);
    MoveConstToX86reg(x86_EDX, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(routine)));
    MoveConstToX86reg(x86_ECX, unusable.WorkRegs.PendingRandom | (unusable.WorkRegs.PendingCycles << 16));
    Call_Direct(reinterpret_cast<const void *>(RecompFallback), "RecompFallback");
    JmpLabel32("JumpExit", 0);
    SetJump32(Pass.RecompPos - 4, RecompStubs.JumpExit);
    SetJump32(usable, Pass.RecompPos);
    s->WorkRegs.Cop1Tested = 1;
}

namespace {

int Fd() {
    return static_cast<int>(Pass.CompileOp.fd);
}
int Fs() {
    return static_cast<int>(Pass.CompileOp.fs);
}
int Ft() {
    return static_cast<int>(Pass.CompileOp.ft);
}

void LoadLocationOf(int reg, int format, X86Reg x86reg) {
    if (format == FORMAT_DOUBLE || format == FORMAT_QWORD) {
        MoveVariableToX86reg64(x86reg, &FPRDoubleLocation[reg], "FPRDoubleLocation");
    } else {
        MoveVariableToX86reg64(x86reg, &FPRFloatLocation[reg], "FPRFloatLocation");
    }
}

// The end of every FPU instruction: the x87 stack emptied into the register
// file, the host's rounding back.
void Done(BLOCK_SECTION *s) {
    UnMap_AllFPRs(s);
}

void CompileCFC1(BLOCK_SECTION *s) {
    int rt = static_cast<int>(Pass.CompileOp.rt), fs = Fs();
    if ((fs != 0 && fs != 31) || rt == 0) {
        Fallback(s);
        return;
    }
    CompileCop1Test(s);
    Map_GPR_32bit(s, rt, true, -1);
    MoveVariableToX86reg(MipsRegLo(s, rt), &FPCR[fs], "FPCR");
}

// FCSR and the interpreter's rounding record together (its routines and the
// compiled code both round by FCSR).
void CompileCTC1(BLOCK_SECTION *s) {
    int rt = static_cast<int>(Pass.CompileOp.rt);
    if (Fs() != 31) {
        Fallback(s);
        return;
    }
    CompileCop1Test(s);
    if (IsConst(s, rt)) {
        uint32_t v = ConstLo(s, rt);
        MoveConstToVariable(&FSTATUS_REGISTER, "FSTATUS_REGISTER", v);
        MoveConstToVariable(&RoundingModel, "RoundingModel", static_cast<uint32_t>(RoundingModels[v & 3]));
        return;
    }
    X86Reg t = Map_TempReg(s, x86_Any, rt, false);
    MoveX86regToVariable(&FSTATUS_REGISTER, "FSTATUS_REGISTER", t);
    AndConstToX86Reg(t, 3);
    MoveVariableDispToX86Reg(t, RoundingModels, "RoundingModels", t, 4);
    MoveX86regToVariable(&RoundingModel, "RoundingModel", t);
}

enum class Arith { Add, Sub, Mul, Div };

using Operation = void (*)(X87Reg); // ST(0) op= ST(i)

// fd = fs op ft, rounded by FCSR in the operation and in the store, as the
// interpreter rounds both.
void CompileArith(BLOCK_SECTION *s, int format, Arith a) {
    static const Operation onStack[] = {fpuAddReg, fpuSubReg, fpuMulReg, fpuDivReg};
    int fd = Fd(), fs = Fs(), ft = Ft();
    int i = static_cast<int>(a);
    CompileCop1Test(s);
    SetFpuRounding(s, ROUNDING_DEFAULT);
    if (ft == fs && fs == fd) {
        Load_FPR_ToTop(s, fd, fs, format);
        onStack[i](St(0));
    } else {
        // Both operands on the stack, as the interpreter computes: with a
        // memory operand the x87 would pick another NaN.
        Load_FPR_Operand(s, ft, format);
        Load_FPR_ToTop(s, fd, fs, format);
        onStack[i](St(StackPosition(s, FPU_OPERAND)));
    }
    UnMap_FPR(s, fd, true);
    Done(s);
}

enum class Unary { Sqrt, Abs, Mov, Neg };

void CompileUnary(BLOCK_SECTION *s, int format, Unary u) {
    int fd = Fd(), fs = Fs();
    CompileCop1Test(s);
    if (u == Unary::Sqrt) SetFpuRounding(s, ROUNDING_DEFAULT);
    Load_FPR_ToTop(s, fd, fs, format);
    switch (u) {
    case Unary::Sqrt:
        fpuSqrt();
        break;
    case Unary::Abs:
        fpuAbs();
        break;
    case Unary::Neg:
        fpuNeg();
        break;
    case Unary::Mov:
        break;
    }
    // The others give a value of the format itself: no rounding in the store.
    ChangeFPURegFormat(s, fd, format, format, u == Unary::Sqrt ? ROUNDING_DEFAULT : ROUNDING_NEAREST);
    UnMap_FPR(s, fd, true);
    Done(s);
}

// The value is converted by the store in the target format, under the
// conversion's rounding model.
void CompileConvert(BLOCK_SECTION *s, int from, int to, int rounding) {
    int fd = Fd(), fs = Fs();
    CompileCop1Test(s);
    Load_FPR_ToTop(s, fd, fs, from);
    ChangeFPURegFormat(s, fd, from, to, rounding);
    UnMap_FPR(s, fd, true);
    Done(s);
}

// The interpreter's routine reports a compare with a NaN operand; it sets
// the same condition as the compiled compare.
void RecompCompareNan(uint32_t word) {
    OPCODE saved = Opcode;
    Opcode.Hex = word;
    (Opcode.fmt == 16 ? R4300i_CoP1_S : R4300i_CoP1_D)[Opcode.funct]();
    Opcode = saved;
}

// C.cond: the x87 status word after FCOM gives, in C3 C2 C0 (0x4500),
// greater 0, less 0x100, equal 0x4000, unordered 0x4500. Condition bits:
// 4 less, 2 equal, 1 unordered (bit 3, the signalling forms, only reports).
void CompileCompare(BLOCK_SECTION *s, int format) {
    int fs = Fs(), ft = Ft();
    uint32_t cond = Pass.CompileOp.funct & 7;
    CompileCop1Test(s);
    Load_FPR_ToTop(s, fs, fs, format);
    X86Reg ax = Map_TempReg(s, x86_EAX, -1, false);
    if (ft == fs) {
        fpuComReg(St(0), 1);
    } else {
        X86Reg t = Map_TempReg(s, x86_Any, -1, false);
        LoadLocationOf(ft, format, t);
        if (format == FORMAT_FLOAT) {
            fpuComDwordRegPointer(t, 1);
        } else {
            fpuComQwordRegPointer(t, 1);
        }
        FreeTempReg(s, t);
    }
    FpuTopPopped(s);
    fpuStoreStatus();
    AndConstToX86Reg(ax, 0x4500);
    CompConstToX86reg(ax, 0x4500);
    if ((Pass.CompileOp.funct & 8) == 0) {
        JneLabel8("Ordered", 0);
        uint8_t *ordered = Pass.RecompPos - 1;
        CallKeepingRegisters(reinterpret_cast<const void *>(RecompCompareNan), "RecompCompareNan",
                             Pass.CompileOp.Hex);
        SetJump8(ordered, Pass.RecompPos);
    } else {
        // A signalling compare with a NaN writes FCSR's cause and flag bits
        // and may raise the floating-point exception: the interpreter's
        // routine runs it, and the block ends after it.
        JneLabel32("Ordered", 0);
        uint8_t *ordered = Pass.RecompPos - 4;
        BLOCK_SECTION nan = *s;
        WriteBackRegisters(&nan);
        EndLiveTimer(&nan);
        if (Pass.CompileInDelaySlot) MoveConstToVariable(&NextInstruction, "NextInstruction", STEP_JUMP);
        MoveConstToX86reg(x86_EDI, Pass.CompileOp.Hex);
        MoveConstToX86reg(x86_ESI, s->CompilePC);
        MoveConstToX86reg(x86_EDX, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(R4300i_Opcode[17])));
        MoveConstToX86reg(x86_ECX, nan.WorkRegs.PendingRandom | (nan.WorkRegs.PendingCycles << 16));
        Call_Direct(reinterpret_cast<const void *>(RecompFallback), "RecompFallback");
        if (!Pass.CompileInDelaySlot) {
            // No exception: on after the compare.
            CompConstToX86reg(x86_EAX, 1);
            JeLabel32("Exception", 0);
            SetJump32(Pass.RecompPos - 4, RecompStubs.JumpExit);
            MoveConstToVariable(&PROGRAM_COUNTER, "PROGRAM_COUNTER", s->CompilePC + 4);
            JmpLabel32("NoCheckExit", 0);
            SetJump32(Pass.RecompPos - 4, RecompStubs.NoCheckExit);
        } else {
            // The delay slot is done: on at JumpToLocation (the vector after an exception).
            JmpLabel32("JumpExit", 0);
            SetJump32(Pass.RecompPos - 4, RecompStubs.JumpExit);
        }
        SetJump32(ordered, Pass.RecompPos);
    }
    AndConstToVariable(&FSTATUS_REGISTER, "FSTATUS_REGISTER", 0xFF7FFFFF);
    if (cond != 0) {
        X86Reg g = Map_TempReg(s, x86_Any8Bit, -1, false);
        XorX86RegToX86Reg(g, g);
        switch (cond) {
        case 1: // unordered
        case 2: // equal
        case 4: // less
            CompConstToX86reg(ax, cond == 1 ? 0x4500 : cond == 2 ? 0x4000 : 0x100);
            Setz(g);
            break;
        case 3: // equal or unordered: C3
        case 5: // less or unordered: C0
            TestConstToX86Reg(ax, cond == 3 ? 0x4000 : 0x100);
            Setnz(g);
            break;
        case 6: // less or equal, ordered: 0x100 or 0x4000
            DecX86reg(ax);
            CompConstToX86reg(ax, 0x4000);
            Setb(g);
            break;
        default: // not greater
            TestX86RegToX86Reg(ax, ax);
            Setnz(g);
            break;
        }
        ShiftLeftSignImmed(g, 23);
        OrX86RegToVariable(&FSTATUS_REGISTER, "FSTATUS_REGISTER", g);
        FreeTempReg(s, g);
    }
    FreeTempReg(s, ax);
    Done(s);
}

// Formats S and D, by function.
void CompileFloat(BLOCK_SECTION *s, int format) {
    uint32_t f = Pass.CompileOp.funct;
    bool single = format == FORMAT_FLOAT;
    if (f <= 3) {
        CompileArith(s, format, static_cast<Arith>(f));
    } else if (f <= 7) {
        CompileUnary(s, format, static_cast<Unary>(f - 4));
    } else if (f <= 15) {
        // ROUND, TRUNC, CEIL, FLOOR to L (8..11) and W (12..15).
        static const int directions[] = {ROUNDING_NEAREST, ROUNDING_TRUNCATE, ROUNDING_UP, ROUNDING_DOWN};
        CompileConvert(s, format, f < 12 ? FORMAT_QWORD : FORMAT_DWORD, directions[f & 3]);
    } else if (f == 32 && !single) {
        CompileConvert(s, format, FORMAT_FLOAT, ROUNDING_DEFAULT);
    } else if (f == 33 && single) {
        CompileConvert(s, format, FORMAT_DOUBLE, ROUNDING_NEAREST); // exact
    } else if (f == 36) {
        CompileConvert(s, format, FORMAT_DWORD, ROUNDING_DEFAULT);
    } else if (f == 37) {
        CompileConvert(s, format, FORMAT_QWORD, ROUNDING_DEFAULT);
    } else if (f >= 48) {
        CompileCompare(s, format);
    } else {
        Fallback(s);
    }
}

// Formats W and L: CVT.S and CVT.D.
void CompileInteger(BLOCK_SECTION *s, int format) {
    uint32_t f = Pass.CompileOp.funct;
    if (f == 32) {
        CompileConvert(s, format, FORMAT_FLOAT, ROUNDING_DEFAULT);
    } else if (f == 33) {
        // A word is exact in a double, a doubleword is not.
        CompileConvert(s, format, FORMAT_DOUBLE,
                       format == FORMAT_DWORD ? ROUNDING_NEAREST : ROUNDING_DEFAULT);
    } else {
        Fallback(s);
    }
}

void Compile_R4300i_COP1(BLOCK_SECTION *s) {
    switch (Pass.CompileOp.fmt) {
    case 2:
        CompileCFC1(s);
        break;
    case 6:
        CompileCTC1(s);
        break;
    case 16:
        CompileFloat(s, FORMAT_FLOAT);
        break;
    case 17:
        CompileFloat(s, FORMAT_DOUBLE);
        break;
    case 20:
        CompileInteger(s, FORMAT_DWORD);
        break;
    case 21:
        CompileInteger(s, FORMAT_QWORD);
        break;
    case 0:
    case 1:
    case 4:
    case 5:
        Compile_R4300i_COP1_Moves(s);
        // They test CU1 (or run where the interpreter does): past them it is set.
        s->WorkRegs.Cop1Tested = 1;
        break;
    default:
        Fallback(s);
        break;
    }
}

// LWC1, LDC1, SWC1, SDC1: they test CU1 as the moves do.
template <R4300iCompiler Compile> void Compile_R4300i_FpuMemory(BLOCK_SECTION *s) {
    Compile(s);
    s->WorkRegs.Cop1Tested = 1;
}

} // namespace

void InstallCop1Compilers() {
    for (uint32_t mode = 0; mode < 4; mode++)
        RoundingModels[mode] = RoundingModelOf(mode);
    InstallOpCompiler(OP_LWC1, Compile_R4300i_FpuMemory<Compile_R4300i_LWC1>);
    InstallOpCompiler(OP_LDC1, Compile_R4300i_FpuMemory<Compile_R4300i_LDC1>);
    InstallOpCompiler(OP_SWC1, Compile_R4300i_FpuMemory<Compile_R4300i_SWC1>);
    InstallOpCompiler(OP_SDC1, Compile_R4300i_FpuMemory<Compile_R4300i_SDC1>);
    InstallOpCompiler(OP_COP1, Compile_R4300i_COP1);
}
