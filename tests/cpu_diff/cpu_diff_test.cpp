// Differential test of the interpreter against an independent MIPS
// implementation: qemu-mips64 in Linux user mode (CPU model R4000, MIPS III).
//
// Instruction sequences with many operand values are generated from a fixed,
// printed seed (CPU_DIFF_SEED overrides it). One generated program runs every
// case under qemu: it loads the registers from a record, runs the sequence,
// stores the registers back and goes on with the next case; at the end it
// writes all records and memory buffers to standard output. The same words run
// on our interpreter from the same state, with code and data at the same
// addresses modulo 256 MiB (0x1xxxxxxx under qemu, 0x8xxxxxxx here), and every
// general register, HI, LO, every FPU register, the FCSR condition and
// rounding bits and the memory buffer are compared. Each case then runs on
// the recompiler from the same state, which must end in the interpreter's
// state exactly.
//
// Deliberate differences from the hardware, excluded or tolerated here (each
// covered by the unit tests in tests/cpu instead):
//  - ADD, SUB, ADDI, DADDI, DADD, DSUB: no overflow trap. Generated only
//    with operands that do not overflow (and are sign-extended 32-bit for the
//    32-bit forms).
//  - DIV, DIVU, DDIV, DDIVU by zero: the console's results here, which the
//    architecture leaves unpredictable. Generated only with a non-zero
//    divisor. (The most negative value divided by -1 is generated: qemu
//    agrees with our wrapped quotient and zero remainder.)
//  - The traps (user mode turns them into signals), BREAK, SYSCALL, SC and
//    SCD (SC keeps the high word of rt; the link is qemu's), CFC1 (no FPU
//    cause/flag bits are kept here), alignment and TLB exceptions: not
//    generated. Only FCSR bits 23 (condition) and 1-0 (rounding) are compared.
//  - NaN results: this core computes on the x87 (the recompiler's FPU), whose
//    NaN encoding differs from MIPS': any NaN matches any NaN.
//  - Out-of-range and NaN float-to-integer conversions give the most negative
//    integer here (x87 integer indefinite), 0x7FFFFFFF/0x7FFF...F under qemu.
//  - Double-precision arithmetic in round-to-nearest is rounded twice on the
//    x87 (to 64 bits, then to 53): tolerated only in single-instruction cases
//    where the extended result is verified to lie exactly halfway between the
//    two doubles around it. Sequences use directed rounding for it.
#include <gtest/gtest.h>

#include "../common/mips_encode.h"

#include <bit>
#include <csetjmp>
#include <cfenv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "cpu/cpu.h"
#include "cpu/interpreter.h"
#include "machine/access.h"
#include "machine/memory.h"
#include "machine/registers.h"
#include "machine/tlb.h"
#include "psf/savestate.h"
#include "recompiler/recompiler.h"

namespace {

// The low 28 bits are shared by both machines: 0x10001000 here is 0x80001000 on our side. The 4000
// slots take 0x1F4000 bytes, so the code and the prologues after it stay well below DataBase.
constexpr uint64_t SlotBase = 0x10001000; // code of case i at SlotBase + i * SlotSize
// Room for 128 words. The longest generated case is 24 words (three branch groups of eight), and
// the jump to save_state with its delay slot must fit behind it.
constexpr uint32_t SlotSize = 512;
constexpr uint64_t DataBase = 0x10600000; // memory buffer of case i at DataBase + i * MemSize
constexpr uint32_t MemSize = 64;
// One record per case, in fields of 8 bytes: the input state, the address of the next prologue,
// then the output state. These offsets must match the order in which Program emits the data; 544
// bytes of input and link plus 536 of output make 1080.
constexpr uint32_t RecSize = 1080;
constexpr uint32_t InGpr = 0, InFpr = 256, InHi = 512, InLo = 520, InFcsr = 528, Next = 536;
constexpr uint32_t OutGpr = 544, OutFpr = 800, OutHi = 1056, OutLo = 1064, OutFcsr = 1072;

// How a register is started and compared. A Plain register must match in all 64 bits. CodePtr and
// DataPtr hold addresses, which differ in their upper bits between the machines, so they are
// translated at the start and compared in the low 28 bits. Ignore is left out of the compare with
// qemu.
enum Kind { Plain, CodePtr, DataPtr, Ignore };

// One sequence with its complete start state. The generator stores addresses in relative form (a
// word index for code, an offset into the buffer for data) because the case's number is not known
// yet; Place makes them absolute.
struct Case {
    std::string family;
    std::vector<uint32_t> words;
    uint64_t gpr[32] = {};
    uint64_t fpr[32] = {};
    uint64_t hi = 0, lo = 0;
    uint32_t fcsr = 0;
    uint32_t mem[MemSize / 4] = {};
    Kind kind[32] = {};
    // Single double-precision operation, for the double-rounding check.
    int dop = -1;
    // Register numbers of that operation, kept so that DoubleRounding can compute it again from
    // the initial values in fpr.
    uint32_t dfd = 0, dfs = 0, dft = 0;
};

// Maps an address under qemu to ours by swapping the top four bits: 0x10600040 becomes 0x80600040.
uint32_t Ours(uint64_t qemu) {
    return 0x80000000u | static_cast<uint32_t>(qemu & 0x0FFFFFFF);
}
// The same address as a register holds it, sign-extended from 32 bits: 0x10600040 becomes
// 0xFFFFFFFF80600040.
uint64_t OursReg(uint64_t qemu) {
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(Ours(qemu))));
}
uint64_t SlotAddr(size_t i) {
    return SlotBase + i * SlotSize;
}
uint64_t MemAddr(size_t i) {
    return DataBase + i * MemSize;
}

// Encodings.
using mips::F;
using mips::I;
using mips::R;
constexpr auto Cop1Move = mips::Cop1;

// Takes the low word and sign-extends it, whatever the upper half holds.
int64_t SX32(uint64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}
// Tells whether a 64-bit value is a proper 32-bit operand: 0xFFFFFFFF80000000 is one,
// 0x0000000080000000 is not, since its low word extends to the former.
bool IsSX32(uint64_t v) {
    return static_cast<uint64_t>(SX32(v)) == v;
}

// Builds the cases from one random stream, so each draw shifts what all later cases get: adding or
// removing one changes the whole set for a given seed. The standard library's distributions shape
// the values too, so a seed repeats its cases for the same build and not across all toolchains.
class Generator {
  public:
    explicit Generator(uint64_t seed) : rng(seed) {}

    // Gives 4000 cases in a fixed order. A case's index here is also its slot, buffer and record
    // number, and it is the number printed with a mismatch.
    std::vector<Case> All() {
        std::vector<Case> cases;
        for (int i = 0; i < 1200; i++)
            cases.push_back(Alu());
        for (int i = 0; i < 700; i++)
            cases.push_back(Mem());
        for (int i = 0; i < 700; i++)
            cases.push_back(Branches());
        for (int i = 0; i < 1000; i++)
            cases.push_back(Fpu());
        for (int i = 0; i < 400; i++)
            cases.push_back(FpuDouble());
        return cases;
    }

  private:
    std::mt19937_64 rng;

    uint64_t Rand() { return rng(); }
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }
    // The list must not be empty. The result refers into the list, so when a temporary list is
    // passed the value has to be copied within the same expression, as the callers do.
    template <class T> const T &Pick(const std::vector<T> &v) {
        return v[Int(0, static_cast<int>(v.size()) - 1)];
    }

    // Four draws in ten give an edge value, three a sign-extended 32-bit value, one a 16-bit value
    // and two all 64 random bits. The edges sit at the borders of the 16-bit, 32-bit and 64-bit
    // forms and of the shift amounts.
    uint64_t IntValue() {
        static const std::vector<uint64_t> edges = {0,
                                                    1,
                                                    ~0ull,
                                                    2,
                                                    0x7FFFFFFF,
                                                    0xFFFFFFFF80000000ull,
                                                    0x80000000,
                                                    0xFFFFFFFF,
                                                    0x7FFFFFFFFFFFFFFFull,
                                                    0x8000000000000000ull,
                                                    0x100000000ull,
                                                    0xFFFFFFFFFFFF8000ull,
                                                    0x8000,
                                                    0xFFFF,
                                                    31,
                                                    32,
                                                    63,
                                                    64,
                                                    0xFFFFFFFFFFFFFFFEull,
                                                    0x00000000FFFF0000ull};
        int k = Int(0, 9);
        if (k < 4) return Pick(edges);
        if (k < 7) return static_cast<uint64_t>(SX32(Rand()));
        if (k < 8) return Rand() & 0xFFFF;
        return Rand();
    }

    static uint32_t FBits(float f) { return std::bit_cast<uint32_t>(f); }
    static uint64_t DBits(double d) { return std::bit_cast<uint64_t>(d); }

    // The edges include zeros, infinities, NaNs, denormals and values next to the limits of the
    // integer conversions.
    uint32_t SingleValue() {
        static const std::vector<uint32_t> edges = {0,
                                                    0x80000000,
                                                    FBits(1),
                                                    FBits(-1),
                                                    FBits(0.5f),
                                                    FBits(-2.5f),
                                                    FBits(2.5f),
                                                    FBits(1.5f),
                                                    FBits(3.5f),
                                                    FBits(-0.5f),
                                                    0x7F800000,
                                                    0xFF800000,
                                                    0x7FBFFFFF,
                                                    0x7FC00000,
                                                    0xFFFFFFFF,
                                                    0x00000001,
                                                    0x807FFFFF,
                                                    0x00800000,
                                                    0x7F7FFFFF,
                                                    FBits(2147483648.0f),
                                                    FBits(-2147483648.0f),
                                                    0x4EFFFFFF,
                                                    FBits(9.2233720e18f),
                                                    FBits(-9.2233720e18f),
                                                    0x5EFFFFFF,
                                                    0x4B000001,
                                                    FBits(1.0f / 3),
                                                    FBits(12345.5f),
                                                    FBits(-7.5f)};
        int k = Int(0, 9);
        if (k < 4) return Pick(edges);
        if (k < 8) {
            // Scaled by 2^-30 to 2^40, so these values fall on both sides of the range of a 32-bit
            // integer.
            float mant = std::uniform_real_distribution<float>(1.0f, 2.0f)(rng);
            float v = std::ldexp(mant, Int(-30, 40)) * (Chance(0.5) ? -1 : 1);
            return FBits(v);
        }
        // Multiples of a quarter often end in exactly .5, the ties that tell the rounding modes
        // apart.
        if (k < 9) return FBits(static_cast<float>(Int(-100000, 100000)) / 4);
        return static_cast<uint32_t>(Rand());
    }

    // Same split as SingleValue, with exponents from -70 to 70 so that the values also pass the
    // range of a 64-bit integer.
    uint64_t DoubleValue() {
        static const std::vector<uint64_t> edges = {0,
                                                    0x8000000000000000ull,
                                                    DBits(1),
                                                    DBits(-1),
                                                    DBits(0.5),
                                                    DBits(-2.5),
                                                    DBits(2.5),
                                                    DBits(1.5),
                                                    DBits(3.5),
                                                    DBits(-0.5),
                                                    0x7FF0000000000000ull,
                                                    0xFFF0000000000000ull,
                                                    0x7FF7FFFFFFFFFFFFull,
                                                    0x7FF8000000000000ull,
                                                    ~0ull,
                                                    1,
                                                    0x800FFFFFFFFFFFFFull,
                                                    0x0010000000000000ull,
                                                    0x7FEFFFFFFFFFFFFFull,
                                                    DBits(2147483648.0),
                                                    DBits(-2147483648.0),
                                                    DBits(2147483647.5),
                                                    DBits(-2147483648.5),
                                                    DBits(2147483647.0),
                                                    DBits(9223372036854775808.0),
                                                    DBits(-9223372036854775808.0),
                                                    DBits(1.0 / 3),
                                                    DBits(12345.5),
                                                    DBits(-7.5),
                                                    DBits(1e300),
                                                    DBits(1e-300)};
        int k = Int(0, 9);
        if (k < 4) return Pick(edges);
        if (k < 8) {
            double mant = std::uniform_real_distribution<double>(1.0, 2.0)(rng);
            double v = std::ldexp(mant, Int(-70, 70)) * (Chance(0.5) ? -1 : 1);
            return DBits(v);
        }
        if (k < 9) return DBits(static_cast<double>(Int(-1000000, 1000000)) / 8);
        return Rand();
    }

    // Two in five registers hold a double, two a single and one an integer. A single gets a random
    // upper half, so an operation that wrongly changes that half is seen when all 64 bits are
    // compared.
    uint64_t FprValue() {
        switch (Int(0, 4)) {
        case 0:
        case 1:
            return DoubleValue();
        case 2:
            return (Rand() & 0xFFFFFFFF00000000ull) | SingleValue();
        case 3:
            return (Rand() & 0xFFFFFFFF00000000ull) | SingleValue();
        default:
            return IntValue(); // integer sources for the conversions
        }
    }

    // Fills every register and the whole buffer, not just what the sequence uses, so that a stray
    // write to an unrelated place shows up as a difference. Register 0 stays zero.
    Case Base(const char *family) {
        Case c;
        c.family = family;
        for (int r = 1; r < 32; r++)
            c.gpr[r] = IntValue();
        for (auto &f : c.fpr)
            f = FprValue();
        c.hi = IntValue();
        c.lo = IntValue();
        // Sets a random rounding mode in bits 1-0 and, half of the time, the condition bit 23;
        // these are the FCSR bits compared later.
        c.fcsr = static_cast<uint32_t>(Int(0, 3)) | (Chance(0.5) ? 0x00800000 : 0);
        for (auto &m : c.mem)
            m = static_cast<uint32_t>(Rand());
        // Under qemu, 26 points to the record and 27 holds jump addresses, so their contents mean
        // nothing for the compare.
        c.kind[26] = c.kind[27] = Ignore;
        c.gpr[26] = c.gpr[27] = 0;
        return c;
    }

    // Registers the sequences may use; 26 and 27 belong to the qemu harness.
    static std::vector<uint32_t> Pool(uint32_t first, uint32_t last) {
        std::vector<uint32_t> v;
        for (uint32_t r = first; r <= last; r++)
            if (r != 26 && r != 27) v.push_back(r);
        return v;
    }

    // One destination in twenty is register 0, where the result must be dropped.
    uint32_t Dest(const std::vector<uint32_t> &pool) { return Chance(0.05) ? 0 : Pick(pool); }

    // What the generator knows about the registers while building a sequence.
    struct Track {
        std::set<uint32_t> written; // no longer holds its initial value
        std::set<uint32_t> sx;      // written with a sign-extended 32-bit result
        std::set<uint32_t> pinned;  // initial value relied upon: keep it
        bool linear = true;         // false when branches may skip writes
        // Records a write to r. Where branches may skip it, the register might still hold its
        // initial 64-bit value, so the result is not counted as sign-extended even if the
        // instruction gives such a result.
        void Write(uint32_t r, bool sx32) {
            written.insert(r);
            if (sx32 && linear)
                sx.insert(r);
            else
                sx.erase(r);
        }
        // Lets a caller record a write whose result may be any 64-bit value, such as a load or
        // MFHI.
        void insert(uint32_t r) { Write(r, false); }
        size_t count(uint32_t r) const { return written.count(r); }
    };

    // SRA and SRAV take a sign-extended 32-bit operand (anything else is
    // unpredictable, and qemu then shifts all 64 bits).
    static bool SignExtended(Case &c, Track &t, uint32_t r) {
        // Register 0 needs no pin, since its value cannot change. A written register is judged by
        // what Track noted about its last write, and one not written yet by its initial value.
        if (r == 0) return true;
        if (t.written.count(r)) return t.sx.count(r) != 0;
        if (!IsSX32(c.gpr[r])) return false;
        // The answer rests on the initial value, which a later divide by -1 or the equal operands
        // in Branches could otherwise replace; both leave pinned registers alone.
        t.pinned.insert(r);
        return true;
    }

    // ADDU/SUBU with r0 is a plain 64-bit move under qemu: it then needs a
    // sign-extended operand like any 32-bit operation, or becomes DADDU/DSUBU.
    static uint32_t MoveSafe(Case &c, Track &t, uint32_t funct, uint32_t rs, uint32_t rt) {
        // 33 + 12 = 45 turns ADDU into DADDU and 35 + 12 = 47 turns SUBU into DSUBU. The caller
        // must use the returned function code when it decides whether the result is sign-extended.
        if ((funct == 33 || funct == 35) && rs == 0 && !SignExtended(c, t, rt)) return funct + 12;
        return funct;
    }

    // One integer ALU instruction. Value-sensitive forms (trapping adds,
    // divisions) only read registers that still hold their known initial value.
    uint32_t AluOp(Case &c, const std::vector<uint32_t> &pool, Track &written) {
        uint32_t rs = Pick(pool), rt = Pick(pool), rd = Dest(pool);
        if (Chance(0.05)) rs = 0;
        // An initial value says something about an operand only until the register is written, so
        // value() may be relied on just where known() holds.
        auto known = [&](uint32_t r) { return written.count(r) == 0; };
        auto value = [&](uint32_t r) { return r == 0 ? 0 : c.gpr[r]; };
        uint32_t w;
        switch (Int(0, 9)) {
        case 0:
        case 1: {
            static const std::vector<uint32_t> f = {33, 35, 36, 37, 38, 39, 42, 43, 45, 47};
            uint32_t funct = MoveSafe(c, written, Pick(f), rs, rt);
            w = R(rs, rt, rd, 0, funct);
            // ADDU and SUBU give 32-bit results and SLT and SLTU give 0 or 1, so all four leave a
            // sign-extended value; the logical and 64-bit forms may not.
            written.Write(rd, funct == 33 || funct == 35 || funct == 42 || funct == 43);
            break;
        }
        case 2: {
            // Trapping forms when the operands are known not to overflow.
            uint32_t funct = Pick(std::vector<uint32_t>{32, 34, 44, 46});
            bool ok = known(rs) && known(rt);
            if (ok) {
                // For the 32-bit forms the sum is formed in 64 bits and must survive sign
                // extension from 32. With 0x7FFFFFFF + 1 it is 0x80000000, which extends to a
                // different number, so ADD would trap and is not used.
                int64_t a = static_cast<int64_t>(value(rs)), b = static_cast<int64_t>(value(rt)), r;
                if (funct == 32 || funct == 34) {
                    ok = IsSX32(value(rs)) && IsSX32(value(rt));
                    if (ok) {
                        int64_t s = funct == 32 ? a + b : a - b; // both fit in 32 bits: no overflow here
                        ok = s == SX32(static_cast<uint64_t>(s));
                    }
                } else {
                    ok = !(funct == 44 ? __builtin_add_overflow(a, b, &r) : __builtin_sub_overflow(a, b, &r));
                }
            }
            // A form that might trap is replaced by its neighbour without a trap: 32 becomes 33
            // and 46 becomes 47.
            w = R(rs, rt, rd, 0, ok ? funct : MoveSafe(c, written, funct + 1, rs, rt));
            written.Write(rd, funct < 44);
            if (ok) {
                // The choice of a trapping form holds only for these operand values, so they must
                // not be replaced later.
                written.pinned.insert(rs);
                written.pinned.insert(rt);
            }
            break;
        }
        case 3: {
            static const std::vector<uint32_t> f = {4, 6, 7, 20, 22, 23};
            uint32_t funct = Pick(f);
            // Without a proper 32-bit operand SRAV gives way to SRLV, which uses just the low
            // word.
            if (funct == 7 && !SignExtended(c, written, rt)) funct = 6;
            w = R(rs, rt, rd, 0, funct);
            written.Write(rd, funct < 20);
            break;
        }
        case 4: {
            static const std::vector<uint32_t> f = {0, 2, 3, 56, 58, 59, 60, 62, 63};
            uint32_t funct = Pick(f);
            if (funct == 3 && !SignExtended(c, written, rt)) funct = 2;
            // Shifts by 0, 1 and 31 are favoured, as mistakes in sign and width show there first.
            w = R(0, rt, rd,
                  static_cast<uint32_t>(Chance(0.3) ? Pick(std::vector<int>{0, 1, 31}) : Int(0, 31)), funct);
            written.Write(rd, funct < 56);
            break;
        }
        case 5:
        case 6: {
            static const std::vector<uint32_t> ops = {9, 10, 11, 12, 13, 14, 25, 15, 8, 24};
            uint32_t op = Pick(ops);
            uint32_t imm = Chance(0.3) ? Pick(std::vector<uint32_t>{0, 1, 0xFFFF, 0x7FFF, 0x8000})
                                       : static_cast<uint32_t>(Rand() & 0xFFFF);
            // LUI has no source register; its rs field must be zero.
            if (op == 15) rs = 0;
            // ADDI is kept when the sum is known to fit in 32 bits, and otherwise becomes ADDIU.
            // With rs 0xFFFFFFFF80000000 and the immediate 0xFFFF, which is -1, the sum falls
            // below the range and 8 turns into 9.
            if (op == 8) {
                int64_t a = static_cast<int64_t>(value(rs));
                bool ok = known(rs) && IsSX32(value(rs));
                if (ok) {
                    int64_t s = a + static_cast<int16_t>(imm);
                    ok = s == SX32(static_cast<uint64_t>(s));
                }
                if (!ok) op = 9;
            }
            // The same for DADDI, checked for 64-bit overflow, with DADDIU as the replacement.
            if (op == 24) {
                int64_t r;
                bool ok =
                    known(rs) && !__builtin_add_overflow(static_cast<int64_t>(value(rs)),
                                                         static_cast<int64_t>(static_cast<int16_t>(imm)), &r);
                if (!ok) op = 25;
            }
            w = I(op, rs, rd, imm);
            // Opcodes 8 to 12 and LUI leave a sign-extended value; ANDI does so because its result
            // is at most 0xFFFF. ORI and XORI pass on the upper half of rs, and DADDIU gives 64
            // bits.
            written.Write(rd, op <= 12 || op == 15);
            if (op == 8 || op == 24) written.pinned.insert(rs);
            break;
        }
        case 7: {
            if (Chance(0.5)) {
                w = R(0, 0, rd, 0, Chance(0.5) ? 16 : 18);
                // HI and LO are not tracked, so whatever is read from them counts as unknown.
                written.insert(rd);
            } else {
                w = R(rs, 0, 0, 0, Chance(0.5) ? 17 : 19);
            }
            break;
        }
        case 8: {
            static const std::vector<uint32_t> f = {24, 25, 28, 29};
            w = R(rs, rt, 0, 0, Pick(f));
            break;
        }
        default: {
            uint32_t funct = Pick(std::vector<uint32_t>{26, 27, 30, 31});
            uint64_t d = value(rt);
            // The 32-bit divides look at the low word alone, so a divisor of 0x100000000 counts as
            // zero for them and not for the 64-bit ones.
            bool nonzero = (funct == 26 || funct == 27) ? static_cast<uint32_t>(d) != 0 : d != 0;
            if (!known(rt) || !nonzero) {
                // Keeps the signedness and the width: 26 becomes 24, 27 becomes 25, 30 becomes 28
                // and 31 becomes 29.
                funct = 24 + (funct & 1) + (funct >= 30 ? 4 : 0); // the multiply of the same kind
            } else {
                written.pinned.insert(rt);
            }
            // This replaces two initial values. Neither register may have been written, or the new
            // value would not reach the divide, nor pinned, since an earlier choice depends on it.
            // They must differ to hold two values, and register 0 can hold neither.
            if (Chance(0.1) && known(rs) && known(rt) && rs != rt && rs != 0 && rt != 0 &&
                !written.pinned.count(rs) && !written.pinned.count(rt)) {
                // The most negative value divided by -1.
                c.gpr[rt] = ~0ull;
                c.gpr[rs] = (funct == 30) ? 0x8000000000000000ull : 0xFFFFFFFF80000000ull;
                if (funct != 30) funct = 26;
            }
            w = R(rs, rt, 0, 0, funct);
            break;
        }
        }
        return w;
    }

    // One to eight instructions in a straight line, so every write takes place and Track may
    // believe what it notes.
    Case Alu() {
        Case c = Base("integer");
        auto pool = Pool(1, 31);
        Track written;
        int n = Int(1, 8);
        for (int i = 0; i < n; i++)
            c.words.push_back(AluOp(c, pool, written));
        return c;
    }

    Case Mem() {
        Case c = Base("load/store");
        auto pool = Pool(1, 20);
        // The base lies outside the pool of 1 to 20, so no instruction of the sequence can
        // overwrite the address.
        uint32_t base = static_cast<uint32_t>(Int(21, 25));
        c.kind[base] = DataPtr;
        // Filled in with the case's own buffer address when placed.
        c.gpr[base] = 16;
        Track written;
        struct MemOp {
            uint32_t op, width, align;
            bool fpu;
        };
        // Opcode, size of the unit touched, and alignment needed. The left and right forms (LWL,
        // SDR and the like) take any address, so their alignment is 1.
        static const std::vector<MemOp> ops = {
            {32, 1, 1, false}, {36, 1, 1, false}, {33, 2, 2, false}, {37, 2, 2, false}, {35, 4, 4, false},
            {39, 4, 4, false}, {55, 8, 8, false}, {48, 4, 4, false}, {34, 4, 1, false}, {38, 4, 1, false},
            {26, 8, 1, false}, {27, 8, 1, false}, {49, 4, 4, true},  {53, 8, 8, true},  {40, 1, 1, false},
            {41, 2, 2, false}, {43, 4, 4, false}, {63, 8, 8, false}, {42, 4, 1, false}, {46, 4, 1, false},
            {44, 8, 1, false}, {45, 8, 1, false}, {57, 4, 4, true},  {61, 8, 8, true},  {52, 8, 8, false}};
        int n = Int(1, 7);
        for (int i = 0; i < n; i++) {
            if (Chance(0.25)) {
                c.words.push_back(AluOp(c, pool, written));
                continue;
            }
            const MemOp &m = Pick(ops);
            // Picks an aligned place that keeps the access inside the buffer: for a doubleword 0
            // to 7 times 8, so at most 56.
            uint32_t a = static_cast<uint32_t>(
                             Int(0, static_cast<int>(MemSize - m.width) / static_cast<int>(m.align))) *
                         m.align;
            if (m.align == 1) a = static_cast<uint32_t>(Int(0, MemSize - 1)); // the aligned unit stays inside
            uint32_t rt = m.fpu ? static_cast<uint32_t>(Int(0, 31)) : Pick(pool);
            // The base points 16 bytes into the buffer, so the offsets run from -16 to 47 and
            // negative ones are tested too.
            c.words.push_back(I(m.op, base, rt, a - 16));
            // Stores are marked as well, although they leave rt alone; that merely makes later
            // choices more careful. For the FPU forms rt names an FPU register, so no general
            // register changes.
            if (!m.fpu) written.insert(rt);
        }
        return c;
    }

    // Builds one to three groups of a few ALU instructions, a branch or jump, its delay slot and
    // up to three instructions that may be jumped over. Targets are chosen once all groups exist.
    // All of them lie ahead, so every case ends by itself, and a register not yet written in
    // program order still holds its initial value.
    Case Branches() {
        Case c = Base("branch");
        auto pool = Pool(1, 20);
        Track written;
        written.linear = false;
        // The index of the branch word and the index of its target. The target stays 0 until the
        // total length is known.
        struct Pending {
            size_t at;
            size_t target;
            bool jump;
        };
        std::vector<Pending> fix;
        // One target register for each possible group, as a register can hold just one start
        // value. They lie outside the pool, so nothing overwrites them.
        std::vector<uint32_t> jr_regs = {21, 22, 23};
        int groups = Int(1, 3);
        for (int g = 0; g < groups; g++) {
            int pre = Int(0, 2);
            for (int i = 0; i < pre; i++)
                c.words.push_back(AluOp(c, pool, written));
            size_t at = c.words.size();
            uint32_t rs = Pick(pool), rt = Pick(pool);
            if (Chance(0.15)) rt = 0;
            // Random registers are seldom equal, and BEQ would hardly ever be taken. The initial
            // value of rt is changed only if no earlier choice relies on it.
            if (rt != 0 && !written.pinned.count(rt) && Chance(0.2)) c.gpr[rt] = c.gpr[rs]; // equal operands
            int kind = Int(0, 24);
            bool jump = false;
            uint32_t w = 0;
            if (kind < 8) {
                static const uint32_t ops[8] = {4, 5, 6, 7, 20, 21, 22, 23};
                uint32_t op = ops[kind];
                // BLEZ, BGTZ and their likely forms compare with zero and need an rt field of 0.
                w = I(op, rs, (op == 6 || op == 7 || op == 22 || op == 23) ? 0 : rt, 0);
            } else if (kind < 16) {
                static const uint32_t sub[8] = {0, 1, 2, 3, 16, 17, 18, 19};
                uint32_t s = sub[kind - 8];
                w = I(1, rs, s, 0);
                // These forms link whether taken or not. If an earlier branch skips the
                // instruction, r31 keeps its start value, whose low 28 bits OursReg leaves alone,
                // so the compare of addresses still holds.
                if (s >= 16) c.kind[31] = CodePtr;
            } else if (kind < 18) {
                w = (kind == 16 ? 2u : 3u) << 26;
                jump = true;
                if (kind == 17) c.kind[31] = CodePtr;
            } else if (kind < 20) {
                uint32_t reg = jr_regs[g];
                c.kind[reg] = CodePtr;
                if (kind == 18) {
                    w = R(reg, 0, 0, 0, 8);
                } else {
                    // The link goes to 31 or 24, never to the register that holds the target,
                    // which is one of 21 to 23.
                    uint32_t rd = Chance(0.5) ? 31 : 24;
                    c.kind[rd] = CodePtr;
                    w = R(reg, 0, rd, 0, 9);
                }
            } else {
                // Condition branches after a compare.
                uint32_t fmt = Chance(0.5) ? 16 : 17;
                c.words.push_back(F(fmt, static_cast<uint32_t>(Int(0, 31)), static_cast<uint32_t>(Int(0, 31)),
                                    0, 48 + static_cast<uint32_t>(Int(0, 15))));
                // The compare has taken the index noted above, so the branch now sits one word
                // later.
                at = c.words.size();
                // The two low bits of this field choose between branch on false or true and the
                // plain or likely form.
                w = (17u << 26) | (8u << 21) | (static_cast<uint32_t>(Int(0, 3)) << 16);
            }
            c.words.push_back(w);
            // AluOp never gives a branch, so no branch lands in a delay slot. A likely branch that
            // is not taken skips this instruction, one reason why linear is false here.
            c.words.push_back(AluOp(c, pool, written)); // delay slot
            int skip = Int(0, 3);
            for (int i = 0; i < skip; i++)
                c.words.push_back(AluOp(c, pool, written));
            fix.push_back({at, 0, jump});
        }
        // Each branch goes forward: past its delay slot, anywhere up to the end.
        for (Pending &p : fix) {
            // The end itself is a valid target: there qemu finds the jump to save_state and our
            // code the branch to itself.
            size_t lo = p.at + 2, hi = c.words.size();
            p.target = lo + static_cast<size_t>(Int(0, static_cast<int>(hi - lo)));
            uint32_t &w = c.words[p.at];
            uint32_t op = w >> 26;
            if (op == 0) {
                // JR/JALR: the register holds the target address.
                c.gpr[(w >> 21) & 31] = p.target; // made absolute when placed
            } else if (p.jump) {
                // The target index; made an address when placed.
                w = (w & 0xFC000000u) | static_cast<uint32_t>(p.target);
            } else {
                // A branch offset counts from its delay slot. With the branch at index 3 and 8
                // words in all, targets 5 to 8 give offsets 1 to 4.
                w |= static_cast<uint32_t>(p.target - (p.at + 1)) & 0xFFFF;
            }
        }
        return c;
    }

    // Moves between the register sets come first, then perhaps a new rounding mode, then
    // arithmetic, conversions and compares. With this order no NaN computed here can be moved to a
    // general register, where the compare allows no difference.
    Case Fpu() {
        Case c = Base("fpu");
        // Each register is read only in the format it was last written in
        // ('A': initial or moved bits, any format; 'T': integer result of a
        // conversion, never read): NaN encodings differ by design and must not
        // leak into other formats' values.
        std::map<uint32_t, char> written;
        // Follows the rounding mode through the sequence, because double arithmetic below depends
        // on it.
        uint32_t mode = c.fcsr & 3;
        int moves = Int(0, 2);
        std::set<uint32_t> fprread;
        for (int i = 0; i < moves; i++) {
            uint32_t r = static_cast<uint32_t>(Int(1, 20)), f = static_cast<uint32_t>(Int(0, 31));
            switch (Int(0, 3)) {
            case 0:
                c.words.push_back(Cop1Move(4, r, f));
                break; // mtc1
            case 1:
                c.words.push_back(Cop1Move(5, r, f));
                break; // dmtc1
            case 2:
                c.words.push_back(Cop1Move(0, r, f));
                break; // mfc1
            default:
                c.words.push_back(Cop1Move(1, r, f));
                break; // dmfc1
            }
        }
        if (Chance(0.3)) {
            // Taken from 21 to 25, since the moves above may have overwritten any of 1 to 20.
            uint32_t r = static_cast<uint32_t>(Int(21, 25));
            mode = static_cast<uint32_t>(Int(0, 3));
            c.gpr[r] = mode | (Chance(0.5) ? 0x00800000u : 0);
            c.words.push_back(Cop1Move(6, r, 31)); // ctc1
        }
        // Draws until a register in the wanted format turns up. At most four have been written
        // when a source is drawn, so plenty of untouched ones remain and the loop ends.
        auto src = [&](char want) {
            for (;;) {
                uint32_t f = static_cast<uint32_t>(Int(0, 31));
                char k = written.count(f) ? written[f] : 'A';
                if (k == 'A' || k == want) return f;
            }
        };
        int n = Int(1, 5);
        for (int i = 0; i < n; i++) {
            uint32_t fd = static_cast<uint32_t>(Int(0, 31));
            int k = Int(0, 9);
            if (k < 4) {
                // Single arithmetic; double arithmetic only in directed modes.
                uint32_t fmt = (mode != 0 && Chance(0.4)) ? 17 : 16;
                char f = fmt == 16 ? 'S' : 'D';
                uint32_t fs = src(f), ft = src(f);
                c.words.push_back(F(fmt, ft, fs, fd, static_cast<uint32_t>(Int(0, 7))));
                written[fd] = f;
            } else if (k < 7) {
                struct Cvt {
                    uint32_t fmt, funct;
                    bool toint;
                };
                // Every ROUND, TRUNC, CEIL and FLOOR (8-15) of both formats.
                static const std::vector<Cvt> cvts = {
                    {16, 33, false}, {16, 36, true},  {16, 37, true},  {16, 8, true},   {16, 9, true},
                    {16, 10, true},  {16, 11, true},  {16, 12, true},  {16, 13, true},  {16, 14, true},
                    {16, 15, true},  {17, 32, false}, {17, 36, true},  {17, 37, true},  {17, 8, true},
                    {17, 9, true},   {17, 10, true},  {17, 11, true},  {17, 12, true},  {17, 13, true},
                    {17, 14, true},  {17, 15, true},  {20, 32, false}, {20, 33, false}, {21, 32, false},
                    {21, 33, false}};
                const Cvt &cv = Pick(cvts);
                // Integer sources are taken from untouched registers alone: results of conversions
                // are marked 'T', because out-of-range ones differ between the two machines and
                // would spread.
                uint32_t fs = src(cv.fmt == 16 ? 'S' : cv.fmt == 17 ? 'D' : 'A');
                c.words.push_back(F(cv.fmt, 0, fs, fd, cv.funct));
                written[fd] = cv.toint ? 'T' : cv.funct == 32 ? 'S' : 'D';
            } else {
                uint32_t fmt = Chance(0.5) ? 16 : 17;
                char f = fmt == 16 ? 'S' : 'D';
                uint32_t fs = src(f), ft = src(f);
                // Covers all 16 conditions. The FCSR holds one condition bit, so the last compare
                // decides what is seen at the end.
                c.words.push_back(F(fmt, ft, fs, 0, 48 + static_cast<uint32_t>(Int(0, 15))));
            }
        }
        return c;
    }

    // A single instruction, so its operands are the initial register values and a differing result
    // can be checked by computing it again. The operation numbers 0 to 4 are also the function
    // codes of ADD, SUB, MUL, DIV and SQRT.
    Case FpuDouble() {
        Case c = Base("fpu double");
        c.dop = Int(0, 4);
        c.dfd = static_cast<uint32_t>(Int(0, 31));
        c.dfs = static_cast<uint32_t>(Int(0, 31));
        c.dft = static_cast<uint32_t>(Int(0, 31));
        if (Chance(0.7)) {
            // Finite operands with full mantissas: where double rounding shows.
            for (uint32_t r : {c.dfs, c.dft}) {
                double mant = std::uniform_real_distribution<double>(1.0, 2.0)(rng);
                c.fpr[r] = DBits(std::ldexp(mant, Int(-20, 20)) * (Chance(0.3) ? -1 : 1));
            }
        }
        c.words.push_back(F(17, c.dft, c.dfs, c.dfd, static_cast<uint32_t>(c.dop)));
        return c;
    }
};

// Reads the big-endian output of the qemu program byte by byte, so the host's byte order does not
// matter.
uint64_t Be64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++)
        v = (v << 8) | p[i];
    return v;
}
uint32_t Be32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Makes the case's addresses absolute for qemu.
void Place(Case &c, size_t i) {
    // Must run once for each case: it adds to relative values, and a second pass would add the
    // base again.
    for (int r = 0; r < 32; r++) {
        if (c.kind[r] == DataPtr) c.gpr[r] = MemAddr(i) + c.gpr[r];
        // Registers 21 to 23 alone hold word indexes. 24 and 31 are marked as code pointers for
        // their links and keep their start values. Target 8 of case 1 becomes 0x10001200 + 32 =
        // 0x10001220.
        if (c.kind[r] == CodePtr && c.family == "branch" && (r == 21 || r == 22 || r == 23)) {
            c.gpr[r] = SlotAddr(i) + 4 * c.gpr[r];
        }
    }
    for (uint32_t &w : c.words) {
        uint32_t op = w >> 26;
        if (c.family == "branch" && (op == 2 || op == 3)) {
            // A jump word holds address bits 27 to 2; the top four come from the program counter.
            // Index 6 of case 0 is 0x10001018 and gives the field 0x406, and the same word leads
            // to 0x80001018 on our machine.
            uint64_t target = SlotAddr(i) + 4 * (w & 0x03FFFFFF);
            w = (op << 26) | static_cast<uint32_t>((target >> 2) & 0x03FFFFFF);
        }
    }
}

// Writes the assembly source: the case slots, a prologue for each case, the shared load and save
// routines, then the data. Control goes from prologue to load_state, to the slot, to save_state
// and through the record's link to the next prologue, until the last link leads to finish.
std::string Program(const std::vector<Case> &cases) {
    std::ostringstream s;
    size_t n = cases.size();
    uint64_t recbase = DataBase + n * MemSize;
    // The delay slots are written out by hand and $1 carries test values, so the assembler may
    // neither reorder instructions nor use $1 itself.
    s << "    .set noreorder\n    .set noat\n    .text\n    .globl __start\n__start:\n    j prologue_0\n    "
         "nop\n";
    for (size_t i = 0; i < n; i++) {
        // The text starts at 0x10000000, so offset 0x1000 puts slot 0 at SlotBase. A sequence too
        // long for its slot would make .org go backwards, which the assembler rejects.
        s << "    .org " << (0x1000 + i * SlotSize) << "\n";
        for (uint32_t w : cases[i].words)
            s << "    .word 0x" << std::hex << w << std::dec << "\n";
        s << "    j save_state\n    nop\n";
    }
    s << "    .org " << (0x1000 + n * SlotSize) << "\n";
    for (size_t i = 0; i < n; i++) {
        s << "prologue_" << i << ":\n    li $26, " << (recbase + i * RecSize) << "\n    li $27, "
          << SlotAddr(i) << "\n    j load_state\n    nop\n";
    }
    // FCSR, HI and LO pass through $1, so they are loaded before the general registers give $1 its
    // own value. $26 must keep pointing to the record throughout.
    s << "load_state:\n    ld $1, " << InFcsr << "($26)\n    ctc1 $1, $31\n    ld $1, " << InHi
      << "($26)\n    mthi $1\n    ld $1, " << InLo << "($26)\n    mtlo $1\n";
    for (int f = 0; f < 32; f++)
        s << "    ldc1 $f" << f << ", " << (InFpr + 8 * f) << "($26)\n";
    for (int r = 1; r < 32; r++)
        if (r != 26 && r != 27) s << "    ld $" << r << ", " << (InGpr + 8 * r) << "($26)\n";
    s << "    jr $27\n    nop\nsave_state:\n";
    // The general registers are saved first, because reading HI, LO and FCSR below overwrites $1.
    for (int r = 1; r < 32; r++)
        if (r != 26 && r != 27) s << "    sd $" << r << ", " << (OutGpr + 8 * r) << "($26)\n";
    s << "    mfhi $1\n    sd $1, " << OutHi << "($26)\n    mflo $1\n    sd $1, " << OutLo
      << "($26)\n    cfc1 $1, $31\n    sd $1, " << OutFcsr << "($26)\n";
    for (int f = 0; f < 32; f++)
        s << "    sdc1 $f" << f << ", " << (OutFpr + 8 * f) << "($26)\n";
    s << "    ld $27, " << Next << "($26)\n    jr $27\n    nop\n";
    // Writes the buffers and records in one piece to standard output (system call 5001) and then
    // exits with status 0 (5058).
    s << "finish:\n    li $2, 5001\n    li $4, 1\n    li $5, " << DataBase << "\n    li $6, "
      << (n * (MemSize + RecSize)) << "\n    syscall\n    li $2, 5058\n    li $4, 0\n    syscall\n";
    s << "    .data\n";
    // All buffers come first and the records follow, the order the test expects in the output.
    // Both sizes are multiples of 8, so no padding slips in between.
    for (size_t i = 0; i < n; i++) {
        for (uint32_t m : cases[i].mem)
            s << "    .word 0x" << std::hex << m << std::dec << "\n";
    }
    for (size_t i = 0; i < n; i++) {
        const Case &c = cases[i];
        // The stream stays in hexadecimal from here until fcsr is written; the lines between rely
        // on it.
        for (uint64_t v : c.gpr)
            s << "    .dword 0x" << std::hex << v << "\n";
        for (uint64_t v : c.fpr)
            s << "    .dword 0x" << v << "\n";
        s << "    .dword 0x" << c.hi << "\n    .dword 0x" << c.lo << "\n    .dword 0x" << c.fcsr << std::dec
          << "\n";
        if (i + 1 < n)
            s << "    .dword prologue_" << (i + 1) << "\n";
        else
            s << "    .dword finish\n";
        // Room for the output state, from OutGpr to the end of the record.
        s << "    .space " << (RecSize - Next - 8) << "\n";
    }
    return s.str();
}

// All exponent bits set and a non-zero fraction; with a zero fraction, as in 0x7F800000, it is an
// infinity.
bool IsNaNS(uint32_t w) {
    return (w & 0x7F800000) == 0x7F800000 && (w & 0x007FFFFF) != 0;
}
bool IsNaND(uint64_t w) {
    return (w & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (w & 0x000FFFFFFFFFFFFFull) != 0;
}

// The x87 result of a double operation in round-to-nearest lies exactly
// halfway between two doubles, and the two results are those neighbours.
bool DoubleRounding(const Case &c, uint64_t ours, uint64_t theirs) {
    // Applies to the single-operation cases that run in round-to-nearest; every other difference
    // must be explained in another way.
    if (c.dop < 0 || (c.fcsr & 3) != 0) return false;
    double a = std::bit_cast<double>(c.fpr[c.dfs]);
    double b = std::bit_cast<double>(c.fpr[c.dft]);
    // Computes the result as the x87 does, with a 64-bit mantissa; this needs a long double of
    // that format, as on x86 Linux. As the operands are volatile, they are read when the test runs
    // and the result is not worked out by the compiler.
    volatile long double x = a, y = b;
    long double r;
    switch (c.dop) {
    case 0:
        r = x + y;
        break;
    case 1:
        r = x - y;
        break;
    case 2:
        r = x * y;
        break;
    case 3:
        r = x / y;
        break;
    default:
        r = sqrtl(x);
        break;
    }
    double o = std::bit_cast<double>(ours), t = std::bit_cast<double>(theirs);
    // The two results must be finite and next to each other; a wider gap is a real mismatch.
    if (!std::isfinite(o) || !std::isfinite(t) || std::nextafter(o, t) != t) return false;
    // The midpoint of two neighbours needs 54 bits, so it is exact here. For 1 + (2^-53 + 2^-78)
    // the extended result is 1 + 2^-53, just between our 1.0 and qemu's 1 + 2^-52.
    long double mid = (static_cast<long double>(o) + static_cast<long double>(t)) / 2;
    return r == mid;
}

// The three tolerated kinds count registers, while mismatches counts cases.
struct Tally {
    std::map<std::string, int> cases;
    int nan = 0, conversion = 0, doubleround = 0, mismatches = 0;
};

TEST(CpuDiff, InterpreterMatchesQemu) {
    std::string gcc = CPU_DIFF_GCC, qemu = CPU_DIFF_QEMU;
    // A tool that was not found leaves NOTFOUND in its path. The test is then skipped, so a host
    // without the cross tools does not report a failure.
    if (gcc.find("NOTFOUND") != std::string::npos || qemu.find("NOTFOUND") != std::string::npos ||
        gcc.empty() || qemu.empty() || access(gcc.c_str(), X_OK) != 0 || access(qemu.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "mips64-linux-gnuabi64-gcc or qemu-mips64 missing";
    }
    uint64_t seed = 0x5EED2026;
    // Base 0 lets the variable be given in decimal or with 0x.
    if (const char *e = std::getenv("CPU_DIFF_SEED")) seed = std::strtoull(e, nullptr, 0);
    std::printf("cpu_diff seed 0x%" PRIx64 " (set CPU_DIFF_SEED to repeat another)\n", seed);

    Generator gen(seed);
    std::vector<Case> cases = gen.All();
    // Comes before both uses of the words, so qemu and our machine get the same absolute code.
    for (size_t i = 0; i < cases.size(); i++)
        Place(cases[i], i);

    std::string dir = CPU_DIFF_WORKDIR;
    std::string src = dir + "/cpu_diff.S", bin = dir + "/cpu_diff.elf";
    {
        // The inner block closes the file, and so writes it out, before the compiler reads it.
        std::ofstream out(src);
        out << Program(cases);
    }
    std::string build =
        gcc + " -nostdlib -static -mno-abicalls -fno-pic -msym32 -Wl,-Ttext=0x10000000 -Wl,-Tdata=0x" +
        [] {
            char b[32];
            std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(DataBase));
            return std::string(b);
        }() +
        " -Wl,-e,__start " + src + " -o " + bin + " 2>&1";
    ASSERT_EQ(std::system(build.c_str()), 0) << build;

    std::vector<uint8_t> image;
    {
        std::string run = qemu + " -cpu R4000 " + bin;
        FILE *p = popen(run.c_str(), "r");
        ASSERT_NE(p, nullptr);
        uint8_t buf[65536];
        size_t got;
        // One read from a pipe may return just a part, so reading goes on until the program closes
        // its output.
        while ((got = std::fread(buf, 1, sizeof buf, p)) > 0)
            image.insert(image.end(), buf, buf + got);
        ASSERT_EQ(pclose(p), 0) << "qemu failed";
    }
    // The offsets into the image below are not checked again, so a short output has to stop the
    // test here.
    ASSERT_EQ(image.size(), cases.size() * (MemSize + RecSize));

    // Our machine, with the same code and data at the mirrored addresses.
    ASSERT_TRUE(ResetMachine());
    BuildInterpreter();
    CountPerOp = 2;
    CPU_Type = 0;
    // Code is stored once for all cases. Data is stored again by start before each run, since the
    // runs change it.
    for (size_t i = 0; i < cases.size(); i++) {
        uint32_t a = Ours(SlotAddr(i));
        for (uint32_t w : cases[i].words) {
            ASSERT_TRUE(r4300i_SW_VAddr(a, w));
            a += 4;
        }
        // Where qemu jumps back, a branch to itself: the recompiler's block
        // ends there (the interpreter stops before it).
        ASSERT_TRUE(r4300i_SW_VAddr(a, I(4, 0, 0, 0xFFFF)));
        a = Ours(MemAddr(i));
        for (uint32_t m : cases[i].mem) {
            ASSERT_TRUE(r4300i_SW_VAddr(a, m));
            a += 4;
        }
    }
    // Where the recompiler cannot run, the test still compares the interpreter with qemu, and the
    // summary says that the recompiler was not run.
    bool recompiler = RecompilerSupported() && AllocateRecompMemory() == 1;
    int recompilerMismatches = 0;

    Tally tally;
    // Turns the FCSR rounding mode into the core's RoundingModel. Both are set by hand in start,
    // as no CTC1 runs there to keep them in step.
    static const int Model[4] = {7, 9, 11, 10};
    // The case's state on our machine (its memory buffer too).
    auto start = [&](size_t i) {
        // Used before the interpreter's run and again before the recompiler's, so it has to set
        // everything that a run can change and that affects the outcome.
        const Case &c = cases[i];
        std::memset(GPR, 0, sizeof(MIPS_DWORD) * 32);
        for (int r = 0; r < 32; r++)
            GPR[r].UDW = (c.kind[r] == CodePtr || c.kind[r] == DataPtr) ? OursReg(c.gpr[r]) : c.gpr[r];
        for (int f = 0; f < 32; f++)
            FPR[f].UDW = c.fpr[f];
        STATUS_REGISTER = 0x34000000; // CU1, CU0, FR
        // Must follow the assignment of the status register, whose FR bit decides where the FPU
        // registers lie.
        SetFpuLocations();
        HI.UDW = c.hi;
        LO.UDW = c.lo;
        FSTATUS_REGISTER = c.fcsr;
        RoundingModel = Model[c.fcsr & 3];
        Timers = {};
        Timers.CurrentKind = -1;
        // A timer so far away that it cannot run out during the few instructions of a case.
        ChangeTimer(ViTimer, 100000000);
        WaitMode = 0;
        LLBit = 0;
        PROGRAM_COUNTER = Ours(SlotAddr(i));
        NextInstruction = STEP_NORMAL;
        uint32_t a = Ours(MemAddr(i));
        for (uint32_t m : c.mem) {
            r4300i_SW_VAddr(a, m);
            a += 4;
        }
    };

    const uint8_t *records = image.data() + cases.size() * MemSize;
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        tally.cases[c.family]++;
        const uint8_t *rec = records + i * RecSize;
        start(i);
        // The address after the last word, where the branch to itself stands: three words in case
        // 0 give 0x8000100C.
        uint32_t end = Ours(SlotAddr(i)) + 4 * static_cast<uint32_t>(c.words.size());
        // NaN operands make the core print messages, which would flood the test's output.
        testing::internal::CaptureStdout();
        // Reaching the end counts only when no jump is still pending. No case has more than 24
        // words and all run forward, so the limit of 200 steps merely stops a run that went
        // astray.
        for (int steps = 0; steps < 200 && !(PROGRAM_COUNTER == end && NextInstruction == STEP_NORMAL);
             steps++) {
            ExecuteInterpreterOpCode();
        }
        testing::internal::GetCapturedStdout();

        std::ostringstream diff;
        if (PROGRAM_COUNTER != end)
            diff << "  ended at pc " << std::hex << PROGRAM_COUNTER << std::dec << "\n";
        for (int r = 1; r < 32; r++) {
            if (c.kind[r] == Ignore) continue;
            uint64_t theirs = Be64(rec + OutGpr + 8 * r), ours = GPR[r].UDW;
            // For addresses the low 28 bits must agree: 0x10001010 under qemu and
            // 0xFFFFFFFF80001010 here are the same place.
            bool same = (c.kind[r] == CodePtr || c.kind[r] == DataPtr)
                            ? (theirs & 0x0FFFFFFF) == (ours & 0x0FFFFFFF)
                            : theirs == ours;
            if (!same)
                diff << "  r" << r << " qemu " << std::hex << theirs << " ours " << ours << std::dec << "\n";
        }
        if (Be64(rec + OutHi) != HI.UDW)
            diff << "  hi qemu " << std::hex << Be64(rec + OutHi) << " ours " << HI.UDW << std::dec << "\n";
        if (Be64(rec + OutLo) != LO.UDW)
            diff << "  lo qemu " << std::hex << Be64(rec + OutLo) << " ours " << LO.UDW << std::dec << "\n";
        uint32_t theirfcsr = static_cast<uint32_t>(Be64(rec + OutFcsr));
        if ((theirfcsr & 0x00800003) != (FSTATUS_REGISTER & 0x00800003)) {
            diff << "  fcsr qemu " << std::hex << theirfcsr << " ours " << FSTATUS_REGISTER << std::dec
                 << "\n";
        }
        for (int f = 0; f < 32; f++) {
            uint64_t theirs = Be64(rec + OutFpr + 8 * f), ours = FPR[f].UDW;
            if (theirs == ours) continue;
            uint32_t tl = static_cast<uint32_t>(theirs), ol = static_cast<uint32_t>(ours);
            bool samehigh = (theirs >> 32) == (ours >> 32);
            // Comes before the checks by halves, since a double NaN can differ in both halves at
            // once.
            if (IsNaND(theirs) && IsNaND(ours)) {
                tally.nan++;
                continue;
            }
            // Integer indefinite against qemu's saturation, per half: a
            // 32-bit result in the low word, a 64-bit one over both.
            uint32_t th = static_cast<uint32_t>(theirs >> 32), oh = static_cast<uint32_t>(ours >> 32);
            // A 64-bit conversion out of range gives 0x8000000000000000 here and
            // 0x7FFFFFFFFFFFFFFF under qemu. The upper half is judged on its own, because a later
            // single result may have replaced just the lower one.
            bool longover = oh == 0x80000000u && th == 0x7FFFFFFFu;
            bool highok = th == oh || longover;
            bool lownan = IsNaNS(tl) && IsNaNS(ol);
            bool lowok = tl == ol || lownan || (ol == 0x80000000u && tl == 0x7FFFFFFFu) ||
                         (longover && ol == 0 && tl == 0xFFFFFFFFu);
            // Just sorts the tolerated difference: equal upper halves with NaNs below count as a
            // NaN, all else that passes as a conversion.
            if (highok && lowok && samehigh && lownan) {
                tally.nan++;
                continue;
            }
            if (highok && lowok) {
                tally.conversion++;
                continue;
            }
            if (static_cast<uint32_t>(f) == c.dfd && DoubleRounding(c, ours, theirs)) {
                tally.doubleround++;
                continue;
            }
            diff << "  f" << f << " qemu " << std::hex << theirs << " ours " << ours << std::dec << "\n";
        }
        for (uint32_t k = 0; k < MemSize / 4; k++) {
            // Buffer i starts at i * 64 in the output, ahead of all records.
            uint32_t theirs = Be32(image.data() + i * MemSize + 4 * k), ours = 0;
            r4300i_LW_VAddr(Ours(MemAddr(i)) + 4 * k, &ours);
            if (theirs != ours)
                diff << "  mem+" << 4 * k << " qemu " << std::hex << theirs << " ours " << ours << std::dec
                     << "\n";
        }
        if (!diff.str().empty()) {
            // Every mismatch is counted but just the first ten are printed; setting CPU_DIFF_ALL
            // raises that limit to 100000.
            if (++tally.mismatches <= (std::getenv("CPU_DIFF_ALL") ? 100000 : 10)) {
                std::ostringstream words;
                for (uint32_t w : c.words)
                    words << std::hex << w << " ";
                ADD_FAILURE() << "case " << i << " (" << c.family << "), words " << words.str() << "\n"
                              << diff.str();
            }
        }
        if (!recompiler) continue;

        // The recompiler from the same state ends in the interpreter's state
        // exactly.
        MIPS_DWORD gpr[32], fpr[32];
        // Both cores work on the same global registers, so the interpreter's result has to be
        // copied before start overwrites it.
        std::memcpy(gpr, GPR, sizeof gpr);
        std::memcpy(fpr, FPR, sizeof fpr);
        uint64_t hi = HI.UDW, lo = LO.UDW;
        uint32_t fcsr = FSTATUS_REGISTER, pc = PROGRAM_COUNTER;
        int rounding = RoundingModel;
        uint32_t mem[MemSize / 4];
        for (uint32_t k = 0; k < MemSize / 4; k++)
            r4300i_LW_VAddr(Ours(MemAddr(i)) + 4 * k, &mem[k]);
        start(i);
        CPU_Type = 1;
        // One block a pass, and a stop at the branch to itself at the end:
        // code that leaves a block there through the interpreter runs the
        // branch, whose idle-loop test ends the emulation (this thread's end
        // then jumps back here, in the branch's state).
        RecompNoLinking = 1;
        testing::internal::CaptureStdout();
        static jmp_buf stopped;
        // Returns a second time, with a non-zero value, when the emulation ends inside a pass.
        // Locals changed after the first return would then be undefined, so nothing but the loop
        // counter is changed in the block.
        if (setjmp(stopped) == 0) {
            SetThreadExitPoint(&stopped);
            for (int passes = 0; passes < 200 && PROGRAM_COUNTER != end; passes++)
                RecompRunPass();
        }
        // The exit point refers to this test's frame and must not stay set once the run is over.
        SetThreadExitPoint(nullptr);
        EmulationFailed = 0;
        testing::internal::GetCapturedStdout();
        RecompNoLinking = 0;
        // Back to the interpreter, which runs the next case first.
        CPU_Type = 0;
        std::ostringstream rdiff;
        if (PROGRAM_COUNTER != pc) rdiff << "  pc " << std::hex << PROGRAM_COUNTER << std::dec << "\n";
        // No tolerance here: both cores use the same addresses and the same NaN encodings, so
        // registers 26 and 27 and the address registers are compared in full as well.
        for (int r = 1; r < 32; r++) {
            if (GPR[r].UDW != gpr[r].UDW)
                rdiff << "  r" << r << " recompiler " << std::hex << GPR[r].UDW << " interpreter "
                      << gpr[r].UDW << std::dec << "\n";
        }
        if (HI.UDW != hi || LO.UDW != lo) rdiff << "  hi/lo\n";
        for (int f = 0; f < 32; f++) {
            if (FPR[f].UDW != fpr[f].UDW)
                rdiff << "  f" << f << " recompiler " << std::hex << FPR[f].UDW << " interpreter "
                      << fpr[f].UDW << std::dec << "\n";
        }
        if (FSTATUS_REGISTER != fcsr || RoundingModel != rounding)
            rdiff << "  fcsr recompiler " << std::hex << FSTATUS_REGISTER << " interpreter " << fcsr
                  << std::dec << "\n";
        for (uint32_t k = 0; k < MemSize / 4; k++) {
            uint32_t ours = 0;
            r4300i_LW_VAddr(Ours(MemAddr(i)) + 4 * k, &ours);
            if (ours != mem[k]) rdiff << "  mem+" << 4 * k << "\n";
        }
        // The count goes up for every differing case, while just the first ten are printed.
        if (!rdiff.str().empty() && ++recompilerMismatches <= 10) {
            std::ostringstream words;
            for (uint32_t w : c.words)
                words << std::hex << w << " ";
            ADD_FAILURE() << "recompiler, case " << i << " (" << c.family << "), words " << words.str()
                          << "\n"
                          << rdiff.str();
        }
    }
    // AllocateRecompMemory was called only if the recompiler is supported, and this flag also says
    // that it succeeded.
    if (recompiler) FreeRecompMemory();
    Release_Memory();
    // The tolerated differences are printed too, so that a sudden rise in one of them can be
    // noticed even when the test passes.
    std::printf("cpu_diff: %zu cases:", cases.size());
    for (const auto &[family, count] : tally.cases)
        std::printf(" %s %d,", family.c_str(), count);
    std::printf(
        " tolerated: NaN encodings %d, out-of-range conversions %d, x87 double rounding %d; mismatches %d;"
        " recompiler %s, mismatches %d\n",
        tally.nan, tally.conversion, tally.doubleround, tally.mismatches, recompiler ? "run" : "not run",
        recompilerMismatches);
    // Gives the full totals, including the mismatches beyond the ten printed in detail.
    EXPECT_EQ(tally.mismatches, 0);
    EXPECT_EQ(recompilerMismatches, 0);
}

} // namespace
