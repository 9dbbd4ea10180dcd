// Instruction cases that the differential test against qemu cannot check:
// where this core deliberately differs from the hardware, and the paths that
// raise exceptions or show messages.
#include "cpu_fixture.h"
#include "recompiler/recompiler.h"

#include <bit>
#include <cfenv>
#include <cmath>

using namespace enc;

namespace {

class Instr : public CpuMachine {};

constexpr uint32_t Data = 0x80100000;

TEST_F(Instr, DivisionOfTheMostNegativeByMinusOneWraps) {
    GPR[1].DW = INT32_MIN;
    GPR[2].DW = -1;
    Exec(R(1, 2, 0, 0, 26)); // div
    EXPECT_EQ(LO.DW, INT32_MIN);
    EXPECT_EQ(HI.DW, 0);
    GPR[1].DW = INT64_MIN;
    Exec(R(1, 2, 0, 0, 30)); // ddiv
    EXPECT_EQ(LO.DW, INT64_MIN);
    EXPECT_EQ(HI.DW, 0);
}

// What the console's divider leaves for a divisor of zero: HI the dividend,
// LO all ones for a dividend >= 0 and 1 for a negative one (unsigned: all
// ones); the 32-bit forms sign-extended. Only the low word of the divisor
// counts for DIV and DIVU.
TEST_F(Instr, DivisionByZeroGivesTheConsolesResult) {
    struct Case {
        const char *name;
        uint32_t funct;
        uint64_t dividend;
        uint64_t hi, lo;
    } cases[] = {
        {"div 123456", 26, 123456, 0x1E240, ~0ull},
        {"div -123456", 26, uint64_t(-123456), 0xFFFFFFFFFFFE1DC0ull, 1},
        {"div 0", 26, 0, 0, ~0ull},
        {"div low word only", 26, 0xABCD000000000005ull, 5, ~0ull},
        {"divu 0x80000000", 27, 0xFFFFFFFF80000000ull, 0xFFFFFFFF80000000ull, ~0ull},
        {"divu 7", 27, 7, 7, ~0ull},
        {"ddiv 2^40", 30, 1ull << 40, 1ull << 40, ~0ull},
        {"ddiv -1", 30, ~0ull, ~0ull, 1},
        {"ddivu top bit", 31, 0x8000000000000001ull, 0x8000000000000001ull, ~0ull},
    };
    for (const Case &c : cases) {
        HI.DW = 11;
        LO.DW = 22;
        GPR[1].UDW = c.dividend;
        GPR[2].DW = (c.funct == 26 || c.funct == 27) ? 0x100000000LL : 0; // low word 0
        Exec(R(1, 2, 0, 0, c.funct));
        EXPECT_EQ(HI.UDW, c.hi) << c.name;
        EXPECT_EQ(LO.UDW, c.lo) << c.name;
    }
    GPR[1].DW = 7;
    GPR[2].DW = -2;
    Exec(R(1, 2, 0, 0, 26));
    EXPECT_EQ(LO.DW, -3);
    EXPECT_EQ(HI.DW, 1);
}

// DADDI runs as DADDIU: 64-bit, and no overflow exception.
TEST_F(Instr, DaddiAddsWithoutTrapping) {
    struct Case {
        uint64_t rs;
        uint16_t imm;
        uint64_t rt;
    } cases[] = {{0x7FFFFFFFFFFFFFFFull, 1, 0x8000000000000000ull},
                 {0x00000000FFFFFFFFull, 1, 0x0000000100000000ull},
                 {5, 0xFFFF, 4},
                 {0, 0x8000, 0xFFFFFFFFFFFF8000ull}};
    for (const Case &c : cases) {
        GPR[1].UDW = c.rs;
        Exec(I(24, 1, 3, c.imm)); // daddi r3, r1, imm
        EXPECT_EQ(GPR[3].UDW, c.rt) << std::hex << c.rs;
        EXPECT_EQ(PROGRAM_COUNTER, CodeBase + 4);
        EXPECT_EQ(EmulationFailed, 0);
    }
}

TEST_F(Instr, AddDoesNotTrapOnOverflow) {
    GPR[1].DW = 0x7FFFFFFF;
    GPR[2].DW = 1;
    Exec(R(1, 2, 3, 0, 32)); // add
    EXPECT_EQ(GPR[3].UDW, 0xFFFFFFFF80000000ULL);
    EXPECT_EQ(PROGRAM_COUNTER, CodeBase + 4);
    Exec(I(8, 1, 0, 1)); // addi with rt 0 does nothing at all
    EXPECT_EQ(GPR[0].DW, 0);
}

TEST_F(Instr, UnalignedLoadExamples) {
    Place(Data, {0x11223344});
    GPR[1].DW = static_cast<int32_t>(Data);
    GPR[2].DW = static_cast<int32_t>(0xAABBCCDD);
    Exec(I(34, 1, 2, 1)); // lwl r2, 1(r1)
    EXPECT_EQ(GPR[2].UDW, 0x223344DDULL);
    GPR[2].DW = static_cast<int32_t>(0xAABBCCDD);
    Exec(I(38, 1, 2, 2)); // lwr r2, 2(r1)
    EXPECT_EQ(GPR[2].UDW, 0xFFFFFFFFAA112233ULL);
}

TEST_F(Instr, LinkedPair) {
    Place(Data, {0x01020304});
    GPR[1].DW = static_cast<int32_t>(Data);
    GPR[2].DW = 0x1234567800000000LL | 99;
    Exec(I(56, 1, 2, 0)); // sc without ll: nothing stored, low word 0
    EXPECT_EQ(Word(Data), 0x01020304u);
    EXPECT_EQ(GPR[2].UDW, 0x1234567800000000ULL);
    Exec(I(48, 1, 3, 0)); // ll r3
    EXPECT_EQ(GPR[3].DW, 0x01020304);
    EXPECT_EQ(LLBit, 1u);
    EXPECT_EQ(LLAddr, Data & 0x1FFFFFFF);
    GPR[2].DW = 0x1234567800000063LL;
    Exec(I(56, 1, 2, 0)); // sc stores, low word 1, high word kept
    EXPECT_EQ(Word(Data), 0x63u);
    EXPECT_EQ(GPR[2].UDW, 0x1234567800000001ULL);
    Exec(0x42000018); // eret clears the link
    EXPECT_EQ(LLBit, 0u);
}

TEST_F(Instr, BranchAndLinkAlwaysLinks) {
    GPR[1].DW = 5;
    Exec(I(1, 1, 16, 4)); // bltzal r1 (not taken)
    EXPECT_EQ(GPR[31].UDW, 0xFFFFFFFF80001008ULL);
    EXPECT_EQ(NextInstruction, STEP_JUMP); // its delay slot is next
    EXPECT_EQ(JumpToLocation, CodeBase + 8);
}

TEST_F(Instr, UnmappedByteLoadsAndRegisterZero) {
    GPR[1].DW = 0x00400000; // nothing mapped there
    testing::internal::CaptureStdout();
    Exec(I(32, 1, 0, 0)); // lb r0: skipped entirely
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    EXPECT_EQ(PROGRAM_COUNTER, CodeBase + 4);
    testing::internal::CaptureStdout();
    Exec(I(36, 1, 0, 0)); // lbu r0: the miss is raised
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("LBU TLB: 400000"), std::string::npos);
    EXPECT_EQ(PROGRAM_COUNTER, 0x80000000u); // refill vector
    EXPECT_EQ(CAUSE_REGISTER, 8u);
    // A store to the same place shows its message and goes on.
    STATUS_REGISTER &= ~STATUS_EXL;
    testing::internal::CaptureStdout();
    Exec(I(43, 1, 2, 0)); // sw
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("SW TLB: 400000"), std::string::npos);
    EXPECT_EQ(PROGRAM_COUNTER, CodeBase + 4);
}

TEST_F(Instr, MultiplyEdges) {
    GPR[1].DW = -1;
    GPR[2].DW = -1;
    Exec(R(1, 2, 0, 0, 28)); // dmult
    EXPECT_EQ(HI.DW, 0);
    EXPECT_EQ(LO.DW, 1);
    Exec(R(1, 2, 0, 0, 29)); // dmultu
    EXPECT_EQ(HI.UDW, 0xFFFFFFFFFFFFFFFEULL);
    EXPECT_EQ(LO.UDW, 1u);
}

TEST_F(Instr, SyscallAndBreak) {
    Exec(R(0, 0, 0, 0, 12)); // syscall
    EXPECT_EQ(PROGRAM_COUNTER, 0x80000180u);
    EXPECT_EQ(CAUSE_REGISTER, 0x20u);
    EXPECT_EQ(EPC_REGISTER, CodeBase);
    Exec(R(0, 0, 0, 0, 13)); // break
    EXPECT_EQ(WaitMode, 1);
    ExecuteInterpreterOpCode();
    EXPECT_EQ(Timers.Timer, -1 - CountPerOp);
    WaitMode = 0;
    GPR[1].DW = 3;
    GPR[2].DW = 3;
    Exec(R(1, 2, 0, 0, 52)); // teq: the Trap exception
    EXPECT_EQ(PROGRAM_COUNTER, 0x80000180u);
    EXPECT_EQ(CAUSE_REGISTER, 0x34u);
}

TEST_F(Instr, Cop0Moves) {
    struct Case {
        uint32_t rd, value, stored;
        const char *message;
    } cases[] = {
        {4, 0xFFFFFFFF, 0xFF800300, ""}, // BadVPN2 stays
        {12, 0x34000008, 0x34000008, "Left kernel mode ??"},
        {13, 0x00000300, 0x00000300, ""}, // the software interrupts
        {14, 0x80001234, 0x80001234, ""},
        {28, 0xFFFFFFFF, 0x3FFFFFC0, ""}, // TagLo: PTagLo and PState
        {15, 0xFFFFFFFF, 0x30000300, ""}, // PRId is read-only
    };
    for (const Case &c : cases) {
        CP0[c.rd] = 0x30000300;
        GPR[8].UDW = c.value;
        testing::internal::CaptureStdout();
        Exec(0x40880000 | (c.rd << 11)); // mtc0 t0, rd
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(CP0[c.rd], c.stored) << c.rd;
        EXPECT_EQ(out.find(c.message) != std::string::npos, true) << c.rd;
        Exec(0x40090000 | (c.rd << 11)); // mfc0 t1, rd
        EXPECT_EQ(GPR[9].DW, static_cast<int32_t>(CP0[c.rd]));
    }
    // Setting FR moves the 32-bit FPU registers.
    STATUS_REGISTER = 0x30000000;
    SetFpuLocations();
    GPR[8].UDW = 0x34000000;
    void *before = FPRFloatLocation[1];
    Exec(0x40886000); // mtc0 t0, Status
    EXPECT_NE(FPRFloatLocation[1], before);
}

TEST_F(Instr, MoveToUnsupportedCop0RegisterStops) {
    Code({0x40883800}); // mtc0 t0, 7 (reserved)
    testing::internal::CaptureStdout();
    DWORD code = RunOnThread([] { ExecuteInterpreterOpCode(); });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 0u);
    EXPECT_NE(out.find("Unhandled R4300i OpCode"), std::string::npos);
}

TEST_F(Instr, EretPrefersErrorEPC) {
    STATUS_REGISTER |= STATUS_ERL | STATUS_EXL;
    ERROREPC_REGISTER = 0x80003000;
    EPC_REGISTER = 0x80004000;
    Code({0x42000018});
    Steps(1);
    EXPECT_EQ(PROGRAM_COUNTER, 0x80003000u);
    EXPECT_EQ(STATUS_REGISTER & (STATUS_ERL | STATUS_EXL), static_cast<uint32_t>(STATUS_EXL));
}

void SetSingle(uint32_t r, float f) {
    std::memcpy(FPRFloatLocation[r], &f, 4);
}
uint32_t GetWord(uint32_t r) {
    uint32_t w;
    std::memcpy(&w, FPRFloatLocation[r], 4);
    return w;
}

TEST_F(Instr, SingleToWordConversions) {
    struct Case {
        uint32_t funct;
        int32_t result;
    } cases[] = {{13, -2}, {15, -3}, {12, -2}, {36, -2}};
    for (const Case &c : cases) {
        SetSingle(2, -2.5f);
        std::memset(FPR, 0xEE, sizeof(MIPS_DWORD) * 32);
        SetSingle(2, -2.5f);
        Exec(F(16, 0, 2, 4, c.funct));
        EXPECT_EQ(GetWord(4), static_cast<uint32_t>(c.result)) << c.funct;
    }
    // CVT.L writes all 64 bits; out of range gives the most negative integer.
    SetSingle(2, 3.0e10f);
    Exec(F(16, 0, 2, 4, 37));
    EXPECT_EQ(FPR[4].DW, 30000001024LL);
    Exec(F(16, 0, 2, 4, 36));
    EXPECT_EQ(GetWord(4), 0x80000000u);
    SetSingle(2, NAN);
    Exec(F(16, 0, 2, 4, 9)); // trunc.l
    EXPECT_EQ(FPR[4].UDW, 0x8000000000000000ULL);
}

// Every conversion to an integer with a direction in its name (ROUND, TRUNC,
// CEIL, FLOOR to W and L, from S and D) rounds that way whatever the FCSR
// mode; a value outside the width (or a NaN) gives its most negative integer.
TEST_F(Instr, ConversionsToIntegersRoundAsNamed) {
    struct Value {
        double v;
        int64_t round, trunc, ceil, floor;
    } values[] = {{-2.5, -2, -2, -2, -3}, {2.5, 2, 2, 3, 2},  {-0.5, 0, 0, 0, -1},
                  {1.5, 2, 1, 2, 1},      {7.25, 7, 7, 8, 7}, {-7.75, -8, -7, -7, -8}};
    FSTATUS_REGISTER = 3; // toward minus infinity: must not matter
    RoundingModel = 10;
    for (uint32_t fmt : {16u, 17u}) {
        for (uint32_t funct = 8; funct <= 15; funct++) {
            bool isLong = funct < 12;
            auto set = [&](double v) {
                std::memset(FPR, 0xEE, sizeof(MIPS_DWORD) * 32);
                if (fmt == 16) {
                    SetSingle(2, static_cast<float>(v));
                } else {
                    FPR[2].D = v;
                }
                Exec(F(fmt, 0, 2, 4, funct));
            };
            auto result = [&]() -> int64_t { return isLong ? FPR[4].DW : static_cast<int32_t>(GetWord(4)); };
            for (const Value &v : values) {
                const int64_t expect[4] = {v.round, v.trunc, v.ceil, v.floor};
                set(v.v);
                EXPECT_EQ(result(), expect[funct & 3]) << fmt << " " << funct << " " << v.v;
                if (!isLong) {
                    EXPECT_EQ(FPR[4].UW[1], 0xEEEEEEEEu) << "a word result leaves the high half";
                }
            }
            const int64_t most = isLong ? INT64_MIN : INT32_MIN;
            set(3.0e9);
            EXPECT_EQ(result(), isLong ? 3000000000LL : most) << fmt << " " << funct;
            set(-3.0e9);
            EXPECT_EQ(result(), isLong ? -3000000000LL : most) << fmt << " " << funct;
            set(1.0e19);
            EXPECT_EQ(result(), most) << fmt << " " << funct;
            set(NAN);
            EXPECT_EQ(result(), most) << fmt << " " << funct;
        }
    }
    EXPECT_EQ(fegetround(), FE_TONEAREST);
}

TEST_F(Instr, DoubleArithmeticIsRoundedLikeTheX87) {
    // 1 + (2^-53 + 2^-78): rounded to the x87's 64 bits it is the tie
    // 1 + 2^-53, which then goes to even (1.0); rounded once it is 1 + 2^-52.
    FPR[2].D = 1.0;
    FPR[4].D = std::ldexp(1.0, -53) + std::ldexp(1.0, -78);
    Exec(F(17, 4, 2, 6, 0)); // add.d f6, f2, f4
    EXPECT_EQ(FPR[6].D, 1.0);
    // Single precision is rounded once either way.
    SetSingle(2, 1.0f);
    SetSingle(4, std::ldexp(1.0f, -24) + std::ldexp(1.0f, -40));
    Exec(F(16, 4, 2, 6, 0));
    EXPECT_EQ(GetWord(6), std::bit_cast<uint32_t>(1.0f + std::ldexp(1.0f, -23)));
}

TEST_F(Instr, ComparesWithNaN) {
    SetSingle(2, NAN);
    SetSingle(4, 1.0f);
    FSTATUS_REGISTER = 0x00800000;
    testing::internal::CaptureStdout();
    Exec(F(16, 4, 2, 0, 50)); // c.eq.s
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(FSTATUS_REGISTER & 0x00800000, 0u);
    EXPECT_NE(out.find("Nan ?"), std::string::npos);
    EXPECT_EQ(out.find("Signal"), std::string::npos);
    testing::internal::CaptureStdout();
    Exec(F(16, 4, 2, 0, 49)); // c.un.s
    testing::internal::GetCapturedStdout();
    EXPECT_NE(FSTATUS_REGISTER & 0x00800000, 0u);
    testing::internal::CaptureStdout();
    Exec(F(16, 4, 2, 0, 58)); // c.seq.s signals
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Signal InvalidOperationException\nin r4300i_COP1_S_CMP\n"), std::string::npos);
}

TEST_F(Instr, FpuControlMoves) {
    FSTATUS_REGISTER = 0;
    GPR[8].DW = 0x01000003;
    testing::internal::CaptureStdout();
    Exec(0x44C84000); // ctc1 t0, $8: not a control register
    EXPECT_NE(testing::internal::GetCapturedStdout().find("CTC1 what register are you writing to ?"),
              std::string::npos);
    EXPECT_EQ(FSTATUS_REGISTER, 0u);
    Exec(0x44C8F800); // ctc1 t0, $31
    EXPECT_EQ(FSTATUS_REGISTER, 0x01000003u);
    EXPECT_EQ(RoundingModel, 10);
    Exec(0x4449F800); // cfc1 t1, $31
    EXPECT_EQ(GPR[9].DW, 0x01000003);
    // Round toward minus infinity applies to CVT.W and stays inside the FPU.
    SetSingle(2, 2.5f);
    Exec(F(16, 0, 2, 4, 36));
    EXPECT_EQ(GetWord(4), 2u);
    SetSingle(2, -2.5f);
    Exec(F(16, 0, 2, 4, 36));
    EXPECT_EQ(GetWord(4), static_cast<uint32_t>(-3));
    EXPECT_EQ(fegetround(), FE_TONEAREST);
}

TEST_F(Instr, Cop1UnusableRaisesTheException) {
    STATUS_REGISTER &= ~STATUS_CU1;
    GPR[1].DW = static_cast<int32_t>(Data);
    Exec(I(49, 1, 2, 0)); // lwc1
    EXPECT_EQ(CAUSE_REGISTER, 0x1000002Cu);
    EXPECT_EQ(PROGRAM_COUNTER, 0x80000180u);
}

TEST_F(Instr, DelaySlotAnalysis) {
    struct Case {
        uint32_t slot;
        uint32_t reg1, reg2;
        bool effects;
    } cases[] = {
        {ADDIU(0, 1, 1), 0, 0, false},                                      // writes r0 only
        {ADDIU(3, 1, 1), 3, 0, true},                                       // writes a compared register
        {ADDIU(3, 1, 1), 4, 5, false},    {R(1, 2, 0, 0, 26), 1, 2, false}, // div
        {R(1, 0, 0, 0, 12), 0, 0, true},                                    // syscall
        {I(43, 1, 2, 0), 1, 2, false},                                      // sw
        {I(39, 1, 2, 0), 0, 0, true},                                       // lwu counts as anything
        {0x40086800, 8, 0, true},                                           // mfc0 t0
        {0x42000002, 0, 0, false},                                          // tlbwi
        {0x42000018, 0, 0, true},                                           // eret
        {0x44080000, 8, 0, true},                                           // mfc1 t0
        {F(16, 0, 2, 4, 0), 4, 0, false},                                   // fpu arithmetic
    };
    for (const Case &c : cases) {
        Code({NOP, c.slot});
        EXPECT_EQ(DelaySlotEffectsCompare(CodeBase, c.reg1, c.reg2), c.effects) << std::hex << c.slot;
    }
    Code({0x45000003, F(16, 4, 2, 0, 50)}); // bc1f over a compare
    EXPECT_TRUE(DelaySlotEffectsJump(CodeBase));
    Code({0x45000003, F(16, 4, 2, 0, 0)});
    EXPECT_FALSE(DelaySlotEffectsJump(CodeBase));
    Code({J(CodeBase), ADDIU(31, 0, 1)});
    EXPECT_FALSE(DelaySlotEffectsJump(CodeBase));
    Code({0x0C000400, ADDIU(31, 0, 1)}); // jal
    EXPECT_TRUE(DelaySlotEffectsJump(CodeBase));
    Code({R(31, 0, 0, 0, 8), ADDIU(31, 0, 1)}); // jr ra
    EXPECT_TRUE(DelaySlotEffectsJump(CodeBase));
    EXPECT_TRUE(DelaySlotEffectsCompare(0x00400000, 0, 0)); // unreadable
}

TEST_F(Instr, MarkerWordsAreLookedThrough) {
    // The recompiler's saved-code records of its marker mode.
    uint32_t records[8] = {0, 0, 0, 0, 0, 0, ADDIU(3, 1, 1), 0};
    uint32_t *savedRecords = OrigMem;
    uint32_t savedIndex = TargetIndex;
    OrigMem = records;
    TargetIndex = 2;
    Code({NOP, 0x7C7C0001});
    int saved = SelfModCheck;
    SelfModCheck = SelfModMarkers;
    EXPECT_TRUE(DelaySlotEffectsCompare(CodeBase, 3, 0));
    EXPECT_FALSE(DelaySlotEffectsCompare(CodeBase, 4, 0));
    uint32_t word = 0;
    EXPECT_TRUE(ReadCodeWord(CodeBase + 4, &word));
    EXPECT_EQ(word, ADDIU(3, 1, 1));
    TargetIndex = 1; // a record not in use: the word is taken as it is
    EXPECT_TRUE(ReadCodeWord(CodeBase + 4, &word));
    EXPECT_EQ(word, 0x7C7C0001u);
    TargetIndex = 2;
    SelfModCheck = SelfModTrust;
    EXPECT_TRUE(DelaySlotEffectsCompare(CodeBase, 4, 0)); // op 31: anything
    SelfModCheck = saved;
    OrigMem = savedRecords;
    TargetIndex = savedIndex;
}

} // namespace
