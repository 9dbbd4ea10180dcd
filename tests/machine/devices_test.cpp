/*
 * Drives the emulated console's memory-mapped registers by physical address and checks what loads
 * return, which register and interrupt bits stores change, and which outside routines get called.
 * Stores and loads pass through the r4300i NonMemory routines, while some cases set RegModValue
 * and call the Change routines directly. The fixture's Calls list records outside calls in order
 * and keeps growing, so tests clear it between steps. The last two tests check the register
 * declarations themselves and the routines that carry them out.
 */
#include "machine_test.h"

namespace {
using Strings = std::vector<std::string>;

// Starts from a marker word, so a load that leaves its output alone cannot pass for one that gave
// 0 or a register's value. The routine's own result, 1 when something answered and 0 when nothing
// did, is passed on only if the caller asks for it.
uint32_t LoadP(uint32_t pa, int *handled = nullptr) {
    uint32_t w = 0xDEADBEEF;
    int r = r4300i_LW_NonMemory(pa, &w);
    if (handled) *handled = r;
    return w;
}
} // namespace

TEST_F(Machine, SpStatusAppliesClearThenSetPerPair) {
    struct Row {
        uint32_t clear, set, bit;
    } rows[] = {{0x1, 0x2, 0x1},           {0x20, 0x40, 0x20},       {0x80, 0x100, 0x40},     {0x200, 0x400, 0x80},
                {0x800, 0x1000, 0x100},    {0x2000, 0x4000, 0x200},  {0x8000, 0x10000, 0x400}, {0x20000, 0x40000, 0x800},
                {0x80000, 0x100000, 0x1000}, {0x200000, 0x400000, 0x2000}, {0x800000, 0x1000000, 0x4000}};
    // Each status bit has a bit that clears it and, one place higher, a bit that sets it. Clearing
    // is applied first, so a write with both ends with the bit set: 0x20 | 0x40 leaves 0x20.
    for (const Row &r : rows) {
        SP_STATUS_REG = 0;
        EXPECT_EQ(r4300i_SW_NonMemory(0x04040010, r.set), 1);
        EXPECT_EQ(SP_STATUS_REG, r.bit) << std::hex << r.set;
        EXPECT_EQ(r4300i_SW_NonMemory(0x04040010, r.clear), 1);
        EXPECT_EQ(SP_STATUS_REG, 0u);
        EXPECT_EQ(r4300i_SW_NonMemory(0x04040010, r.clear | r.set), 1);
        EXPECT_EQ(SP_STATUS_REG, r.bit);
        // The second way in takes the written value from RegModValue instead of an argument and
        // must change the register in the same way.
        RegModValue = r.clear;
        ChangeSpStatus();
        EXPECT_EQ(SP_STATUS_REG, 0u);
    }
    SP_STATUS_REG = SP_STATUS_BROKE | SP_STATUS_HALT;
    // Bit 0x4 clears only the broke flag and leaves halt standing. It has no setting partner: the
    // next bit, 0x8, already belongs to the interrupt.
    r4300i_SW_NonMemory(0x04040010, 0x4);
    EXPECT_EQ(SP_STATUS_REG, SP_STATUS_HALT);
}

TEST_F(Machine, SpStatusClearInterruptRechecksBeforeRunningTheRsp) {
    MI_INTR_REG = MI_INTR_SP | MI_INTR_VI;
    // The value is 0x8 to clear the SP interrupt plus 0x2 to set halt. The VI interrupt has to
    // survive, and the recorded order shows the interrupt check coming before the RSP is run.
    r4300i_SW_NonMemory(0x04040010, 0x0000000A);
    EXPECT_EQ(SP_STATUS_REG, SP_STATUS_HALT);
    EXPECT_EQ(MI_INTR_REG, uint32_t(MI_INTR_VI));
    EXPECT_EQ(Calls, (Strings{"CheckInterrupts", "RunRsp"}));
    Calls.clear();
    // Set-interrupt raises it; with clear-interrupt as well it stays clear.
    r4300i_SW_NonMemory(0x04040010, 0x10);
    EXPECT_EQ(MI_INTR_REG, uint32_t(MI_INTR_VI | MI_INTR_SP));
    EXPECT_EQ(Calls, (Strings{"CheckInterrupts", "RunRsp"}));
    Calls.clear();
    // Clear and set arrive together while the interrupt is still raised from the step before. It
    // goes and is not raised again, the opposite of the status pairs, where set wins.
    r4300i_SW_NonMemory(0x04040010, 0x18);
    EXPECT_EQ(MI_INTR_REG, uint32_t(MI_INTR_VI));
    Calls.clear();
    RegModValue = 0x8;
    MI_INTR_REG = MI_INTR_SP;
    ChangeSpStatus();
    EXPECT_EQ(MI_INTR_REG, 0u);
    EXPECT_EQ(Calls, (Strings{"CheckInterrupts", "RunRsp"}));
}

TEST_F(Machine, SpRegisters) {
    SP_SEMAPHORE_REG = 1;
    // The written value does not matter: the store releases the semaphore to 0.
    EXPECT_EQ(r4300i_SW_NonMemory(0x0404001C, 0x12345678), 1);
    EXPECT_EQ(SP_SEMAPHORE_REG, 0u);
    // Only bits 2 to 11 of the program counter are kept, so all ones become 0xFFC, a word-aligned
    // offset below 0x1000.
    r4300i_SW_NonMemory(0x04080000, 0xFFFFFFFF);
    EXPECT_EQ(SP_PC_REG, 0xFFCu);
    EXPECT_EQ(LoadP(0x04080000), 0xFFCu);
    EXPECT_EQ(r4300i_SW_NonMemory(0x04040014, 1), 0); // DMA full is read-only
    int handled;
    SP_MEM_ADDR_REG = 0x1238; // the counter, as a transfer left it
    EXPECT_EQ(LoadP(0x04040000, &handled), 0x1238u);
    EXPECT_EQ(handled, 1);
    // This address lies in the SP's range but behind its last register there, so the load gives 0
    // and reports that nothing answered.
    EXPECT_EQ(LoadP(0x04040020, &handled), 0u);
    EXPECT_EQ(handled, 0);
}

TEST_F(Machine, MiModeKeepsHighBitsAndAppliesPairs) {
    MI_MODE_REG = 0x7F | MI_MODE_RDRAM;
    // The low seven bits are replaced outright, so 0x7F becomes 0x05. The RDRAM flag stays because
    // neither bit of its pair is written.
    r4300i_SW_NonMemory(0x04300000, 0x05 | MI_SET_INIT | MI_SET_EBUS);
    EXPECT_EQ(MI_MODE_REG, 0x05u | MI_MODE_INIT | MI_MODE_EBUS | MI_MODE_RDRAM);
    // Set wins over clear for INIT, and EBUS stays because it is not named. The low seven bits
    // drop to 0, since they are taken from every write and this one has none.
    r4300i_SW_NonMemory(0x04300000, MI_CLR_INIT | MI_SET_INIT | MI_CLR_RDRAM);
    EXPECT_EQ(MI_MODE_REG, uint32_t(MI_MODE_INIT | MI_MODE_EBUS));
    EXPECT_TRUE(Calls.empty());
    MI_INTR_REG = MI_INTR_DP | MI_INTR_PI;
    r4300i_SW_NonMemory(0x04300000, MI_CLR_DP_INTR);
    EXPECT_EQ(MI_INTR_REG, uint32_t(MI_INTR_PI));
    EXPECT_EQ(Calls, Strings{"CheckInterrupts"});
    Calls.clear();
    MI_INTR_REG = MI_INTR_DP;
    // Called this way the routine clears the DP interrupt but does not ask for an interrupt check,
    // while the store above did.
    RegModValue = MI_CLR_DP_INTR | MI_SET_RDRAM;
    ChangeMiModeReg();
    EXPECT_EQ(MI_INTR_REG, 0u);
    EXPECT_TRUE(MI_MODE_REG & MI_MODE_RDRAM);
    EXPECT_TRUE(Calls.empty());
}

TEST_F(Machine, MiIntrMaskPairsAndNoRecheck) {
    const uint32_t bits[] = {MI_INTR_SP, MI_INTR_SI, MI_INTR_AI, MI_INTR_VI, MI_INTR_PI, MI_INTR_DP};
    for (uint32_t k = 0; k < 6; k++) {
        MI_INTR_MASK_REG = 0;
        // For source k, bit 2k clears the mask and bit 2k + 1 sets it. With k = 2, the AI, these
        // are 0x10 and 0x20, and writing 0x30 leaves the mask set.
        r4300i_SW_NonMemory(0x0430000C, 2u << (2 * k));
        EXPECT_EQ(MI_INTR_MASK_REG, bits[k]);
        r4300i_SW_NonMemory(0x0430000C, 3u << (2 * k));
        EXPECT_EQ(MI_INTR_MASK_REG, bits[k]);
        RegModValue = 1u << (2 * k);
        ChangeMiIntrMask();
        EXPECT_EQ(MI_INTR_MASK_REG, 0u);
    }
    EXPECT_TRUE(Calls.empty());
    EXPECT_EQ(r4300i_SW_NonMemory(0x04300008, 1), 0); // MI_INTR is read-only
    EXPECT_EQ(r4300i_SW_NonMemory(0x04300004, 1), 0);
}

TEST_F(Machine, ViCurrentLineAndInterrupt) {
    struct Row {
        int timer;
        uint32_t field, line;
    } rows[] = {{4500, 1, 3}, {4500, 0, 2}, {1499, 1, 1}, {0, 0, 0}, {-1, 1, 0}, {-5000, 0, 0}};
    // The field supplies the lowest bit of the line: a timer of 4500 reads 3 in field 1 and 2 in
    // field 0, and 1499 reads 1 only because of the field. Once the countdown is below zero the
    // answer is plain 0, even in field 1.
    for (const Row &r : rows) {
        TimerCountdownValue = r.timer;
        ViFieldNumber = r.field;
        EXPECT_EQ(LoadP(0x04400010), r.line) << r.timer;
    }
    MI_INTR_REG = MI_INTR_VI | MI_INTR_SI;
    VI_CURRENT_REG = 7;
    // A store here acknowledges the VI interrupt and the value itself is dropped, so the register
    // still holds 7.
    EXPECT_EQ(r4300i_SW_NonMemory(0x04400010, 0x1234), 1);
    EXPECT_EQ(MI_INTR_REG, uint32_t(MI_INTR_SI));
    EXPECT_EQ(VI_CURRENT_REG, 7u);
    EXPECT_EQ(Calls, Strings{"CheckInterrupts"});
    // The origin keeps 24 bits, which cuts 0xFF123456 to 0x123456.
    r4300i_SW_NonMemory(0x04400004, 0xFF123456);
    EXPECT_EQ(VI_ORIGIN_REG, 0x123456u);
    r4300i_SW_NonMemory(0x04400034, 0x99);
    EXPECT_EQ(VI_Y_SCALE_REG, 0x99u);
    EXPECT_EQ(LoadP(0x04400034), 0x99u);
}

TEST_F(Machine, AudioInterfaceRows) {
    r4300i_SW_NonMemory(0x04500000, 0x00123458);
    r4300i_SW_NonMemory(0x04500004, 0x1000);
    r4300i_SW_NonMemory(0x04500010, 0x3E52);
    // Only the lowest bit of the control register is kept, so all ones are stored as 1.
    r4300i_SW_NonMemory(0x04500008, 0xFFFFFFFF);
    EXPECT_EQ(AI_DRAM_ADDR_REG, 0x00123458u);
    EXPECT_EQ(AI_LEN_REG, 0x1000u);
    EXPECT_EQ(AI_DACRATE_REG, 0x3E52u);
    EXPECT_EQ(AI_CONTROL_REG, 1u);
    // Of the four stores, only those to the length and the rate are passed on to the audio side;
    // address and control are merely kept.
    EXPECT_EQ(Calls, (Strings{"AiLenChanged", "AiDacrateChanged(0)"}));
    Calls.clear();
    MI_INTR_REG = MI_INTR_AI | MI_INTR_VI;
    AudioIntrReg = 0x0C;
    AI_STATUS_REG = 0x40000000;
    // The store acknowledges the audio interrupt in two places, MI_INTR_REG and AudioIntrReg,
    // where 0x0C loses bit 0x04 and becomes 0x08. The written 0 does not reach the status
    // register, which reads back unchanged.
    r4300i_SW_NonMemory(0x0450000C, 0);
    EXPECT_EQ(MI_INTR_REG, uint32_t(MI_INTR_VI));
    EXPECT_EQ(AudioIntrReg, 0x08u);
    EXPECT_EQ(Calls, Strings{"CheckInterrupts"});
    EXPECT_EQ(LoadP(0x0450000C), 0x40000000u);
    // A load of the length gives the current value from AiReadLengthValue, not the 0x1000 stored
    // above.
    AiReadLengthValue = 0x321;
    EXPECT_EQ(LoadP(0x04500004), 0x321u);
    int handled;
    EXPECT_EQ(LoadP(0x04500000, &handled), 0u);
    EXPECT_EQ(handled, 0);
}

TEST_F(Machine, PeripheralInterfaceRows) {
    MI_INTR_REG = MI_INTR_PI;
    // Bit 0x1 leaves the PI interrupt alone; bit 0x2 is the one that clears it and has the
    // interrupts checked again.
    r4300i_SW_NonMemory(0x04600010, 0x1);
    EXPECT_EQ(MI_INTR_REG, uint32_t(MI_INTR_PI));
    EXPECT_TRUE(Calls.empty());
    r4300i_SW_NonMemory(0x04600010, 0x2);
    EXPECT_EQ(MI_INTR_REG, 0u);
    EXPECT_EQ(Calls, Strings{"CheckInterrupts"});
    r4300i_SW_NonMemory(0x04600014, 0x12345680);
    r4300i_SW_NonMemory(0x04600020, 0xFFFF);
    // The domain 1 timings are eight bits wide: 0x12345680 keeps 0x80 and 0xFFFF keeps 0xFF.
    EXPECT_EQ(PI_DOMAIN1_REG, 0x80u);
    EXPECT_EQ(PI_BSD_DOM1_RLS_REG, 0xFFu);
    // The domain 2 registers differ by direction: this store is not taken and changes nothing, yet
    // a load from that group answers with the register's value.
    EXPECT_EQ(r4300i_SW_NonMemory(0x04600024, 5), 0);
    EXPECT_EQ(PI_DOMAIN2_REG, 0u);
    PI_BSD_DOM2_RLS_REG = 3;
    EXPECT_EQ(LoadP(0x04600030), 3u);
    PI_STATUS_REG = 1;
    EXPECT_EQ(LoadP(0x04600010), 1u);
}

TEST_F(Machine, SerialInterfaceStatus) {
    MI_INTR_REG = MI_INTR_SI | MI_INTR_AI;
    SI_STATUS_REG = 0x1001;
    EXPECT_EQ(LoadP(0x04800018), 0x1001u);
    r4300i_SW_NonMemory(0x04800018, 0);
    // Only the interrupt bit 0x1000 is removed. The written 0 does not replace the rest, so the
    // low bit stays.
    EXPECT_EQ(SI_STATUS_REG, 1u);
    EXPECT_EQ(MI_INTR_REG, uint32_t(MI_INTR_AI));
    EXPECT_EQ(Calls, Strings{"CheckInterrupts"});
    r4300i_SW_NonMemory(0x04800010, 0x1FC007C0);
    EXPECT_EQ(SI_PIF_ADDR_WR64B_REG, 0x1FC007C0u);
    EXPECT_EQ(MI_INTR_REG, uint32_t(MI_INTR_AI)); // the SI DMA does nothing
}

TEST_F(Machine, DpcAndRdramRegisters) {
    r4300i_SW_NonMemory(0x04100000, 0x1000);
    // Storing the start address also moves the current position there.
    EXPECT_EQ(DPC_CURRENT_REG, 0x1000u);
    r4300i_SW_NonMemory(0x0410000C, 0x2 | 0x8 | 0x20);
    // The status works by pairs too: 0x2, 0x8 and 0x20 set bits 0, 1 and 2, giving 7. Then 0x1 and
    // 0x10 clear bits 0 and 2, which leaves 2.
    EXPECT_EQ(DPC_STATUS_REG, 7u);
    r4300i_SW_NonMemory(0x0410000C, 0x1 | 0x10);
    EXPECT_EQ(DPC_STATUS_REG, 2u);
    EXPECT_EQ(LoadP(0x0410000C), 2u);
    r4300i_SW_NonMemory(0x03F00024, 0x55);
    EXPECT_EQ(RDRAM_DEVICE_MANUF_REG, 0x55u);
    EXPECT_EQ(r4300i_SW_NonMemory(0x03F80014, 0x55), 1);
    EXPECT_EQ(LoadP(0x03F00024), 0x55u);
    r4300i_SW_NonMemory(0x0470001C, 9);
    EXPECT_EQ(RI_WERROR_REG, 9u);
}

TEST_F(Machine, LoadsOfUnknownAddressesGiveTheDefaultValue) {
    struct Row {
        uint32_t pa, value;
        int handled;
    } rows[] = {{0x10000000 + 0x10000 + 0x3456, 0x34563456, 0}, // past the image
                {0x15FFFFFC, 0xFFFCFFFC, 0},
                {0x05003456, 0x34563456, 0},
                {0xFFFFFFFC, 0xFFFCFFFC, 0},
                {0x04200000, 0x00000000, 0}, // no row for the DP span megabyte: default value
                {0x04480000, 0, 0},
                {0x1FC00800, 0, 0},
                {0x00001000, 0x10001000, 0}}; // RDRAM is not a device
    // Where no device answers, the word is the low half of the address repeated: 0x10013456 gives
    // 0x34563456. Addresses ending in 0000 therefore read 0, and the handled result is what tells
    // this from a real zero.
    for (const Row &r : rows) {
        int handled = -1;
        EXPECT_EQ(LoadP(r.pa, &handled), r.value) << std::hex << r.pa;
        EXPECT_EQ(handled, r.handled) << std::hex << r.pa;
    }
    std::string out;
    uint32_t w = 0xABCD;
    out = Output([&] { EXPECT_EQ(r4300i_LW_NonMemory(0x08000124, &w), 1); });
    EXPECT_EQ(out, "Read from Flash Status\n");
    EXPECT_EQ(w, 0x01240124u); // nothing connected: the bus's word
    out = Output([] { EXPECT_EQ(r4300i_SW_NonMemory(0x08010000, 1), 1); });
    EXPECT_EQ(out, "WriteToFlashCommand\n");
    EXPECT_EQ(r4300i_SW_NonMemory(0x08000000, 1), 0);
    uint32_t h = 5;
    // Registers answer word loads only. A halfword load from the SP status gives 0 and reports
    // that nothing answered.
    EXPECT_EQ(r4300i_LH_NonMemory(0x04040010, &h, 1), 0);
    EXPECT_EQ(h, 0u);
}

TEST_F(Machine, CartridgeWriteLatchAnswersOnce) {
    // The store reports 0 because the cartridge does not take it, yet the value is remembered. The
    // next word load gets it, though from another address, and the load after that gets the
    // cartridge's own word.
    EXPECT_EQ(r4300i_SW_NonMemory(0x10000100, 0x600DF00D), 0);
    EXPECT_EQ(LoadP(0x10008000), 0x600DF00Du);
    EXPECT_EQ(LoadP(0x10008000), 0xC0008000u);
    uint32_t b = 7;
    r4300i_SW_NonMemory(0x10000000, 1);
    // A byte load neither reads nor uses up the remembered value, so the word load below still
    // finds the 1.
    EXPECT_EQ(r4300i_LB_NonMemory(0x10000000, &b, 0), 0); // latch set: untouched
    EXPECT_EQ(b, 7u);
    EXPECT_EQ(Load(0xB0000004), 1u); // through kseg1; clears the latch
    EXPECT_EQ(r4300i_SW_NonMemory(0x10000000 + 0x10000, 1), 0); // past the image: no latch
    EXPECT_FALSE(WrittenToRom);
}

// As measured on the console: the bus reads the word at A & ~1 and the CPU
// takes lane A & 3, so bytes and halfwords past the first two of a word come
// from further on.
TEST_F(Machine, CartridgeBytesAndHalfwordsComeByTheBusLanes) {
    StoreRom(0x100, 0x80371240); // the words at a cartridge's start
    StoreRom(0x104, 0x0000000F);
    StoreRom(0x108, 0x80001000);
    StoreRom(0x10C, 0x00001444);
    StoreRom(0x110, 0x8182837F);
    StoreRom(0x114, 0x7E7D7C7B);
    struct Row {
        uint32_t pa;
        int width, sign;
        uint32_t value;
    } rows[] = {{0x10000100, 1, 0, 0x80}, {0x10000101, 1, 0, 0x37}, {0x10000102, 1, 0, 0x00},
                {0x10000103, 1, 0, 0x00}, {0x10000104, 1, 0, 0x00}, {0x10000105, 1, 0, 0x00},
                {0x10000100, 2, 0, 0x8037}, {0x10000102, 2, 0, 0x0000}, {0x10000104, 2, 0, 0x0000},
                {0x10000106, 2, 0, 0x8000}, {0x10000108, 2, 0, 0x8000}, {0x1000010A, 2, 0, 0x0000},
                {0x10000110, 1, 1, 0xFFFFFF81}, {0x10000112, 1, 0, 0x7E}, {0x10000113, 1, 1, 0x7D},
                {0x10000112, 2, 1, 0x7E7D}, {0x10000110, 2, 1, 0xFFFF8182}};
    // For a byte at 0x112 the bus reads the four bytes from 0x112, which are 83 7F 7E 7D, and lane
    // 2 gives 7E. For a halfword at 0x106 it reads 00 0F 80 00, and lane 2 gives 0x8000. With sign
    // set, 0x81 widens to 0xFFFFFF81.
    for (const Row &r : rows) {
        uint32_t v = 0;
        int answered = r.width == 1 ? r4300i_LB_NonMemory(r.pa, &v, r.sign) : r4300i_LH_NonMemory(r.pa, &v, r.sign);
        EXPECT_EQ(answered, 1) << std::hex << r.pa;
        EXPECT_EQ(v, r.value) << std::hex << r.pa << " width " << r.width;
    }
    // A lane past the image's end reads 0.
    uint32_t last = 9;
    // The bus word starts at 0xFFFE and lane 2 falls on 0x10000, the first byte behind the image,
    // although the address itself is inside.
    EXPECT_EQ(r4300i_LB_NonMemory(0x1000FFFE, &last, 0), 0);
    EXPECT_EQ(last, 0u);
    uint32_t v = 9;
    EXPECT_EQ(r4300i_LB_NonMemory(0x10010000, &v, 0), 0);
    EXPECT_EQ(v, 0u);
    v = 9;
    EXPECT_EQ(r4300i_LB_NonMemory(0x04000000, &v, 0), 0);
    EXPECT_EQ(v, 0u);
}

TEST_F(Machine, RdramStoresAndPhysicalLoadsStayInRdram) {
    EXPECT_EQ(r4300i_SW_NonMemory(0x007FFFFC, 0x12), 1);
    uint32_t w = 0;
    EXPECT_EQ(r4300i_LW_PAddr(0x007FFFFC, &w), 1);
    EXPECT_EQ(w, 0x12u);
    for (uint32_t pa : {0x00800000u, 0x04000000u, 0xFFFFFFFCu, 0x007FFFFFu + 1}) {
        w = 5;
        // A failed physical load overwrites the caller's 5 with 0, so old contents cannot be taken
        // for memory.
        EXPECT_EQ(r4300i_LW_PAddr(pa, &w), 0) << std::hex << pa;
        EXPECT_EQ(w, 0u);
    }
    RdramSize = 0x400000; // a smaller RDRAM: stores above it are discarded
    // Discarded stores still report 1, since the address belongs to RDRAM whatever its size. The
    // size goes back to 8 MiB afterwards, and the word there must still be 0.
    EXPECT_EQ(r4300i_SW_NonMemory(0x00500000, 0x77), 1);
    EXPECT_EQ(r4300i_SB_NonMemory(0x00500000, 0x77), 1);
    EXPECT_EQ(r4300i_SH_NonMemory(0x00500000, 0x77), 1);
    RdramSize = 0x800000;
    EXPECT_EQ(Rdram(0x500000), 0u);
    EXPECT_EQ(r4300i_SB_NonMemory(0x00000101, 0xAB), 1);
    EXPECT_EQ(r4300i_SH_NonMemory(0x00000102, 0xCDEF), 1);
    // Lanes count from the high end of the word: the byte at 0x101 lands in bits 16 to 23 and the
    // halfword at 0x102 in the low half.
    EXPECT_EQ(Rdram(0x100), 0x00ABCDEFu);
    EXPECT_EQ(r4300i_SB_NonMemory(0x00800000, 1), 0);
    EXPECT_EQ(r4300i_SH_NonMemory(0x04000000, 1), 0);
}

TEST_F(Machine, PifRamIsByteSwappedAndTheLastWordRunsIt) {
    EXPECT_EQ(r4300i_SW_NonMemory(0x1FC007C0, 0x01020304), 1);
    EXPECT_EQ(PIF_Ram[0], 0x01);
    EXPECT_EQ(PIF_Ram[3], 0x04);
    EXPECT_EQ(LoadP(0x1FC007C0), 0x01020304u);
    PifRom[0] = 0xAA;
    EXPECT_EQ(LoadP(0x1FC00000), 0xAA000000u);
    PifRom[0] = 0;
    MI_INTR_REG = 0;
    // The last word of PIF RAM, written here through kseg1, puts the 8 in byte 63. Running the PIF
    // resets that byte to 0, raises the SI interrupt in both registers and asks for an interrupt
    // check.
    EXPECT_EQ(r4300i_SW_VAddr(0xBFC007FC, 0x00000008), 1);
    EXPECT_EQ(PIF_Ram[63], 0);
    EXPECT_EQ(MI_INTR_REG, uint32_t(MI_INTR_SI));
    EXPECT_EQ(SI_STATUS_REG, uint32_t(SI_STATUS_INTERRUPT));
    EXPECT_EQ(Calls, Strings{"CheckInterrupts"});
}

TEST_F(Machine, MemoryFiltersPrintTheirSignature) {
    EXPECT_EQ(Output([] { EXPECT_EQ(r4300i_CPU_MemoryFilter(0, nullptr), 0); }),
              "int r4300i_CPU_MemoryFilter(long unsigned int, void *)\n");
    EXPECT_EQ(Output([] { EXPECT_EQ(r4300i_Command_MemoryFilter(0, nullptr), 0); }),
              "int r4300i_Command_MemoryFilter(long unsigned int, void *)\n");
}

// The declarations the access routines and the recompiler both read: every
// register lies inside its device's range, in whole words, without overlap,
// and the address routing finds each one at its first and last word. A plain
// or constant register is one word (the recompiler reads it as one).
TEST_F(Machine, EveryDeviceRegisterIsDeclaredOnceInsideItsDevice) {
    uint32_t lastEnd = 0;
    for (const DeviceRange &d : DeviceSpace()) {
        SCOPED_TRACE(d.Name);
        EXPECT_GE(d.First, lastEnd);
        EXPECT_LT(d.First, d.Last);
        EXPECT_EQ(d.First % 0x100000, 0u) << "whole megabytes";
        EXPECT_EQ((d.Last + 1) % 0x100000, 0u) << "whole megabytes";
        EXPECT_LT(d.Last, 0x20000000u);
        lastEnd = d.Last;
        uint32_t end = d.First;
        for (const DeviceRegister &r : d.Registers) {
            SCOPED_TRACE(r.PAddr);
            EXPECT_GE(r.PAddr, end) << "registers overlap or are out of order";
            EXPECT_EQ(r.PAddr % 4, 0u);
            EXPECT_EQ(r.Bytes % 4, 0u);
            // The sum is made in 64 bits, so an entry with a huge size cannot wrap around and seem
            // to end inside the device.
            EXPECT_LE(uint64_t(r.PAddr) + r.Bytes - 1, d.Last);
            end = r.PAddr + r.Bytes;
            if (r.Read.kind == RegisterRead::Plain || r.Read.kind == RegisterRead::Constant ||
                r.Write.kind == RegisterWrite::Plain) {
                EXPECT_EQ(r.Bytes, 4u);
            }
            // The kind and its pointer have to agree both ways: a plain register names its
            // variable, a routine names its function, and other kinds leave the pointer null.
            EXPECT_EQ(r.Read.kind == RegisterRead::Plain, r.Read.var != nullptr);
            EXPECT_EQ(r.Read.kind == RegisterRead::Routine, r.Read.routine != nullptr);
            EXPECT_EQ(r.Write.kind == RegisterWrite::Plain, r.Write.var != nullptr);
            EXPECT_EQ(r.Write.kind == RegisterWrite::Routine, r.Write.routine != nullptr);
            if (r.ReadByte != nullptr || r.ReadHalf != nullptr) {
                EXPECT_TRUE(r.Memory) << "the recompiler reads narrow loads from registers as 0";
            }
            EXPECT_EQ(FindDeviceRegister(r.PAddr), &r);
            // The last word starts four bytes before the end. For a one-word register this is the
            // first address again.
            EXPECT_EQ(FindDeviceRegister(r.PAddr + r.Bytes - 4), &r);
        }
    }
    // Between registers and outside every device nothing answers.
    EXPECT_EQ(FindDeviceRegister(0x04040020), nullptr);
    EXPECT_EQ(UnansweredWord(0x04040020), 0u);
    EXPECT_EQ(FindDeviceRegister(0x04200000), nullptr);
    EXPECT_EQ(UnansweredWord(0x04203454), 0x34543454u);
}

// What each kind of declaration does for a load and a store, as the access
// routines carry it out.
TEST_F(Machine, EachKindOfRegisterDeclarationReadsAndWritesAsDeclared) {
    // The lambdas below capture nothing, so the variables they share with the test have to be
    // static. Static values outlast a run of the test, hence the assignments that follow.
    static uint32_t reg, calls;
    reg = 0x11111111;
    calls = 0;
    const DeviceRegister rows[] = {
        {0x04900000, ReadsConstant(0x1234), Drops},
        {0x04900004, ReadsAs(reg), Keeps(reg, 0x00FF00FF)},
        {0x04900008, ReadsBy([](uint32_t pa, uint32_t *v) {
             calls++;
             *v = pa;
             return true;
         }),
         WritesBy([](uint32_t, uint32_t v) {
             calls++;
             reg = v;
             return false;
         })},
        {0x0490000C, NoRead, NoWrite},
    };
    uint32_t v = 7;
    EXPECT_TRUE(ReadRegister(rows[0], 0x04900000, &v));
    EXPECT_EQ(v, 0x1234u);
    // A dropped store still counts as answered, which sets it apart from NoWrite in the last row.
    EXPECT_TRUE(WriteRegister(rows[0], 0x04900000, 5));
    // The mask decides the whole new value: 0xABCDEF12 & 0x00FF00FF is 0x00CD0012, and no bit of
    // the old 0x11111111 stays.
    EXPECT_TRUE(WriteRegister(rows[1], 0x04900004, 0xABCDEF12));
    EXPECT_EQ(reg, 0x00CD0012u);
    EXPECT_TRUE(ReadRegister(rows[1], 0x04900004, &v));
    EXPECT_EQ(v, 0x00CD0012u);
    EXPECT_TRUE(ReadRegister(rows[2], 0x04900008, &v));
    EXPECT_EQ(v, 0x04900008u);
    EXPECT_FALSE(WriteRegister(rows[2], 0x04900008, 9)); // the routine did not take it
    EXPECT_EQ(reg, 9u);
    // One load and one store reached the routines, each exactly once.
    EXPECT_EQ(calls, 2u);
    // Without a declared read the load reports failure and also sets the output to 0, replacing
    // the address left there by the load before.
    EXPECT_FALSE(ReadRegister(rows[3], 0x0490000C, &v));
    EXPECT_EQ(v, 0u);
    EXPECT_FALSE(WriteRegister(rows[3], 0x0490000C, 1));
}
