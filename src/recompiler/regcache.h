// Compile-time register state of the block being compiled: which MIPS
// registers are known constants, which live in which x86 registers, and the
// instruction counts not yet charged to COUNT, RANDOM and the timer.
#pragma once

#include <cstdint>

#include "machine/registers.h"

enum REG_STATE {
    STATE_UNKNOWN = 0,         // only in the register file
    STATE_CONST_64 = 1,        // both words known
    STATE_MAPPED_64 = 3,       // low and high words in two x86 registers
    STATE_MAPPED_32_ZERO = 11, // low word in an x86 register, high word 0
    STATE_CONST_32 = 13,       // known, the sign extension of its low word
    STATE_MAPPED_32_SIGN = 15, // low word in an x86 register, high word its sign
};

enum X86_USE { X86_FREE = 0, X86_GPR = 1, X86_TEMP = 2 };

struct REG_INFO {
    int GprState[32];
    MIPS_DWORD GprValue[32]; // constants; mapped: UW[0] low register id, UW[1] high register id
    int X86Use[10];          // by x86 register id 1..8
    int X86Age[10];
    int X86Protected[10];
    uint32_t PendingCycles; // cycles compiled since the last charge
    uint32_t PendingRandom; // instructions compiled since the last charge
};

struct BLOCK_SECTION {
    uint32_t StartPC;
    uint32_t CompilePC;
    REG_INFO WorkRegs;
};

void InitilizeRegSet(REG_INFO &regs);

inline bool IsKnown(const BLOCK_SECTION *s, int r) {
    return (s->WorkRegs.GprState[r] & 1) != 0;
}
inline bool IsConst(const BLOCK_SECTION *s, int r) {
    return (s->WorkRegs.GprState[r] & 3) == 1;
}
inline bool IsMapped(const BLOCK_SECTION *s, int r) {
    return (s->WorkRegs.GprState[r] & 3) == 3;
}
inline bool Is64Bit(const BLOCK_SECTION *s, int r) {
    return (s->WorkRegs.GprState[r] & 8) == 0 && IsKnown(s, r);
}
inline bool Is32Bit(const BLOCK_SECTION *s, int r) {
    return (s->WorkRegs.GprState[r] & 8) != 0;
}
inline bool IsSigned(const BLOCK_SECTION *s, int r) {
    return (s->WorkRegs.GprState[r] & 4) != 0;
}
inline int MipsRegLo(const BLOCK_SECTION *s, int r) {
    return static_cast<int>(s->WorkRegs.GprValue[r].UW[0]);
}
inline int MipsRegHi(const BLOCK_SECTION *s, int r) {
    return static_cast<int>(s->WorkRegs.GprValue[r].UW[1]);
}
inline uint32_t ConstLo(const BLOCK_SECTION *s, int r) {
    return s->WorkRegs.GprValue[r].UW[0];
}
// The high word of a constant (a 32-bit one's sign word).
inline uint32_t ConstHi(const BLOCK_SECTION *s, int r) {
    return s->WorkRegs.GprState[r] == STATE_CONST_32 ? (s->WorkRegs.GprValue[r].W[0] < 0 ? 0xFFFFFFFFu : 0u)
                                                     : s->WorkRegs.GprValue[r].UW[1];
}
inline void *GprLoAddr(int r) {
    return &GPR[r].UW[0];
}
inline void *GprHiAddr(int r) {
    return &GPR[r].UW[1];
}

void Map_GPR_32bit(BLOCK_SECTION *s, int reg, bool sign, int loadFrom);
void Map_GPR_64bit(BLOCK_SECTION *s, int reg, int loadFrom);
int Map_TempReg(BLOCK_SECTION *s, int x86reg, int reg, bool loadHigh);
int FreeX86Reg(BLOCK_SECTION *s);
int Free8BitX86Reg(BLOCK_SECTION *s);
void UnMap_GPR(BLOCK_SECTION *s, int reg, bool writeBack);
bool UnMap_X86reg(BLOCK_SECTION *s, int x86reg);
int UnMap_TempReg(BLOCK_SECTION *s);
void WriteBackRegisters(BLOCK_SECTION *s);
void ProtectGPR(BLOCK_SECTION *s, int reg);
void UnProtectGPR(BLOCK_SECTION *s, int reg);
void ClearProtections(BLOCK_SECTION *s);
bool Is8BitReg(int x86reg);
// Makes reg a known constant (its old mapping dropped without a write-back).
void SetConst(BLOCK_SECTION *s, int reg, int64_t value);
