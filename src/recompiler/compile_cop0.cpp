// System-control coprocessor (COP0): moves to and from its registers, the TLB
// instructions and ERET. Each does what the interpreter's routine does, with
// the instruction counts charged first wherever the run-time code reads or
// changes COUNT, RANDOM or the timer, so both cores see the same time.
#include <cstdint>
#include <exception>

#include "base/console.h"
#include "cpu/cpu.h"
#include "cpu/interpreter.h"
#include "cpu/state.h"
#include "machine/registers.h"
#include "machine/tlb.h"
#include "recompiler/codegen.h"
#include "recompiler/internal.h"
#include "recompiler/regcache.h"
#include "recompiler/x86.h"

namespace {

// Run-time routines. A C++ exception must not unwind through generated code.
void RecompCheckInterrupts() {
    NoUnwind(CheckInterrupts);
}

void RecompEret() {
    NoUnwind(r4300i_COP0_CO_ERET);
}

void RecompLeftKernelMode() {
    DisplayError("Left kernel mode ??");
}

// Every caller has ended the live timer first (the call may change R11).
void Call(BLOCK_SECTION *s, const void *routine, const char *name) {
    s->WorkRegs.CalledSinceCheck = 1;
    Call_Direct(routine, name);
}

// The register file complete and every count charged: the run-time routine
// may read them, and may end the emulation.
void BeforeCall(BLOCK_SECTION *s) {
    WriteBackRegisters(s);
    EmitCharge(s);
}

// Charges the pending cycles to COUNT and the timer (no call, no register).
void ChargeCount(BLOCK_SECTION *s) {
    if (s->WorkRegs.TimerLive) {
        EmitCharge(s); // COUNT in memory catches up with the live timer
        return;
    }
    ChargePendingCycles(s);
}

void Compile_MFC0(BLOCK_SECTION *s) {
    int rt = Pass.CompileOp.rt, rd = Pass.CompileOp.rd;
    if (rd == 9) ChargeCount(s);
    if (rd == 1) BeforeCall(s); // RANDOM counts down with every instruction
    if (rt == 0) return;
    Map_GPR_32bit(s, rt, true, -1);
    MoveVariableToX86reg(MipsRegLo(s, rt), &CP0[rd], "CP0");
}

// The low word of rt into x86 register dst, after BeforeCall (the register
// file holds it then); constants as immediates.
void LoadValue(bool isConst, uint32_t value, int rt, X86Reg dst) {
    if (isConst)
        MoveConstToX86reg(dst, value);
    else
        MoveVariableToX86reg(dst, GprLoAddr(rt), "GPR lo");
}

void EndAfterTlbWrite(BLOCK_SECTION *s);

void Compile_MTC0(BLOCK_SECTION *s) {
    int rt = Pass.CompileOp.rt, rd = Pass.CompileOp.rd;
    bool isConst = IsConst(s, rt);
    uint32_t value = isConst ? ConstLo(s, rt) : 0;
    if (rd != 6 && Cp0PlainWrite(rd)) {
        // The writable bits from rt, the others as they were (none for
        // Random, BadVAddr, PRId ...: nothing to emit).
        uint32_t mask = Cp0WritableBits(rd);
        if (mask == 0) return;
        if (mask != 0xFFFFFFFFu) AndConstToVariable(&CP0[rd], "CP0", ~mask);
        if (isConst) {
            if (mask == 0xFFFFFFFFu) {
                MoveConstToVariable(&CP0[rd], "CP0", value);
            } else if ((value & mask) != 0) {
                OrConstToVariable(&CP0[rd], "CP0", value & mask);
            }
            return;
        }
        X86Reg t = Map_TempReg(s, x86_Any, rt, false);
        if (mask == 0xFFFFFFFFu) {
            MoveX86regToVariable(&CP0[rd], "CP0", t);
        } else {
            AndConstToX86Reg(t, mask);
            OrX86RegToVariable(&CP0[rd], "CP0", t);
        }
        return;
    }
    switch (rd) {
    case 6: // Wired: the instructions so far count RANDOM down against the old value
        BeforeCall(s);
        LoadValue(isConst, value, rt, x86_EAX);
        MoveX86regToVariable(&WIRED_REGISTER, "WIRED", x86_EAX);
        return;
    case 9:
    case 11:
        BeforeCall(s);
        LoadValue(isConst, value, rt, x86_EAX);
        MoveX86regToVariable(&CP0[rd], "CP0", x86_EAX);
        if (rd == 11) AndConstToVariable(&FAKE_CAUSE_REGISTER, "FAKE_CAUSE", ~0x8000u);
        Call(s, reinterpret_cast<const void *>(ChangeCompareTimer), "ChangeCompareTimer");
        return;
    case 12: {
        BeforeCall(s);
        LoadValue(isConst, value, rt, x86_EAX);
        MoveVariableToX86reg(x86_ECX, &STATUS_REGISTER, "STATUS");
        MoveX86regToVariable(&STATUS_REGISTER, "STATUS", x86_EAX);
        // The FPU register locations follow FR alone.
        XorX86RegToX86Reg(x86_ECX, x86_EAX);
        TestConstToX86Reg(x86_ECX, STATUS_FR);
        JeLabel8("FpuFlagFine", 0);
        uint8_t *fine = Pass.RecompPos - 1;
        Call(s, reinterpret_cast<const void *>(SetFpuLocations), "SetFpuLocations");
        SetJump8(fine, Pass.RecompPos);
        if (isConst) {
            if ((value & 0x18) != 0) Call(s, reinterpret_cast<const void *>(RecompLeftKernelMode), "message");
        } else {
            TestVariable(&STATUS_REGISTER, "STATUS", 0x18);
            JeLabel8("Kernel", 0);
            uint8_t *kernel = Pass.RecompPos - 1;
            Call(s, reinterpret_cast<const void *>(RecompLeftKernelMode), "message");
            SetJump8(kernel, Pass.RecompPos);
        }
        Call(s, reinterpret_cast<const void *>(RecompCheckInterrupts), "CheckInterrupts");
        return;
    }
    case 10: // EntryHi: its ASID changes the mapping, as a TLB write does
        CompileFallback(s, Pass.CompileInDelaySlot, nullptr);
        EndAfterTlbWrite(s);
        return;
    case 13: // Cause: the software interrupts, which may be taken at once
    default: // the reserved ones
        CompileFallback(s, Pass.CompileInDelaySlot, nullptr);
        return;
    }
}

// After a TLB write from code that is itself TLB-mapped, the next instruction
// is fetched through the new mapping: the block ends.
void EndAfterTlbWrite(BLOCK_SECTION *s) {
    if ((s->StartPC >> 30) == 2 || Pass.CompileInDelaySlot) return; // kseg0/kseg1: no TLB
    MoveConstToVariable(&PROGRAM_COUNTER, "PROGRAM_COUNTER", s->CompilePC + 4);
    JumpTo(RecompStubs.NoCheckExit);
}

void Compile_COP0_CO(BLOCK_SECTION *s) {
    switch (Pass.CompileOp.funct) {
    case 1: // TLBR: the ASID it reads into EntryHi may change the mapping
        BeforeCall(s);
        Call(s, reinterpret_cast<const void *>(TLB_Read), "TLB_Read");
        EndAfterTlbWrite(s);
        return;
    case 8: // TLBP
        WriteBackRegisters(s);
        EndLiveTimer(s);
        Call(s, reinterpret_cast<const void *>(TLB_Probe), "TLB_Probe");
        return;
    case 2: // TLBWI
    case 6: // TLBWR: RANDOM as the interpreter has it at this instruction
        BeforeCall(s);
        MoveVariableToX86reg(x86_EDI, Pass.CompileOp.funct == 2 ? &INDEX_REGISTER : &RANDOM_REGISTER, "CP0");
        AndConstToX86Reg(x86_EDI, 0x1F);
        Call(s, reinterpret_cast<const void *>(WriteTLBEntry), "WriteTLBEntry");
        EndAfterTlbWrite(s);
        return;
    case 24: // ERET: on to EPC or ErrorEPC as a completed jump
        BeforeCall(s);
        Call(s, reinterpret_cast<const void *>(RecompEret), "compiler_COP0_CO_ERET");
        JumpTo(RecompStubs.JumpExit);
        return;
    default:
        CompileFallback(s, Pass.CompileInDelaySlot, nullptr);
        return;
    }
}

void Compile_R4300i_COP0(BLOCK_SECTION *s) {
    uint32_t rs = Pass.CompileOp.rs;
    if (rs == 0) {
        Compile_MFC0(s);
    } else if (rs == 4) {
        Compile_MTC0(s);
    } else if (rs >= 16) {
        Compile_COP0_CO(s);
    } else {
        CompileFallback(s, Pass.CompileInDelaySlot, nullptr);
    }
}

} // namespace

void InstallCop0Compilers() {
    InstallOpCompiler(OP_COP0, Compile_R4300i_COP0);
}
