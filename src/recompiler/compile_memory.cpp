// Loads and stores. The fast path goes through the fast window (FastWindow,
// in R15): an aligned access to RDRAM, DMEM or IMEM through kseg0 or kseg1 is
// the address, rotated so that a misaligned one lands far outside the views,
// and one access: three instructions. Every other access (an unaligned
// address, devices, the cartridge, TLB-mapped pages, a store into a page
// that holds compiled code) faults there; the fault handler rewrites the
// site to jump to its page-map path (backpatch.cpp), emitted after the
// block's sections: the page maps' host entry for the address, as every
// access took before the window, with a slow path behind it that writes the
// cached registers to the register file, runs the interpreter's routine for
// the instruction and reloads them, so results, exceptions, device effects
// and the invalidation of rewritten code are the interpreter's own. Without
// a window (no shared memory on the host) every access takes the page-map
// path. Device addresses known while compiling are in compile_device.cpp,
// the unaligned forms in compile_unaligned.cpp.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <vector>

#include "base/console.h"
#include "cpu/cpu.h"
#include "cpu/interpreter.h"
#include "cpu/state.h"
#include "machine/access.h"
#include "machine/memory.h"
#include "machine/registers.h"
#include "recompiler/backpatch.h"
#include "recompiler/codegen.h"
#include "recompiler/compile_memory.h"
#include "recompiler/internal.h"
#include "recompiler/recompiler.h"
#include "recompiler/regcache.h"
#include "recompiler/x86.h"

namespace memory_compiler {

enum class Width { Byte, Half, Word, Dword };

struct MEM_OP {
    Width width;
    bool store;
    bool sign;      // loads: sign-extend into a 32-bit mapping
    uint32_t align; // address bits that must be clear (else address error)
    bool fpu = false; // LWC1 ... SDC1: the value is an FPU register's
};

// The access an opcode of the plain loads and stores makes.
MEM_OP MemOpOf(uint32_t op) {
    switch (op) {
    case OP_LB:
        return MEM_OP{Width::Byte, false, true, 0};
    case OP_LBU:
        return MEM_OP{Width::Byte, false, false, 0};
    case OP_LH:
        return MEM_OP{Width::Half, false, true, 1};
    case OP_LHU:
        return MEM_OP{Width::Half, false, false, 1};
    case OP_LW:
        return MEM_OP{Width::Word, false, true, 3};
    case OP_LWU:
        return MEM_OP{Width::Word, false, false, 3};
    case OP_LD:
        return MEM_OP{Width::Dword, false, false, 7};
    case OP_SB:
        return MEM_OP{Width::Byte, true, false, 0};
    case OP_SH:
        return MEM_OP{Width::Half, true, false, 1};
    case OP_SW:
        return MEM_OP{Width::Word, true, false, 3};
    case OP_LWC1:
        return MEM_OP{Width::Word, false, false, 3, true};
    case OP_LDC1:
        return MEM_OP{Width::Dword, false, false, 7, true};
    case OP_SWC1:
        return MEM_OP{Width::Word, true, false, 3, true};
    case OP_SDC1:
        return MEM_OP{Width::Dword, true, false, 7, true};
    default:
        return MEM_OP{Width::Dword, true, false, 0};
    }
}

constexpr uint32_t DelaySlotFlag = 0x80000000u;

// A jump to the slow path, recorded in the pass's slow-path jumps.
void JumpToSlow(void (*jump)(const char *, uint32_t)) {
    jump("Slow", 0);
    Pass.SlowJumps[Pass.SlowJumpCount++] = Pass.RecompPos - 4;
}

// The values of the cached registers into the register file (their mappings
// kept); skip names a register whose x86 register holds no value yet.
void SyncRegisters(BLOCK_SECTION *s, int skip, X86Reg scratch) {
    for (int r = 1; r < 32; r++) {
        if (r == skip) continue;
        int state = s->WorkRegs.GprState[r];
        if (IsMapped(s, r)) {
            X86Reg lo = MipsRegLo(s, r);
            if (state == STATE_MAPPED_32_SIGN) {
                // Both words in one store, through the scratch register (the
                // mapped one's upper half stays clear).
                MoveSxX86RegToX86Reg64(scratch, lo);
                MoveX86regToVariable64(GprLoAddr(r), "GPR", scratch);
                continue;
            }
            MoveX86regToVariable(GprLoAddr(r), "GPR lo", lo);
            if (state == STATE_MAPPED_64) {
                MoveX86regToVariable(GprHiAddr(r), "GPR hi", MipsRegHi(s, r));
            } else {
                MoveConstToVariable(GprHiAddr(r), "GPR hi", 0);
            }
        } else if (state == STATE_CONST_32) {
            MoveSxConstToVariable64(GprLoAddr(r), "GPR", ConstLo(s, r));
        } else if (IsConst(s, r)) {
            MoveConstToVariable(GprHiAddr(r), "GPR hi", ConstHi(s, r));
            MoveConstToVariable(GprLoAddr(r), "GPR lo", ConstLo(s, r));
        }
    }
}

// The cached registers back from the register file after a call.
void ReloadRegisters(BLOCK_SECTION *s) {
    for (int r = 1; r < 32; r++) {
        if (!IsMapped(s, r)) continue;
        MoveVariableToX86reg(MipsRegLo(s, r), GprLoAddr(r), "GPR lo");
        if (s->WorkRegs.GprState[r] == STATE_MAPPED_64)
            MoveVariableToX86reg(MipsRegHi(s, r), GprHiAddr(r), "GPR hi");
    }
}

// The slow path of Pass.CompileOp, entered with the register cache as it stands.
void EmitSlowPath(BLOCK_SECTION *s, int skip, X86Reg scratch, R4300iOp routine = nullptr) {
    SyncRegisters(s, skip, scratch);
    // The cycles so far are charged to COUNT and the timer for the call (a
    // device reached here sees the interpreter's time) and taken back when
    // the block goes on, where they stay pending: the fast path charges
    // nothing.
    bool live = s->WorkRegs.TimerLive != 0;
    if (live) EmitTimerFlush(); // loaded again after the call, which may move the timer
    uint32_t cycles = s->WorkRegs.PendingCycles;
    if (cycles != 0) {
        AddConstToVariable(&COUNT_REGISTER, "COUNT", cycles);
        SubConstFromVariable(&Timers.Timer, "Timer", cycles);
    }
    MoveConstToX86reg(x86_EDI, Pass.CompileOp.Hex);
    MoveConstToX86reg(x86_ESI, s->CompilePC);
    if (routine == nullptr) routine = R4300i_Opcode[Pass.CompileOp.op];
    MoveConstToX86reg(x86_EDX, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(routine)));
    MoveConstToX86reg(x86_ECX, s->WorkRegs.PendingRandom | (Pass.CompileInDelaySlot ? DelaySlotFlag : 0));
    Call_Direct(reinterpret_cast<const void *>(RecompMemoryAccess), "RecompMemoryAccess");
    if (Pass.CompileInDelaySlot) {
        // The block ends after its delay slot: from here, straight away (the
        // register file is complete and an exception may have left the
        // destination as it was).
        JmpLabel32("JumpExit", 0);
        SetJump32(Pass.RecompPos - 4, RecompStubs.JumpExit);
        return;
    }
    // An exception (1) or rewritten code (2) leaves the block; the register
    // file is complete then and the instruction counts charged.
    EmitCallOutcome(s->CompilePC);
    if (cycles != 0) {
        SubConstFromVariable(&COUNT_REGISTER, "COUNT", cycles);
        AddConstToVariable(&Timers.Timer, "Timer", cycles);
    }
    if (live) {
        MoveVariableToX86reg(x86_R11, &Timers.Timer, "Timer");
        CompConstToVariable(&CPU_Action.DoSomething, "DoSomething", 0);
        JeLabel8("NoRequest", 0);
        uint8_t *none = Pass.RecompPos - 1;
        constexpr uint32_t Forced = 0xC0000000; // negative, far from wrapping
        SubConstFromX86Reg(x86_R11, Forced);
        MoveX86regToVariable(&LiveTimerBias, "LiveTimerBias", x86_R11);
        MoveConstToX86reg(x86_R11, Forced);
        SetJump8(none, Pass.RecompPos);
    }
    ReloadRegisters(s);
}

int32_t Offset() {
    return static_cast<int16_t>(Pass.CompileOp.offset);
}

// The address into a temporary: base + offset, 32 bits (zero-extended in the
// host register, as every 32-bit operation leaves it).
X86Reg AddressReg(BLOCK_SECTION *s) {
    int base = Pass.CompileOp.rs;
    X86Reg t;
    if (IsConst(s, base)) {
        t = Map_TempReg(s, x86_Any, -1, false);
        MoveConstToX86reg(t, ConstLo(s, base) + static_cast<uint32_t>(Offset()));
        return t;
    }
    t = Map_TempReg(s, x86_Any, base, false);
    if (Offset() != 0) AddConstToX86Reg(t, static_cast<uint32_t>(Offset()));
    return t;
}

// Charges the cycles compiled so far to COUNT and the timer, so that a
// device reached by the slow path sees the interpreter's time. RANDOM is
// charged at the block's exits (no access reads it).
void ChargeCycles(BLOCK_SECTION *s) {
    if (s->WorkRegs.TimerLive) {
        ChargeLiveTimer(s); // its instructions' RANDOM comes with the flush
        return;
    }
    ChargePendingCycles(s);
}

// Host entry of the address's page into map (64-bit); jumps to the slow
// path when there is none.
void PageEntry(X86Reg addr, X86Reg map, const intptr_t *table) {
    MoveX86RegToX86Reg(map, addr);
    ShiftRightUnsignImmed(map, 12);
    MoveVariableDispToX86Reg64(map, table, "TLB map", map, 8);
    TestX86RegToX86Reg64(map, map);
    JumpToSlow(JeLabel32);
}

void AlignmentCheck(X86Reg addr, uint32_t mask) {
    if (mask == 0) return;
    TestConstToX86Reg(addr, mask);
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
void CodePageCheck(X86Reg map, X86Reg addr, bool twoWords) {
    LeaRegRegReg64(map, map, addr);
    SubConstFromX86Reg64(map, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(RDRAM)));
    CompConstToX86reg64(map, RdramSize);
    JaeLabel8("NotRdram", 0);
    uint8_t *notRdram = Pass.RecompPos - 1;
    MoveX86RegToX86Reg(addr, map); // the physical address
    ShiftRightUnsignImmed(map, 12);
    CompConstToVariableDisp(N64_Blocks, "N64_Blocks", map, 4, 0);
    JeLabel8("NoCode", 0);
    uint8_t *noCode = Pass.RecompPos - 1;
    ShiftRightUnsignImmed(addr, 2);
    uint8_t *noCode2 = nullptr;
    if (twoWords) {
        BitTestVariable(CodeWords, "CodeWords", addr);
        JaeLabel8("First", 0);
        uint8_t *first = Pass.RecompPos - 1;
        JumpToSlow(JmpLabel32);
        SetJump8(first, Pass.RecompPos);
        DecX86reg(addr);
    }
    BitTestVariable(CodeWords, "CodeWords", addr);
    JaeLabel8("NoCode", 0);
    noCode2 = Pass.RecompPos - 1;
    JumpToSlow(JmpLabel32);
    SetJump8(notRdram, Pass.RecompPos);
    SetJump8(noCode, Pass.RecompPos);
    SetJump8(noCode2, Pass.RecompPos);
}

void Cop1UsableCheck() {
    TestVariable(&STATUS_REGISTER, "STATUS", 0x20000000);
    JumpToSlow(JeLabel32);
}

// Patches the slow-path jumps to here.
void SlowPathHere() {
    for (int i = 0; i < Pass.SlowJumpCount; i++)
        SetJump32(Pass.SlowJumps[i], Pass.RecompPos);
}


// Ends an access. In a block's sections the slow path goes after the block,
// so the fast path runs straight on; elsewhere (a delay slot, which leaves
// the block anyway, or a page-end stub) it follows inline and the fast path
// jumps over it.
void FinishWithSlowPath(BLOCK_SECTION *s, int skip, X86Reg scratch, R4300iOp routine) {
    // With a live timer the slow path hands a request to the timer test.
    if (!s->WorkRegs.TimerLive) s->WorkRegs.CalledSinceCheck = 1;
    if (Pass.DeferSlowPaths && !Pass.CompileInDelaySlot) {
        SLOW_PATH p{s->WorkRegs, Pass.CompileOp,     s->CompilePC,  skip, scratch, routine,
                    {},          Pass.SlowJumpCount, Pass.RecompPos};
        for (int i = 0; i < Pass.SlowJumpCount; i++)
            p.Jumps[i] = Pass.SlowJumps[i];
        Pass.SlowPaths.push_back(p);
        return;
    }
    JmpLabel32("Done", 0);
    uint8_t *done = Pass.RecompPos - 4;
    SlowPathHere();
    EmitSlowPath(s, skip, scratch, routine);
    SetJump32(done, Pass.RecompPos);
}

// Addresses known while compiling. Only kseg0 and kseg1 are resolved then:
// their translation is fixed, while a TLB-mapped address may translate
// elsewhere by the time the code runs.
bool ConstAddress(BLOCK_SECTION *s, uint32_t *paddr) {
    if (!IsConst(s, Pass.CompileOp.rs)) return false;
    uint32_t vaddr = ConstLo(s, Pass.CompileOp.rs) + static_cast<uint32_t>(Offset());
    if ((vaddr >> 30) != 2) return false;
    *paddr = vaddr & 0x1FFFFFFF;
    return true;
}

// Host address of size bytes at paddr when they lie in RDRAM or the signal
// processor's memories (as the page maps have them), else null.
uint8_t *DirectHost(uint32_t paddr, uint32_t size) {
    if (RDRAM != nullptr && paddr < RdramSize && RdramSize - paddr >= size) return RDRAM + paddr;
    if (DMEM != nullptr && paddr - 0x04000000 < 0x2000 && BelowTwoGiB(DMEM, 0x2000))
        return DMEM + (paddr - 0x04000000);
    return nullptr;
}

uint32_t WidthBytes(Width w) {
    return w == Width::Byte ? 1 : w == Width::Half ? 2 : w == Width::Word ? 4 : 8;
}
uint32_t Lane(Width w) {
    return w == Width::Byte ? 3 : w == Width::Half ? 2 : 0;
}

// A load from an address known while compiling; false leaves it to the
// run-time path (TLB-mapped or misaligned addresses, rarer devices).
bool CompileConstLoad(BLOCK_SECTION *s, const MEM_OP &m) {
    uint32_t paddr;
    int rt = Pass.CompileOp.rt;
    if (!ConstAddress(s, &paddr) || (paddr & m.align) != 0) return false;
    if (uint8_t *host = DirectHost(paddr, WidthBytes(m.width))) {
        if (m.width == Width::Dword) {
            Map_GPR_64bit(s, rt, -1);
            MoveVariableToX86reg(MipsRegHi(s, rt), host, "N64MEM");
            MoveVariableToX86reg(MipsRegLo(s, rt), host + 4, "N64MEM");
            return true;
        }
        Map_GPR_32bit(s, rt, m.sign, -1);
        const uint8_t *at = host - (paddr & 3) + ((paddr & 3) ^ Lane(m.width));
        X86Reg lo = MipsRegLo(s, rt);
        switch (m.width) {
        case Width::Byte:
            if (m.sign)
                MoveSxVariableToX86regByte(lo, at, "N64MEM");
            else
                MoveZxVariableToX86regByte(lo, at, "N64MEM");
            break;
        case Width::Half:
            if (m.sign)
                MoveSxVariableToX86regHalf(lo, at, "N64MEM");
            else
                MoveZxVariableToX86regHalf(lo, at, "N64MEM");
            break;
        default:
            MoveVariableToX86reg(lo, at, "N64MEM");
            break;
        }
        return true;
    }
    if (m.width == Width::Dword || InDeviceMemory(paddr)) return false;
    if (m.width != Width::Word) {
        SetConst(s, rt, 0); // only the cartridge answers byte and halfword loads
        return true;
    }
    WORD_READ r = DeviceWordRead(paddr);
    switch (r.kind) {
    case WORD_READ::Variable:
        Map_GPR_32bit(s, rt, m.sign, -1);
        MoveVariableToX86reg(MipsRegLo(s, rt), r.var, "device register");
        return true;
    case WORD_READ::Fixed:
        SetConst(s, rt, m.sign ? static_cast<int64_t>(static_cast<int32_t>(r.value)) : int64_t{r.value});
        return true;
    case WORD_READ::Routine:
        EmitDeviceCall(s, reinterpret_cast<const void *>(RecompDeviceRead), paddr, x86_Unknown, 0, rt,
                       m.sign);
        return true;
    default:
        return false;
    }
}

// A store to an address known while compiling.
bool CompileConstStore(BLOCK_SECTION *s, const MEM_OP &m) {
    uint32_t paddr;
    int rt = Pass.CompileOp.rt;
    if (!ConstAddress(s, &paddr) || (paddr & m.align) != 0) return false;
    bool isConst = IsConst(s, rt);
    uint8_t *host = DirectHost(paddr & ~(WidthBytes(m.width) - 1), WidthBytes(m.width));
    if (m.width == Width::Dword && (paddr & 7) != 0) return false; // the interpreter aligns it down
    if (host != nullptr) {
        uint8_t *at = host - (paddr & 3) + ((paddr & 3) ^ Lane(m.width));
        bool rdram = paddr < RdramSize;
        // Every register the slow path needs is chosen before its first jump.
        X86Reg value = x86_Unknown, valueLo = x86_Unknown, scratch = x86_Unknown;
        if (!isConst) {
            value =
                Map_TempReg(s, m.width == Width::Byte ? x86_Any8Bit : x86_Any, rt, m.width == Width::Dword);
            if (m.width == Width::Dword) valueLo = Map_TempReg(s, x86_Any, rt, false);
        }
        Pass.SlowJumpCount = 0;
        if (rdram) {
            // A word some block was compiled from: the slow path stores and
            // forgets that code.
            scratch = Map_TempReg(s, x86_Any, -1, false);
            for (uint32_t w = paddr >> 2; w <= (paddr + WidthBytes(m.width) - 1) >> 2; w++) {
                TestVariable(&CodeWords[(w >> 5) * 4], "CodeWords", 1u << (w & 31));
                JumpToSlow(JneLabel32);
            }
        }
        switch (m.width) {
        case Width::Byte:
            if (isConst)
                MoveConstByteToVariable(at, "N64MEM", static_cast<uint8_t>(ConstLo(s, rt)));
            else
                MoveX86regByteToVariable(at, "N64MEM", value);
            break;
        case Width::Half:
            if (isConst)
                MoveConstHalfToVariable(at, "N64MEM", static_cast<uint16_t>(ConstLo(s, rt)));
            else
                MoveX86regHalfToVariable(at, "N64MEM", value);
            break;
        case Width::Word:
            if (isConst)
                MoveConstToVariable(at, "N64MEM", ConstLo(s, rt));
            else
                MoveX86regToVariable(at, "N64MEM", value);
            break;
        case Width::Dword:
            if (isConst) {
                MoveConstToVariable(host, "N64MEM", ConstHi(s, rt));
                MoveConstToVariable(host + 4, "N64MEM", ConstLo(s, rt));
            } else {
                MoveX86regToVariable(host, "N64MEM", value);
                MoveX86regToVariable(host + 4, "N64MEM", valueLo);
            }
            break;
        }
        if (rdram) {
            FinishWithSlowPath(s, -1, scratch);
        }
        return true;
    }
    if (InDeviceMemory(paddr)) return false;
    if (m.width == Width::Byte || m.width == Width::Half) return true; // dropped outside RDRAM
    if (m.width != Width::Word) return false;
    uint32_t *var = nullptr, mask = 0;
    if (PlainDeviceStore(paddr, &var, &mask)) {
        if (var == nullptr) return true;
        if (isConst) {
            MoveConstToVariable(var, "device register", ConstLo(s, rt) & mask);
        } else {
            X86Reg t = Map_TempReg(s, x86_Any, rt, false);
            if (mask != 0xFFFFFFFF) AndConstToX86Reg(t, mask);
            MoveX86regToVariable(var, "device register", t);
        }
        return true;
    }
    if (isConst) {
        EmitDeviceCall(s, reinterpret_cast<const void *>(RecompDeviceWrite), paddr, x86_Unknown,
                       ConstLo(s, rt), -1, false);
    } else {
        X86Reg t = Map_TempReg(s, x86_Any, rt, false);
        EmitDeviceCall(s, reinterpret_cast<const void *>(RecompDeviceWrite), paddr, t, 0, -1, false);
    }
    return true;
}

// The page-map access of a load (addr holds the address; the slow-path
// jumps go to SlowJumps): the whole access when there is no fast window, a
// faulted site's path when there is.
void PageMapLoadInto(const MEM_OP &m, X86Reg addr, X86Reg map, X86Reg hi, X86Reg lo) {
    AlignmentCheck(addr, m.align);
    if (m.width == Width::Byte) XorConstToX86Reg(addr, 3);
    if (m.width == Width::Half) XorConstToX86Reg(addr, 2);
    PageEntry(addr, map, TLB_ReadMap);
    switch (m.width) {
    case Width::Byte:
        LoadIndexed(m.sign ? IndexedLoad::SignByte : IndexedLoad::ZeroByte, lo, map, addr, 1, 0);
        break;
    case Width::Half:
        LoadIndexed(m.sign ? IndexedLoad::SignHalf : IndexedLoad::ZeroHalf, lo, map, addr, 1, 0);
        break;
    case Width::Word:
        LoadIndexed(IndexedLoad::Word, lo, map, addr, 1, 0);
        break;
    case Width::Dword:
        LoadIndexed(IndexedLoad::Word, hi, map, addr, 1, 0);
        LoadIndexed(IndexedLoad::Word, lo, map, addr, 1, 4);
        break;
    }
}

// Into rt's registers.
void PageMapLoad(BLOCK_SECTION *s, const MEM_OP &m, X86Reg addr, X86Reg map) {
    int rt = Pass.CompileOp.rt;
    PageMapLoadInto(m, addr, map, m.width == Width::Dword ? MipsRegHi(s, rt) : x86_Unknown, MipsRegLo(s, rt));
}

// The word or doubleword loaded by LWC1 or LDC1 (in lo, and hi: its high
// word) into FPU register ft through its location, which follows Status.FR;
// ptr is a scratch register. Doublewords are high word first in emulated
// memory, low word first in the register.
void FpuRegisterWrite(uint32_t ft, bool dword, X86Reg hi, X86Reg lo, X86Reg ptr) {
    if (dword) {
        MoveVariableToX86reg64(ptr, &FPRDoubleLocation[ft], "FPRDoubleLocation");
        MoveX86regToX86Pointer(ptr, lo);
        MoveX86regToX86PointerDisp8(ptr, 4, hi);
    } else {
        MoveVariableToX86reg64(ptr, &FPRFloatLocation[ft], "FPRFloatLocation");
        MoveX86regToX86Pointer(ptr, lo);
    }
}

// A store's value: a register, or the constant when reg is x86_Unknown.
void StoreValue(int bytes, X86Reg base, X86Reg index, int scale, uint8_t disp, X86Reg reg, uint32_t value) {
    if (reg != x86_Unknown)
        StoreIndexed(bytes, base, index, scale, disp, reg);
    else
        StoreConstIndexed(bytes, base, index, scale, disp, value);
}

void PageMapStore(const MEM_OP &m, X86Reg addr, X86Reg map, X86Reg hi, X86Reg lo, uint32_t constHi,
                  uint32_t constLo) {
    AlignmentCheck(addr, m.align);
    if (m.width == Width::Dword) AndConstToX86Reg(addr, ~7u);
    if (m.width == Width::Byte) XorConstToX86Reg(addr, 3);
    if (m.width == Width::Half) XorConstToX86Reg(addr, 2);
    PageEntry(addr, map, TLB_WriteMap);
    if (m.width == Width::Dword) {
        StoreValue(4, map, addr, 1, 0, hi, constHi);
        AddConstToX86Reg(addr, 4);
    }
    StoreValue(static_cast<int>(WidthBytes(m.width) > 4 ? 4 : WidthBytes(m.width)), map, addr, 1, 0, lo, constLo);
    CodePageCheck(map, addr, m.width == Width::Dword);
}

// The fast window: an aligned access of width w at a 32-bit address a is
// [FastWindow + ror(a, k) * 2^k], k = log2 of its size: the rotation leaves
// an aligned address as it is and sends any other one 4 GiB and more past
// the views, where the window is inaccessible. Bytes and halfwords flip
// their lane first.
uint8_t WindowShift(Width w) {
    return w == Width::Byte ? 0 : w == Width::Half ? 1 : w == Width::Word ? 2 : 3;
}

bool UseFastWindow() {
    return FastWindow != nullptr;
}

// The address into t at a site's start: base + offset, from wherever the
// base is.
void SiteAddress(BLOCK_SECTION *s, X86Reg t, bool baseInMemory) {
    int rs = Pass.CompileOp.rs;
    uint32_t offset = static_cast<uint32_t>(Offset());
    if (IsConst(s, rs)) {
        MoveConstToX86reg(t, ConstLo(s, rs) + offset);
    } else if (IsMapped(s, rs) && !baseInMemory) {
        if (offset != 0)
            LeaSourceAndOffset(t, MipsRegLo(s, rs), static_cast<int>(offset));
        else
            MoveX86RegToX86Reg(t, MipsRegLo(s, rs));
    } else {
        MoveVariableToX86reg(t, GprLoAddr(rs), "GPR lo");
        if (offset != 0) AddConstToX86Reg(t, offset);
    }
}

// A site's address into t and its rotation into the window's index; returns
// where the rotation starts: a rewritten site jumps from there to its
// page-map path, the address in t.
uint8_t *SiteIndex(BLOCK_SECTION *s, const MEM_OP &m, X86Reg t, bool baseInMemory) {
    SiteAddress(s, t, baseInMemory);
    uint8_t *rotation = Pass.RecompPos;
    if (m.width == Width::Byte) XorConstToX86Reg(t, 3);
    if (m.width == Width::Half) XorConstToX86Reg(t, 2);
    if (WindowShift(m.width) != 0) RotateRightImmed(t, WindowShift(m.width));
    return rotation;
}

// The page-map path of a faulted site, entered with the site's registers and
// the address: the page-map access, and its own slow path after it;
// the jumps back to where the fast path goes on are left to the caller
// (in backs).
void EmitFastSlowPath(const FAST_SLOW_PATH &p, std::vector<uint8_t *> &backs) {
    BLOCK_SECTION t;
    t.WorkRegs = p.Regs;
    t.CompilePC = p.PC;
    OPCODE op = Pass.CompileOp;
    Pass.CompileOp = p.Op;
    MEM_OP m = MemOpOf(p.Op.op);
    Pass.SlowJumpCount = 0;
    if (m.store) {
        PageMapStore(m, p.Addr, p.Map, p.ValueHi, p.ValueLo, p.ConstHi, p.ConstLo);
    } else if (m.fpu) {
        PageMapLoadInto(m, p.Addr, p.Map, p.ValueHi, p.ValueLo);
        FpuRegisterWrite(p.Op.rt, m.width == Width::Dword, p.ValueHi, p.ValueLo, p.Map);
    } else {
        PageMapLoad(&t, m, p.Addr, p.Map);
    }
    JmpLabel32("Back", 0);
    backs.push_back(Pass.RecompPos - 4);
    SlowPathHere();
    Pass.SlowJumpCount = 0;
    EmitSlowPath(&t, m.store ? -1 : p.Skip, p.Addr);
    if (!Pass.CompileInDelaySlot) { // else it has left the block
        JmpLabel32("Back", 0);
        backs.push_back(Pass.RecompPos - 4);
    }
    Pass.CompileOp = op;
}

// Ends a site: its record, and its page-map path after the block's sections
// (or here, jumped over, where slow paths go inline).
void FinishFastSite(BLOCK_SECTION *s, FAST_SLOW_PATH &p, uint8_t *start, uint8_t *rotation,
                    const uint8_t *access, const uint8_t *access2) {
    if (!s->WorkRegs.TimerLive) s->WorkRegs.CalledSinceCheck = 1;
    p.Op = Pass.CompileOp;
    p.PC = s->CompilePC;
    p.Site = Pass.SizingPass ? 0 : AddFastSite(start, rotation, access, access2);
    if (Pass.DeferSlowPaths && !Pass.CompileInDelaySlot) {
        p.Back = Pass.RecompPos;
        Pass.FastSlowPaths.push_back(p);
        return;
    }
    JmpLabel32("Done", 0);
    uint8_t *done = Pass.RecompPos - 4;
    if (!Pass.SizingPass) SetFastSiteSlowPath(p.Site, Pass.RecompPos);
    std::vector<uint8_t *> backs;
    // The instruction's own slow-path jumps (an FPU access's usability
    // test) are kept for its slow path.
    uint8_t *jumps[8];
    int count = Pass.SlowJumpCount;
    std::copy(Pass.SlowJumps, Pass.SlowJumps + count, jumps);
    EmitFastSlowPath(p, backs);
    std::copy(jumps, jumps + count, Pass.SlowJumps);
    Pass.SlowJumpCount = count;
    for (uint8_t *b : backs)
        SetJump32(b, Pass.RecompPos);
    SetJump32(done, Pass.RecompPos);
}

void CompileLoad(BLOCK_SECTION *s, const MEM_OP &m) {
    int rt = Pass.CompileOp.rt;
    if (rt == 0) {
        CompileFallback(s, Pass.CompileInDelaySlot, nullptr);
        return;
    }
    if (CompileConstLoad(s, m)) return;
    Pass.SlowJumpCount = 0;
    int rs = Pass.CompileOp.rs;
    int want = m.width == Width::Dword ? STATE_MAPPED_64 : m.sign ? STATE_MAPPED_32_SIGN : STATE_MAPPED_32_ZERO;
    if (UseFastWindow()) {
        // Every register is chosen before the site starts (a choice may
        // store one): run again from its start, the site does the same.
        if (rs != rt) ProtectGPR(s, rs);
        FAST_SLOW_PATH p{};
        p.Addr = Map_TempReg(s, x86_Any, -1, false);
        p.Skip = MapDestination(s, rt, want);
        p.Map = Map_TempReg(s, x86_Any, -1, false);
        // rt's old value, the base, went to the register file when rt was
        // mapped afresh.
        bool baseInMemory = rs == rt && p.Skip == rt;
        p.Regs = s->WorkRegs;
        uint8_t *start = Pass.RecompPos;
        uint8_t *rotation = SiteIndex(s, m, p.Addr, baseInMemory);
        int scale = 1 << WindowShift(m.width);
        X86Reg lo = MipsRegLo(s, rt);
        const uint8_t *access = Pass.RecompPos, *access2 = nullptr;
        switch (m.width) {
        case Width::Byte:
            LoadIndexed(m.sign ? IndexedLoad::SignByte : IndexedLoad::ZeroByte, lo, FastWindowReg, p.Addr, 1, 0);
            break;
        case Width::Half:
            LoadIndexed(m.sign ? IndexedLoad::SignHalf : IndexedLoad::ZeroHalf, lo, FastWindowReg, p.Addr, 2, 0);
            break;
        case Width::Word:
            LoadIndexed(IndexedLoad::Word, lo, FastWindowReg, p.Addr, scale, 0);
            break;
        case Width::Dword:
            LoadIndexed(IndexedLoad::Word, MipsRegHi(s, rt), FastWindowReg, p.Addr, scale, 0);
            access2 = Pass.RecompPos;
            LoadIndexed(IndexedLoad::Word, lo, FastWindowReg, p.Addr, scale, 4);
            break;
        }
        FinishFastSite(s, p, start, rotation, access, access2);
        return;
    }
    // A word at offset 0 from a mapped base other than rt: the address is the
    // base's own register (the fast path leaves it as it is; the slow path
    // gets a scratch register of its own).
    bool direct = m.width == Width::Word && Offset() == 0 && IsMapped(s, rs) && rs != rt;
    X86Reg addr;
    if (direct) {
        addr = MipsRegLo(s, rs);
        ProtectGPR(s, rs);
    } else {
        addr = AddressReg(s);
    }
    int skip = MapDestination(s, rt, want);
    X86Reg map = Map_TempReg(s, x86_Any, -1, false);
    X86Reg scratch = direct ? Map_TempReg(s, x86_Any, -1, false) : addr;
    PageMapLoad(s, m, addr, map);
    FinishWithSlowPath(s, skip, scratch);
}

void CompileStore(BLOCK_SECTION *s, const MEM_OP &m) {
    int rt = Pass.CompileOp.rt;
    if (CompileConstStore(s, m)) return;
    Pass.SlowJumpCount = 0;
    if (UseFastWindow()) {
        FAST_SLOW_PATH p{};
        ProtectGPR(s, Pass.CompileOp.rs);
        // The value: rt's own registers, its constant, or a temporary.
        bool dword = m.width == Width::Dword;
        if (IsConst(s, rt)) {
            p.ConstHi = ConstHi(s, rt);
            p.ConstLo = ConstLo(s, rt);
        } else if (IsMapped(s, rt)) {
            ProtectGPR(s, rt);
            p.ValueLo = MipsRegLo(s, rt);
            int state = s->WorkRegs.GprState[rt];
            if (dword && state == STATE_MAPPED_64) p.ValueHi = MipsRegHi(s, rt);
            if (dword && state == STATE_MAPPED_32_SIGN) p.ValueHi = Map_TempReg(s, x86_Any, rt, true);
        } else {
            p.ValueLo = Map_TempReg(s, x86_Any, rt, false);
            if (dword) p.ValueHi = Map_TempReg(s, x86_Any, rt, true);
        }
        p.Addr = Map_TempReg(s, x86_Any, -1, false);
        p.Map = Map_TempReg(s, x86_Any, -1, false);
        p.Regs = s->WorkRegs;
        uint8_t *start = Pass.RecompPos;
        uint8_t *rotation = SiteIndex(s, m, p.Addr, false);
        int scale = 1 << WindowShift(m.width);
        const uint8_t *access = Pass.RecompPos, *access2 = nullptr;
        if (dword) {
            StoreValue(4, FastWindowReg, p.Addr, scale, 0, p.ValueHi, p.ConstHi);
            access2 = Pass.RecompPos;
            StoreValue(4, FastWindowReg, p.Addr, scale, 4, p.ValueLo, p.ConstLo);
        } else {
            StoreValue(static_cast<int>(WidthBytes(m.width)), FastWindowReg, p.Addr, scale, 0, p.ValueLo, p.ConstLo);
        }
        FinishFastSite(s, p, start, rotation, access, access2);
        return;
    }
    X86Reg addr = AddressReg(s);
    X86Reg value = Map_TempReg(s, x86_Any, rt, m.width == Width::Dword);
    X86Reg valueLo = m.width == Width::Dword ? Map_TempReg(s, x86_Any, rt, false) : value;
    X86Reg map = Map_TempReg(s, x86_Any, -1, false);
    if (m.width == Width::Dword)
        PageMapStore(m, addr, map, value, valueLo, 0, 0);
    else
        PageMapStore(m, addr, map, x86_Unknown, value, 0, 0);
    FinishWithSlowPath(s, -1, addr);
}

// LL: LW that also sets LLBit and keeps the physical address in LLAddr (an
// address outside RDRAM takes the slow path).
void Compile_R4300i_LL(BLOCK_SECTION *s) {
    int rt = Pass.CompileOp.rt;
    if (rt == 0) {
        CompileFallback(s, Pass.CompileInDelaySlot, nullptr);
        return;
    }
    Pass.SlowJumpCount = 0;
    X86Reg addr = AddressReg(s);
    int skip = MapDestination(s, rt, STATE_MAPPED_32_SIGN);
    X86Reg map = Map_TempReg(s, x86_Any, -1, false);
    X86Reg phys = Map_TempReg(s, x86_Any, -1, false);
    AlignmentCheck(addr, 3);
    PageEntry(addr, map, TLB_ReadMap);
    LeaRegRegReg64(phys, map, addr);
    SubConstFromX86Reg64(phys, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(RDRAM)));
    CompConstToX86reg64(phys, RdramSize);
    JumpToSlow(JaeLabel32);
    MoveX86regPointerToX86reg(MipsRegLo(s, rt), map, addr);
    MoveConstToVariable(&LLBit, "LLBit", 1);
    MoveX86regToVariable(&LLAddr, "LLAddr", phys);
    FinishWithSlowPath(s, skip, addr);
}

// SC: the store only while LLBit is 1; rt's low word then holds LLBit (its
// high word is kept, as the interpreter keeps it).
void Compile_R4300i_SC(BLOCK_SECTION *s) {
    int rt = Pass.CompileOp.rt;
    Pass.SlowJumpCount = 0;
    X86Reg addr = AddressReg(s);
    X86Reg value = Map_TempReg(s, x86_Any, rt, false);
    // All 64 bits of rt in registers: the slow path changes only its low word.
    if (rt != 0) Map_GPR_64bit(s, rt, rt);
    X86Reg map = Map_TempReg(s, x86_Any, -1, false);
    AlignmentCheck(addr, 3);
    CompConstToVariable(&LLBit, "LLBit", 1);
    JneLabel32("LLBitNotSet", 0);
    uint8_t *notSet = Pass.RecompPos - 4;
    PageEntry(addr, map, TLB_WriteMap);
    MoveX86regToX86regPointer(map, addr, value);
    CodePageCheck(map, addr, false);
    SetJump32(notSet, Pass.RecompPos);
    FinishWithSlowPath(s, -1, addr);
    // The slow path has set rt's low word already; setting it again changes
    // nothing.
    if (rt != 0) MoveVariableToX86reg(MipsRegLo(s, rt), &LLBit, "LLBit");
}

// CACHE: nothing, except that an instruction-cache operation (0 or 16) in the
// modes that watch for it (SelfModCacheOps, SelfModMarkers, SelfModCompareWords) forgets the code compiled from the
// address's page; the block ends there.
void Compile_R4300i_CACHE_Native(BLOCK_SECTION *s) {
    if (!(SelfModCheck == SelfModCacheOps || SelfModCheck == SelfModMarkers ||
          SelfModCheck == SelfModCompareWords) ||
        !(Pass.CompileOp.rt == 0 || Pass.CompileOp.rt == 16))
        return;
    WriteBackRegisters(s);
    EmitCharge(s);
    s->WorkRegs.CalledSinceCheck = 1;
    MoveVariableToX86reg(x86_EDI, GprLoAddr(Pass.CompileOp.rs), "GPR lo");
    if (Offset() != 0) AddConstToX86Reg(x86_EDI, static_cast<uint32_t>(Offset()));
    Call_Direct(reinterpret_cast<const void *>(ClearRecomplierCache), "ClearRecomplierCache");
    if (Pass.CompileInDelaySlot) return; // the block ends after the slot anyway
    MoveConstToVariable(&PROGRAM_COUNTER, "PROGRAM_COUNTER", s->CompilePC + 4);
    JmpLabel32("stub", 0);
    SetJump32(Pass.RecompPos - 4, RecompStubs.NoCheckExit);
}


// LWC1, LDC1: the word or doubleword into the FPU register through its
// location (which follows Status.FR). Doublewords are high word first in
// emulated memory, low word first in the register.
void CompileFpuLoad(BLOCK_SECTION *s, bool dword) {
    uint32_t ft = Pass.CompileOp.rt;
    ChargeCycles(s);
    Pass.SlowJumpCount = 0;
    if (UseFastWindow()) {
        MEM_OP m = MemOpOf(Pass.CompileOp.op);
        FAST_SLOW_PATH p{};
        p.Skip = -1;
        ProtectGPR(s, Pass.CompileOp.rs);
        p.Addr = Map_TempReg(s, x86_Any, -1, false);
        p.Map = Map_TempReg(s, x86_Any, -1, false);
        p.ValueLo = Map_TempReg(s, x86_Any, -1, false);
        p.ValueHi = dword ? Map_TempReg(s, x86_Any, -1, false) : p.ValueLo;
        Cop1UsableCheck();
        p.Regs = s->WorkRegs;
        uint8_t *start = Pass.RecompPos;
        uint8_t *rotation = SiteIndex(s, m, p.Addr, false);
        int scale = 1 << WindowShift(m.width);
        const uint8_t *access = Pass.RecompPos, *access2 = nullptr;
        if (dword) {
            LoadIndexed(IndexedLoad::Word, p.ValueHi, FastWindowReg, p.Addr, scale, 0);
            access2 = Pass.RecompPos;
            LoadIndexed(IndexedLoad::Word, p.ValueLo, FastWindowReg, p.Addr, scale, 4);
        } else {
            LoadIndexed(IndexedLoad::Word, p.ValueLo, FastWindowReg, p.Addr, scale, 0);
        }
        FpuRegisterWrite(ft, dword, p.ValueHi, p.ValueLo, p.Map);
        FinishFastSite(s, p, start, rotation, access, access2);
        FinishWithSlowPath(s, -1, p.Addr); // the usability test's
        return;
    }
    X86Reg addr = AddressReg(s);
    X86Reg map = Map_TempReg(s, x86_Any, -1, false);
    X86Reg hi = Map_TempReg(s, x86_Any, -1, false);
    X86Reg lo = dword ? Map_TempReg(s, x86_Any, -1, false) : hi;
    Cop1UsableCheck();
    PageMapLoadInto(MemOpOf(Pass.CompileOp.op), addr, map, hi, lo);
    FpuRegisterWrite(ft, dword, hi, lo, map);
    FinishWithSlowPath(s, -1, addr);
}

// SWC1, SDC1.
void CompileFpuStore(BLOCK_SECTION *s, bool dword) {
    uint32_t ft = Pass.CompileOp.rt;
    ChargeCycles(s);
    Pass.SlowJumpCount = 0;
    bool fast = UseFastWindow();
    if (fast) ProtectGPR(s, Pass.CompileOp.rs);
    X86Reg addr = fast ? Map_TempReg(s, x86_Any, -1, false) : AddressReg(s);
    X86Reg map = Map_TempReg(s, x86_Any, -1, false);
    X86Reg hi = Map_TempReg(s, x86_Any, -1, false);
    X86Reg lo = dword ? Map_TempReg(s, x86_Any, -1, false) : hi;
    Cop1UsableCheck();
    if (dword) {
        MoveVariableToX86reg64(lo, &FPRDoubleLocation[ft], "FPRDoubleLocation");
        MoveX86PointerDisp8ToX86reg(hi, lo, 4);
        MoveX86PointerToX86reg(lo, lo);
    } else {
        MoveVariableToX86reg64(hi, &FPRFloatLocation[ft], "FPRFloatLocation");
        MoveX86PointerToX86reg(hi, hi);
    }
    MEM_OP m = MemOpOf(Pass.CompileOp.op);
    if (fast) {
        // The value is read before the site starts: run again, it stores the
        // same.
        FAST_SLOW_PATH p{};
        p.Addr = addr;
        p.Map = map;
        p.ValueHi = dword ? hi : x86_Unknown;
        p.ValueLo = dword ? lo : hi;
        p.Regs = s->WorkRegs;
        uint8_t *start = Pass.RecompPos;
        uint8_t *rotation = SiteIndex(s, m, addr, false);
        int scale = 1 << WindowShift(m.width);
        const uint8_t *access = Pass.RecompPos, *access2 = nullptr;
        StoreIndexed(4, FastWindowReg, addr, scale, 0, hi);
        if (dword) {
            access2 = Pass.RecompPos;
            StoreIndexed(4, FastWindowReg, addr, scale, 4, lo);
        }
        FinishFastSite(s, p, start, rotation, access, access2);
        FinishWithSlowPath(s, -1, addr); // the usability test's
        return;
    }
    PageMapStore(m, addr, map, dword ? hi : x86_Unknown, dword ? lo : hi, 0, 0);
    FinishWithSlowPath(s, -1, addr);
}

} // namespace memory_compiler

using namespace memory_compiler;

// MFC1, DMFC1, MTC1, DMTC1 (the rest of COP1 is in compile_cop1.cpp).
// Their slow path is the coprocessor-unusable exception.
void Compile_R4300i_COP1_Moves(BLOCK_SECTION *s) {
    uint32_t rs = Pass.CompileOp.rs, rt = Pass.CompileOp.rt, fs = Pass.CompileOp.rd;
    bool from = rs == 0 || rs == 1, dword = rs == 1 || rs == 5;
    if ((rs != 0 && rs != 1 && rs != 4 && rs != 5) || (from && rt == 0)) {
        CompileFallback(s, Pass.CompileInDelaySlot, nullptr);
        return;
    }
    ChargeCycles(s);
    Pass.SlowJumpCount = 0;
    X86Reg ptr = Map_TempReg(s, x86_Any, -1, false);
    int skip = -1;
    if (from) {
        skip = MapDestination(s, static_cast<int>(rt), dword ? STATE_MAPPED_64 : STATE_MAPPED_32_SIGN);
        Cop1UsableCheck();
        X86Reg lo = MipsRegLo(s, static_cast<int>(rt));
        if (dword) {
            MoveVariableToX86reg64(ptr, &FPRDoubleLocation[fs], "FPRDoubleLocation");
            MoveX86PointerDisp8ToX86reg(MipsRegHi(s, static_cast<int>(rt)), ptr, 4);
            MoveX86PointerToX86reg(lo, ptr);
        } else {
            MoveVariableToX86reg64(ptr, &FPRFloatLocation[fs], "FPRFloatLocation");
            MoveX86PointerToX86reg(lo, ptr);
        }
    } else {
        X86Reg lo = Map_TempReg(s, x86_Any, static_cast<int>(rt), false);
        X86Reg hi = dword ? Map_TempReg(s, x86_Any, static_cast<int>(rt), true) : x86_Unknown;
        Cop1UsableCheck();
        if (dword) {
            MoveVariableToX86reg64(ptr, &FPRDoubleLocation[fs], "FPRDoubleLocation");
            MoveX86regToX86PointerDisp8(ptr, 4, hi);
        } else {
            MoveVariableToX86reg64(ptr, &FPRFloatLocation[fs], "FPRFloatLocation");
        }
        MoveX86regToX86Pointer(ptr, lo);
    }
    FinishWithSlowPath(s, skip, ptr, R4300i_CoP1[rs]);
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

namespace {

// LB ... SD.
void CompileAccess(BLOCK_SECTION *s) {
    MEM_OP m = MemOpOf(Pass.CompileOp.op);
    if (m.store)
        CompileStore(s, m);
    else
        CompileLoad(s, m);
}

} // namespace

void CompileRoutineSlowPath(BLOCK_SECTION *s, uint8_t *const *jumps, int count, X86Reg scratch) {
    Pass.SlowJumpCount = 0;
    for (int i = 0; i < count; i++)
        Pass.SlowJumps[Pass.SlowJumpCount++] = jumps[i];
    FinishWithSlowPath(s, -1, scratch);
    Pass.SlowJumpCount = 0;
}

void CompileDeferredSlowPaths() {
    OPCODE op = Pass.CompileOp;
    bool delaySlot = Pass.CompileInDelaySlot;
    Pass.CompileInDelaySlot = false;
    for (const FAST_SLOW_PATH &p : Pass.FastSlowPaths) {
        if (!Pass.SizingPass) SetFastSiteSlowPath(p.Site, Pass.RecompPos);
        std::vector<uint8_t *> backs;
        EmitFastSlowPath(p, backs);
        for (uint8_t *b : backs)
            SetJump32(b, p.Back);
    }
    Pass.FastSlowPaths.clear();
    for (size_t i = 0; i < Pass.SlowPaths.size(); i++) {
        const SLOW_PATH &p = Pass.SlowPaths[i];
        for (int j = 0; j < p.JumpCount; j++)
            SetJump32(p.Jumps[j], Pass.RecompPos);
        BLOCK_SECTION t;
        t.WorkRegs = p.Regs;
        t.CompilePC = p.PC;
        Pass.CompileOp = p.Op;
        EmitSlowPath(&t, p.Skip, p.Scratch, p.Routine);
        JmpLabel32("Back", 0);
        SetJump32(Pass.RecompPos - 4, p.Back);
    }
    Pass.SlowPaths.clear();
    Pass.CompileOp = op;
    Pass.CompileInDelaySlot = delaySlot;
}

uint32_t RecompMemoryAccess(uint32_t word, uint32_t pc, R4300iOp routine, uint32_t pending) {
    bool delaySlot = (pending & DelaySlotFlag) != 0;
    pending &= ~DelaySlotFlag;
    RecompStats.SlowPathCalls++;
    if (delaySlot) NextInstruction = STEP_JUMP;
    bool excepted = RunInterpreterRoutine(word, pc, routine);
    // A delay slot always leaves the block (at JumpToLocation: the branch's
    // target or an exception's vector).
    uint32_t result = delaySlot || excepted ? 1 : RecompCodeChanged ? 2 : 0;
    if (result != 0) {
        RecompChargeRandom(pending);
        if (RecompCountInstructions) RecompInstructionCount += pending;
    }
    return result;
}

void InstallMemoryCompilers() {
    InstallOpCompiler(OP_LB, CompileAccess);
    InstallOpCompiler(OP_LH, CompileAccess);
    InstallOpCompiler(OP_LW, CompileAccess);
    InstallOpCompiler(OP_LBU, CompileAccess);
    InstallOpCompiler(OP_LHU, CompileAccess);
    InstallOpCompiler(OP_LWU, CompileAccess);
    InstallOpCompiler(OP_LD, CompileAccess);
    InstallOpCompiler(OP_SB, CompileAccess);
    InstallOpCompiler(OP_SH, CompileAccess);
    InstallOpCompiler(OP_SW, CompileAccess);
    InstallOpCompiler(OP_SD, CompileAccess);
    // LWC1 ... SDC1 and the COP1 moves are installed by InstallCop1Compilers.
    InstallOpCompiler(OP_LWL, Compile_R4300i_LWL);
    InstallOpCompiler(OP_LWR, Compile_R4300i_LWR);
    InstallOpCompiler(OP_SWL, Compile_R4300i_SWL);
    InstallOpCompiler(OP_SWR, Compile_R4300i_SWR);
    InstallOpCompiler(OP_LDL, Compile_R4300i_LDL);
    InstallOpCompiler(OP_LDR, Compile_R4300i_LDR);
    InstallOpCompiler(OP_SDL, Compile_R4300i_SDL);
    InstallOpCompiler(OP_SDR, Compile_R4300i_SDR);
    InstallOpCompiler(OP_LL, Compile_R4300i_LL);
    InstallOpCompiler(OP_SC, Compile_R4300i_SC);
    InstallOpCompiler(OP_CACHE, Compile_R4300i_CACHE_Native);
}
