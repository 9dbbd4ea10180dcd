/*
 * Checks the three DMA engines: PI between cartridge and RDRAM, SP between RDRAM and the SP
 * memories, and the command walk over PIF RAM. The PI and SP address registers are set first,
 * because the store to a length register starts the copy at once. Lengths are byte counts minus
 * one. Besides the copied data, the tests compare the busy flags, the pending interrupts and the
 * printed messages, since a refused transfer may or may not complete.
 */
#include "machine_test.h"

namespace {
using Strings = std::vector<std::string>;

// Starts a cartridge-to-RDRAM copy of len + 1 bytes. The length store must come last because it
// triggers the transfer.
void PiWrite(uint32_t dram, uint32_t cart, uint32_t len) {
    PI_DRAM_ADDR_REG = dram;
    PI_CART_ADDR_REG = cart;
    r4300i_SW_NonMemory(0x0460000C, len);
}

// Boot code whose words 0x40-0xFFC add up to sum.
void SetCicSum(uint64_t sum) {
    // Spends the sum greedily: full words of 0xFFFFFFFF, then the remainder, then zeros. For
    // 0xCFFB631223 that is 207 full words and one word 0xFB6312F2. The largest sum in the tests
    // needs fewer than 300 of the 1008 words.
    for (uint32_t offset = 0x40; offset < 0x1000; offset += 4) {
        uint32_t w = sum > 0xFFFFFFFF ? 0xFFFFFFFF : uint32_t(sum);
        sum -= w;
        std::memcpy(ROM + offset, &w, 4);
    }
}
} // namespace

TEST_F(Machine, PiTransferCopiesImageWords) {
    PiWrite(0x00200000, 0x10001000, 3);
    EXPECT_EQ(Load(0x80200000), 0xC0001000u);
    EXPECT_EQ(Load(0x80200004), 0u);
    EXPECT_EQ(PI_STATUS_REG & PI_STATUS_DMA_BUSY, 0u);
    EXPECT_EQ(MI_INTR_REG, uint32_t(MI_INTR_PI));
    EXPECT_EQ(PI_CART_ADDR_REG, 0x10001000u);
    // The fixture sets DMAUsed to 1, so this is not treated as the first transfer, and the
    // interrupt check is logged before the timer check.
    EXPECT_EQ(Calls, (Strings{"CheckInterrupts", "CheckTimer"}));
    // Odd lengths and addresses move single bytes in machine order.
    StoreRom(0x2000, 0xA1B2C3D4);
    // Two bytes, B2 and C3, go to RDRAM bytes 0x200101 and 0x200102, leaving the outer bytes of
    // that word 0.
    PiWrite(0x00200101, 0x10002001, 1);
    EXPECT_EQ(Rdram(0x200100), 0x00B2C300u);
}

TEST_F(Machine, FirstTransferPlantsTheMemorySizeByCic) {
    // The boot code's sum selects the chip, and the chip selects where the RDRAM size is written:
    // 0x3F0 for one of them, 0x318 for the other five. The last sum is one above a known one, so
    // it must match no chip.
    struct Row {
        uint64_t sum;
        uint32_t offset; // 0: nothing written
    } rows[] = {{0x000000CFFB631223, 0x318}, {0x000000D0027FDF31, 0x318}, {0x000000D057C85244, 0x318},
                {0x000000D6497E414B, 0x318}, {0x0000011A49F60E96, 0x3F0}, {0x000000D6D5BE5580, 0x318},
                {0x000000D6D5BE5581, 0}};
    for (const Row &r : rows) {
        SetCicSum(r.sum);
        // The copy goes to 0x00100000, far from this cleared block, so a nonzero word at either
        // offset can only come from the planting. Setting DMAUsed to 0 makes the next transfer
        // count as the first.
        std::memset(RDRAM, 0, 0x1000);
        DMAUsed = 0;
        std::string out = Output([] { PiWrite(0x00100000, 0x10000000, 0xFFF); });
        EXPECT_EQ(DMAUsed, 1u);
        if (r.offset) {
            EXPECT_EQ(out, "");
            EXPECT_EQ(Rdram(r.offset), 0x800000u) << std::hex << r.sum;
            EXPECT_EQ(Rdram(r.offset == 0x318 ? 0x3F0 : 0x318), 0u);
        } else {
            EXPECT_EQ(out, "Unhandled CicChip(-1) in first DMA\n");
            EXPECT_EQ(Rdram(0x318) | Rdram(0x3F0), 0u);
        }
        std::memset(RDRAM, 0, 0x1000);
        PiWrite(0x00100000, 0x10000000, 0xFFF); // the second transfer plants nothing
        EXPECT_EQ(Rdram(0x318) | Rdram(0x3F0), 0u);
    }
    SetCicSum(0x000000D057C85244);
    EXPECT_EQ(GetCicChipID(ROM), 2);
}

TEST_F(Machine, SaveWindowTransfersAreRefusedWithTheirMessages) {
    for (uint32_t cart : {0x08000000u, 0x08010000u}) {
        PI_STATUS_REG = 0;
        MI_INTR_REG = 0;
        std::string out = Output([&] { PiWrite(0x00100000, cart, 0x7F); });
        EXPECT_EQ(out, "Attempted read from save\n");
        // Busy stays set and no interrupt is raised, so the machine never sees this transfer
        // complete.
        EXPECT_EQ(PI_STATUS_REG, uint32_t(PI_STATUS_DMA_BUSY));
        EXPECT_EQ(MI_INTR_REG, 0u);
    }
    PI_DRAM_ADDR_REG = 0x00100000;
    PI_CART_ADDR_REG = 0x08000000;
    // The store to 0x04600008 starts the opposite direction, RDRAM to cartridge. Unlike the
    // refused read above, it does raise the PI interrupt.
    std::string out = Output([] { r4300i_SW_NonMemory(0x04600008, 0x7F); });
    EXPECT_EQ(out, "Attempted save\nPI_DMA_READ where are you dmaing to ?\n");
    EXPECT_EQ(MI_INTR_REG, uint32_t(MI_INTR_PI));
    SaveUsing = 4;
    out = Output([] { r4300i_SW_NonMemory(0x04600008, 0x7F); });
    EXPECT_EQ(out, "Attempted save\n**** FLashRam DMA Read address 8000000 *****\n");
    MI_INTR_REG = 0;
    // From this RDRAM address the request ends early, with neither message nor interrupt, although
    // SaveUsing is still 4.
    PI_DRAM_ADDR_REG = 0x3FF;
    out = Output([] { r4300i_SW_NonMemory(0x04600008, 0x7F); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(MI_INTR_REG, 0u);
}

TEST_F(Machine, PiRangesDoNotWrap) {
    // The first two rows wrap in 32 bits: 0xFFFFFFF0 + 0x20 gives 0x10, and a length of 0xFFFFFFFF
    // plus one gives 0. The third needs five bytes where four remain, so it ends one byte past
    // RDRAM.
    struct Row {
        uint32_t dram, cart, len;
        const char *message;
    } rows[] = {{0xFFFFFFF0, 0x10000000, 0x1F, "PI_DMA_WRITE not in Memory\n"},
                {0x00000000, 0x10000000, 0xFFFFFFFF, "PI_DMA_WRITE not in Memory\n"},
                {0x007FFFFC, 0x10000000, 0x4, "PI_DMA_WRITE not in Memory\n"},
                {0x00100000, 0x1FC00000, 0x3, ""},  // outside the cartridge window
                {0x00100000, 0x00000000, 0x3, ""}};
    for (const Row &r : rows) {
        MI_INTR_REG = 0;
        PI_STATUS_REG = 0;
        std::string out = Output([&] { PiWrite(r.dram, r.cart, r.len); });
        EXPECT_EQ(out, r.message) << std::hex << r.dram << " " << r.len;
        // These failed transfers still complete, with busy clear and the interrupt raised, unlike
        // the save window reads.
        EXPECT_EQ(PI_STATUS_REG, 0u);
        EXPECT_EQ(MI_INTR_REG, uint32_t(MI_INTR_PI));
    }
    EXPECT_EQ(Rdram(0x100000), 0u);
    PI_DRAM_ADDR_REG = 0xFFFFFFFF;
    std::string out = Output([] { r4300i_SW_NonMemory(0x04600008, 0x1); });
    EXPECT_EQ(out, "PI_DMA_READ not in Memory\n");
}

TEST_F(Machine, PiTransferBeyondTheImageZeroFills) {
    // The 0xEE fill tells bytes the transfer zeroed from bytes it never touched.
    std::memset(RDRAM + 0x300000, 0xEE, 0x100);
    // The last image word, then past the end; then wholly past it, far out in the window.
    PiWrite(0x00300000, 0x10000000 + 0xFFFC, 0xF);
    // Of the 16 bytes, four come from the image and twelve are zero fill; the word after them
    // keeps its 0xEE bytes.
    EXPECT_EQ(Rdram(0x300000), 0xC000FFFCu);
    EXPECT_EQ(Rdram(0x300004), 0u);
    EXPECT_EQ(Rdram(0x30000C), 0u);
    EXPECT_EQ(Rdram(0x300010), 0xEEEEEEEEu);
    // This range ends exactly where the cartridge window does, at 0x1FC00000, so it is still
    // accepted and filled with zeros.
    PiWrite(0x00300020, 0x10000000 + 0x0FBFFFF0, 0xF);
    EXPECT_EQ(Rdram(0x300020) | Rdram(0x30002C), 0u);
    EXPECT_EQ(Rdram(0x300030), 0xEEEEEEEEu);
    // A whole RDRAM's worth, ending exactly at its top.
    PiWrite(0x00000000, 0x10000000, 0x7FFFFF);
    EXPECT_EQ(Rdram(0x4), 0xC0000004u);
    EXPECT_EQ(Rdram(0x7FFFFC), 0u);
}

TEST_F(Machine, SpTransfersReachImem) {
    uint32_t words[] = {0x11111111, 0x22222222};
    std::memcpy(RDRAM + 0x100, words, 8);
    SP_STATUS_REG = SP_STATUS_DMA_BUSY | SP_STATUS_HALT;
    SP_DMA_BUSY_REG = 1;
    // Bit 0x1000 of the SP address selects IMEM, so DMEM must still read 0 after the copy.
    SP_MEM_ADDR_REG = 0x1000;
    SP_DRAM_ADDR_REG = 0xA0000100; // the segment bits are dropped
    r4300i_SW_NonMemory(0x04040008, 7);
    EXPECT_EQ(Load(0xA4001000), 0x11111111u);
    EXPECT_EQ(Load(0xA4001004), 0x22222222u);
    EXPECT_EQ(Load(0xA4000000), 0u);
    EXPECT_EQ(SP_DRAM_ADDR_REG, 0x00000100u);
    EXPECT_EQ(SP_STATUS_REG, uint32_t(SP_STATUS_HALT));
    EXPECT_EQ(SP_DMA_BUSY_REG, 0u);
    // The other length register copies back from SP memory: IMEM word 4 lands at RDRAM 0x200.
    SP_MEM_ADDR_REG = 0x1004;
    SP_DRAM_ADDR_REG = 0x200;
    r4300i_SW_NonMemory(0x0404000C, 3);
    EXPECT_EQ(Rdram(0x200), 0x22222222u);
    // The top of IMEM, exactly full.
    SP_MEM_ADDR_REG = 0x1FFC;
    SP_DRAM_ADDR_REG = 0x100;
    r4300i_SW_NonMemory(0x04040008, 3);
    EXPECT_EQ(Load(0xA4001FFC), 0x11111111u);
}

TEST_F(Machine, SpTransfersThatDoNotFitAreRefused) {
    SP_STATUS_REG = SP_STATUS_DMA_BUSY;
    SP_DMA_BUSY_REG = 1;
    // Offset 4 plus 0x1000 bytes ends at 0x1004, past the 4 KiB memory. The refusal leaves both
    // busy indicators as they were.
    SP_MEM_ADDR_REG = 0x004;
    SP_DRAM_ADDR_REG = 0;
    std::string out = Output([] { r4300i_SW_NonMemory(0x04040008, 0xFFF); });
    EXPECT_EQ(out, "SP DMA\ncould not fit copy in memory segement\n");
    EXPECT_EQ(SP_STATUS_REG, uint32_t(SP_STATUS_DMA_BUSY));
    EXPECT_EQ(SP_DMA_BUSY_REG, 1u);
    out = Output([] { r4300i_SW_NonMemory(0x0404000C, 0xFFF); });
    EXPECT_EQ(out, "SP DMA WRITE\ncould not fit copy in memory segement\n");
    // Lengths that wrap in 32 bits.
    SP_MEM_ADDR_REG = 0;
    // 0xFFFFFFFF + 1 wraps to 0 and would look like an empty copy. The message shows that the
    // RDRAM range is what refuses it.
    out = Output([] { r4300i_SW_NonMemory(0x04040008, 0xFFFFFFFF); });
    EXPECT_EQ(out, "SP DMA\nSP_DRAM_ADDR_REG not in RDRam space\n");
    out = Output([] { r4300i_SW_NonMemory(0x0404000C, 0xFFFFFFFF); });
    EXPECT_EQ(out, "SP DMA WRITE\nSP_DRAM_ADDR_REG not in RDRam space\n");
    // RDRAM ranges near the top of the address space.
    SP_DRAM_ADDR_REG = 0xFFFFFFF8;
    out = Output([] { r4300i_SW_NonMemory(0x04040008, 0xF); });
    EXPECT_EQ(out, "SP DMA\nSP_DRAM_ADDR_REG not in RDRam space\n");
    EXPECT_EQ(SP_DRAM_ADDR_REG, 0x1FFFFFF8u);
    EXPECT_EQ(SP_STATUS_REG, 0u); // completes without copying
    SP_STATUS_REG = SP_STATUS_DMA_BUSY;
    SP_DRAM_ADDR_REG = 0xFFFFFFF8;
    out = Output([] { r4300i_SW_NonMemory(0x0404000C, 0xF); });
    EXPECT_EQ(out, "SP DMA WRITE\nSP_DRAM_ADDR_REG not in RDRam space\n");
    // In this direction a bad RDRAM range leaves busy set, while the same range in the other
    // direction cleared it.
    EXPECT_EQ(SP_STATUS_REG, uint32_t(SP_STATUS_DMA_BUSY));
    // 0x007FFFF8 + 0x10 ends eight bytes above the 8 MiB of RDRAM.
    SP_DRAM_ADDR_REG = 0x007FFFF8;
    out = Output([] { r4300i_SW_NonMemory(0x0404000C, 0xF); });
    EXPECT_EQ(out, "SP DMA WRITE\nSP_DRAM_ADDR_REG not in RDRam space\n");
}

TEST_F(Machine, SpTransferFlagsMisalignment) {
    // The SP address, the RDRAM address and the byte count of 3 are each not a multiple of 4, and
    // each prints one line.
    SP_MEM_ADDR_REG = 0x2;
    SP_DRAM_ADDR_REG = 0x1;
    std::string out = Output([] { r4300i_SW_NonMemory(0x04040008, 0x2); });
    EXPECT_EQ(out, "int $3\nint $3\nint $3\n");
}

TEST_F(Machine, PifCommandsAreWalkedWithoutAnswer) {
    // In the second row the five zero bytes each skip a channel, so the command that follows
    // belongs to channel 5 and is reported.
    struct Row {
        std::vector<uint8_t> bytes;
        uint8_t control;
        const char *message;
    } rows[] = {
        {{0xFF, 0x01, 0x04, 0x01, 0, 0, 0, 0, 0xFE}, 1, ""},
        {{0, 0, 0, 0, 0, 0x01, 0x01, 0x00, 0x00, 0xFE}, 1, "Command on channel 5?\n"},
        {{0x7F}, 0, ""}, // unknown command ends the walk
        {{0x30}, 0, ""}, // command longer than PIF RAM
    };
    for (const Row &r : rows) {
        std::memset(PIF_Ram, 0, 64);
        std::memcpy(PIF_Ram, r.bytes.data(), r.bytes.size());
        PIF_Ram[63] = r.control;
        std::string out = Output([] { PifRamWrite(); });
        EXPECT_EQ(out, r.message);
        EXPECT_EQ(PIF_Ram[63], 0);
        EXPECT_EQ(PIF_Ram[1], r.bytes.size() > 1 ? r.bytes[1] : 0); // nothing is answered
    }
    // A command byte in the last slot: its length byte would lie past PIF RAM.
    std::memset(PIF_Ram, 0xFF, 63);
    PIF_Ram[63] = 1;
    PifRamWrite();
    EXPECT_EQ(PIF_Ram[63], 0);
}

TEST_F(Machine, PifControlBytes) {
    // Three control values with different effects: 0x30 answers 0x80 in the control byte, 0xC0
    // clears PIF RAM including that byte, and 0x10 clears PifRom but leaves the control byte as it
    // was. None of them logs an interrupt check.
    PIF_Ram[63] = 0x30;
    PifRamWrite();
    EXPECT_EQ(PIF_Ram[63], 0x80);
    PIF_Ram[0] = 5;
    PIF_Ram[63] = 0xC0;
    PifRamWrite();
    EXPECT_EQ(PIF_Ram[0], 0);
    EXPECT_EQ(PIF_Ram[63], 0);
    PifRom[100] = 1;
    PIF_Ram[63] = 0x10;
    PifRamWrite();
    EXPECT_EQ(PifRom[100], 0);
    EXPECT_EQ(PIF_Ram[63], 0x10);
    EXPECT_TRUE(Calls.empty());
}
