// Compile-time register state of the block being compiled: which MIPS
// registers are known constants, which live in which x86 registers, and the
// instruction counts not yet charged to COUNT, RANDOM and the timer.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/registers.h"
#include "recompiler/x86.h"

// What the block knows of a MIPS register, as bits; the states below are
// the only combinations.
enum REG_STATE_BITS {
    STATE_KNOWN = 1,  // not only in the register file
    STATE_IN_X86 = 2, // with KNOWN: held in x86 registers (else a constant)
    STATE_SIGN = 4,   // with WORD32: the high word is the low word's sign
    STATE_WORD32 = 8, // only the low word is held; the high word follows from it
};
// GprValue by state: a constant's value (CONST_32: the low word; CONST_64:
// both), a mapped register's x86 register ids (UW[0] the low word's, UW[1]
// the high word's for MAPPED_64), nothing for UNKNOWN.
enum REG_STATE {
    STATE_UNKNOWN = 0,                                                      // only in the register file
    STATE_CONST_64 = STATE_KNOWN,                                           // both words known
    STATE_MAPPED_64 = STATE_KNOWN | STATE_IN_X86,                           // low and high words in two x86 registers
    STATE_MAPPED_32_ZERO = STATE_KNOWN | STATE_IN_X86 | STATE_WORD32,       // low word in an x86 register, high word 0
    STATE_CONST_32 = STATE_KNOWN | STATE_SIGN | STATE_WORD32,               // known, the sign extension of its low word
    STATE_MAPPED_32_SIGN = STATE_KNOWN | STATE_IN_X86 | STATE_SIGN | STATE_WORD32, // low word mapped, high word its sign
};
static_assert(STATE_MAPPED_32_ZERO == 11 && STATE_CONST_32 == 13 && STATE_MAPPED_32_SIGN == 15);

enum X86_USE { X86_FREE = 0, X86_GPR = 1, X86_TEMP = 2 };

inline constexpr int RegCacheSize = 10; // allocatable x86 registers: all but RSP and R15 (the fast window)

// Format of a value on the x87 stack (how it is loaded and stored).
enum FPU_FORMAT { FORMAT_EMPTY = 0, FORMAT_DWORD = 1, FORMAT_QWORD = 2, FORMAT_FLOAT = 3, FORMAT_DOUBLE = 4 };
// Rounding applied when a slot is stored (DEFAULT: the game's FCSR mode).
enum FPU_ROUNDING {
    ROUNDING_DEFAULT = 1,
    ROUNDING_TRUNCATE = 2,
    ROUNDING_NEAREST = 3,
    ROUNDING_DOWN = 4,
    ROUNDING_UP = 5,
};

struct REG_INFO {
    int GprState[32];
    MIPS_DWORD GprValue[32]; // constants; mapped: UW[0] low register id, UW[1] high register id
    X86RegArray<int> X86Use; // by x86 register
    X86RegArray<int> X86Age;
    X86RegArray<int> X86Protected;
    uint32_t PendingCycles; // cycles compiled since the last charge
    uint32_t PendingRandom; // instructions compiled since the last charge
    // The x87 stack as the emitted code leaves it: slot i is
    // ST((i - FpuStackTop) & 7). It is emptied after every instruction.
    int FpuStackTop;
    int FpuSlotReg[8]; // FPU register in the slot, -1 when empty
    int FpuSlotFormat[8];
    int FpuSlotRounding[8];
    int Cop1Tested;  // CU1 known set (tested, or a COP1 instruction ran) since the last COP0 one
    int FpuRounding; // model in the x87 control word; between instructions the host's (nearest)
    int LoHiSign32;  // LO and HI hold sign-extended words (a MULT or MULTU on this path)
    // R11 holds the timer (a loop's, see codegen.cpp): the timer, COUNT and
    // RANDOM in memory have not yet been charged what it has run down since
    // it was loaded.
    int TimerLive;
    int LoHiInRegs; // EAX and EDX still hold LO and HI (a MULT or MULTU just before, on this path)
    // A call since the path last tested the CPU requests: it may have made
    // one, which the next jump must serve. Nothing else on the emulation's
    // thread makes them.
    int CalledSinceCheck;
};

struct BLOCK_SECTION;

// One way out of a section: the branch taken (Jump) or not (Cont).
struct SECTION_LINK {
    uint32_t TargetPC = 0xFFFFFFFF; // -1: no target in the block's page
    const char *TargetLabel = nullptr;
    uint8_t *LinkLocation = nullptr; // jumps still to be pointed at the target's code
    uint8_t *LinkLocation2 = nullptr;
    int FallThrough = 0;
    int PermLoop = 0; // a branch to itself whose delay slot cannot change the outcome
    int DelaySlotDone = 0;
    REG_INFO LinkRegs{}; // constants known along the path (analysis)
};

// A straight run of instructions of one block, from StartPC to its first
// branch (with its delay slot) or an instruction that leaves the block.
struct BLOCK_SECTION {
    uint32_t StartPC = 0;
    uint32_t CompilePC = 0;
    REG_INFO WorkRegs{};
    std::vector<BLOCK_SECTION *> ParentList; // sections whose paths lead here
    BLOCK_SECTION *ContChild = nullptr;
    BLOCK_SECTION *JumpChild = nullptr;
    uint8_t *CodeStart = nullptr; // non-null once compiled
    uint32_t SectionID = 0;
    uint32_t VisitMark = 0;
    uint32_t LoopMark = 0;
    int InLoop = 0;
    REG_INFO EntryRegs{};
    // The constants the analysis found equal on every way in (none for the
    // block's first section, which the dispatcher enters too).
    REG_INFO KnownRegs{};
    SECTION_LINK Jump, Cont;
    // Where the run ends: EndPC is its last instruction (the branch, not its
    // delay slot); EndKind says how it is left.
    uint32_t EndPC = 0;
    int EndKind = 0;
    uint32_t Words = 0;    // MIPS words compiled (delay slot included)
    int Incoming = 0;      // paths from other sections that lead here
    int EntrySet = 0;      // EntryRegs is the state code must bring on entry
    std::vector<uint8_t *> Pending; // jumps to be pointed at CodeStart
    uint8_t *CodeEnd = nullptr;
};

void InitilizeRegSet(REG_INFO &regs);

// Debug and sanitizer builds check the cache after every instruction: a
// broken invariant stops the compiler there, named, instead of reaching the
// user as a wrong sound or a failure far away.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELLIN_SANITIZED 1
#endif
#endif
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(VELLIN_SANITIZED)
inline constexpr bool RegCacheChecks = true;
#else
inline constexpr bool RegCacheChecks = false;
#endif
// Every MIPS register in a named state, each mapped one in x86 registers of
// the cache marked as a MIPS register's, each such x86 register holding
// exactly one word, no temporary left; else prints what is wrong and aborts.
void CheckRegCache(const BLOCK_SECTION *s);
// The first broken invariant of the cache, or null when it holds.
const char *RegCacheFault(const REG_INFO &regs);

inline bool IsKnown(const BLOCK_SECTION *s, int r) {
    return (s->WorkRegs.GprState[r] & STATE_KNOWN) != 0;
}
inline bool IsConst(const BLOCK_SECTION *s, int r) {
    return (s->WorkRegs.GprState[r] & (STATE_KNOWN | STATE_IN_X86)) == STATE_KNOWN;
}
inline bool IsMapped(const BLOCK_SECTION *s, int r) {
    return (s->WorkRegs.GprState[r] & (STATE_KNOWN | STATE_IN_X86)) == (STATE_KNOWN | STATE_IN_X86);
}
inline bool Is64Bit(const BLOCK_SECTION *s, int r) {
    return (s->WorkRegs.GprState[r] & STATE_WORD32) == 0 && IsKnown(s, r);
}
inline bool Is32Bit(const BLOCK_SECTION *s, int r) {
    return (s->WorkRegs.GprState[r] & STATE_WORD32) != 0;
}
inline bool IsSigned(const BLOCK_SECTION *s, int r) {
    return (s->WorkRegs.GprState[r] & STATE_SIGN) != 0;
}
inline X86Reg MipsRegLo(const BLOCK_SECTION *s, int r) {
    return X86RegOf(static_cast<int>(s->WorkRegs.GprValue[r].UW[0]));
}
inline X86Reg MipsRegHi(const BLOCK_SECTION *s, int r) {
    return X86RegOf(static_cast<int>(s->WorkRegs.GprValue[r].UW[1]));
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
X86Reg Map_TempReg(BLOCK_SECTION *s, X86Reg x86reg, int reg, bool loadHigh);
X86Reg FreeX86Reg(BLOCK_SECTION *s);
X86Reg Free8BitX86Reg(BLOCK_SECTION *s);
void UnMap_GPR(BLOCK_SECTION *s, int reg, bool writeBack);
bool UnMap_X86reg(BLOCK_SECTION *s, X86Reg x86reg);
X86Reg UnMap_TempReg(BLOCK_SECTION *s);
void WriteBackRegisters(BLOCK_SECTION *s);
void ProtectGPR(BLOCK_SECTION *s, int reg);
void UnProtectGPR(BLOCK_SECTION *s, int reg);
void ClearProtections(BLOCK_SECTION *s);
bool Is8BitReg(X86Reg x86reg);
// The FPU part: values of FPU registers on the x87 stack.
void Load_FPR_ToTop(BLOCK_SECTION *s, int reg, int regToLoad, int format);
void UnMap_FPR(BLOCK_SECTION *s, int reg, bool writeBack);
// Stores every cached FPU value, leaves the x87 stack as it found it and
// hands the control word back rounding to nearest (C++ code's rounding).
void UnMap_AllFPRs(BLOCK_SECTION *s);
void ChangeFPURegFormat(BLOCK_SECTION *s, int reg, int oldFormat, int newFormat, int rounding);
int StackPosition(const BLOCK_SECTION *s, int reg);
bool RegInStack(const BLOCK_SECTION *s, int reg, int format);
// Pushes reg's value as an operand only: its slot is named FPU_OPERAND and
// is dropped, never stored. Operands on the stack match the interpreter's
// NaN results (a signalling NaN is made quiet when it is loaded).
inline constexpr int FPU_OPERAND = 32;
void Load_FPR_Operand(BLOCK_SECTION *s, int reg, int format);
// The emitted code popped the top slot (a popping compare): it is empty.
void FpuTopPopped(BLOCK_SECTION *s);
// Loads the rounding model into the x87 control word (no code when it is there).
void SetFpuRounding(BLOCK_SECTION *s, int model);
// Releases a temporary taken with Map_TempReg.
void FreeTempReg(BLOCK_SECTION *s, X86Reg x86reg);
// The x87 control word of each FCSR rounding mode (nearest, zero, up, down):
// the host's word with its rounding control changed. Compiled code loads
// one (by FCSR itself for the game's mode: a copy of the mode could go stale
// when the interpreter writes FCSR).
extern uint16_t FpuControlWords[4];
// Fills FpuControlWords from the host's control word (as the recompiler starts).
void SetFpuControlWords();

// Makes reg a known constant (its old mapping dropped without a write-back).
void SetConst(BLOCK_SECTION *s, int reg, int64_t value);
