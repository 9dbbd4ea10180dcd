// The decode tables against the delay-slot analysis's rules, written here as
// the plain number lists the rules give, and what they tell of branches and
// memory accesses.
#include <gtest/gtest.h>

#include <set>

#include "cpu/decode.h"

namespace {

OPCODE Word(uint32_t hex) {
    OPCODE o;
    o.Hex = hex;
    return o;
}
// low is ORed in unmasked and must stay within 16 bits. It serves as the immediate, or as rd, sa
// and funct together for register forms.
OPCODE Op(uint32_t op, uint32_t rs = 1, uint32_t rt = 2, uint32_t low = 0) {
    return Word((op << 26) | (rs << 21) | (rt << 16) | low);
}

// A number in neither list must come out as Unknown, so the lists also check that the table claims
// no knowledge it should not have. If a number stood in both, writes would win.
Writes Expected(uint32_t n, const std::set<uint32_t> &writes, const std::set<uint32_t> &nothing, Writes w) {
    if (writes.count(n)) return w;
    if (nothing.count(n)) return Writes::Nothing;
    return Writes::Unknown;
}

TEST(Decode, PrimaryOpcodesWriteAsTheDelaySlotRulesSay) {
    // Opcode 39 (lwu) is in neither list, although it loads rt, so Unknown is expected: the
    // analysis treats it as able to affect anything. The branches, and 48 and 56 (ll and sc), fall
    // out the same way.
    const std::set<uint32_t> rt = {8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 32, 33, 34, 35, 36, 37, 38, 49, 53, 55};
    const std::set<uint32_t> nothing = {40, 41, 42, 43, 46, 47, 57, 61, 63};
    for (uint32_t op = 0; op < 64; op++) {
        // These three opcodes need further fields to tell what they write, so the two tests below
        // cover them by funct and rs.
        if (op == 0 || op == 16 || op == 17) continue;
        EXPECT_EQ(Describe(Op(op)).writes, Expected(op, rt, nothing, Writes::Rt)) << "op " << op;
    }
}

TEST(Decode, SpecialFunctionsWriteAsTheDelaySlotRulesSay) {
    const std::set<uint32_t> rd = {0,  2,  3,  4,  6,  7,  16, 17, 18, 19, 20, 22, 23, 32, 33, 34, 35,
                                   36, 37, 38, 39, 42, 43, 44, 45, 46, 47, 56, 58, 59, 60, 62, 63};
    // Multiplies and divides change HI and LO but no general register, which is what counts here.
    // Functs such as 8 (jr) and 12 (syscall) are in neither list and so expect Unknown.
    const std::set<uint32_t> nothing = {24, 25, 26, 27, 28, 29, 30, 31};
    for (uint32_t f = 0; f < 64; f++) {
        EXPECT_EQ(Describe(Op(0, 1, 2, (3 << 11) | f)).writes, Expected(f, rd, nothing, Writes::Rd)) << "funct " << f;
    }
}

TEST(Decode, CoprocessorMovesWriteAsTheDelaySlotRulesSay) {
    for (uint32_t rs = 0; rs < 32; rs++) {
        for (uint32_t f = 0; f < 64; f++) {
            Writes cop0 = Writes::Unknown;
            if (rs == 0) cop0 = Writes::Rt;
            // rs 4 is mtc0, and with rs 16 or more the functs 1, 2, 6 and 8 are the TLB
            // instructions; none of them writes a general register. Funct 24 (eret) is left out
            // and stays Unknown, because it moves control elsewhere.
            if (rs == 4 || (rs >= 16 && (f == 1 || f == 2 || f == 6 || f == 8))) cop0 = Writes::Nothing;
            EXPECT_EQ(Describe(Op(16, rs, 2, f)).writes, cop0) << "cop0 rs " << rs << " funct " << f;
            // For COP1 the expected answer depends on rs alone: 0 (mfc1) gives Rt and the other 31
            // values give Nothing, whatever f holds.
            EXPECT_EQ(Describe(Op(17, rs, 2, f)).writes, rs == 0 ? Writes::Rt : Writes::Nothing) << "cop1 fmt " << rs;
        }
    }
}

// The words cover the places where a branch's kind is encoded. Opcode 1 is told apart by rt:
// 0x04310003 has rt 17, which is bgezal, while rt 3 is bgezl. For bc1 the low bit of rt picks true
// or false and the next bit the likely form, so 0x45030003 with rt 3 is bc1tl.
TEST(Decode, BranchKindsAndLinks) {
    struct Case {
        uint32_t word;
        Branch branch;
        bool links;
    } cases[] = {
        {0x08000400, Branch::Jump, false},             // j
        {0x0C000400, Branch::Jump, true},              // jal
        {0x03E00008, Branch::JumpRegister, false},     // jr ra
        {0x0060F809, Branch::JumpRegister, true},      // jalr v1
        {0x10220003, Branch::Conditional, false},      // beq
        {0x54220003, Branch::ConditionalLikely, false}, // bnel
        {0x04200003, Branch::Conditional, false},      // bltz
        {0x04230003, Branch::ConditionalLikely, false}, // bgezl
        {0x04310003, Branch::Conditional, true},       // bgezal
        {0x45000003, Branch::Cop1, false},             // bc1f
        {0x45030003, Branch::Cop1Likely, false},       // bc1tl
        {0x24220003, Branch::None, false},             // addiu
        {0x0000000C, Branch::None, false},             // syscall
    };
    for (const Case &c : cases) {
        InstructionInfo i = Describe(Word(c.word));
        EXPECT_EQ(i.branch, c.branch) << std::hex << c.word;
        EXPECT_EQ(i.links, c.links) << std::hex << c.word;
        // IsBranch has to agree with Describe on every row. Syscall also leaves the straight path,
        // but by an exception, so it counts as no branch.
        EXPECT_EQ(IsBranch(Word(c.word)), c.branch != Branch::None) << std::hex << c.word;
    }
}

TEST(Decode, MemoryAccessesWidthSignAndExceptions) {
    struct Case {
        uint32_t op;
        // 0 marks an instruction that does not access memory, as in the addiu row.
        uint8_t bytes;
        bool store, sign, fpu;
        // The whole mask is compared for equality, so a flag too many fails just like a missing
        // one. Byte accesses have no alignment to break and thus no address error. The store rows
        // expect no TLB miss; for sw, the interpreter shows a message and goes on.
        uint8_t raises;
    } cases[] = {
        {OP_LB, 1, false, true, false, RaisesTlbMiss},
        {OP_LBU, 1, false, false, false, RaisesTlbMiss},
        {OP_LH, 2, false, true, false, RaisesAddressError | RaisesTlbMiss},
        {OP_LHU, 2, false, false, false, RaisesAddressError | RaisesTlbMiss},
        {OP_LW, 4, false, true, false, RaisesAddressError | RaisesTlbMiss},
        {OP_LWU, 4, false, false, false, RaisesAddressError | RaisesTlbMiss},
        {OP_LD, 8, false, false, false, RaisesAddressError}, // a failed translation only shows a message
        {OP_LWC1, 4, false, false, true, RaisesCopUnusable | RaisesAddressError | RaisesTlbMiss},
        {OP_LDC1, 8, false, false, true, RaisesCopUnusable | RaisesAddressError},
        {OP_SB, 1, true, false, false, 0},
        {OP_SH, 2, true, false, false, RaisesAddressError},
        {OP_SW, 4, true, false, false, RaisesAddressError},
        {OP_SD, 8, true, false, false, 0}, // no alignment check
        {OP_SDC1, 8, true, false, true, RaisesCopUnusable | RaisesAddressError},
        {OP_ADDIU, 0, false, false, false, 0},
    };
    for (const Case &c : cases) {
        InstructionInfo i = Describe(Op(c.op));
        EXPECT_EQ(i.bytes, c.bytes) << c.op;
        EXPECT_EQ(i.store, c.store) << c.op;
        EXPECT_EQ(i.signExtend, c.sign) << c.op;
        EXPECT_EQ(i.fpu, c.fpu) << c.op;
        EXPECT_EQ(i.raises, c.raises) << c.op;
    }
}

// A compare needs both a funct of 48 to 63 and fmt 16 or 17. 0x46041032 has fmt 16 and funct 50,
// so it passes; 0x46041000 has funct 0 and fails.
TEST(Decode, FpuComparesAreTheSingleAndDoubleCompares) {
    EXPECT_TRUE(IsFpuCompare(Word(0x46041032)));  // c.eq.s
    EXPECT_TRUE(IsFpuCompare(Word(0x4624103C)));  // c.lt.d
    EXPECT_FALSE(IsFpuCompare(Word(0x46041000))); // add.s
    // Has the same funct, 50, as the c.eq.s word above, so only its fmt of 20 can rule it out.
    EXPECT_FALSE(IsFpuCompare(Word(0x46841032))); // fmt W
}

} // namespace
