#include "machine_test.h"

namespace {
using Strings = std::vector<std::string>;

void PiWrite(uint32_t dram, uint32_t cart, uint32_t len) {
    r4300i_SW_NonMemory(0x04600000, dram);
    r4300i_SW_NonMemory(0x04600004, cart);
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
    EXPECT_EQ(PI_CART_ADDR_REG, 0x10001004u);
    EXPECT_EQ(Calls, (Strings{"CheckInterrupts", "CheckTimer"}));
    // Odd addresses lose their low bit; bytes move in machine order.
    StoreRom(0x2000, 0xA1B2C3D4);
    PiWrite(0x00200101, 0x10002001, 1);
    EXPECT_EQ(Rdram(0x200100), 0xA1B20000u);
}

// As measured on the console: masked addresses that read back, L + 1 bytes
// with odd counts, the first block short by the RDRAM address's place in its
// doubleword and missing that many bytes at its end, the registers where the
// transfer ended.
TEST_F(Machine, PiTransferByBlocks) {
    struct Row {
        const char *name;
        uint32_t dram, cart, len;
        uint32_t dramAfter, cartAfter;
        uint32_t skipFrom, skipTo; // RDRAM bytes [from, to) that keep their contents
    } rows[] = {
        {"one byte", 0x80300000, 0x10001000, 0, 0x300008, 0x10001002, 0, 0},
        {"three bytes", 0x00300000, 0x10001000, 2, 0x300008, 0x10001004, 0, 0},
        {"odd addresses", 0x00300001, 0x10001001, 7, 0x300008, 0x10001008, 0, 0},
        {"m = 2, one block", 0x00300002, 0x10001000, 7, 0x300010, 0x10001008, 6, 8},
        {"m = 6, shorter than m", 0x00300006, 0x10001000, 3, 0x300010, 0x10001004, 0, 4},
        {"m = 6, three blocks", 0x00300006, 0x10001000, 299, 0x300138, 0x1000112C, 116, 122},
        {"m = 0, two blocks", 0x00300000, 0x10001000, 199, 0x3000C8, 0x100010C8, 0, 0},
    };
    for (uint32_t i = 0; i < 0x400; i += 4) StoreRom(0x1000 + i, 0x01020304 * (i / 4 + 1));
    for (const Row &r : rows) {
        std::memset(RDRAM + 0x300000, 0xEE, 0x200);
        PI_STATUS_REG = 0;
        PiWrite(r.dram, r.cart, r.len);
        uint32_t dram = r.dram & 0x00FFFFFE, cart = (r.cart & 0xFFFFFFFE) - 0x10000000;
        for (uint32_t i = 0; i < 0x200; i++) {
            uint32_t a = 0x300000 + i;
            bool moved = a >= dram && a < dram + r.len + 1 && !(a - dram >= r.skipFrom && a - dram < r.skipTo);
            uint8_t want = moved ? ROM[(cart + (a - dram)) ^ 3] : 0xEE;
            ASSERT_EQ(RDRAM[a ^ 3], want) << r.name << " at " << std::hex << a;
        }
        uint32_t v = 0;
        r4300i_LW_NonMemory(0x04600000, &v);
        EXPECT_EQ(v, r.dramAfter) << r.name;
        r4300i_LW_NonMemory(0x04600004, &v);
        EXPECT_EQ(v, r.cartAfter) << r.name;
        r4300i_LW_NonMemory(0x04600008, &v);
        EXPECT_EQ(v, 0x7Fu) << r.name;
        r4300i_LW_NonMemory(0x0460000C, &v);
        EXPECT_EQ(v, 0x7Fu) << r.name;
        r4300i_LW_NonMemory(0x04600010, &v);
        EXPECT_EQ(v, uint32_t(PI_STATUS_INTR)) << r.name;
    }
}

TEST_F(Machine, PiLengthAloneContinuesAndStatusClears) {
    for (uint32_t i = 0; i < 0x20; i += 4) StoreRom(0x1000 + i, 0x11111111 * (i / 4 + 1));
    PiWrite(0x00300000, 0x10001000, 7);
    MI_INTR_REG = 0;
    r4300i_SW_NonMemory(0x0460000C, 7);
    EXPECT_EQ(MI_INTR_REG, uint32_t(MI_INTR_PI));
    for (uint32_t i = 0; i < 16; i += 4) EXPECT_EQ(Rdram(0x300000 + i), 0x11111111 * (i / 4 + 1)) << i;
    // Bits other than 0 and 1 change nothing; bit 1 clears the status's and MI's bit.
    r4300i_SW_NonMemory(0x04600010, 0xC);
    EXPECT_EQ(PI_STATUS_REG, uint32_t(PI_STATUS_INTR));
    EXPECT_EQ(MI_INTR_REG, uint32_t(MI_INTR_PI));
    r4300i_SW_NonMemory(0x04600010, PI_CLR_INTR);
    EXPECT_EQ(PI_STATUS_REG, 0u);
    EXPECT_EQ(MI_INTR_REG, 0u);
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
        EXPECT_EQ(PI_STATUS_REG, uint32_t(PI_STATUS_INTR));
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

namespace {
uint32_t ReadP(uint32_t pa) {
    uint32_t v = 0xDEADBEEF;
    r4300i_LW_NonMemory(pa, &v);
    return v;
}

// Machine bytes i..i+n of RDRAM and of the SP memories (DMEM, then IMEM).
void FillRdram(uint32_t at, uint32_t n, uint8_t first) {
    for (uint32_t i = 0; i < n; i++) RDRAM[(at + i) ^ 3] = uint8_t(first + i);
}
uint8_t SpByte(uint32_t a) { return DMEM[(a & 0x1FFF) ^ 3]; }
uint8_t RdramByte(uint32_t a) { return RDRAM[a ^ 3]; }
} // namespace

// As measured on the console: three rows of 8 bytes with a skip of 16 from
// RDRAM 0x20400 (a KSEG0 address) into DMEM 0.
TEST_F(Machine, SpTransferMovesRowsWithSkip) {
    FillRdram(0x20400, 0x40, 0x10);
    SP_STATUS_REG = SP_STATUS_DMA_BUSY | SP_STATUS_HALT;
    SP_DMA_BUSY_REG = 1;
    r4300i_SW_NonMemory(0x04040000, 0);
    r4300i_SW_NonMemory(0x04040004, 0x80020400);
    r4300i_SW_NonMemory(0x04040008, 0x01002007);
    for (uint32_t i = 0; i < 24; i++) {
        EXPECT_EQ(SpByte(i), uint8_t(0x10 + (i / 8) * 24 + i % 8)) << i;
    }
    EXPECT_EQ(SpByte(24), 0);
    EXPECT_EQ(ReadP(0x04040000), 0x18u);
    EXPECT_EQ(ReadP(0x04040004), 0x20438u);
    EXPECT_EQ(ReadP(0x04040008), 0x01000FF8u);
    EXPECT_EQ(ReadP(0x0404000C), 0x01000FF8u);
    EXPECT_EQ(SP_STATUS_REG, uint32_t(SP_STATUS_HALT));
    EXPECT_EQ(SP_DMA_BUSY_REG, 0u);
    // The same rows back into RDRAM 0x30000, from IMEM this time.
    std::memcpy(IMEM, DMEM, 0x20);
    r4300i_SW_NonMemory(0x04040000, 0x1000);
    r4300i_SW_NonMemory(0x04040004, 0x30000);
    r4300i_SW_NonMemory(0x0404000C, 0x01002007);
    for (uint32_t i = 0; i < 0x38; i++) {
        uint32_t row = i / 24, col = i % 24;
        uint8_t want = col < 8 ? uint8_t(0x10 + row * 24 + col) : 0;
        EXPECT_EQ(RdramByte(0x30000 + i), want) << i;
    }
    EXPECT_EQ(ReadP(0x04040000), 0x1018u);
    EXPECT_EQ(ReadP(0x04040004), 0x30038u);
}

TEST_F(Machine, SpTransferAddressesLengthsAndWrap) {
    struct Row {
        const char *name;
        uint32_t mem, dram, len;
        bool toRdram;
        uint32_t memAfter, dramAfter, lenAfter;
    } rows[] = {
        // Addresses lose their low three bits, lengths round up to 8.
        {"unaligned", 0x1005, 0x20403, 0x2, false, 0x1008, 0x20408, 0xFF8},
        {"a whole bank", 0x0000, 0x20000, 0xFFF, false, 0x0000, 0x21000, 0xFF8},
        {"wraps inside its bank", 0x1FF8, 0x20000, 0xF, false, 0x1008, 0x20010, 0xFF8},
        {"past installed RDRAM", 0x0000, 0x7FFFF8, 0xF, false, 0x0010, 0x800008, 0xFF8},
        {"writes past installed RDRAM", 0x0000, 0x7FFFF8, 0xF, true, 0x0010, 0x800008, 0xFF8},
        {"RDRAM address wraps at 16 MiB", 0x0000, 0xFFFFF8, 0xF, false, 0x0010, 0x000008, 0xFF8},
        {"two rows, skip 0xFF8", 0x0000, 0x20000, 0xFF801007, false, 0x0010, 0x21008, 0xFF800FF8},
    };
    for (const Row &r : rows) {
        FillRdram(0x20000, 0x1010, 0x40);
        FillRdram(0x7FFFF0, 0x10, 0x80);
        for (uint32_t i = 0; i < 0x2000; i++) DMEM[i] = uint8_t(i * 7);
        std::vector<uint8_t> sp(DMEM, DMEM + 0x2000), ram(RDRAM, RDRAM + RdramSize);
        r4300i_SW_NonMemory(0x04040000, r.mem);
        r4300i_SW_NonMemory(0x04040004, r.dram);
        r4300i_SW_NonMemory(r.toRdram ? 0x0404000C : 0x04040008, r.len);
        EXPECT_EQ(ReadP(0x04040000), r.memAfter) << r.name;
        EXPECT_EQ(ReadP(0x04040004), r.dramAfter) << r.name;
        EXPECT_EQ(ReadP(0x04040008), r.lenAfter) << r.name;
        EXPECT_EQ(ReadP(0x0404000C), r.lenAfter) << r.name;
        // What the rule moves, byte by byte.
        uint32_t length = ((r.len & 0xFFF) | 7) + 1, rows = ((r.len >> 12) & 0xFF) + 1, skip = (r.len >> 20) & 0xFF8;
        uint32_t bank = r.mem & 0x1000, m = r.mem & 0xFF8, d = r.dram & 0xFFFFF8;
        for (uint32_t k = 0; k < rows; k++) {
            if (k) d = (d + skip) & 0xFFFFFF;
            for (uint32_t i = 0; i < length; i++) {
                uint32_t spAt = (bank | m) ^ 3;
                if (r.toRdram) {
                    if (d < RdramSize) ram[d ^ 3] = sp[spAt];
                } else {
                    sp[spAt] = d < RdramSize ? ram[d ^ 3] : 0;
                }
                m = (m + 1) & 0xFFF;
                d = (d + 1) & 0xFFFFFF;
            }
        }
        EXPECT_EQ(std::memcmp(DMEM, sp.data(), 0x2000), 0) << r.name;
        EXPECT_EQ(std::memcmp(RDRAM, ram.data(), RdramSize), 0) << r.name;
    }
    // Spot checks of the model above: the bank wraps, and memory past RDRAM reads 0.
    FillRdram(0x20000, 0x10, 0x40);
    std::memset(DMEM, 0, 0x2000);
    r4300i_SW_NonMemory(0x04040000, 0x1FF8);
    r4300i_SW_NonMemory(0x04040004, 0x20000);
    r4300i_SW_NonMemory(0x04040008, 0xF);
    EXPECT_EQ(SpByte(0x1FF8), 0x40);
    EXPECT_EQ(SpByte(0x1000), 0x48);
    EXPECT_EQ(SpByte(0x0000), 0x00); // DMEM untouched
    r4300i_SW_NonMemory(0x04040000, 0x0000);
    r4300i_SW_NonMemory(0x04040004, 0x7FFFF8);
    r4300i_SW_NonMemory(0x04040008, 0xF);
    EXPECT_EQ(SpByte(0x7), RdramByte(0x7FFFFF));
    EXPECT_EQ(SpByte(0x8), 0);
}

// Every byte a transfer writes into RDRAM is told to the recompiler's hook,
// also a row that wraps at 16 MiB into RDRAM's start (compiled code there
// was run stale).
TEST_F(Machine, SpWritesIntoRdramAreAllToldToTheCodeWatch) {
    static std::vector<std::pair<uint32_t, uint32_t>> told;
    told.clear();
    void (*saved)(uint32_t, uint32_t) = RdramWriteHook;
    RdramWriteHook = [](uint32_t at, uint32_t length) { told.push_back({at, length}); };
    const struct {
        uint32_t dram, len;
        std::vector<std::pair<uint32_t, uint32_t>> want;
    } cases[] = {
        {0x001000, 0x00F, {{0x1000, 0x10}}},
        {0x7FFFF8, 0x00F, {{0x7FFFF8, 0x8}}},                 // its end is past memory
        {0xFFFFF8, 0x01F, {{0x000000, 0x18}}},                // wraps to the start
        {0xFFFE80, 0x30F, {{0x000000, 0x190}}},               // over the exception vectors
        {0x0FF000, 0xFF801007, {{0xFF000, 0x8}, {0x100000, 0x8}}}, // two rows with a skip
    };
    for (const auto &c : cases) {
        told.clear();
        r4300i_SW_NonMemory(0x04040000, 0);
        r4300i_SW_NonMemory(0x04040004, c.dram);
        r4300i_SW_NonMemory(0x0404000C, c.len);
        EXPECT_EQ(told, c.want) << std::hex << c.dram;
    }
    RdramWriteHook = saved;
}

// Address stores set the latches only: reads give the counters, and a
// transfer started by a length alone starts again from the latches.
TEST_F(Machine, SpAddressRegistersReadTheCounters) {
    FillRdram(0x20000, 0x20, 0x60);
    r4300i_SW_NonMemory(0x04040000, 0x100);
    r4300i_SW_NonMemory(0x04040004, 0x20000);
    EXPECT_EQ(ReadP(0x04040000), 0u);
    EXPECT_EQ(ReadP(0x04040004), 0u);
    r4300i_SW_NonMemory(0x04040008, 7);
    EXPECT_EQ(ReadP(0x04040000), 0x108u);
    r4300i_SW_NonMemory(0x04040000, 0x200); // latch only
    EXPECT_EQ(ReadP(0x04040000), 0x108u);
    EXPECT_EQ(ReadP(0x04040004), 0x20008u);
    r4300i_SW_NonMemory(0x04040008, 7); // from the latches: DMEM 0x200, RDRAM 0x20000
    EXPECT_EQ(ReadP(0x04040000), 0x208u);
    EXPECT_EQ(ReadP(0x04040004), 0x20008u);
    EXPECT_EQ(SpByte(0x200), 0x60);
    EXPECT_EQ(SpByte(0x100), 0x60);
    // A loaded machine's latches are its registers.
    SP_MEM_ADDR_REG = 0x1234;
    SP_DRAM_ADDR_REG = 0x20011;
    SpDmaLatchesFromRegisters();
    r4300i_SW_NonMemory(0x04040008, 7);
    EXPECT_EQ(SpByte(0x1230), 0x70);
    EXPECT_EQ(ReadP(0x04040000), 0x1238u);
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
