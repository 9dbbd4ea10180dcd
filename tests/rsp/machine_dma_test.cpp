// The signal processor's own DMA on the machine's: MTC0 c0-c3 go by the same
// rules as the CPU's stores to the SP registers (rows, skip, latches, and the
// counters that MFC0 reads back).
#include <gtest/gtest.h>

#include <string>

#include "cpu/state.h"
#include "machine/memory.h"
#include "machine/registers.h"
#include "plugins/plugin.h"
#include "plugins/rsp/core.h"
#include "rspasm.h"

namespace {

TEST(RspOnTheMachine, DmaGoesByTheConsolesRules) {
    ASSERT_TRUE(ResetMachine());
    RspCore.Info = MachineRspSetup();
    RspCoreReset();
    // Console byte order is big-endian while memory holds host-order words, so each byte address
    // is XORed with 3.
    for (uint32_t i = 0; i < 0x40; i++) RDRAM[(0x20400 + i) ^ 3] = uint8_t(0x10 + i);
    for (uint32_t i = 0; i < 8; i++) DMEM[(0x200 + i) ^ 3] = uint8_t(0xE0 + i);
    RspImage image;
    std::string error;
    ASSERT_TRUE(RspAssemble(R"(
        li    $t0, 0x80020400
        mtc0  $t0, $c1          # RDRAM 0x20400 (the segment bits go)
        mtc0  $0, $c0           # DMEM 0
        li    $t0, 0x01002007
        mtc0  $t0, $c2          # 3 rows of 8, skip 16
        mfc0  $t1, $c0
        mfc0  $t2, $c1
        mfc0  $t3, $c2
        mfc0  $t4, $c3
        li    $t0, 0x200
        mtc0  $t0, $c0          # the latch only
        mfc0  $t5, $c0
        li    $t0, 7
        mtc0  $t0, $c3          # DMEM 0x200 to RDRAM 0x20400, from the latches
        mfc0  $t6, $c0
        mfc0  $t7, $c1
        break
    )",
                            image, error))
        << error;
    for (size_t a = 0; a < image.text.size(); a++) IMEM[a ^ 3] = image.text[a];
    SP_PC_REG = 0;
    SP_STATUS_REG = 0;
    RspRun(10000);
    // Distinguishes stopping at the BREAK from running out of budget.
    EXPECT_FALSE(RspCore.Running);
    const uint32_t *gpr = RspCore.GPR;
    EXPECT_EQ(gpr[9], 0x18u);
    // The skip applies between rows but not after the last: 3 * 8 + 2 * 16 = 56, so the address
    // ends at 0x20400 + 0x38.
    EXPECT_EQ(gpr[10], 0x20438u);
    // Both length registers read back alike: skip 16 kept, row count run down to 0, length stepped
    // past zero to 0xFF8.
    EXPECT_EQ(gpr[11], 0x01000FF8u);
    EXPECT_EQ(gpr[12], 0x01000FF8u);
    // Still the first DMA's end address, since a latched address shows only once a transfer
    // starts.
    EXPECT_EQ(gpr[13], 0x18u);
    EXPECT_EQ(gpr[14], 0x208u);
    // Counted from the latched 0x20400, not from 0x20438 where the first DMA stopped.
    EXPECT_EQ(gpr[15], 0x20408u);
    // Rows start 24 bytes apart in RDRAM, so DMEM byte 8 holds 0x10 + 24 = 0x28.
    for (uint32_t i = 0; i < 24; i++) EXPECT_EQ(DMEM[i ^ 3], uint8_t(0x10 + (i / 8) * 24 + i % 8)) << i;
    for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(RDRAM[(0x20400 + i) ^ 3], uint8_t(0xE0 + i)) << i;
    // The first byte past the 8 written back keeps its fill value, 0x10 + 8.
    EXPECT_EQ(RDRAM[0x20408 ^ 3], 0x18);
    Release_Memory();
}

} // namespace
