// The register cache: MIPS registers mapped onto the eleven allocatable x86
// registers (all but RSP) as 32-bit halves, with constants folded at compile
// time and the least recently mapped register evicted.
#include "recompiler/regcache.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/console.h"
#include "cpu/state.h"
#include "recompiler/codegen.h"
#include "recompiler/internal.h"
#include "recompiler/x86.h"

namespace {
// RBX, RBP and R12-R14 survive calls into C++ (the entry trampoline saves
// them); EAX, EDX and ECX come last, as multiplies and shifts want them. R15
// is never cached: it holds the fast window (FastWindowReg).
const X86Reg AllocOrder[RegCacheSize] = {x86_EDI, x86_ESI, x86_EBX, x86_R12, x86_R13,
                                         x86_R14, x86_EBP, x86_EAX, x86_EDX, x86_ECX};
const X86Reg AllocOrder8[4] = {x86_EBX, x86_EAX, x86_EDX, x86_ECX};

// Makes x86reg the youngest. Age 0 keeps a register out of the eviction; the other ages grow by
// one at each call. With A at 1 and B at 2, mapping C leaves A at 2, B at 3 and C at 1, so B is
// evicted first.
void Age(BLOCK_SECTION *s, X86Reg x86reg) {
    for (int i = 1; i < x86_RegCount; i++) {
        if (s->WorkRegs.X86Age[i] != 0) s->WorkRegs.X86Age[i] += 1;
    }
    s->WorkRegs.X86Age[x86reg] = 1;
}

// Changes the bookkeeping only and emits no store: the caller has saved the value or no longer
// needs it, and corrects the state of the MIPS register that lived here.
void FreeReg(BLOCK_SECTION *s, X86Reg x86reg) {
    s->WorkRegs.X86Use[x86reg] = X86_FREE;
    s->WorkRegs.X86Age[x86reg] = 0;
    s->WorkRegs.X86Protected[x86reg] = 0;
}

void LoadConst(uint32_t value, X86Reg x86reg) {
    MoveConstToX86reg(x86reg, value);
}

// Tries a free register in the given order, then an unprotected temporary, then evicts the oldest
// MIPS register with a write-back. The result is not marked in use, so a second request before the
// caller marks or protects it can return the same register. x86_Unknown means that none could be
// freed.
X86Reg FreeFrom(BLOCK_SECTION *s, const X86Reg *order, int count, bool eightBit) {
    for (int i = 0; i < count; i++) {
        X86Reg r = order[i];
        if (s->WorkRegs.X86Use[r] == X86_FREE && !s->WorkRegs.X86Protected[r]) return r;
    }
    X86Reg t = x86_Unknown;
    for (int i = 0; i < count; i++) {
        X86Reg r = order[i];
        if (s->WorkRegs.X86Use[r] == X86_TEMP && !s->WorkRegs.X86Protected[r] && (t == x86_Unknown || r < t))
            t = r;
    }
    if (t != x86_Unknown) {
        FreeReg(s, t);
        return t;
    }
    // Oldest first; equal ages keep the order of the ids.
    for (;;) {
        // Each round returns or sets one age to zero, so the loop ends after at most count failed
        // evictions.
        X86Reg best = x86_Unknown;
        for (int i = 0; i < count; i++) {
            X86Reg r = order[i];
            if (s->WorkRegs.X86Age[r] == 0 || s->WorkRegs.X86Protected[r]) continue;
            if (best == x86_Unknown || s->WorkRegs.X86Age[r] > s->WorkRegs.X86Age[best] ||
                (s->WorkRegs.X86Age[r] == s->WorkRegs.X86Age[best] && r < best))
                best = r;
        }
        if (best == x86_Unknown) return x86_Unknown;
        if (UnMap_X86reg(s, best)) return best;
        s->WorkRegs.X86Age[best] = 0; // cannot be freed: try the next
    }
}
} // namespace

// Register 0 is a constant from the outset, its value 0 coming from the memset, so reads of it
// fold like those of other constants.
void InitilizeRegSet(REG_INFO &regs) {
    std::memset(&regs, 0, sizeof regs);
    regs.GprState[0] = STATE_CONST_32;
    for (int i = 0; i < 8; i++) {
        regs.FpuSlotReg[i] = -1;
        regs.FpuSlotRounding[i] = ROUNDING_DEFAULT;
    }
    // Matches the mode UnMap_AllFPRs leaves behind.
    regs.FpuRounding = ROUNDING_NEAREST;
}

bool Is8BitReg(X86Reg x86reg) {
    return x86reg >= x86_EAX && x86reg <= x86_EDX;
}

X86Reg FreeX86Reg(BLOCK_SECTION *s) {
    return FreeFrom(s, AllocOrder, RegCacheSize, false);
}

X86Reg Free8BitX86Reg(BLOCK_SECTION *s) {
    return FreeFrom(s, AllocOrder8, 4, true);
}

// Keeps a mapped register's halves from being chosen by FreeX86Reg. The mark is a flag and not a
// count: one UnProtectGPR undoes any number of calls.
void ProtectGPR(BLOCK_SECTION *s, int reg) {
    if (!IsMapped(s, reg)) return;
    s->WorkRegs.X86Protected[MipsRegLo(s, reg)] = 1;
    if (Is64Bit(s, reg)) s->WorkRegs.X86Protected[MipsRegHi(s, reg)] = 1;
}

void UnProtectGPR(BLOCK_SECTION *s, int reg) {
    if (!IsMapped(s, reg)) return;
    s->WorkRegs.X86Protected[MipsRegLo(s, reg)] = 0;
    if (Is64Bit(s, reg)) s->WorkRegs.X86Protected[MipsRegHi(s, reg)] = 0;
}

void ClearProtections(BLOCK_SECTION *s) {
    for (int &p : s->WorkRegs.X86Protected)
        p = 0;
}

// Records a value known at compile time and emits no code; the store to memory waits for
// UnMap_GPR. Writes to register 0 are dropped.
void SetConst(BLOCK_SECTION *s, int reg, int64_t value) {
    if (reg == 0) return;
    // The old mapping goes first, because GprValue holds its x86 ids until it is overwritten. Its
    // value is not stored, as the constant replaces it.
    if (IsMapped(s, reg)) UnMap_GPR(s, reg, false);
    s->WorkRegs.GprValue[reg].DW = value;
    uint32_t hi = static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32);
    int32_t lo = static_cast<int32_t>(value);
    // A 32-bit constant is one whose upper half is the sign extension of the lower:
    // 0xFFFFFFFF80000000 qualifies, while 0x0000000080000000 has hi 0 but lo negative and needs
    // the 64-bit state.
    s->WorkRegs.GprState[reg] =
        ((hi == 0 && lo >= 0) || (hi == 0xFFFFFFFF && lo < 0)) ? STATE_CONST_32 : STATE_CONST_64;
}

// Ends the caching of a MIPS register. With writeBack its full 64-bit value is stored, whatever
// form it was cached in; without, memory keeps the older value, which fits only a register about
// to be overwritten.
void UnMap_GPR(BLOCK_SECTION *s, int reg, bool writeBack) {
    if (reg == 0) {
        DisplayError("UnMap_GPR\n\nWhy are you trying to unmap reg 0");
        return;
    }
    int state = s->WorkRegs.GprState[reg];
    if (state == STATE_UNKNOWN) return;
    if (IsMapped(s, reg)) {
        X86Reg lo = MipsRegLo(s, reg);
        if (writeBack && state == STATE_MAPPED_32_SIGN) {
            // Both words in one store (the register is being released: its
            // upper half may change).
            MoveSxX86RegToX86Reg64(lo, lo);
            MoveX86regToVariable64(GprLoAddr(reg), "GPR", lo);
        } else if (writeBack) {
            MoveX86regToVariable(GprLoAddr(reg), "GPR lo", lo);
            if (state == STATE_MAPPED_64) {
                MoveX86regToVariable(GprHiAddr(reg), "GPR hi", MipsRegHi(s, reg));
            } else {
                // A zero-extended value has no register for its upper half, so the zero is stored
                // explicitly.
                MoveConstToVariable(GprHiAddr(reg), "GPR hi", 0);
            }
        }
        // State and GprValue are cleared only at the end: the high register's id is still read
        // from them here.
        FreeReg(s, lo);
        if (state == STATE_MAPPED_64) FreeReg(s, MipsRegHi(s, reg));
    } else if (writeBack && state == STATE_CONST_32) {
        MoveSxConstToVariable64(GprLoAddr(reg), "GPR", ConstLo(s, reg));
    } else if (writeBack) {
        MoveConstToVariable(GprHiAddr(reg), "GPR hi", ConstHi(s, reg));
        MoveConstToVariable(GprLoAddr(reg), "GPR lo", ConstLo(s, reg));
    }
    s->WorkRegs.GprState[reg] = STATE_UNKNOWN;
    s->WorkRegs.GprValue[reg].DW = 0;
}

// Returns whether x86reg is now available. A MIPS register found there is written back whole, so
// evicting one half of a 64-bit pair releases both x86 registers. False also covers a register
// marked as in use that no MIPS register claims; FreeFrom then goes on to the next.
bool UnMap_X86reg(BLOCK_SECTION *s, X86Reg x86reg) {
    REG_INFO &w = s->WorkRegs;
    if (w.X86Use[x86reg] == X86_FREE) return !w.X86Protected[x86reg];
    if (w.X86Use[x86reg] == X86_TEMP) {
        if (w.X86Protected[x86reg]) return false;
        FreeReg(s, x86reg);
        return true;
    }
    for (int r = 1; r < 32; r++) {
        if (!IsMapped(s, r)) continue;
        if (MipsRegLo(s, r) == x86reg || (Is64Bit(s, r) && MipsRegHi(s, r) == x86reg)) {
            if (w.X86Protected[x86reg]) return false;
            UnMap_GPR(s, r, true);
            return true;
        }
    }
    return false;
}

X86Reg UnMap_TempReg(BLOCK_SECTION *s) {
    for (int id = 1; id < x86_RegCount; id++) {
        X86Reg r = X86RegOf(id);
        if (r != x86_ESP && s->WorkRegs.X86Use[r] == X86_TEMP && !s->WorkRegs.X86Protected[r]) {
            FreeReg(s, r);
            return r;
        }
    }
    return x86_Unknown;
}

// Brings the MIPS registers back to memory. Protections are lifted first, since UnMap_X86reg
// refuses protected registers, and the FPU values come last, since storing them needs a temporary,
// which is then free without an eviction.
void WriteBackRegisters(BLOCK_SECTION *s) {
    ClearProtections(s);
    for (int x = 1; x < x86_RegCount; x++)
        UnMap_X86reg(s, X86RegOf(x));
    // Constants occupy no x86 register, so the loop above did not reach them.
    for (int r = 1; r < 32; r++) {
        int state = s->WorkRegs.GprState[r];
        if (state == STATE_UNKNOWN) continue;
        if (IsConst(s, r)) {
            UnMap_GPR(s, r, true);
        } else {
            DisplayError("Unknown State: %d\nin WriteBackRegisters", state);
            s->WorkRegs.GprState[r] = STATE_UNKNOWN;
        }
    }
    UnMap_AllFPRs(s);
}

// Gives reg one x86 register for its low word; sign only records how the upper half follows from
// it, and no extending code is emitted. A loadFrom above 0 copies that register's low word, 0
// loads zero, and a negative one loads nothing. The result stays protected until the caller lifts
// it.
void Map_GPR_32bit(BLOCK_SECTION *s, int reg, bool sign, int loadFrom) {
    if (reg == 0) {
        DisplayError("Map_GPR_32bit\n\nWhy are you trying to map reg 0");
        return;
    }
    REG_INFO &w = s->WorkRegs;
    X86Reg x;
    if (IsMapped(s, reg)) {
        x = MipsRegLo(s, reg);
        if (Is64Bit(s, reg)) FreeReg(s, MipsRegHi(s, reg));
    } else {
        // Otherwise the source could be the one evicted, only to be read straight back from
        // memory.
        if (loadFrom > 0) ProtectGPR(s, loadFrom);
        x = FreeX86Reg(s);
        if (x == x86_Unknown) {
            DisplayError("Map_GPR_32bit\n\nOut of registers");
            return;
        }
    }
    Age(s, x);
    if (loadFrom > 0 && loadFrom != reg) {
        if (IsMapped(s, loadFrom)) {
            if (MipsRegLo(s, loadFrom) != x) MoveX86RegToX86Reg(x, MipsRegLo(s, loadFrom));
        } else if (IsConst(s, loadFrom)) {
            LoadConst(ConstLo(s, loadFrom), x);
        } else {
            MoveVariableToX86reg(x, GprLoAddr(loadFrom), "GPR lo");
        }
    } else if (loadFrom > 0 && loadFrom == reg) {
        if (IsConst(s, reg)) {
            // Read before GprValue is overwritten with the register id below, which shares its
            // storage with the constant.
            LoadConst(ConstLo(s, reg), x);
        } else if (!IsMapped(s, reg)) {
            MoveVariableToX86reg(x, GprLoAddr(reg), "GPR lo");
        }
    } else if (loadFrom == 0) {
        LoadConst(0, x);
    }
    w.X86Use[x] = X86_GPR;
    w.X86Protected[x] = 1;
    w.GprValue[reg].UW[0] = static_cast<uint32_t>(Index(x));
    w.GprValue[reg].UW[1] = 0;
    w.GprState[reg] = sign ? STATE_MAPPED_32_SIGN : STATE_MAPPED_32_ZERO;
}

// Gives reg a pair of x86 registers, keeping those it has, and extends a 32-bit source according
// to its state. As in Map_GPR_32bit, 0 loads zero, a negative loadFrom loads nothing, and the
// result stays protected.
void Map_GPR_64bit(BLOCK_SECTION *s, int reg, int loadFrom) {
    if (reg == 0) {
        DisplayError("Map_GPR_32bit\n\nWhy are you trying to map reg 0");
        return;
    }
    REG_INFO &w = s->WorkRegs;
    ProtectGPR(s, reg);
    if (loadFrom > 0) ProtectGPR(s, loadFrom);
    // The source as it is before reg changes (they may be the same register).
    int srcState = loadFrom > 0 ? w.GprState[loadFrom] : STATE_UNKNOWN;
    X86Reg srcLo = loadFrom > 0 ? MipsRegLo(s, loadFrom) : x86_Unknown;
    X86Reg srcHi = loadFrom > 0 ? MipsRegHi(s, loadFrom) : x86_Unknown;
    uint32_t cLo = loadFrom > 0 ? ConstLo(s, loadFrom) : 0;
    uint32_t cHi = loadFrom > 0 && IsConst(s, loadFrom) ? ConstHi(s, loadFrom) : 0;
    X86Reg lo, hi;
    if (IsMapped(s, reg) && Is64Bit(s, reg)) {
        lo = MipsRegLo(s, reg);
        hi = MipsRegHi(s, reg);
    } else if (IsMapped(s, reg)) {
        lo = MipsRegLo(s, reg);
        hi = FreeX86Reg(s);
        if (hi == x86_Unknown) {
            DisplayError("Map_GPR_64bit\n\nOut of registers");
            return;
        }
    } else {
        hi = FreeX86Reg(s);
        if (hi == x86_Unknown) {
            DisplayError("Map_GPR_64bit\n\nOut of registers");
            return;
        }
        // FreeX86Reg does not mark what it returns: unprotected, hi would be offered again as lo.
        w.X86Protected[hi] = 1;
        lo = FreeX86Reg(s);
        if (lo == x86_Unknown) {
            DisplayError("Map_GPR_64bit\n\nOut of registers");
            return;
        }
    }
    w.X86Protected[lo] = 1;
    w.X86Protected[hi] = 1;
    Age(s, lo);
    Age(s, hi);
    if (loadFrom > 0) {
        bool same = loadFrom == reg;
        if (srcState == STATE_MAPPED_64) {
            if (!same) {
                MoveX86RegToX86Reg(lo, srcLo);
                MoveX86RegToX86Reg(hi, srcHi);
            }
        } else if (srcState == STATE_MAPPED_32_SIGN || srcState == STATE_MAPPED_32_ZERO) {
            if (srcLo != lo) MoveX86RegToX86Reg(lo, srcLo);
            if (srcState == STATE_MAPPED_32_SIGN) {
                // Fills hi with copies of the sign bit: 0x80000001 gives 0xFFFFFFFF, 0x7FFFFFFF
                // gives 0.
                MoveX86RegToX86Reg(hi, lo);
                ShiftRightSignImmed(hi, 31);
            } else {
                LoadConst(0, hi);
            }
        } else if (srcState == STATE_CONST_32 || srcState == STATE_CONST_64) {
            LoadConst(cLo, lo);
            LoadConst(cHi, hi);
        } else {
            MoveVariableToX86reg(lo, GprLoAddr(loadFrom), "GPR lo");
            MoveVariableToX86reg(hi, GprHiAddr(loadFrom), "GPR hi");
        }
    } else if (loadFrom == 0) {
        LoadConst(0, lo);
        LoadConst(0, hi);
    }
    w.X86Use[lo] = X86_GPR;
    w.X86Use[hi] = X86_GPR;
    w.GprValue[reg].UW[0] = static_cast<uint32_t>(Index(lo));
    w.GprValue[reg].UW[1] = static_cast<uint32_t>(Index(hi));
    w.GprState[reg] = STATE_MAPPED_64;
}

// Returns a protected temporary, in x86reg itself or, for x86_Any and x86_Any8Bit, in one chosen
// here, loaded with the low or high word of reg (nothing for a negative reg). The load comes last
// and goes by reg's state at that point, so it stays right when making room has moved or stored
// reg.
X86Reg Map_TempReg(BLOCK_SECTION *s, X86Reg x86reg, int reg, bool loadHigh) {
    REG_INFO &w = s->WorkRegs;
    // reg's registers are held only while a register is chosen.
    const X86RegArray<int> saved = w.X86Protected;
    if (reg > 0) ProtectGPR(s, reg);
    X86Reg x = x86_Unknown;
    if (x86reg == x86_Any) {
        for (int i = RegCacheSize - 1; i >= 0; i--) {
            X86Reg r = AllocOrder[i];
            if (w.X86Use[r] == X86_TEMP && !w.X86Protected[r] && (x == x86_Unknown || r > x)) x = r;
        }
        if (x == x86_Unknown) x = FreeX86Reg(s);
        if (x == x86_Unknown) {
            DisplayError("Map_TempReg\n\nOut of registers");
            return x86_Unknown;
        }
    } else if (x86reg == x86_Any8Bit) {
        const X86Reg pref[4] = {x86_ECX, x86_EDX, x86_EAX, x86_EBX};
        for (X86Reg r : pref) {
            if (w.X86Use[r] == X86_TEMP && !w.X86Protected[r]) {
                x = r;
                break;
            }
        }
        if (x == x86_Unknown) x = Free8BitX86Reg(s);
        if (x == x86_Unknown) {
            DisplayError("Map_GPR_8bit\n\nOut of registers");
            return x86_Unknown;
        }
    } else {
        x = x86reg;
        if (w.X86Use[x] == X86_GPR) {
            // The register being loaded may itself live there: it moves.
            bool ownLoad = reg > 0 && IsMapped(s, reg) &&
                           (MipsRegLo(s, reg) == x || (Is64Bit(s, reg) && MipsRegHi(s, reg) == x));
            // ProtectGPR above has protected reg's own registers, so that mark alone must not
            // refuse the request.
            if (w.X86Protected[x] && !ownLoad) {
                DisplayError("Map_TempReg\nRegister is protected !!!");
                return x86_Unknown;
            }
            // Move the MIPS register that lives there elsewhere.
            w.X86Protected[x] = 1;
            // x still holds a MIPS register and could be the oldest; without the protection it
            // could be evicted and returned as its own replacement.
            X86Reg other = FreeX86Reg(s);
            w.X86Protected[x] = 0;
            for (int r = 1; r < 32; r++) {
                if (!IsMapped(s, r)) continue;
                bool inLo = MipsRegLo(s, r) == x;
                bool inHi = Is64Bit(s, r) && MipsRegHi(s, r) == x;
                if (!inLo && !inHi) continue;
                if (other == x86_Unknown) {
                    // With no spare register the value goes to memory. If it is reg itself, its
                    // state is now unknown and the load below reads it from there.
                    UnMap_GPR(s, r, true);
                } else {
                    MoveX86RegToX86Reg(other, x);
                    w.X86Use[other] = X86_GPR;
                    // A move is no new use, so the value keeps its place in the order of eviction.
                    w.X86Age[other] = w.X86Age[x];
                    w.X86Protected[other] = 0;
                    if (inLo)
                        w.GprValue[r].UW[0] = static_cast<uint32_t>(Index(other));
                    else
                        w.GprValue[r].UW[1] = static_cast<uint32_t>(Index(other));
                    if (reg == r) ProtectGPR(s, r);
                }
                break;
            }
            FreeReg(s, x);
        }
    }
    if (reg >= 0) {
        if (!loadHigh) {
            if (IsMapped(s, reg))
                MoveX86RegToX86Reg(x, MipsRegLo(s, reg));
            else if (IsConst(s, reg))
                LoadConst(ConstLo(s, reg), x);
            else
                MoveVariableToX86reg(x, GprLoAddr(reg), "GPR lo");
        } else {
            int state = w.GprState[reg];
            if (state == STATE_MAPPED_64) {
                MoveX86RegToX86Reg(x, MipsRegHi(s, reg));
            } else if (state == STATE_MAPPED_32_SIGN) {
                MoveX86RegToX86Reg(x, MipsRegLo(s, reg));
                ShiftRightSignImmed(x, 31);
            } else if (state == STATE_MAPPED_32_ZERO) {
                LoadConst(0, x);
            } else if (IsConst(s, reg)) {
                LoadConst(ConstHi(s, reg), x);
            } else {
                MoveVariableToX86reg(x, GprHiAddr(reg), "GPR hi");
            }
        }
    }
    // Undoes the ProtectGPR at the start. Registers freed meanwhile are skipped, so an old mark
    // does not come back on one that holds nothing.
    for (int r = 1; r < x86_RegCount; r++) {
        if (r != Index(x) && w.X86Use[r] == X86_GPR) w.X86Protected[r] = saved[r];
    }
    w.X86Use[x] = X86_TEMP;
    w.X86Protected[x] = 1;
    Age(s, x);
    return x;
}

// Does nothing for x86_Unknown or for a register that has since been given to a MIPS register.
void FreeTempReg(BLOCK_SECTION *s, X86Reg x86reg) {
    if (x86reg != x86_Unknown && s->WorkRegs.X86Use[x86reg] == X86_TEMP) FreeReg(s, x86reg);
}

// The FPU part. Values live on the x87 stack only within one instruction;
// the stack is emptied after each, so the host's own x87 code (long double
// arithmetic in C++) always finds it empty.

bool RecompFisttp = (__builtin_cpu_init(), __builtin_cpu_supports("sse3"));
// Until SetFpuControlWords: the usual host word (all exceptions masked, 64-bit precision).
uint16_t FpuControlWords[4] = {0x037F, 0x0F7F, 0x0B7F, 0x077F};

// Keeps the exception masks and precision of the calling thread's control word and varies only the
// two rounding bits, which 0xF3FF clears: from 0x037F, entry 1 becomes 0x037F | 0xC00 = 0x0F7F.
void SetFpuControlWords() {
    static const uint16_t rounding[4] = {0x000, 0xC00, 0x800, 0x400}; // nearest, zero, up, down
    uint16_t host;
    asm volatile("fnstcw %0" : "=m"(host));
    for (int i = 0; i < 4; i++)
        FpuControlWords[i] = static_cast<uint16_t>((host & 0xF3FF) | rounding[i]);
}

namespace {

void ClearSlot(REG_INFO &w, int slot) {
    w.FpuSlotReg[slot] = -1;
    w.FpuSlotFormat[slot] = FORMAT_EMPTY;
    w.FpuSlotRounding[slot] = ROUNDING_DEFAULT;
}

// Returns a physical slot, which stays the same while the stack top moves; StackPosition turns it
// into an ST number.
int SlotOf(const REG_INFO &w, int reg) {
    for (int i = 0; i < 8; i++) {
        if (w.FpuSlotReg[i] == reg) return i;
    }
    return -1;
}

bool Is64BitFormat(int format) {
    return format == FORMAT_DOUBLE || format == FORMAT_QWORD;
}

// The location pointer of reg for format into x86reg (64 bits).
void LoadLocation(int reg, int format, X86Reg x86reg) {
    if (Is64BitFormat(format)) {
        MoveVariableToX86reg64(x86reg, &FPRDoubleLocation[reg], "FPRDoubleLocation");
    } else {
        MoveVariableToX86reg64(x86reg, &FPRFloatLocation[reg], "FPRFloatLocation");
    }
}

void WriteBackIfOtherFormat(BLOCK_SECTION *s, int reg, int format) {
    int slot = SlotOf(s->WorkRegs, reg);
    // Storing the value in its own format lets the next load read the same bytes in the other one.
    if (slot >= 0 && s->WorkRegs.FpuSlotFormat[slot] != format) UnMap_FPR(s, reg, true);
}

// An odd register's single word is the upper half of the even register's
// double with FR clear: a 64-bit value cached for the even one goes first.
void WriteBackPair(BLOCK_SECTION *s, int reg, int format) {
    if (Is64BitFormat(format)) {
        if (reg + 1 < 32) UnMap_FPR(s, reg + 1, true);
        return;
    }
    if ((reg & 1) == 0) return;
    int slot = SlotOf(s->WorkRegs, reg - 1);
    if (slot >= 0 && Is64BitFormat(s->WorkRegs.FpuSlotFormat[slot])) UnMap_FPR(s, reg - 1, true);
}

void MarkTop(REG_INFO &w, int reg, int format) {
    w.FpuSlotReg[w.FpuStackTop] = reg;
    w.FpuSlotFormat[w.FpuStackTop] = format;
    w.FpuSlotRounding[w.FpuStackTop] = ROUNDING_DEFAULT;
}

// The slot a push fills, made empty.
void FreeSlotBelowTop(BLOCK_SECTION *s) {
    REG_INFO &w = s->WorkRegs;
    // A push moves the top down one, wrapping from slot 0 to slot 7. Loading onto an occupied x87
    // register is a stack overflow, which yields a NaN in place of the value.
    int below = (w.FpuStackTop - 1) & 7;
    // The slot below the top is empty afterwards even when the top moves. With top 0, slot 7 is
    // exchanged with slot 0 and popped from there; the top becomes 1 and the emptied slot 0 lies
    // just below it.
    if (w.FpuSlotReg[below] >= 0) UnMap_FPR(s, w.FpuSlotReg[below], true);
}

} // namespace

// Slots are numbered absolutely, ST registers from the top: slot 2 with the top at 6 is (2 - 6) &
// 7 = ST(4). The result holds only until the top next moves.
int StackPosition(const BLOCK_SECTION *s, int reg) {
    int slot = SlotOf(s->WorkRegs, reg);
    return slot < 0 ? -1 : (slot - s->WorkRegs.FpuStackTop) & 7;
}

bool RegInStack(const BLOCK_SECTION *s, int reg, int format) {
    int slot = SlotOf(s->WorkRegs, reg);
    return slot >= 0 && (format == -1 || s->WorkRegs.FpuSlotFormat[slot] == format);
}

// Follows an emitted instruction that popped the stack; the slot is cleared before the top moves
// on.
void FpuTopPopped(BLOCK_SECTION *s) {
    REG_INFO &w = s->WorkRegs;
    ClearSlot(w, w.FpuStackTop);
    w.FpuStackTop = (w.FpuStackTop + 1) & 7;
}

// FpuRounding is the mode the emitted code is known to be in at this point, so a request for the
// same mode emits nothing.
void SetFpuRounding(BLOCK_SECTION *s, int model) {
    REG_INFO &w = s->WorkRegs;
    if (w.FpuRounding == model) return;
    if (model < ROUNDING_DEFAULT || model > ROUNDING_UP) {
        DisplayError("Unknown Rounding model");
        return;
    }
    // Between nearest and the game's mode nothing changes while the game
    // rounds to nearest (nearly always): the test stays here, the routine
    // is called only for a change (a call at every FPU instruction cost
    // compute.usf 5% of its time).
    bool tested = (model == ROUNDING_DEFAULT && w.FpuRounding == ROUNDING_NEAREST) ||
                  (model == ROUNDING_NEAREST && w.FpuRounding == ROUNDING_DEFAULT);
    uint8_t *same = nullptr;
    if (tested) {
        // Zero in the low two bits means that the game rounds to nearest, so the call is jumped
        // over.
        TestVariable(&FSTATUS_REGISTER, "FSTATUS_REGISTER", 3);
        JeLabel8("SameRounding", 0);
        // The jump's one-byte distance is the last byte emitted; it is filled in once the call's
        // length is known.
        same = Pass.RecompPos - 1;
    }
    Call_Direct(RecompStubs.Rounding[model], "Rounding");
    if (same != nullptr) SetJump8(same, Pass.RecompPos);
    w.FpuRounding = model;
}

// Takes reg off the stack. Without writeBack, and for FPU_OPERAND, the slot is freed and the top
// stays; otherwise the value is brought to the top, stored through its location pointer and
// popped.
void UnMap_FPR(BLOCK_SECTION *s, int reg, bool writeBack) {
    REG_INFO &w = s->WorkRegs;
    int slot = SlotOf(w, reg);
    if (slot < 0) return;
    int st = (slot - w.FpuStackTop) & 7;
    if (!writeBack || reg == FPU_OPERAND) {
        fpuFree(St(st));
        ClearSlot(w, slot);
        return;
    }
    if (st != 0) {
        // The popping stores work on ST(0) only. The three records are swapped along with the
        // values, so the one formerly on top is still found, now in the old slot.
        fpuExchange(St(st));
        int top = w.FpuStackTop;
        std::swap(w.FpuSlotReg[top], w.FpuSlotReg[slot]);
        std::swap(w.FpuSlotFormat[top], w.FpuSlotFormat[slot]);
        std::swap(w.FpuSlotRounding[top], w.FpuSlotRounding[slot]);
        slot = top;
    }
    int format = w.FpuSlotFormat[slot];
    if (format < FORMAT_DWORD || format > FORMAT_DOUBLE) {
        DisplayError("UnMap_FPR\nUnkown format to load %d", format);
        return;
    }
    // A truncation to an integer needs no rounding control with FISTTP: a
    // control-word load waits for the x87 work before it, and the code
    // after it waits for it (TRUNC.W.D's two cost compute.usf up to a fifth
    // of its time).
    bool truncate = RecompFisttp && (format == FORMAT_DWORD || format == FORMAT_QWORD) &&
                    w.FpuSlotRounding[slot] == ROUNDING_TRUNCATE;
    // Rounding happens in the store, so the mode recorded with the slot is set before it.
    if (!truncate) SetFpuRounding(s, w.FpuSlotRounding[slot]);
    X86Reg t = Map_TempReg(s, x86_Any, -1, false);
    LoadLocation(reg, format, t);
    if (truncate) {
        fpuTruncateIntegerToX86Reg(&w.FpuStackTop, t, format == FORMAT_QWORD);
        FreeTempReg(s, t);
        ClearSlot(w, slot);
        return;
    }
    switch (format) {
    case FORMAT_DWORD:
        fpuStoreIntegerDwordFromX86Reg(&w.FpuStackTop, t, 1);
        break;
    case FORMAT_QWORD:
        fpuStoreIntegerQwordFromX86Reg(&w.FpuStackTop, t, 1);
        break;
    case FORMAT_FLOAT:
        fpuStoreDwordFromX86Reg(&w.FpuStackTop, t, 1);
        break;
    default:
        fpuStoreQwordFromX86Reg(&w.FpuStackTop, t, 1);
        break;
    }
    FreeTempReg(s, t);
    ClearSlot(w, slot);
}

// Stores from the top and steps over empty slots, which avoids exchanges. With slots 6 and 0 in
// use and the top at 6, slot 6 is stored and popped, 7 stepped over, and 0 stored and popped.
void UnMap_AllFPRs(BLOCK_SECTION *s) {
    REG_INFO &w = s->WorkRegs;
    for (;;) {
        bool mapped = false;
        for (int reg : w.FpuSlotReg)
            mapped = mapped || reg >= 0;
        if (!mapped) break;
        if (w.FpuSlotReg[w.FpuStackTop] >= 0) {
            UnMap_FPR(s, w.FpuSlotReg[w.FpuStackTop], true);
        } else {
            fpuIncStack(&w.FpuStackTop);
        }
    }
    // Freed slots leave the top where they were: back to where it started.
    while (w.FpuStackTop != 0)
        fpuIncStack(&w.FpuStackTop);
    // InitilizeRegSet assumes this mode, and the host's C++ code expects it too.
    SetFpuRounding(s, ROUNDING_NEAREST);
}

// Leaves the value of regToLoad, read as format, on top of the stack under the name of reg. When
// the two differ, reg's old value is dropped unstored. A value cached in this format is exchanged
// or duplicated where possible; otherwise it is loaded from memory.
void Load_FPR_ToTop(BLOCK_SECTION *s, int reg, int regToLoad, int format) {
    if (regToLoad < 0) {
        DisplayError("Load_FPR_ToTop\nRegToLoad < 0 ???");
        return;
    }
    if (reg < 0) {
        DisplayError("Load_FPR_ToTop\nReg < 0 ???");
        return;
    }
    if (format < FORMAT_DWORD || format > FORMAT_DOUBLE) {
        DisplayError("Load_FPR_ToTop\nUnkown format to load %d", format);
        return;
    }
    REG_INFO &w = s->WorkRegs;
    // Must precede the load: the other half of a pair may be newer on the stack than in memory.
    WriteBackPair(s, reg, format);
    if (regToLoad != reg) WriteBackPair(s, regToLoad, format);
    if (reg == regToLoad) {
        WriteBackIfOtherFormat(s, reg, format);
    } else {
        UnMap_FPR(s, reg, false);
    }
    if (RegInStack(s, regToLoad, format)) {
        if (reg == regToLoad) {
            int st = StackPosition(s, reg);
            if (st != 0) {
                fpuExchange(St(st));
                int slot = SlotOf(w, reg), top = w.FpuStackTop;
                std::swap(w.FpuSlotReg[top], w.FpuSlotReg[slot]);
                std::swap(w.FpuSlotFormat[top], w.FpuSlotFormat[slot]);
                std::swap(w.FpuSlotRounding[top], w.FpuSlotRounding[slot]);
            }
            MarkTop(w, reg, format);
            return;
        }
        int below = (w.FpuStackTop - 1) & 7;
        // The push would land on the source itself, so it cannot be duplicated from the stack.
        if (w.FpuSlotReg[below] == regToLoad) {
            // Stored to make room: it is loaded from its location below.
            UnMap_FPR(s, regToLoad, true);
        } else {
            FreeSlotBelowTop(s);
            // Making room may have moved the source: with top 0, one in slot 0 is exchanged into
            // slot 7 and the top becomes 1, so it is now ST(6). Its position is therefore worked
            // out anew.
            if (RegInStack(s, regToLoad, format)) {
                fpuLoadReg(&w.FpuStackTop, St(StackPosition(s, regToLoad)));
                MarkTop(w, reg, format);
                return;
            }
        }
    }
    FreeSlotBelowTop(s);
    // A store here pops, and the slot it empties becomes the one below the new top, so the push
    // still has room.
    WriteBackIfOtherFormat(s, regToLoad, format);
    X86Reg t = Map_TempReg(s, x86_Any, -1, false);
    LoadLocation(regToLoad, format, t);
    // Each of the four formats fits the x87's 80-bit form exactly, so no rounding mode is set for
    // a load.
    switch (format) {
    case FORMAT_DWORD:
        fpuLoadIntegerDwordFromX86Reg(&w.FpuStackTop, t);
        break;
    case FORMAT_QWORD:
        fpuLoadIntegerQwordFromX86Reg(&w.FpuStackTop, t);
        break;
    case FORMAT_FLOAT:
        fpuLoadDwordFromX86Reg(&w.FpuStackTop, t);
        break;
    default:
        fpuLoadQwordFromX86Reg(&w.FpuStackTop, t);
        break;
    }
    FreeTempReg(s, t);
    MarkTop(w, reg, format);
}

// Pushes a copy of reg under the name FPU_OPERAND, which UnMap_FPR frees without storing; a cached
// reg in the same format is duplicated rather than renamed.
void Load_FPR_Operand(BLOCK_SECTION *s, int reg, int format) {
    REG_INFO &w = s->WorkRegs;
    if (RegInStack(s, reg, format)) {
        FreeSlotBelowTop(s);
        // Asked again because reg itself may have been in the slot just emptied; then it is loaded
        // from memory.
        if (RegInStack(s, reg, format)) {
            fpuLoadReg(&w.FpuStackTop, St(StackPosition(s, reg)));
            MarkTop(w, FPU_OPERAND, format);
            return;
        }
    }
    FreeSlotBelowTop(s);
    WriteBackIfOtherFormat(s, reg, format);
    X86Reg t = Map_TempReg(s, x86_Any, -1, false);
    LoadLocation(reg, format, t);
    if (format == FORMAT_FLOAT) {
        fpuLoadDwordFromX86Reg(&w.FpuStackTop, t);
    } else {
        fpuLoadQwordFromX86Reg(&w.FpuStackTop, t);
    }
    FreeTempReg(s, t);
    MarkTop(w, FPU_OPERAND, format);
}

// Converts by relabelling: the value on the stack stays as it is and is rounded when UnMap_FPR
// stores it in the new format. 2.7 relabelled from FORMAT_FLOAT to FORMAT_DWORD with
// ROUNDING_TRUNCATE is stored as 2.
void ChangeFPURegFormat(BLOCK_SECTION *s, int reg, int oldFormat, int newFormat, int rounding) {
    REG_INFO &w = s->WorkRegs;
    for (int tries = 0; tries < 2; tries++) {
        int slot = SlotOf(w, reg);
        if (slot < 0) {
            DisplayError("ChangeFormat: Register not on stack!!");
            return;
        }
        if (w.FpuSlotFormat[slot] == oldFormat) {
            w.FpuSlotFormat[slot] = newFormat;
            w.FpuSlotRounding[slot] = rounding;
            return;
        }
        // Cached in another format than expected: stored and loaded again as oldFormat, so that
        // the second pass finds a match.
        UnMap_FPR(s, reg, true);
        Load_FPR_ToTop(s, reg, reg, oldFormat);
    }
}

// Checks that both views of the cache agree: a mapped MIPS word names an x86 register marked
// X86_GPR, and a register so marked is named by exactly one word. Returns the first disagreement
// as text, or nullptr. It applies between instructions, when temporaries must be gone; ages,
// protections and FPU slots are not looked at.
const char *RegCacheFault(const REG_INFO &regs) {
    int words[x86_RegCount] = {};
    auto held = [&](uint32_t id) {
        if (id == 0 || id >= static_cast<uint32_t>(x86_RegCount) ||
            id == static_cast<uint32_t>(Index(x86_ESP)) || id == static_cast<uint32_t>(Index(x86_R15)))
            return false;
        words[id]++;
        return true;
    };
    for (int m = 0; m < 32; m++) {
        switch (regs.GprState[m]) {
        case STATE_UNKNOWN:
        case STATE_CONST_64:
        case STATE_CONST_32:
            break;
        case STATE_MAPPED_64:
            if (!held(regs.GprValue[m].UW[1])) return "a mapped register's high word is in no register of the cache";
            [[fallthrough]];
        case STATE_MAPPED_32_ZERO:
        case STATE_MAPPED_32_SIGN:
            if (!held(regs.GprValue[m].UW[0])) return "a mapped register's low word is in no register of the cache";
            break;
        default:
            return "a MIPS register in a state without a name";
        }
    }
    if (regs.X86Use[x86_R15] != X86_FREE) return "R15, the fast window's base, is in use";
    for (int x = 1; x < x86_RegCount; x++) {
        if (regs.X86Use[x] == X86_TEMP) return "a temporary is still held after the instruction";
        // Two MIPS words naming the same register make the count 2; a register nobody names any
        // more leaves it at 0.
        if (regs.X86Use[x] == X86_GPR && words[x] != 1)
            return words[x] == 0 ? "an x86 register marked as a MIPS register's holds none"
                                 : "an x86 register holds more than one MIPS word";
        if (regs.X86Use[x] != X86_GPR && words[x] != 0) return "a MIPS word lives in an x86 register not marked as its";
    }
    return nullptr;
}

// Stops at the instruction that broke the bookkeeping, since the wrong code it leads to could show
// itself far from the cause.
void CheckRegCache(const BLOCK_SECTION *s) {
    const char *fault = RegCacheFault(s->WorkRegs);
    if (fault == nullptr) return;
    std::fprintf(stderr, "Register cache broken after the instruction at %08X: %s\n", s->CompilePC, fault);
    std::abort();
}
