// Interpreter COP0 (system control) and COP1 (floating point) instructions.
//
// Floating-point results must be bit-identical to x87 code (the recompiler's
// FPU code runs there): operands are widened to long double (the x87 80-bit
// format), the operation is done there and the result is rounded to single or
// double on storing. Built with -frounding-math (extra.cmake) so that no
// operation is moved across a change of the rounding direction.
#include <cfenv>
#include <cmath>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/interpreter.h"
#include "base/console.h"
#include "machine/registers.h"
#include "machine/tlb.h"

// x87 control-word names of the four rounding directions, as RoundingModel
// holds them.
namespace {
// Executes single coprocessor instructions on the shared register state, taking the fields from
// the decoded Opcode. Each COP1 routine first asks Cop1Unusable and returns without doing its work
// if that raised the exception. CTC1 derives RoundingModel from the FCSR, FcsrRounding applies it
// to the host around arithmetic and FCSR-directed conversions, and compares leave a condition bit
// in the FCSR that the branches read. Branches, ERET and the unusable exception choose the next
// instruction through NextInstruction and JumpToLocation.
constexpr int RC_NEAR = 7;
constexpr int RC_CHOP = 9;
constexpr int RC_UP = 11;
constexpr int RC_DOWN = 10;
// Indexed by the low two FCSR bits. The x87 values do not follow the order of the modes: mode 2
// gives 11 and mode 3 gives 10, so a table is needed instead of an addition.
constexpr int ModelOfMode[4] = {RC_NEAR, RC_CHOP, RC_UP, RC_DOWN};
} // namespace

static_assert(RC_NEAR == 7, "the CPU record starts rounding to nearest");

namespace {

// A model other than the three listed falls back to nearest, so fesetround gets a valid direction
// whatever RoundingModel holds.
int HostRounding(int model) {
    switch (model) {
    case RC_CHOP:
        return FE_TOWARDZERO;
    case RC_UP:
        return FE_UPWARD;
    case RC_DOWN:
        return FE_DOWNWARD;
    default:
        return FE_TONEAREST;
    }
}

// Rounds by FCSR for the lifetime of the object. Outside the FPU routines the
// host keeps rounding to nearest, so the rest of the emulation thread (the
// audio code) is not affected by the game's rounding mode, and the common
// case costs one compare.
struct FcsrRounding {
    // Remembers whether the constructor switched the host, so the destructor restores exactly
    // then, even if RoundingModel has changed in between.
    bool changed;
    explicit FcsrRounding(bool wanted = true) : changed(wanted && RoundingModel != RC_NEAR) {
        if (changed) {
            fesetround(HostRounding(RoundingModel));
        }
    }
    // Goes back to nearest, not to the direction found on entry. Objects must therefore not be
    // nested: the inner one would end the rounding of the outer one early.
    ~FcsrRounding() {
        if (changed) {
            fesetround(FE_TONEAREST);
        }
    }
    // A copy would restore the host's rounding a second time, at the end of its own lifetime.
    FcsrRounding(const FcsrRounding &) = delete;
    FcsrRounding &operator=(const FcsrRounding &) = delete;
};

// Forces a value through an x87 register, so the compiler can neither narrow
// the operation to float/double arithmetic nor fold it.
inline long double X87(long double v) {
    // The empty asm claims to read and write v on top of the x87 stack, so the compiler has to
    // assume the value changed there and cannot compute with it at compile time.
    asm("" : "+t"(v));
    return v;
}

// While the instruction of a delay slot runs, the jump after it is already waiting as STEP_JUMP.
// Ask this before the routine writes NextInstruction itself.
inline int InDelaySlot() {
    return NextInstruction == STEP_JUMP;
}

// Tests the coprocessor 1 enable bit of the status register. On true the exception has been raised
// and the caller must return at once, leaving its registers unwritten.
bool Cop1Unusable() {
    if ((STATUS_REGISTER & 0x20000000) != 0) {
        return false;
    }
    // InDelaySlot is evaluated here, before the next line overwrites NextInstruction; in the other
    // order each such exception would look like one from a delay slot.
    DoCopUnusableException(InDelaySlot(), 1);
    NextInstruction = STEP_JUMP;
    // The exception has already moved PROGRAM_COUNTER to its vector, so this makes the handler the
    // next instruction.
    JumpToLocation = PROGRAM_COUNTER;
    return true;
}

// FPU register r as a single/word (its float location) or a double/long
// (its double location).
template <class T> inline T Fpr(uint32_t r) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    T v;
    // The size of T picks the location table. The tables depend on the status register, which is
    // why MTC0 calls SetFpuLocations when that changes. Copying bytes keeps the bit pattern and
    // avoids reading memory through a pointer of another type.
    std::memcpy(&v, sizeof(T) == 4 ? FPRFloatLocation[r] : FPRDoubleLocation[r], sizeof v);
    return v;
}
template <class T> inline void SetFpr(uint32_t r, T v) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    // A four-byte T changes only the four bytes at the float location; whatever shares the
    // register with them stays as it was.
    std::memcpy(sizeof(T) == 4 ? FPRFloatLocation[r] : FPRDoubleLocation[r], &v, sizeof v);
}
inline float GetS(uint32_t r) { return Fpr<float>(r); }
inline void SetS(uint32_t r, float f) { SetFpr(r, f); }
inline double GetD(uint32_t r) { return Fpr<double>(r); }
inline void SetD(uint32_t r, double d) { SetFpr(r, d); }
inline uint32_t GetW(uint32_t r) { return Fpr<uint32_t>(r); }
inline void SetW(uint32_t r, uint32_t w) { SetFpr(r, w); }
inline uint64_t GetL(uint32_t r) { return Fpr<uint64_t>(r); }
inline void SetL(uint32_t r, uint64_t l) { SetFpr(r, l); }

// Integer conversions of an already rounded value; out of range (and NaN)
// gives the integer-indefinite value, as the x87 stores it.
inline uint32_t ToW(long double r) {
    // Written as a negated range test because comparisons with NaN are false: NaN lands here too.
    // With v already whole, 2147483647 still fits and 2147483648 gives 0x80000000.
    if (!(r >= -2147483648.0L && r <= 2147483647.0L)) {
        return 0x80000000u;
    }
    // Goes through the signed type first, since converting a negative floating value straight to
    // unsigned is undefined; -1 becomes 0xFFFFFFFF.
    return static_cast<uint32_t>(static_cast<int32_t>(r));
}
inline uint64_t ToL(long double r) {
    // The upper bound is exclusive here, as it is 2^63 itself, one more than the largest 64-bit
    // signed integer.
    if (!(r >= -9223372036854775808.0L && r < 9223372036854775808.0L)) {
        return 0x8000000000000000ull;
    }
    return static_cast<uint64_t>(static_cast<int64_t>(r));
}

// Bit 23 of the FCSR is the condition. The other bits, the rounding mode among them, must survive
// a compare.
void SetCondition(bool holds) {
    if (holds) {
        FSTATUS_REGISTER |= 0x00800000;
    } else {
        FSTATUS_REGISTER &= ~0x00800000u;
    }
}

// A signalling compare with a NaN: Invalid Operation in FCSR's cause bits,
// and the floating-point exception when it is enabled (the flag and the
// condition are then left as they were). True when the exception was taken.
bool SignalInvalid() {
    constexpr uint32_t CauseV = 0x00010000, EnableV = 0x00000800, FlagV = 0x00000040;
    if (FSTATUS_REGISTER & EnableV) {
        FSTATUS_REGISTER |= CauseV;
        DoFloatingPointException(InDelaySlot());
        NextInstruction = STEP_JUMP;
        JumpToLocation = PROGRAM_COUNTER;
        return true;
    }
    FSTATUS_REGISTER |= CauseV | FlagV;
    return false;
}

bool Condition() {
    return (FSTATUS_REGISTER & 0x00800000) != 0;
}

inline uint32_t BranchTarget() {
    // The offset counts instructions from the delay slot and is sign-extended before the shift. At
    // 0x80001000 an offset of 0xFFFF is -1, so the target is 0x80001000 + 4 - 4, the branch
    // itself.
    return PROGRAM_COUNTER + 4 + (static_cast<uint32_t>(static_cast<int16_t>(Opcode.offset)) << 2);
}

// An ordinary branch runs its delay slot whether taken or not, and an untaken one then goes on at
// PC + 8. An untaken likely branch skips the slot by jumping to PC + 8 directly.
void Cop1Branch(bool taken, bool likely) {
    if (taken) {
        NextInstruction = STEP_DELAY_SLOT;
        JumpToLocation = BranchTarget();
    } else {
        NextInstruction = likely ? STEP_JUMP : STEP_DELAY_SLOT;
        JumpToLocation = PROGRAM_COUNTER + 8;
    }
}

} // namespace

int RoundingModelOf(uint32_t fcsr) {
    // Higher FCSR bits are ignored: 0x01000002 selects mode 2, which is RC_UP.
    return ModelOfMode[fcsr & 3];
}

// Changes the host's rounding without restoring it, unlike FcsrRounding; the caller has to put
// nearest back.
void SetRoundingModel() {
    fesetround(HostRounding(RoundingModel));
}

// COP0.
uint32_t Cp0WritableBits(uint32_t rd) {
    switch (rd) {
    case 4: return 0xFF800000;  // Context: PTEBase (BadVPN2 is the exception's)
    case 18: return 0xFFFFFFFB; // WatchLo: PAddr0, R, W
    case 19: return 0x0000000F; // WatchHi: PAddr1
    case 26: return 0x000000FF; // ParityError: the diagnostic bits
    case 28: return 0x0FFFFFC0; // TagLo: PTagLo, PState
    // Random, BadVAddr, PRId and CacheErr are read-only; TagHi has no bits;
    // XContext's writable PTEBase lies above bit 31.
    case 1: case 8: case 15: case 20: case 27: case 29: return 0;
    default: return 0xFFFFFFFF;
    }
}

bool Cp0PlainWrite(uint32_t rd) {
    switch (rd) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 8: case 14: case 15:
    case 16: case 17: case 18: case 19: case 20: case 26: case 27: case 28: case 29: case 30:
        return true;
    default: // EntryHi, Count, Compare, Status, Cause, EPC ... have effects of their own
        return false;
    }
}

// COP0.
void r4300i_COP0_MF() {
    // The 32-bit register is sign-extended to the 64-bit GPR: 0x80000000 reads as
    // 0xFFFFFFFF80000000.
    GPR[Opcode.rt].DW = static_cast<int32_t>(CP0[Opcode.rd]);
}

// The registers hold 32 bits: a 64-bit move reads them sign-extended (as a
// 32-bit kernel's exceptions leave them) and writes the low word.
void r4300i_COP0_DMF() {
    r4300i_COP0_MF();
}

void r4300i_COP0_DMT() {
    r4300i_COP0_MT();
}

void r4300i_COP0_MT() {
    uint32_t v = GPR[Opcode.rt].UW[0];
    if (Cp0PlainWrite(Opcode.rd)) {
        uint32_t mask = Cp0WritableBits(Opcode.rd);
        CP0[Opcode.rd] = (CP0[Opcode.rd] & ~mask) | (v & mask);
        return;
    }
    switch (Opcode.rd) {
    case 10: {
        // A new ASID changes what the non-global entries map.
        uint32_t before = ENTRYHI_REGISTER;
        ENTRYHI_REGISTER = v;
        TLB_EntryHiChanged(before);
        break;
    }
    case 9:
        COUNT_REGISTER = v;
        ChangeCompareTimer();
        break;
    case 11:
        COMPARE_REGISTER = v;
        FAKE_CAUSE_REGISTER &= ~0x8000u;
        ChangeCompareTimer();
        break;
    case 12:
        if (STATUS_REGISTER != v) {
            STATUS_REGISTER = v;
            SetFpuLocations();
        }
        if ((v & 0x18) != 0) {
            DisplayError("Left kernel mode ??");
        }
        CheckInterrupts();
        break;
    case 13:
        // IP1-IP0, the software interrupts, are the only writable bits;
        // they are pending interrupts like the others.
        CAUSE_REGISTER = (CAUSE_REGISTER & 0x0FFFFCFF) | (v & 0x300);
        FAKE_CAUSE_REGISTER = (FAKE_CAUSE_REGISTER & ~0x300u) | (v & 0x300);
        CheckInterrupts();
        break;
    default: // 7, 21-25, 31: reserved
        R4300i_UnknownOpcode();
    }
}

void r4300i_COP0_CO_ERET() {
    // ERET has no delay slot; the jump is made right after it.
    NextInstruction = STEP_JUMP;
    // The error level takes precedence: while its bit is set the return goes to ErrorEPC and the
    // exception level stays untouched.
    if ((STATUS_REGISTER & 0x4) != 0) {
        JumpToLocation = ERROREPC_REGISTER;
        STATUS_REGISTER &= ~0x4u;
    } else {
        JumpToLocation = EPC_REGISTER;
        STATUS_REGISTER &= ~0x2u;
    }
    // Breaks a load-linked sequence that the exception interrupted, so its store-conditional fails
    // and the program retries.
    LLBit = 0;
    // Must come after the level bit is cleared, because CheckInterrupts requests nothing while
    // either level is set. An interrupt raised during the handler is picked up here.
    CheckInterrupts();
}

void r4300i_COP0_CO_TLBR() {
    if (UseTlb) {
        TLB_Read();
    }
}

void r4300i_COP0_CO_TLBWI() {
    if (UseTlb) {
        // The mask keeps the entry number within 0 to 31, dropping the upper bits of Index:
        // 0x80000003 writes entry 3.
        WriteTLBEntry(INDEX_REGISTER & 0x1F);
    }
}

void r4300i_COP0_CO_TLBWR() {
    if (UseTlb) {
        WriteTLBEntry(RANDOM_REGISTER & 0x1F);
    }
}

void r4300i_COP0_CO_TLBP() {
    if (UseTlb) {
        TLB_Probe();
    }
}

// COP1 moves.
void r4300i_COP1_MF() {
    if (Cop1Unusable()) {
        return;
    }
    // The word is copied as bits, without conversion, and sign-extended: 1.0 arrives as
    // 0x3F800000.
    GPR[Opcode.rt].DW = static_cast<int32_t>(GetW(Opcode.fs));
}

void r4300i_COP1_DMF() {
    if (Cop1Unusable()) {
        return;
    }
    GPR[Opcode.rt].UDW = GetL(Opcode.fs);
}

void r4300i_COP1_CF() {
    if (Cop1Unusable()) {
        return;
    }
    // Only control registers 0 and 31 can be read; for another one rt keeps its old value.
    if (Opcode.fs != 31 && Opcode.fs != 0) {
        DisplayError("CFC1 what register are you writing to ?");
        return;
    }
    GPR[Opcode.rt].DW = static_cast<int32_t>(FPCR[Opcode.fs]);
}

void r4300i_COP1_MT() {
    if (Cop1Unusable()) {
        return;
    }
    SetW(Opcode.fs, GPR[Opcode.rt].UW[0]);
}

void r4300i_COP1_DMT() {
    if (Cop1Unusable()) {
        return;
    }
    SetL(Opcode.fs, GPR[Opcode.rt].UDW);
}

void r4300i_COP1_CT() {
    if (Cop1Unusable()) {
        return;
    }
    if (Opcode.fs != 31) {
        DisplayError("CTC1 what register are you writing to ?");
        return;
    }
    FSTATUS_REGISTER = GPR[Opcode.rt].UW[0];
    // RoundingModel is a decoded copy of the FCSR's mode bits and must be refreshed with each
    // write. The host itself stays at nearest until the next FcsrRounding.
    RoundingModel = RoundingModelOf(FSTATUS_REGISTER);
}

// COP1 condition branches.
void r4300i_COP1_BCF() {
    if (Cop1Unusable()) {
        return;
    }
    Cop1Branch(!Condition(), false);
}

void r4300i_COP1_BCT() {
    if (Cop1Unusable()) {
        return;
    }
    Cop1Branch(Condition(), false);
}

void r4300i_COP1_BCFL() {
    if (Cop1Unusable()) {
        return;
    }
    // Likely form: when the condition bit is set, the branch is not taken and its delay slot is
    // skipped.
    Cop1Branch(!Condition(), true);
}

void r4300i_COP1_BCTL() {
    if (Cop1Unusable()) {
        return;
    }
    Cop1Branch(Condition(), true);
}

// Single and double arithmetic.
#define FPU_OP_S(name, expr)                                                                                 \
    void r4300i_COP1_S_##name() {                                                                            \
        if (Cop1Unusable()) {                                                                                \
            return;                                                                                          \
        }                                                                                                    \
        FcsrRounding rounding;                                                                               \
        long double s = GetS(Opcode.fs);                                                                     \
        long double t = GetS(Opcode.ft);                                                                     \
        (void)t;                                                                                             \
        SetS(Opcode.fd, static_cast<float>(X87(expr)));                                                      \
    }
// Both operands are read before fd is written, so fd may be the same register as fs or ft. The
// narrowing cast must stay within the lifetime of `rounding`, as that is where the result is
// rounded to the destination width.
#define FPU_OP_D(name, expr)                                                                                 \
    void r4300i_COP1_D_##name() {                                                                            \
        if (Cop1Unusable()) {                                                                                \
            return;                                                                                          \
        }                                                                                                    \
        FcsrRounding rounding;                                                                               \
        long double s = GetD(Opcode.fs);                                                                     \
        long double t = GetD(Opcode.ft);                                                                     \
        (void)t;                                                                                             \
        SetD(Opcode.fd, static_cast<double>(X87(expr)));                                                     \
    }

// The operands are wrapped one by one so that the operation itself is done on x87 values; the
// outer X87 in the macro then holds the result before it is narrowed.
FPU_OP_S(ADD, X87(s) + X87(t))
FPU_OP_S(SUB, X87(s) - X87(t))
FPU_OP_S(MUL, X87(s) * X87(t))
FPU_OP_S(DIV, X87(s) / X87(t))
FPU_OP_S(SQRT, sqrtl(X87(s)))
FPU_OP_S(ABS, fabsl(X87(s)))
FPU_OP_S(MOV, X87(s))
FPU_OP_S(NEG, -X87(s))
FPU_OP_D(ADD, X87(s) + X87(t))
FPU_OP_D(SUB, X87(s) - X87(t))
FPU_OP_D(MUL, X87(s) * X87(t))
FPU_OP_D(DIV, X87(s) / X87(t))
FPU_OP_D(SQRT, sqrtl(X87(s)))
FPU_OP_D(ABS, fabsl(X87(s)))
FPU_OP_D(MOV, X87(s))
FPU_OP_D(NEG, -X87(s))

// Conversions: one routine per source format, destination format and
// rounding direction. Integer destinations round in the direction the name
// gives (CVT by the FCSR mode) on the extended value, and a value outside
// the width gives the most negative integer; float destinations are rounded
// by the FCSR mode when they are stored.
namespace {

enum class Fmt { S, D, W, L };
enum class Dir { Fcsr, Nearest, Zero, Up, Down };

// Each of the four formats fits the 64-bit significand of the extended type, so reading never
// rounds. Integers are taken as signed: the word 0xFFFFFFFF reads as -1.
template <Fmt F> long double Read(uint32_t r) {
    if constexpr (F == Fmt::S) {
        return X87(GetS(r));
    } else if constexpr (F == Fmt::D) {
        return X87(GetD(r));
    } else if constexpr (F == Fmt::W) {
        return X87(static_cast<int32_t>(GetW(r)));
    } else {
        return X87(static_cast<int64_t>(GetL(r)));
    }
}

template <Dir R> long double Round(long double v) {
    if constexpr (R == Dir::Fcsr) {
        // rintl follows the host's current direction, so this branch relies on the FcsrRounding
        // held by Convert; the other branches do not depend on it.
        return rintl(v);
    } else if constexpr (R == Dir::Nearest) {
        // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
        return roundevenl(v);
    } else if constexpr (R == Dir::Zero) {
        return truncl(v);
    } else if constexpr (R == Dir::Up) {
        return ceill(v);
    } else {
        return floorl(v);
    }
}

// The formats and the direction are template arguments, so each instruction gets its own routine
// with the choices made at compile time.
template <Fmt From, Fmt To, Dir R = Dir::Fcsr> void Convert() {
    if (Cop1Unusable()) {
        return;
    }
    // Only the FCSR direction needs the host's rounding changed.
    FcsrRounding rounding(R == Dir::Fcsr);
    long double v = Read<From>(Opcode.fs);
    if constexpr (To == Fmt::S) {
        SetS(Opcode.fd, static_cast<float>(X87(v)));
    } else if constexpr (To == Fmt::D) {
        SetD(Opcode.fd, static_cast<double>(X87(v)));
    } else if constexpr (To == Fmt::W) {
        // Rounding comes before the range check, and so can decide it: 2147483647.4 rounded to
        // nearest still fits, but rounded up it is 2147483648 and stores 0x80000000.
        SetW(Opcode.fd, ToW(Round<R>(v)));
    } else {
        SetL(Opcode.fd, ToL(Round<R>(v)));
    }
}

} // namespace

void r4300i_COP1_S_CVT_D() {
    Convert<Fmt::S, Fmt::D>();
}
void r4300i_COP1_S_CVT_W() {
    Convert<Fmt::S, Fmt::W>();
}
void r4300i_COP1_S_CVT_L() {
    Convert<Fmt::S, Fmt::L>();
}
// The direction is fixed by the instruction, so the FCSR mode has no influence here.
void r4300i_COP1_S_ROUND_W() {
    Convert<Fmt::S, Fmt::W, Dir::Nearest>();
}
void r4300i_COP1_S_TRUNC_W() {
    Convert<Fmt::S, Fmt::W, Dir::Zero>();
}
void r4300i_COP1_S_CEIL_W() {
    Convert<Fmt::S, Fmt::W, Dir::Up>();
}
void r4300i_COP1_S_FLOOR_W() {
    Convert<Fmt::S, Fmt::W, Dir::Down>();
}
void r4300i_COP1_S_ROUND_L() {
    Convert<Fmt::S, Fmt::L, Dir::Nearest>();
}
void r4300i_COP1_S_TRUNC_L() {
    Convert<Fmt::S, Fmt::L, Dir::Zero>();
}
void r4300i_COP1_S_CEIL_L() {
    Convert<Fmt::S, Fmt::L, Dir::Up>();
}
void r4300i_COP1_S_FLOOR_L() {
    Convert<Fmt::S, Fmt::L, Dir::Down>();
}

// Narrowing depends on the FCSR mode even for values too large for a single: 1e40 gives infinity
// when rounding to nearest, but the largest finite single when rounding toward zero.
void r4300i_COP1_D_CVT_S() {
    Convert<Fmt::D, Fmt::S>();
}
// Uses the default direction, so 2.5 gives 2 in the nearest mode and 3 when the mode is up.
void r4300i_COP1_D_CVT_W() {
    Convert<Fmt::D, Fmt::W>();
}
void r4300i_COP1_D_CVT_L() {
    Convert<Fmt::D, Fmt::L>();
}
void r4300i_COP1_D_ROUND_W() {
    Convert<Fmt::D, Fmt::W, Dir::Nearest>();
}
void r4300i_COP1_D_TRUNC_W() {
    Convert<Fmt::D, Fmt::W, Dir::Zero>();
}
void r4300i_COP1_D_CEIL_W() {
    Convert<Fmt::D, Fmt::W, Dir::Up>();
}
void r4300i_COP1_D_FLOOR_W() {
    Convert<Fmt::D, Fmt::W, Dir::Down>();
}
void r4300i_COP1_D_ROUND_L() {
    Convert<Fmt::D, Fmt::L, Dir::Nearest>();
}
void r4300i_COP1_D_TRUNC_L() {
    Convert<Fmt::D, Fmt::L, Dir::Zero>();
}
void r4300i_COP1_D_CEIL_L() {
    Convert<Fmt::D, Fmt::L, Dir::Up>();
}
void r4300i_COP1_D_FLOOR_L() {
    Convert<Fmt::D, Fmt::L, Dir::Down>();
}

// A word can need more than the 24 significant bits of a single: 16777217 becomes 16777216 to
// nearest and 16777218 when rounding up.
void r4300i_COP1_W_CVT_S() {
    Convert<Fmt::W, Fmt::S>();
}
void r4300i_COP1_W_CVT_D() {
    Convert<Fmt::W, Fmt::D>();
}
void r4300i_COP1_L_CVT_S() {
    Convert<Fmt::L, Fmt::S>();
}
void r4300i_COP1_L_CVT_D() {
    Convert<Fmt::L, Fmt::D>();
}

// Compares: the low four bits of funct select less (4), equal (2) and
// unordered (1); bit 3 marks the signalling conditions.
void r4300i_COP1_S_CMP() {
    if (Cop1Unusable()) {
        return;
    }
    float s = GetS(Opcode.fs);
    float t = GetS(Opcode.ft);
    bool less, equal, unordered;
    if (std::isnan(s) || std::isnan(t)) {
        DisplayError("Nan ?");
        if (Opcode.funct & 8) {
            DisplayError("Signal InvalidOperationException\nin r4300i_COP1_S_CMP\n%X  %ff\n%X  %ff",
                         GetW(Opcode.fs), static_cast<double>(s), GetW(Opcode.ft), static_cast<double>(t));
            if (SignalInvalid()) {
                return;
            }
        }
        less = false;
        equal = false;
        unordered = true;
    } else {
        less = s < t;
        equal = s == t;
        unordered = false;
    }
    SetCondition((less && (Opcode.funct & 4)) || (equal && (Opcode.funct & 2)) ||
                 (unordered && (Opcode.funct & 1)));
}

void r4300i_COP1_D_CMP() {
    if (Cop1Unusable()) {
        return;
    }
    double s = GetD(Opcode.fs);
    double t = GetD(Opcode.ft);
    bool less, equal, unordered;
    if (std::isnan(s) || std::isnan(t)) {
        DisplayError("Nan ?");
        if (Opcode.funct & 8) {
            DisplayError("Signal InvalidOperationException\nin r4300i_COP1_D_CMP");
            if (SignalInvalid()) {
                return;
            }
        }
        less = false;
        equal = false;
        unordered = true;
    } else {
        less = s < t;
        equal = s == t;
        unordered = false;
    }
    SetCondition((less && (Opcode.funct & 4)) || (equal && (Opcode.funct & 2)) ||
                 (unordered && (Opcode.funct & 1)));
}
