// Loads and stores. The fast path is the interpreter's: an aligned access to
// a page with a host entry in the page map goes straight to host memory (an
// aligned access never leaves its 4 KiB page, and only pages of RDRAM, DMEM
// and IMEM have entries). Everything else (an unaligned address, a page
// without an entry: devices, the cartridge, TLB misses; and a store into a
// page that holds compiled code) takes the slow path, which writes the cached
// registers to the register file, runs the interpreter's routine for the
// instruction and reloads them, so results, exceptions, device effects and
// the invalidation of rewritten code are the interpreter's own.
#include <cstdint>
#include <exception>

#include "base/console.h"
#include "cpu/cpu.h"
#include "cpu/interpreter.h"
#include "cpu/state.h"
#include "machine/memory.h"
#include "machine/registers.h"
#include "recompiler/codegen.h"
#include "recompiler/internal.h"
#include "recompiler/recompiler.h"
#include "recompiler/regcache.h"
#include "recompiler/x86.h"

namespace {

enum class Width { Byte, Half, Word, Dword };

struct MEM_OP {
    Width width;
    bool store;
    bool sign;      // loads: sign-extend into a 32-bit mapping
    uint32_t align; // address bits that must be clear (else address error)
};

constexpr uint32_t DelaySlotFlag = 0x80000000u;

// Slow-path jumps of the instruction being compiled, patched to its slow path.
uint8_t *SlowJumps[8];
int SlowJumpCount = 0;

void JumpToSlow(void (*jump)(const char *, uint32_t)) {
    jump("Slow", 0);
    SlowJumps[SlowJumpCount++] = RecompPos - 4;
}

// The values of the cached registers into the register file (their mappings
// kept); skip names a register whose x86 register holds no value yet.
void SyncRegisters(BLOCK_SECTION *s, int skip, int scratch) {
    for (int r = 1; r < 32; r++) {
        if (r == skip) continue;
        int state = s->WorkRegs.GprState[r];
        if (IsMapped(s, r)) {
            int lo = MipsRegLo(s, r);
            MoveX86regToVariable(lo, GprLoAddr(r), "GPR lo");
            if (state == STATE_MAPPED_64) {
                MoveX86regToVariable(MipsRegHi(s, r), GprHiAddr(r), "GPR hi");
            } else if (state == STATE_MAPPED_32_SIGN) {
                MoveX86RegToX86Reg(lo, scratch);
                ShiftRightSignImmed(scratch, 31);
                MoveX86regToVariable(scratch, GprHiAddr(r), "GPR hi");
            } else {
                MoveConstToVariable(0, GprHiAddr(r), "GPR hi");
            }
        } else if (IsConst(s, r)) {
            MoveConstToVariable(ConstHi(s, r), GprHiAddr(r), "GPR hi");
            MoveConstToVariable(ConstLo(s, r), GprLoAddr(r), "GPR lo");
        }
    }
}

// The cached registers back from the register file after a call.
void ReloadRegisters(BLOCK_SECTION *s) {
    for (int r = 1; r < 32; r++) {
        if (!IsMapped(s, r)) continue;
        MoveVariableToX86reg(GprLoAddr(r), "GPR lo", MipsRegLo(s, r));
        if (s->WorkRegs.GprState[r] == STATE_MAPPED_64)
            MoveVariableToX86reg(GprHiAddr(r), "GPR hi", MipsRegHi(s, r));
    }
}

// The slow path of CompileOp, entered with the register cache as it stands.
void EmitSlowPath(BLOCK_SECTION *s, int skip, int scratch, R4300iOp routine = nullptr) {
    SyncRegisters(s, skip, scratch);
    MoveConstToX86reg(CompileOp.Hex, x86_EDI);
    MoveConstToX86reg(s->CompilePC, x86_ESI);
    if (routine == nullptr) routine = R4300i_Opcode[CompileOp.op];
    MoveConstToX86reg(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(routine)), x86_EDX);
    MoveConstToX86reg(s->WorkRegs.PendingRandom | (CompileInDelaySlot ? DelaySlotFlag : 0), x86_ECX);
    Call_Direct(reinterpret_cast<const void *>(RecompMemoryAccess), "RecompMemoryAccess");
    if (CompileInDelaySlot) {
        // The block ends after its delay slot: from here, straight away (the
        // register file is complete and an exception may have left the
        // destination as it was).
        JmpLabel32("JumpExit", 0);
        SetJump32(RecompPos - 4, RecompStubs.JumpExit);
        return;
    }
    {
        // An exception (1) or rewritten code (2) leaves the block; the
        // register file is complete then and the instruction counts charged.
        TestX86RegToX86Reg(x86_EAX, x86_EAX);
        JeLabel8("Continue", 0);
        uint8_t *cont = RecompPos - 1;
        CompConstToX86reg(x86_EAX, 1);
        JeLabel32("Exception", 0);
        SetJump32(RecompPos - 4, RecompStubs.JumpExit);
        MoveConstToVariable(s->CompilePC + 4, &PROGRAM_COUNTER, "PROGRAM_COUNTER");
        JmpLabel32("stub", 0);
        SetJump32(RecompPos - 4, RecompStubs.NoCheckExit);
        SetJump8(cont, RecompPos);
    }
    ReloadRegisters(s);
}

int32_t Offset() {
    return static_cast<int16_t>(CompileOp.offset);
}

// The address into a temporary: base + offset, 32 bits (zero-extended in the
// host register, as every 32-bit operation leaves it).
int AddressReg(BLOCK_SECTION *s) {
    int base = CompileOp.rs;
    int t;
    if (IsConst(s, base)) {
        t = Map_TempReg(s, 0, -1, false);
        MoveConstToX86reg(ConstLo(s, base) + static_cast<uint32_t>(Offset()), t);
        return t;
    }
    t = Map_TempReg(s, 0, base, false);
    if (Offset() != 0) AddConstToX86Reg(t, static_cast<uint32_t>(Offset()));
    return t;
}

// Charges the cycles compiled so far to COUNT and the timer, so that a
// device reached by the slow path sees the interpreter's time. RANDOM is
// charged at the block's exits (no access reads it).
void ChargeCycles(BLOCK_SECTION *s) {
    uint32_t cycles = s->WorkRegs.PendingCycles;
    if (cycles != 0) {
        AddConstToVariable(cycles, &COUNT_REGISTER, "COUNT");
        SubConstFromVariable(cycles, &Timers.Timer, "Timer");
    }
    s->WorkRegs.PendingCycles = 0;
}

// Host entry of the address's page into map (64-bit); jumps to the slow
// path when there is none.
void PageEntry(int addr, int map, const intptr_t *table) {
    MoveX86RegToX86Reg(addr, map);
    ShiftRightUnsignImmed(map, 12);
    MoveVariableDispToX86Reg64(table, "TLB map", map, map, 8);
    TestX86RegToX86Reg64(map, map);
    JumpToSlow(JeLabel32);
}

void AlignmentCheck(int addr, uint32_t mask) {
    if (mask == 0) return;
    TestConstToX86Reg(mask, addr);
    JumpToSlow(JneLabel32);
}

// Maps rt as the destination of a load-like instruction (no value loaded);
// returns the register the slow path must not write back (-1: none). rt keeps
// its x86 register only when the mapping does not change (its old value must
// reach the register file when the slow path runs).
int MapDestination(BLOCK_SECTION *s, int rt, int want) {
    bool kept = IsMapped(s, rt) && s->WorkRegs.GprState[rt] == want;
    if (!kept && IsKnown(s, rt)) UnMap_GPR(s, rt, true);
    if (want == STATE_MAPPED_64) {
        Map_GPR_64bit(s, rt, -1);
    } else {
        Map_GPR_32bit(s, rt, want == STATE_MAPPED_32_SIGN, -1);
    }
    return kept ? -1 : rt;
}

// After a store through [map + addr]: a store into a word some block was
// compiled from runs again on the slow path (storing the same value), where
// the interpreter's store forgets that code. twoWords: a doubleword store,
// addr at its second word. Destroys map and addr.
void CodePageCheck(int map, int addr, bool twoWords) {
    LeaRegRegReg64(map, map, addr);
    SubConstFromX86Reg64(map, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(RDRAM)));
    CompConstToX86reg64(map, RdramSize);
    JaeLabel8("NotRdram", 0);
    uint8_t *notRdram = RecompPos - 1;
    MoveX86RegToX86Reg(map, addr); // the physical address
    ShiftRightUnsignImmed(map, 12);
    CompConstToVariableDisp(0, N64_Blocks, "N64_Blocks", map, 4);
    JeLabel8("NoCode", 0);
    uint8_t *noCode = RecompPos - 1;
    ShiftRightUnsignImmed(addr, 2);
    uint8_t *noCode2 = nullptr;
    if (twoWords) {
        BitTestVariable(CodeWords, "CodeWords", addr);
        JaeLabel8("First", 0);
        uint8_t *first = RecompPos - 1;
        JumpToSlow(JmpLabel32);
        SetJump8(first, RecompPos);
        DecX86reg(addr);
    }
    BitTestVariable(CodeWords, "CodeWords", addr);
    JaeLabel8("NoCode", 0);
    noCode2 = RecompPos - 1;
    JumpToSlow(JmpLabel32);
    SetJump8(notRdram, RecompPos);
    SetJump8(noCode, RecompPos);
    SetJump8(noCode2, RecompPos);
}

void Cop1UsableCheck() {
    TestVariable(0x20000000, &STATUS_REGISTER, "STATUS");
    JumpToSlow(JeLabel32);
}

// Patches the slow-path jumps to here.
void SlowPathHere() {
    for (int i = 0; i < SlowJumpCount; i++)
        SetJump32(SlowJumps[i], RecompPos);
}

void CompileLoad(BLOCK_SECTION *s, const MEM_OP &m) {
    int rt = CompileOp.rt;
    if (rt == 0) {
        CompileFallback(s, CompileInDelaySlot, nullptr);
        return;
    }
    ChargeCycles(s);
    SlowJumpCount = 0;
    int addr = AddressReg(s);
    int want = m.width == Width::Dword ? STATE_MAPPED_64 : m.sign ? STATE_MAPPED_32_SIGN : STATE_MAPPED_32_ZERO;
    int skip = MapDestination(s, rt, want);
    int map = Map_TempReg(s, 0, -1, false);
    AlignmentCheck(addr, m.align);
    if (m.width == Width::Byte) XorConstToX86Reg(addr, 3);
    if (m.width == Width::Half) XorConstToX86Reg(addr, 2);
    PageEntry(addr, map, TLB_ReadMap);
    int lo = MipsRegLo(s, rt);
    switch (m.width) {
    case Width::Byte:
        if (m.sign)
            MoveSxByteX86regPointerToX86reg(map, addr, lo);
        else
            MoveZxByteX86regPointerToX86reg(map, addr, lo);
        break;
    case Width::Half:
        if (m.sign)
            MoveSxHalfX86regPointerToX86reg(map, addr, lo);
        else
            MoveZxHalfX86regPointerToX86reg(map, addr, lo);
        break;
    case Width::Word:
        MoveX86regPointerToX86reg(map, addr, lo);
        break;
    case Width::Dword:
        MoveX86regPointerToX86reg(map, addr, MipsRegHi(s, rt));
        MoveX86regPointerToX86regDisp8(map, addr, lo, 4);
        break;
    }
    JmpLabel32("Done", 0);
    uint8_t *done = RecompPos - 4;
    SlowPathHere();
    EmitSlowPath(s, skip, addr);
    SetJump32(done, RecompPos);
}

void CompileStore(BLOCK_SECTION *s, const MEM_OP &m) {
    int rt = CompileOp.rt;
    ChargeCycles(s);
    SlowJumpCount = 0;
    int addr = AddressReg(s);
    int value = Map_TempReg(s, m.width == Width::Byte ? 9 : 0, rt, m.width == Width::Dword);
    int valueLo = m.width == Width::Dword ? Map_TempReg(s, 0, rt, false) : value;
    int map = Map_TempReg(s, 0, -1, false);
    AlignmentCheck(addr, m.align);
    if (m.width == Width::Dword) AndConstToX86Reg(addr, ~7u);
    if (m.width == Width::Byte) XorConstToX86Reg(addr, 3);
    if (m.width == Width::Half) XorConstToX86Reg(addr, 2);
    PageEntry(addr, map, TLB_WriteMap);
    switch (m.width) {
    case Width::Byte:
        MoveX86regByteToX86regPointer(value, map, addr);
        break;
    case Width::Half:
        MoveX86regHalfToX86regPointer(value, map, addr);
        break;
    case Width::Word:
        MoveX86regToX86regPointer(value, map, addr);
        break;
    case Width::Dword:
        MoveX86regToX86regPointer(value, map, addr);
        AddConstToX86Reg(addr, 4);
        MoveX86regToX86regPointer(valueLo, map, addr);
        break;
    }
    CodePageCheck(map, addr, m.width == Width::Dword);
    JmpLabel32("Done", 0);
    uint8_t *done = RecompPos - 4;
    SlowPathHere();
    EmitSlowPath(s, -1, addr);
    SetJump32(done, RecompPos);
}

// LWC1, LDC1: the word or doubleword into the FPU register through its
// location (which follows Status.FR). Doublewords are high word first in
// emulated memory, low word first in the register.
void CompileFpuLoad(BLOCK_SECTION *s, bool dword) {
    uint32_t ft = CompileOp.rt;
    ChargeCycles(s);
    SlowJumpCount = 0;
    int addr = AddressReg(s);
    int map = Map_TempReg(s, 0, -1, false);
    int hi = Map_TempReg(s, 0, -1, false);
    int lo = dword ? Map_TempReg(s, 0, -1, false) : hi;
    Cop1UsableCheck();
    AlignmentCheck(addr, dword ? 7 : 3);
    PageEntry(addr, map, TLB_ReadMap);
    MoveX86regPointerToX86reg(map, addr, hi);
    if (dword) {
        MoveX86regPointerToX86regDisp8(map, addr, lo, 4);
        MoveVariableToX86reg64(&FPRDoubleLocation[ft], "FPRDoubleLocation", map);
        MoveX86regToX86Pointer(lo, map);
        MoveX86regToX86PointerDisp8(hi, map, 4);
    } else {
        MoveVariableToX86reg64(&FPRFloatLocation[ft], "FPRFloatLocation", map);
        MoveX86regToX86Pointer(hi, map);
    }
    JmpLabel32("Done", 0);
    uint8_t *done = RecompPos - 4;
    SlowPathHere();
    EmitSlowPath(s, -1, addr);
    SetJump32(done, RecompPos);
}

// SWC1, SDC1.
void CompileFpuStore(BLOCK_SECTION *s, bool dword) {
    uint32_t ft = CompileOp.rt;
    ChargeCycles(s);
    SlowJumpCount = 0;
    int addr = AddressReg(s);
    int map = Map_TempReg(s, 0, -1, false);
    int hi = Map_TempReg(s, 0, -1, false);
    int lo = dword ? Map_TempReg(s, 0, -1, false) : hi;
    Cop1UsableCheck();
    AlignmentCheck(addr, dword ? 7 : 3);
    if (dword) {
        MoveVariableToX86reg64(&FPRDoubleLocation[ft], "FPRDoubleLocation", lo);
        MoveX86PointerDisp8ToX86reg(hi, lo, 4);
        MoveX86PointerToX86reg(lo, lo);
    } else {
        MoveVariableToX86reg64(&FPRFloatLocation[ft], "FPRFloatLocation", hi);
        MoveX86PointerToX86reg(hi, hi);
    }
    PageEntry(addr, map, TLB_WriteMap);
    MoveX86regToX86regPointer(hi, map, addr);
    if (dword) {
        AddConstToX86Reg(addr, 4);
        MoveX86regToX86regPointer(lo, map, addr);
    }
    CodePageCheck(map, addr, dword);
    JmpLabel32("Done", 0);
    uint8_t *done = RecompPos - 4;
    SlowPathHere();
    EmitSlowPath(s, -1, addr);
    SetJump32(done, RecompPos);
}

// MFC1, DMFC1, MTC1, DMTC1 (the rest of COP1 is in compile_cop1.cpp).
// Their slow path is the coprocessor-unusable exception.
void Compile_R4300i_COP1(BLOCK_SECTION *s) {
    uint32_t rs = CompileOp.rs, rt = CompileOp.rt, fs = CompileOp.rd;
    bool from = rs == 0 || rs == 1, dword = rs == 1 || rs == 5;
    if ((rs != 0 && rs != 1 && rs != 4 && rs != 5) || (from && rt == 0)) {
        CompileFallback(s, CompileInDelaySlot, nullptr);
        return;
    }
    ChargeCycles(s);
    SlowJumpCount = 0;
    int ptr = Map_TempReg(s, 0, -1, false);
    int skip = -1;
    if (from) {
        skip = MapDestination(s, static_cast<int>(rt), dword ? STATE_MAPPED_64 : STATE_MAPPED_32_SIGN);
        Cop1UsableCheck();
        int lo = MipsRegLo(s, static_cast<int>(rt));
        if (dword) {
            MoveVariableToX86reg64(&FPRDoubleLocation[fs], "FPRDoubleLocation", ptr);
            MoveX86PointerDisp8ToX86reg(MipsRegHi(s, static_cast<int>(rt)), ptr, 4);
            MoveX86PointerToX86reg(lo, ptr);
        } else {
            MoveVariableToX86reg64(&FPRFloatLocation[fs], "FPRFloatLocation", ptr);
            MoveX86PointerToX86reg(lo, ptr);
        }
    } else {
        int lo = Map_TempReg(s, 0, static_cast<int>(rt), false);
        int hi = dword ? Map_TempReg(s, 0, static_cast<int>(rt), true) : -1;
        Cop1UsableCheck();
        if (dword) {
            MoveVariableToX86reg64(&FPRDoubleLocation[fs], "FPRDoubleLocation", ptr);
            MoveX86regToX86PointerDisp8(hi, ptr, 4);
        } else {
            MoveVariableToX86reg64(&FPRFloatLocation[fs], "FPRFloatLocation", ptr);
        }
        MoveX86regToX86Pointer(lo, ptr);
    }
    JmpLabel32("Done", 0);
    uint8_t *done = RecompPos - 4;
    SlowPathHere();
    EmitSlowPath(s, skip, ptr, R4300i_CoP1[rs]);
    SetJump32(done, RecompPos);
}

void Compile_R4300i_LWC1(BLOCK_SECTION *s) {
    CompileFpuLoad(s, false);
}
void Compile_R4300i_LDC1(BLOCK_SECTION *s) {
    CompileFpuLoad(s, true);
}
void Compile_R4300i_SWC1(BLOCK_SECTION *s) {
    CompileFpuStore(s, false);
}
void Compile_R4300i_SDC1(BLOCK_SECTION *s) {
    CompileFpuStore(s, true);
}

#define LOAD_COMPILER(name, w, sg, al)                                                                       \
    void name(BLOCK_SECTION *s) { CompileLoad(s, MEM_OP{Width::w, false, sg, al}); }
#define STORE_COMPILER(name, w, al)                                                                          \
    void name(BLOCK_SECTION *s) { CompileStore(s, MEM_OP{Width::w, true, false, al}); }

LOAD_COMPILER(Compile_R4300i_LB, Byte, true, 0)
LOAD_COMPILER(Compile_R4300i_LBU, Byte, false, 0)
LOAD_COMPILER(Compile_R4300i_LH, Half, true, 1)
LOAD_COMPILER(Compile_R4300i_LHU, Half, false, 1)
LOAD_COMPILER(Compile_R4300i_LW, Word, true, 3)
LOAD_COMPILER(Compile_R4300i_LWU, Word, false, 3)
LOAD_COMPILER(Compile_R4300i_LD, Dword, false, 7)
STORE_COMPILER(Compile_R4300i_SB, Byte, 0)
STORE_COMPILER(Compile_R4300i_SH, Half, 1)
STORE_COMPILER(Compile_R4300i_SW, Word, 3)
STORE_COMPILER(Compile_R4300i_SD, Dword, 0)

} // namespace

uint32_t RecompMemoryAccess(uint32_t word, uint32_t pc, R4300iOp routine, uint32_t pending) {
    bool delaySlot = (pending & DelaySlotFlag) != 0;
    pending &= ~DelaySlotFlag;
    PROGRAM_COUNTER = pc;
    Opcode.Hex = word;
    if (delaySlot) NextInstruction = STEP_JUMP;
    int before = NextInstruction;
    RecompCodeChanged = 0;
    try {
        routine();
    } catch (const std::exception &) {
        DisplayError("Unknown memory action\n\nEmulation stop");
        StopEmulationOnError();
    }
    GPR[0].DW = 0;
    // A delay slot always leaves the block (at JumpToLocation: the branch's
    // target or an exception's vector).
    uint32_t result = delaySlot || NextInstruction != before ? 1 : RecompCodeChanged ? 2 : 0;
    if (result != 0) {
        RecompChargeRandom(pending);
        if (RecompCountInstructions) RecompInstructionCount += pending;
    }
    return result;
}

void InstallMemoryCompilers() {
    InstallCompiler(0, 32, Compile_R4300i_LB);
    InstallCompiler(0, 33, Compile_R4300i_LH);
    InstallCompiler(0, 35, Compile_R4300i_LW);
    InstallCompiler(0, 36, Compile_R4300i_LBU);
    InstallCompiler(0, 37, Compile_R4300i_LHU);
    InstallCompiler(0, 39, Compile_R4300i_LWU);
    InstallCompiler(0, 55, Compile_R4300i_LD);
    InstallCompiler(0, 40, Compile_R4300i_SB);
    InstallCompiler(0, 41, Compile_R4300i_SH);
    InstallCompiler(0, 43, Compile_R4300i_SW);
    InstallCompiler(0, 63, Compile_R4300i_SD);
    InstallCompiler(0, 49, Compile_R4300i_LWC1);
    InstallCompiler(0, 53, Compile_R4300i_LDC1);
    InstallCompiler(0, 57, Compile_R4300i_SWC1);
    InstallCompiler(0, 61, Compile_R4300i_SDC1);
    InstallCompiler(0, 17, Compile_R4300i_COP1);
}
