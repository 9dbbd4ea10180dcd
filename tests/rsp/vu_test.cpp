// The vector unit against a model of ours written from the hardware
// documentation: the accumulator as three 16-bit slices, the element map as
// the documented table, every lane computed from the documented formulas.
// Inputs: tables of edge values (0x7FFF, 0x8000, ±1, accumulator overflow)
// under every element selector, plus random ones.
#include "rsp_fixture.h"

#include <cstring>
#include <random>

namespace {

// Element selector table as documented (lanes 0..7 take VT lane ...).
constexpr int Map[16][8] = {
    {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 2, 2, 4, 4, 6, 6}, {1, 1, 3, 3, 5, 5, 7, 7},
    {0, 0, 0, 0, 4, 4, 4, 4}, {1, 1, 1, 1, 5, 5, 5, 5}, {2, 2, 2, 2, 6, 6, 6, 6}, {3, 3, 3, 3, 7, 7, 7, 7},
    {0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2}, {3, 3, 3, 3, 3, 3, 3, 3},
    {4, 4, 4, 4, 4, 4, 4, 4}, {5, 5, 5, 5, 5, 5, 5, 5}, {6, 6, 6, 6, 6, 6, 6, 6}, {7, 7, 7, 7, 7, 7, 7, 7},
};

// One test case for the model: inputs, flags and accumulator going in, and the same struct updated
// in place coming out. The accumulator is kept as separate slices so that an instruction which
// changes only the low one leaves the other two visibly untouched.
struct State {
    uint16_t vs[8], vt[8], vd[8];
    uint16_t h[8], m[8], l[8]; // accumulator slices
    uint16_t vco, vcc;
    uint8_t vce;
};

// Only the top slice carries the sign, so it alone is sign-extended; the lower two are added as
// unsigned values. With all three slices 0xFFFF this gives -2^32 + 0xFFFF0000 + 0xFFFF = -1.
// Multiplying by 2^32 avoids left-shifting a negative number.
__int128 Acc(const State &s, int i) { // signed 48-bit value
    int64_t v = int64_t(int16_t(s.h[i])) * (int64_t(1) << 32) + (int64_t(s.m[i]) << 16) + s.l[i];
    return v;
}
// The inverse of Acc. Converting a negative value to unsigned yields its two's complement, and the
// mask then drops everything above bit 47, so overflow wraps: 0x7FFFFFFFFFFF + 1 reads back as
// -0x800000000000.
void SetAcc(State &s, int i, __int128 v) {
    uint64_t u = uint64_t(v) & 0xFFFFFFFFFFFFull; // modulo 2^48
    s.h[i] = uint16_t(u >> 32);
    s.m[i] = uint16_t(u >> 16);
    s.l[i] = uint16_t(u);
}
// The accumulator shifted right by 16, as a signed number. The three clamps below test this value
// to decide whether the result fits in 16 bits.
int32_t HM(const State &s, int i) { return int32_t(uint32_t(s.h[i]) << 16 | s.m[i]); }
// Signed clamp of the middle slice. For 0x8000 * 0x8000 under funct 0 the accumulator is
// 0x80008000, so HM is 0x8000 = 32768, one too large, and the result is 0x7FFF.
uint16_t Signed(const State &s, int i) {
    int32_t x = HM(s, i);
    return x < -32768 ? 0x8000 : x > 32767 ? 0x7FFF : s.m[i];
}
// The upper limit tested is 32767, not 65535: anything above it jumps straight to 0xFFFF, so
// results from 0x8000 to 0xFFFE cannot occur.
uint16_t Unsigned(const State &s, int i) {
    int32_t x = HM(s, i);
    return x < 0 ? 0 : x > 32767 ? 0xFFFF : s.m[i];
}
// Returns the low slice, but the decision to clamp still rests on the upper 32 bits. 0xFFFF *
// 0x7FFF under funct 6 leaves 0x7FFE8001; HM is 0x7FFE, which fits, so the result is 0x8001.
uint16_t Low(const State &s, int i) {
    int32_t x = HM(s, i);
    return x < -32768 ? 0 : x > 32767 ? 0xFFFF : s.l[i];
}
uint16_t Sat(int32_t r) { return uint16_t(r < -32768 ? -32768 : r > 32767 ? 32767 : r); }
bool Bit(unsigned v, int b) { return (v >> b) & 1; }

// One instruction on the model; vt[] is already broadcast.
void Model(int funct, int e, State &s) {
    // Results and new flags are gathered in locals and stored after the loop, while the lanes read
    // the old flags from s. The accumulator slices are the exception: each lane updates its own
    // directly.
    uint16_t out[8];
    uint16_t vco = s.vco, vcc = s.vcc;
    uint8_t vce = s.vce;
    for (int i = 0; i < 8; i++) {
        // Both readings of each operand are needed, since the multiplies mix signed and unsigned
        // factors and the carry and borrow tests work on the unsigned values.
        int32_t a = int16_t(s.vs[i]), b = int16_t(s.vt[i]);
        uint32_t ua = s.vs[i], ub = s.vt[i];
        // Read before the switch, because the accumulating forms (8 to 15) add to the value that
        // SetAcc is about to replace.
        __int128 acc = Acc(s, i);
        bool c = Bit(s.vco, i), n = Bit(s.vco, 8 + i);
        uint16_t r = 0;
        switch (funct) {
        // The added 0x8000 is half a unit of the middle slice, so taking that slice rounds the
        // product: 0x4000 * 0x4000 * 2 + 0x8000 = 0x20008000, giving 0x2000.
        case 0: SetAcc(s, i, __int128(a) * b * 2 + 0x8000); r = Signed(s, i); break;
        case 1: SetAcc(s, i, __int128(a) * b * 2 + 0x8000); r = Unsigned(s, i); break;
        case 4: SetAcc(s, i, (__int128(ua) * ub) / 65536); r = Low(s, i); break;
        // Widening a before the multiplication matters: a plain int32_t times uint32_t would turn
        // a negative a into a large unsigned number.
        case 5: SetAcc(s, i, __int128(a) * ub); r = Signed(s, i); break;
        case 6: SetAcc(s, i, __int128(ua) * b); r = Low(s, i); break;
        // The factor 65536 puts the whole product in the upper two slices. 0x7FFF * 0x7FFF =
        // 0x3FFF0001 becomes 0x3FFF00010000, which then clamps to 0x7FFF.
        case 7: SetAcc(s, i, __int128(a) * b * 65536); r = Signed(s, i); break;
        case 8: SetAcc(s, i, acc + __int128(a) * b * 2); r = Signed(s, i); break;
        case 9: SetAcc(s, i, acc + __int128(a) * b * 2); r = Unsigned(s, i); break;
        case 12: SetAcc(s, i, acc + (__int128(ua) * ub) / 65536); r = Low(s, i); break;
        case 13: SetAcc(s, i, acc + __int128(a) * ub); r = Signed(s, i); break;
        case 14: SetAcc(s, i, acc + __int128(ua) * b); r = Low(s, i); break;
        case 15: SetAcc(s, i, acc + __int128(a) * b * 65536); r = Signed(s, i); break;
        // The register gets the clamped sum and the low slice the wrapped one: 0x7FFF + 1 gives
        // 0x7FFF in the register and 0x8000 in the accumulator. The upper slices keep their old
        // contents.
        case 16: r = Sat(a + b + c); s.l[i] = uint16_t(a + b + c); break;
        case 17: r = Sat(a - b - c); s.l[i] = uint16_t(a - b - c); break;
        // Multiplies b by the sign of a. Negating b = -32768 gives 32768 in 32 bits, so the
        // register clamps to 0x7FFF while the low slice holds 0x8000.
        case 19: {
            int32_t x = a < 0 ? -b : a > 0 ? b : 0;
            r = Sat(x);
            s.l[i] = uint16_t(x);
            break;
        }
        // No clamping and no carry in: the sum wraps, and the carry out goes into VCO after the
        // switch.
        case 20: r = uint16_t(ua + ub); s.l[i] = r; break;
        case 21: r = uint16_t(ua - ub); s.l[i] = r; break;
        // Here the selector picks an accumulator slice instead of VT lanes; values other than 8, 9
        // and 10 read as zero. The accumulator is not changed.
        case 29: r = e == 8 ? s.h[i] : e == 9 ? s.m[i] : e == 10 ? s.l[i] : 0; break;
        case 32: case 33: case 34: case 35: {
            // When the operands are equal, the flags left by a preceding low-half subtraction
            // decide: n says the low halves differed and c that a borrow occurred. Both set means
            // the low half was smaller. Funct 35 is the exact complement of 32, and 34 that of 33.
            bool f = funct == 32   ? a < b || (a == b && n && c)
                     : funct == 33 ? a == b && !n
                     : funct == 34 ? a != b || n
                                   : a > b || (a == b && !(n && c));
            r = f ? s.vs[i] : s.vt[i];
            s.l[i] = r;
            vcc = uint16_t((vcc & ~(1u << i)) | (unsigned(f) << i));
            break;
        }
        // With differing signs a is compared with -b, otherwise with b. The sign and "not equal"
        // bits go to VCO, and ce marks a sum of exactly -1, where the low halves can still bring
        // the total up to zero. For a = -5, b = 4: sum -1, le and ce set, ne clear, result -4.
        case 37: { // VCH
            bool sign = (a < 0) != (b < 0), le, ge, ce = false, ne;
            if (sign) {
                ge = b < 0;
                le = a + b <= 0;
                ce = a + b == -1;
                ne = a + b != 0 && a + b != -1;
                r = le ? uint16_t(-b) : s.vs[i];
            } else {
                le = b < 0;
                ge = a >= b;
                ne = a != b;
                r = ge ? s.vt[i] : s.vs[i];
            }
            s.l[i] = r;
            // The mask 0x101 << i clears both flag bits of a lane, one in each byte; for lane 3
            // these are bits 3 and 11.
            vco = uint16_t((vco & ~(0x101u << i)) | unsigned(sign) << i | unsigned(ne) << (8 + i));
            vcc = uint16_t((vcc & ~(0x101u << i)) | unsigned(le) << i | unsigned(ge) << (8 + i));
            vce = uint8_t((vce & ~(1u << i)) | unsigned(ce) << i);
            break;
        }
        // Finishes a comparison begun by VCH. c is its sign bit and n its "not equal" bit. If n is
        // set the high halves already decided, so the old le or ge stands; otherwise the low
        // halves settle ge for equal signs and le for differing ones.
        case 36: { // VCL
            bool le = Bit(s.vcc, i), ge = Bit(s.vcc, 8 + i), ce = Bit(s.vce, i);
            if (!c) {
                if (!n) ge = ua >= ub;
                r = ge ? s.vt[i] : s.vs[i];
            } else {
                if (!n) {
                    bool carry = ua + ub > 0xFFFF, zero = ((ua + ub) & 0xFFFF) == 0;
                    // Tests whether the 32-bit sum s + t is at most zero. With ce the high halves
                    // sum to -1, so a low sum up to 0x10000 qualifies: no carry, or a carry with
                    // zero remainder. Without ce they sum to 0, so both low halves must be zero.
                    le = ce ? zero || !carry : zero && !carry;
                }
                // Two's complement negation of the low half: 4 gives 0xFFFC, and 0 gives 0x10000,
                // which the cast cuts back to 0.
                r = le ? uint16_t(0x10000 - ub) : s.vs[i];
            }
            s.l[i] = r;
            vcc = uint16_t((vcc & ~(0x101u << i)) | unsigned(le) << i | unsigned(ge) << (8 + i));
            break;
        }
        // Like VCH but against the one's complement, ~b = -b - 1, hence the extra 1 in the test.
        // For a = -5, b = 4 the sum is 0, le is set and the result is ~4 = 0xFFFB. The incoming
        // flags play no part.
        case 38: { // VCR
            bool sign = (a < 0) != (b < 0), le, ge;
            if (sign) {
                ge = b < 0;
                le = a + b + 1 <= 0;
                r = le ? uint16_t(~ub) : s.vs[i];
            } else {
                le = b < 0;
                ge = a >= b;
                r = ge ? s.vt[i] : s.vs[i];
            }
            s.l[i] = r;
            vcc = uint16_t((vcc & ~(0x101u << i)) | unsigned(le) << i | unsigned(ge) << (8 + i));
            break;
        }
        case 39: r = Bit(s.vcc, i) ? s.vs[i] : s.vt[i]; s.l[i] = r; break;
        case 40: r = uint16_t(ua & ub); s.l[i] = r; break;
        case 41: r = uint16_t(~(ua & ub)); s.l[i] = r; break;
        case 42: r = uint16_t(ua | ub); s.l[i] = r; break;
        case 43: r = uint16_t(~(ua | ub)); s.l[i] = r; break;
        case 44: r = uint16_t(ua ^ ub); s.l[i] = r; break;
        case 45: r = uint16_t(~(ua ^ ub)); s.l[i] = r; break;
        }
        out[i] = r;
        // The carry goes into the lane's low VCO bit and the high bit is cleared. Funct 16 then
        // adds that carry to the high halves.
        if (funct == 20) vco = uint16_t((vco & ~(0x101u << i)) | unsigned((ua + ub) >> 16) << i);
        // Records the borrow and "not equal" bits, the pair that the compares 32 to 35 consult
        // when the high halves are equal.
        if (funct == 21) vco = uint16_t((vco & ~(0x101u << i)) | unsigned(ua < ub) << i | unsigned(ua != ub) << (8 + i));
    }
    // These instructions use up or discard VCO. Funct 37 is missing from the list because 36 needs
    // its flags, and so are 20 and 21, whose flags feed the high-half step.
    if (funct == 16 || funct == 17 || (funct >= 32 && funct <= 36) || funct == 38 || funct == 39) vco = 0;
    // The compares produce only the low byte of VCC; the high byte, used for ge by the clip
    // instructions, is cleared.
    if (funct >= 32 && funct <= 35) vcc &= 0xFF;
    if (funct == 36 || funct == 38) vce = 0;
    s.vco = vco;
    s.vcc = vcc;
    s.vce = vce;
    for (int i = 0; i < 8; i++) s.vd[i] = out[i];
}

// Note the parameter order, vt before vs. The fields are not masked, so a selector above 15 or a
// register above 31 would spill into the neighbouring field.
uint32_t VectorWord(int funct, int e, int vt, int vs, int vd) {
    return 0x12u << 26 | 1u << 25 | uint32_t(e) << 21 | uint32_t(vt) << 16 | uint32_t(vs) << 11 | uint32_t(vd) << 6 |
           uint32_t(funct);
}

constexpr uint16_t Edges[] = {0x0000, 0x0001, 0xFFFF, 0x7FFF, 0x8000, 0x8001, 0x7FFE, 0x4000,
                              0xC000, 0x00FF, 0xFF00, 0x1234, 0xFFFE, 0x0002, 0x8002, 0x3FFF};
// Nine starting accumulators, indexed modulo 9. They include both ends of the signed 48-bit range
// and 0x7FFFFFFF, whose upper 32 bits are 0x7FFF, the largest value the clamps let through.
constexpr int64_t AccEdges[] = {0, 0x7FFFFFFFFFFF, -0x800000000000, 0x00007FFF8000, -0x000080000000,
                                0x00007FFFFFFF, 0x7FFF00000000, -1, 0x000000008000};

class VectorModel : public RspTest {};

// Gives the model and the emulated core the same random or edge-case state, runs one instruction
// on each, and compares the destination, accumulator and flags.
TEST_F(VectorModel, EveryComputationalInstructionMatchesTheModelUnderEverySelector) {
    // The functs that have a case in Model. An entry without one would be modelled as a zero
    // result with the accumulator unchanged.
    const int functs[] = {0, 1, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15, 16, 17, 19, 20, 21, 29,
                          32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45};
    // The fixed seed makes a failure repeatable.
    std::mt19937 rng(15);
    int checked = 0;
    for (int funct : functs) {
        for (int e = 0; e < 16; e++) {
            for (int round = 0; round < 24; round++) {
                State s{};
                uint16_t vt[8];
                for (int i = 0; i < 8; i++) {
                    // Rounds 0-15 walk the edge table against itself; the rest are random.
                    s.vs[i] = round < 16 ? Edges[(round + i) % 16] : uint16_t(rng());
                    // A different stride from vs, so that lanes pair different edge values: in
                    // round 0, lane 1 combines Edges[1] = 0x0001 with Edges[5] = 0x8001.
                    vt[i] = round < 16 ? Edges[(round * 3 + i * 5) % 16] : uint16_t(rng());
                    // Edge accumulators end at round 12, so rounds 12 to 15 combine edge operands
                    // with random accumulators.
                    int64_t a = round < 12 ? AccEdges[(round + i) % 9] : int64_t(rng()) << 16 ^ int64_t(rng());
                    SetAcc(s, i, a);
                }
                s.vco = uint16_t(rng());
                s.vcc = uint16_t(rng());
                s.vce = uint8_t(rng());
                // The model gets VT with the selector already applied, while the core below gets
                // the raw vt, so its own lane selection is tested too. With e = 2, lane 1 takes
                // vt[0].
                for (int i = 0; i < 8; i++) s.vt[i] = vt[Map[e][i]];

                for (int i = 0; i < 8; i++) {
                    RspCore.VR[1][i] = s.vs[i];
                    RspCore.VR[2][i] = vt[i];
                    // A filler value, so that a lane the core fails to write shows up as a
                    // mismatch.
                    RspCore.VR[3][i] = 0x5A5A;
                    RspSetAcc(i, int64_t(Acc(s, i)));
                }
                RspCore.VCO = s.vco;
                RspCore.VCC = s.vcc;
                RspCore.VCE = s.vce;
                // Model overwrites the accumulator and flags, so the inputs are saved here for the
                // failure message.
                State before = s;
                Model(funct, e, s);
                RspVectorOp(VectorWord(funct, e, 2, 1, 3));
                for (int i = 0; i < 8; i++) {
                    SCOPED_TRACE(::testing::Message() << "funct " << funct << " e " << e << " round " << round
                                                      << " lane " << i << std::hex << " vs " << before.vs[i]
                                                      << " vt' " << before.vt[i] << " acc "
                                                      << int64_t(Acc(before, i)));
                    ASSERT_EQ(RspCore.VR[3][i], s.vd[i]);
                    ASSERT_EQ(RspAcc(i), int64_t(Acc(s, i)));
                }
                ASSERT_EQ(RspCore.VCO, s.vco) << "funct " << funct << " e " << e;
                ASSERT_EQ(RspCore.VCC, s.vcc) << "funct " << funct << " e " << e;
                ASSERT_EQ(RspCore.VCE, s.vce) << "funct " << funct << " e " << e;
                checked++;
            }
        }
    }
    // 32 functs, 16 selectors and 24 rounds. The count catches a change to the loops or the list
    // that would quietly test less.
    EXPECT_EQ(checked, 32 * 16 * 24);
}

// The documented test vectors, lane 0, whole-vector selector.
TEST_F(VectorModel, MultipliesGiveTheDocumentedAccumulatorsAndResults) {
    // acc is the signed value RspAcc returns, which is why the funct 3 row subtracts 2^48 from its
    // bit pattern. That funct has no case in Model, so the row supplies fixed numbers for it. In
    // the row for 0xFFFF * 0x0001, -1 * 2 + 0x8000 = 0x7FFE, whose middle slice is 0.
    struct Case {
        int funct;
        uint16_t vs, vt;
        int64_t acc;
        uint16_t vd;
    } cases[] = {
        {0, 0x8000, 0x8000, 0x000080008000, 0x7FFF}, {1, 0x8000, 0x8000, 0x000080008000, 0xFFFF},
        {0, 0x4000, 0x4000, 0x000020008000, 0x2000}, {0, 0xFFFF, 0x0001, 0x000000007FFE, 0x0000},
        {1, 0xFFFF, 0x0001, 0x000000007FFE, 0x0000}, {7, 0x7FFF, 0x7FFF, 0x3FFF00010000, 0x7FFF},
        {6, 0xFFFF, 0x7FFF, 0x00007FFE8001, 0x8001}, {5, 0xFFFF, 0xFFFF, -0x0000FFFF, 0xFFFF},
        {4, 0xFFFF, 0xFFFF, 0x00000000FFFE, 0xFFFE}, {3, 0x8000, 0x7FFF, int64_t(0xC000801F0000) - (int64_t(1) << 48), 0x8000},
    };
    for (const Case &c : cases) {
        RspCore.VR[1][0] = c.vs;
        RspCore.VR[2][0] = c.vt;
        RspVectorOp(VectorWord(c.funct, 0, 2, 1, 3));
        EXPECT_EQ(RspAcc(0), c.acc) << "funct " << c.funct;
        EXPECT_EQ(RspCore.VR[3][0], c.vd) << "funct " << c.funct;
    }
}

// The MPEG helpers: rounding by sign, and VMACQ's step towards odd values.
TEST_F(VectorModel, RoundingAndQuantisingHelpers) {
    // vsField goes into the VS bits of the instruction, where funct 2 takes it as a shift choice
    // and not as a register: with 1, t = 2 is added as 0x20000 to 0x10000. In the funct 11 rows
    // the expected vd is the accumulator divided by 0x20000, so 0x200000 gives 0x10.
    struct Case {
        int funct, vsField;
        int64_t acc;
        uint16_t vt;
        int64_t accAfter;
        uint16_t vd;
    } cases[] = {
        {2, 1, 0x10000, 2, 0x30000, 3},                  // VRNDP, shifted: ACC >= 0 gets t << 16
        {2, 0, -0x10000, 5, -0x10000, 0xFFFF},           // VRNDP leaves a negative ACC
        {10, 0, -0x10000, 0x8000, -0x18000, 0xFFFE},     // VRNDN adds to a negative one
        {10, 0, 0x7FFF0000, 1, 0x7FFF0000, 0x7FFF},      // ... not to a positive one; clamps
        {11, 0, 0x400000 | 0x1234, 0, 0x200000 | 0x1234, 0x0010},  // VMACQ: 0x40 -> 0x20
        {11, 0, -0x400000, 0, -0x200000, 0xFFF0},       // -0x40 -> -0x20
        {11, 0, 0x600000, 0, 0x600000, 0x0030},          // bit 5 set: unchanged
    };
    // All lanes get the same input and lane 5 stands for them.
    for (const Case &c : cases) {
        for (int i = 0; i < 8; i++) {
            RspSetAcc(i, c.acc);
            RspCore.VR[2][i] = c.vt;
        }
        RspVectorOp(VectorWord(c.funct, 0, 2, c.vsField, 3));
        EXPECT_EQ(RspAcc(5), c.accAfter) << "funct " << c.funct << " acc " << c.acc;
        EXPECT_EQ(RspCore.VR[3][5], c.vd) << "funct " << c.funct << " acc " << c.acc;
    }
}

// The results must not depend on the order in which lanes are written. The add gives 107 * i, up
// to 749 in lane 7; the subtraction then takes lane 7 from every lane, so overwriting it with 0
// too early would spoil the others. The add includes the VCO carries, so VCO must be clear on
// entry.
TEST_F(VectorModel, DestinationMayBeASource) {
    for (int i = 0; i < 8; i++) {
        RspCore.VR[4][i] = uint16_t(100 * i);
        RspCore.VR[5][i] = uint16_t(7 * i);
    }
    RspVectorOp(VectorWord(16, 0, 5, 4, 4)); // vadd $v4, $v4, $v5
    for (int i = 0; i < 8; i++) EXPECT_EQ(RspCore.VR[4][i], 107 * i);
    RspVectorOp(VectorWord(17, 15, 4, 4, 4)); // vsub $v4, $v4, $v4[7]
    for (int i = 0; i < 8; i++) EXPECT_EQ(int16_t(RspCore.VR[4][i]), 107 * i - 749);
}

// 32-bit arithmetic in two steps, against the host's.
TEST_F(VectorModel, CarryChainsAddAndCompareThirtyTwoBitNumbers) {
    std::mt19937 rng(32);
    for (int round = 0; round < 200; round++) {
        int32_t a[8], b[8];
        for (int i = 0; i < 8; i++) {
            // The varying shifts produce small numbers as well as large ones, so the high halves
            // are often equal and the low halves decide. Lane 3 forces equality and lane 5 a
            // difference of one.
            a[i] = int32_t(rng()) >> (round % 17);
            b[i] = i == 3 ? a[i] : int32_t(rng()) >> (round % 13);
            if (i == 5) b[i] = a[i] + 1;
            RspCore.VR[1][i] = uint16_t(uint32_t(a[i]) >> 16); // high words
            RspCore.VR[2][i] = uint16_t(a[i]);                 // low words
            RspCore.VR[3][i] = uint16_t(uint32_t(b[i]) >> 16);
            RspCore.VR[4][i] = uint16_t(b[i]);
        }
        // The low halves must go first, since their carry reaches the high add through VCO. For
        // 0x0001FFFF + 1 the low sum is 0 with a carry, and the high sum is 1 + 0 + 1 = 2.
        RspVectorOp(VectorWord(20, 0, 4, 2, 10)); // vaddc low
        RspVectorOp(VectorWord(16, 0, 3, 1, 11)); // vadd high (with carry; clamps)
        for (int i = 0; i < 8; i++) {
            int64_t sum = int64_t(a[i]) + b[i];
            EXPECT_EQ(RspCore.VR[10][i], uint16_t(sum));
            // The high sum is rebuilt with the low carry and then clamped, because vadd saturates;
            // the top half of the plain 32-bit sum would be wrong on overflow.
            int32_t hi = int32_t(int16_t(uint32_t(a[i]) >> 16)) + int16_t(uint32_t(b[i]) >> 16) +
                         int32_t((uint32_t(uint16_t(a[i])) + uint16_t(b[i])) >> 16);
            EXPECT_EQ(RspCore.VR[11][i], Sat(hi));
        }
        RspVectorOp(VectorWord(21, 0, 4, 2, 12)); // vsubc low
        RspVectorOp(VectorWord(32, 0, 3, 1, 13)); // vlt high
        for (int i = 0; i < 8; i++) EXPECT_EQ(Bit(RspCore.VCC, i), a[i] < b[i]) << a[i] << " < " << b[i];
        // The subtraction is repeated because vlt cleared VCO, and vge needs the borrow and "not
        // equal" bits again.
        RspVectorOp(VectorWord(21, 0, 4, 2, 12));
        RspVectorOp(VectorWord(35, 0, 3, 1, 13)); // vge high
        for (int i = 0; i < 8; i++) EXPECT_EQ(Bit(RspCore.VCC, i), a[i] >= b[i]) << a[i] << " >= " << b[i];
    }
}

// VCH on the high words, VCL on the low words clip s against ±t as 32-bit numbers.
TEST_F(VectorModel, ClipInTwoStepsMatchesAThirtyTwoBitClip) {
    std::mt19937 rng(37);
    for (int round = 0; round < 300; round++) {
        int32_t s[8], t[8];
        for (int i = 0; i < 8; i++) {
            s[i] = int32_t(rng()) >> (8 + round % 9);
            // Masking to 30 bits before the shift keeps t non-negative, and lanes 1 to 4 then
            // place s exactly on a bound or one step outside it.
            t[i] = int32_t(rng() & 0x3FFFFFFF) >> (8 + round % 7); // t >= 0
            if (i == 1) s[i] = t[i];
            if (i == 2) s[i] = -t[i];
            if (i == 3) s[i] = -t[i] - 1;
            if (i == 4) s[i] = t[i] + 1;
            RspCore.VR[1][i] = uint16_t(uint32_t(s[i]) >> 16);
            RspCore.VR[2][i] = uint16_t(s[i]);
            RspCore.VR[3][i] = uint16_t(uint32_t(t[i]) >> 16);
            RspCore.VR[4][i] = uint16_t(t[i]);
        }
        // The order is essential, as vcl reads the VCO, VCC and VCE that vch leaves. For s = -5, t
        // = 4 the high halves sum to -1, setting ce; the low halves 0xFFFB + 4 = 0xFFFF do not
        // carry, so le holds and the low result is 0xFFFC, that is -4.
        RspVectorOp(VectorWord(37, 0, 3, 1, 10)); // vch
        RspVectorOp(VectorWord(36, 0, 4, 2, 11)); // vcl
        for (int i = 0; i < 8; i++) {
            int64_t want = s[i] > t[i] ? t[i] : s[i] < -int64_t(t[i]) ? -int64_t(t[i]) : s[i];
            EXPECT_EQ(RspCore.VR[11][i], uint16_t(want)) << s[i] << " clip " << t[i];
            EXPECT_EQ(Bit(RspCore.VCC, i), s[i] <= -int64_t(t[i])) << "le " << s[i] << " " << t[i];
            EXPECT_EQ(Bit(RspCore.VCC, 8 + i), s[i] >= t[i]) << "ge " << s[i] << " " << t[i];
        }
    }
}

// The destination starts at 0xFFFF so that the expected zero proves a write. The low slice becomes
// 0x1000 + i + 0x0100 while the upper slices keep 0x1234 and 0. vnop, by contrast, must leave its
// destination alone.
TEST_F(VectorModel, ReservedFunctsLeaveZeroAndTheSumInTheAccumulator) {
    for (int i = 0; i < 8; i++) {
        RspCore.VR[1][i] = uint16_t(0x1000 + i);
        RspCore.VR[2][i] = 0x0100;
        RspCore.VR[3][i] = 0xFFFF;
        RspSetAcc(i, 0x123400000000);
    }
    RspVectorOp(VectorWord(18, 0, 2, 1, 3));
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(RspCore.VR[3][i], 0);
        EXPECT_EQ(RspAcc(i), 0x123400001100 + i);
    }
    RspCore.VR[3][0] = 0x4444;
    RspVectorOp(VectorWord(55, 0, 2, 1, 3)); // vnop
    EXPECT_EQ(RspCore.VR[3][0], 0x4444);
}

// The lane-parallel forms against the scalar lanes kept as their reference,
// on every funct and selector: edge values and random ones, accumulators at
// the ends of their range, random flags.
TEST_F(VectorModel, ParallelFormsAgreeWithTheScalarLanes) {
    std::mt19937 rng(29);
    for (int funct = 0; funct < 64; funct++) {
        for (int e = 0; e < 16; e++) {
            for (int round = 0; round < 64; round++) {
                for (int i = 0; i < 8; i++) {
                    RspCore.VR[1][i] = round < 16 ? Edges[(round + i) % 16] : uint16_t(rng());
                    RspCore.VR[2][i] = round < 32 ? Edges[(round * 3 + i * 5) % 16] : uint16_t(rng());
                    RspCore.VR[3][i] = uint16_t(rng());
                    RspSetAcc(i, round % 2 ? AccEdges[(round + i) % 9] : int64_t(uint64_t(rng()) << 24 ^ rng()));
                }
                RspCore.VCO = uint16_t(rng());
                RspCore.VCC = uint16_t(rng());
                RspCore.VCE = uint8_t(rng());
                // The divide latches are part of the compared state too, because the loop over all
                // 64 functs includes the divide instructions.
                RspCore.DivIn = uint16_t(rng());
                RspCore.DivOut = uint16_t(rng());
                RspCore.DivDp = rng() & 1;
                // vd = 2 always overlaps VT, and overlaps VS as well when vs is also 2.
                const int vs = 1 + int(rng() % 2), vd = 2 + int(rng() % 2); // the destination may be a source
                const uint32_t word = VectorWord(funct, e, 2, vs, vd);
                // Both forms must start from the same state, so the core is saved, run through the
                // scalar form, restored, and run again. Without the restore the second run would
                // work on the first one's output.
                const RSP_CORE before = RspCore;
                RspVectorOpScalar(word);
                const RSP_CORE want = RspCore;
                RspCore = before;
                RspVectorOp(word);
                SCOPED_TRACE(::testing::Message() << "funct " << funct << " e " << e << " round " << round);
                // Comparing the whole register file also catches a stray write to a register other
                // than the destination.
                ASSERT_EQ(std::memcmp(RspCore.VR, want.VR, sizeof want.VR), 0);
                ASSERT_EQ(std::memcmp(RspCore.AccH, want.AccH, sizeof want.AccH), 0);
                ASSERT_EQ(std::memcmp(RspCore.AccM, want.AccM, sizeof want.AccM), 0);
                ASSERT_EQ(std::memcmp(RspCore.AccL, want.AccL, sizeof want.AccL), 0);
                ASSERT_EQ(RspCore.VCO, want.VCO);
                ASSERT_EQ(RspCore.VCC, want.VCC);
                ASSERT_EQ(RspCore.VCE, want.VCE);
                ASSERT_EQ(RspCore.DivIn, want.DivIn);
                ASSERT_EQ(RspCore.DivOut, want.DivOut);
                ASSERT_EQ(RspCore.DivDp, want.DivDp);
            }
        }
    }
}

// --- divide unit ---

TEST(VectorTables, MatchTheDocumentedCheckValues) {
    // These tests do not use the RspTest fixture, so they build the tables themselves.
    RspBuildTables();
    const uint16_t rcp0[] = {0xFFFF, 0xFF00, 0xFE01, 0xFD04, 0xFC07, 0xFB0C, 0xFA11, 0xF918};
    const uint16_t rcpEnd[] = {0x0101, 0x00C0, 0x0080, 0x0040};
    const uint16_t odd0[] = {0xFFFF, 0xFF00, 0xFE02, 0xFD06, 0xFC0B, 0xFB12, 0xFA1A, 0xF923};
    const uint16_t oddEnd[] = {0x6B76, 0x6B1A, 0x6ABF, 0x6A64};
    const uint16_t even0[] = {0x6A09, 0x6955, 0x68A1, 0x67EF, 0x673E, 0x668D, 0x65DE, 0x6530};
    const uint16_t evenEnd[] = {0x0101, 0x00C0, 0x0080, 0x0040};
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(RspRcpTable[i], rcp0[i]) << i;
        // The root table holds two halves of 256 entries, checked separately at both ends: odd
        // values from index 0 and even values from index 256.
        EXPECT_EQ(RspRsqTable[i], odd0[i]) << i;
        EXPECT_EQ(RspRsqTable[256 + i], even0[i]) << i;
    }
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(RspRcpTable[508 + i], rcpEnd[i]) << i;
        EXPECT_EQ(RspRsqTable[252 + i], oddEnd[i]) << i;
        EXPECT_EQ(RspRsqTable[256 + 252 + i], evenEnd[i]) << i;
    }
    EXPECT_EQ(RspRsqTable[16], 0xF0B6);
}

TEST(VectorTables, ReciprocalAndRootGiveTheDocumentedResults) {
    RspBuildTables();
    // An rsq of 0 means that no root is checked for that input. Small negative inputs give the
    // complement of the positive result: 1 gives 0x7FFFC000 and 0xFFFFFFFF gives 0x80003FFF.
    struct Case {
        uint32_t in, rcp, rsq;
    } cases[] = {
        {0x00000000, 0x7FFFFFFF, 0x7FFFFFFF}, {0x00000001, 0x7FFFC000, 0x7FFFC000},
        {0x00000002, 0x3FFFE000, 0x5A824000}, {0x00000003, 0x2AAAA000, 0x49E68000},
        {0x00000004, 0x1FFFF000, 0x3FFFE000}, {0x00007FFF, 0x00010040, 0x00B53200},
        {0xFFFFFFFF, 0x80003FFF, 0x80003FFF}, {0xFFFFFFFE, 0xC0001FFF, 0xA57DBFFF},
        {0x00010000, 0x00007FFF, 0x007FFFC0}, {0x7FFFFFFF, 0x00000001, 0x0000B532},
        {0xFFFF8000, 0xFFFF0000, 0xFFFF0000}, {0xFFFF0000, 0xFFFF7FDF, 0},
        {0xFFFF0001, 0xFFFF7FDF, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RspRcp(int32_t(c.in)), c.rcp) << std::hex << c.in;
        if (c.rsq) {
            EXPECT_EQ(RspRsq(int32_t(c.in)), c.rsq) << std::hex << c.in;
        }
    }
}

class DivideUnit : public RspTest {};

// vrcph does two jobs: it returns the high half of the previous result and latches its source as
// the next high input. A full reciprocal therefore takes three steps: high half in, low half in
// with the low result out, then high result out.
TEST_F(DivideUnit, DoublePrecisionSequenceGivesBothHalves) {
    // 0x00010000: high half 0x0001 in lane 1, low half 0x0000 in lane 2.
    RspCore.VR[1][1] = 0x0001;
    RspCore.VR[1][2] = 0x0000;
    // Marks the unused lanes 3 to 7, so that a source read from the wrong lane gives a different
    // answer.
    for (int i = 0; i < 8; i++) RspCore.VR[1][i] |= i > 2 ? 0x0700 : 0;
    // Selectors from 8 up broadcast a single lane, here lane 1, and the VS field names the
    // destination lane instead of a register.
    RspVectorOp(VectorWord(50, 8 + 1, 1, 0, 2)); // vrcph $v2[0], $v1[1]
    RspVectorOp(VectorWord(49, 8 + 2, 1, 1, 2)); // vrcpl $v2[1], $v1[2]
    RspVectorOp(VectorWord(50, 8 + 0, 1, 0, 2)); // vrcph $v2[0], $v1[0]
    EXPECT_EQ(RspCore.VR[2][1], 0x7FFF);         // low half of 0x00007FFF
    EXPECT_EQ(RspCore.VR[2][0], 0x0000);         // high half
    // Every lane of ACCL got the broadcast source of the last one (lane 0).
    for (int i = 0; i < 8; i++) EXPECT_EQ(RspAcc(i) & 0xFFFF, RspCore.VR[1][0]) << i;
    // Single precision: vrcp of 2, and VRCPH hands back the high half.
    RspCore.VR[3][4] = 2;
    // The reciprocal of 2 is 0x3FFFE000: vrcp delivers the low half 0xE000, and the following
    // vrcph the high half 0x3FFF.
    RspVectorOp(VectorWord(48, 8 + 4, 3, 5, 6)); // vrcp $v6[5], $v3[4]
    EXPECT_EQ(RspCore.VR[6][5], 0xE000);
    RspVectorOp(VectorWord(50, 8 + 0, 3, 6, 6)); // vrcph $v6[6], ...
    EXPECT_EQ(RspCore.VR[6][6], 0x3FFF);
    // vrsq shares the latches: VRCPH then VRSQL is a double-precision root.
    RspCore.VR[7][0] = 0x0001;
    RspCore.VR[7][1] = 0x0000;
    RspVectorOp(VectorWord(50, 8 + 0, 7, 0, 8)); // vrcph: DIV_IN = 1
    // The root result is 0x007FFFC0, split by the next two checks into 0xFFC0 and 0x007F.
    RspVectorOp(VectorWord(53, 8 + 1, 7, 1, 8)); // vrsql of 0x00010000
    RspVectorOp(VectorWord(54, 8 + 1, 7, 2, 8)); // vrsqh
    EXPECT_EQ(RspCore.VR[8][1], 0xFFC0);
    EXPECT_EQ(RspCore.VR[8][2], 0x007F);
}

// The source lane comes from the selector (8 + 6) and the destination lane from the VS field (3).
// The 0xEEEE filler shows that the other seven lanes are left as they were.
TEST_F(DivideUnit, VmovCopiesOneLane) {
    for (int i = 0; i < 8; i++) {
        RspCore.VR[1][i] = uint16_t(0x100 + i);
        RspCore.VR[2][i] = 0xEEEE;
    }
    RspVectorOp(VectorWord(51, 8 + 6, 1, 3, 2)); // vmov $v2[3], $v1[6]
    for (int i = 0; i < 8; i++) EXPECT_EQ(RspCore.VR[2][i], i == 3 ? 0x106 : 0xEEEE) << i;
}

} // namespace
