// The machine's start state, snapshots and their compare.
#include "cpu_fixture.h"

#include "cpu/snapshot.h"

using namespace enc;

namespace {

class State : public CpuMachine {};

// SetUp has already changed the status register, the timers and the program counter, so a second
// reset comes first and the snapshot holds the bare start state.
TEST_F(State, ResetMachinePutsBackEveryPartOfTheStartState) {
    ASSERT_TRUE(ResetMachine());
    MachineSnapshot start = TakeMachineSnapshot();
    GPR[5].DW = 1;
    HI.DW = 2;
    PROGRAM_COUNTER = 0x80002000;
    NextInstruction = STEP_JUMP;
    LLBit = 1;
    RoundingModel = 9;
    ChangeTimer(SiTimer, 400);
    SP_STATUS_REG = 1;
    RDRAM[0x100] = 7;
    DMEM[4] = 1;
    IMEM[8] = 2;
    tlb[3].Written = 1;
    HalfLine = 4;
    WrittenToRom = true;
    // Shows that the compare notices the changes; without it the equality after the reset could
    // pass for a compare that sees nothing.
    ASSERT_NE(FirstDifference(start, TakeMachineSnapshot()), "");
    ASSERT_TRUE(ResetMachine());
    EXPECT_EQ(FirstDifference(start, TakeMachineSnapshot()), "");
    EXPECT_EQ(Timers.CurrentKind, -1);
    // 7 is the model that goes with FCSR rounding mode 0.
    EXPECT_EQ(RoundingModel, 7);
}

TEST_F(State, FirstDifferenceNamesTheRegisterOrAddress) {
    // The expected text is the value before, then after. Memory is named by its word: byte 0x1233
    // lies in the word at 0x1230, where 0x80 in the last byte reads as 80000000 on a little-endian
    // host.
    struct Case {
        void (*change)();
        const char *expected;
    } cases[] = {
        {[] { PROGRAM_COUNTER += 4; }, "PROGRAM_COUNTER: 80001000 / 80001004"},
        {[] { GPR[4].DW = 1; }, "GPR[4] a0: 0000000000000000 / 0000000000000001"},
        {[] { LO.DW = -1; }, "LO: 0000000000000000 / ffffffffffffffff"},
        {[] { STATUS_REGISTER |= STATUS_EXL; }, "STATUS_REGISTER: 34000000 / 34000002"},
        {[] { FSTATUS_REGISTER = 3; }, "FPCR[31]: 00000000 / 00000003"},
        {[] { Timers.KindActive[PiTimer] = 1; }, "Timers.KindActive[Pi]: 00000000 / 00000001"},
        {[] { SP_STATUS_REG = 1; }, "SP_STATUS_REG: 00000000 / 00000001"},
        {[] { AI_LEN_REG = 8; }, "AI_LEN_REG: 00000000 / 00000008"},
        {[] { RDRAM[0x1233] = 0x80; }, "RDRAM 0x001230: 00000000 / 80000000"},
        {[] { IMEM[0xFFC] = 1; }, "IMEM 0x000ffc: 00000000 / 00000001"},
        {[] { tlb[2].EntryHi = 0x2000; }, "tlb[2].EntryHi: 00000000 / 00002000"},
        {[] { SpDmaLatch.Dram = 0x20400; }, "SpDmaLatch.Dram: 00000000 / 00020400"},
    };
    MachineSnapshot before = TakeMachineSnapshot();
    for (const Case &c : cases) {
        c.change();
        EXPECT_EQ(FirstDifference(before, TakeMachineSnapshot()), c.expected);
        // Undoes the change, so the next row again differs in one place; the empty difference
        // below proves that the restore is complete.
        RestoreMachineSnapshot(before);
        EXPECT_EQ(FirstDifference(before, TakeMachineSnapshot()), "") << c.expected;
    }
}

// Two runs from one snapshot, as two cores in lockstep would be run.
TEST_F(State, TwoRunsFromOneSnapshotEndAlike) {
    // BNE at index 3 with offset -3 goes back to index 1, so r2 gains 3 in each of ten turns and
    // 30 is stored at 0x80002000. That takes 1 + 10 * 4 + 2 = 43 steps; the rest of the 60 run
    // through zeroed memory, which is NOPs.
    Code({ADDIU(1, 0, 10), ADDIU(2, 2, 3), ADDIU(1, 1, -1), BNE(1, 0, -3), NOP, I(15, 0, 3, 0x8000),
          I(43, 3, 2, 0x2000)});
    MachineSnapshot start = TakeMachineSnapshot();
    Steps(60);
    MachineSnapshot first = TakeMachineSnapshot();
    EXPECT_NE(FirstDifference(start, first), "");
    RestoreMachineSnapshot(start);
    Steps(60);
    EXPECT_EQ(FirstDifference(first, TakeMachineSnapshot()), "");
    EXPECT_EQ(Word(0x80002000), 30u);
}

} // namespace
