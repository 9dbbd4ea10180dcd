/*
 * Checks how TLB entries turn virtual addresses into physical ones, and what loads, stores, probes
 * and read-backs then see. Each test writes entries through the CP0 registers and looks at the
 * result through the access functions, whose return value is 1 for success and 0 for an unmapped
 * or refused access, or in the lookup tables directly. Entry i owns two ranges, FastTlb[2 * i] for
 * its even page and FastTlb[2 * i + 1] for its odd one.
 */
#include "machine_test.h"

namespace {
// WriteTLBEntry takes the entry's contents from these registers, so all four must be set before
// the call.
void Write(int index, uint32_t mask, uint32_t hi, uint32_t lo0, uint32_t lo1) {
    PAGE_MASK_REGISTER = mask;
    ENTRYHI_REGISTER = hi;
    ENTRYLO0_REGISTER = lo0;
    ENTRYLO1_REGISTER = lo1;
    WriteTLBEntry(index);
}
// EntryLo flag bits: valid, dirty (which means writable) and global.
constexpr uint32_t V = 2, D = 4, G = 1;
// The page number sits above six flag bits: Lo(0x100, V | D) is 0x4006 and maps to physical
// 0x00100000.
uint32_t Lo(uint32_t pfn, uint32_t bits) { return (pfn << 6) | bits; }
} // namespace

TEST_F(Machine, TlbMapsEvenAndOddPages) {
    Write(0, 0, 0x00400000, Lo(0x100, V | D), Lo(0x101, V | D));
    Store(0x00400010, 0x11111111);
    Store(0x00401020, 0x22222222);
    EXPECT_EQ(Rdram(0x100010), 0x11111111u);
    EXPECT_EQ(Rdram(0x101020), 0x22222222u);
    EXPECT_EQ(Load(0x80100010), 0x11111111u);
    // The last word of the odd page, 0x00401000 + 0xFFC, becomes 0x00101000 + 0xFFC. The next
    // address, 0x00402000, already lies outside the pair.
    uint32_t a = 0x00401FFC;
    ASSERT_TRUE(TranslateVaddr(&a));
    EXPECT_EQ(a, 0x00101FFCu);
    uint32_t w;
    EXPECT_EQ(r4300i_LW_VAddr(0x00402000, &w), 0);
}

TEST_F(Machine, CleanPageIsReadOnly) {
    // Only the odd page lacks D. The even page stays writable, which shows that the refusal is
    // decided per page and not per entry.
    Write(0, 0, 0x00400000, Lo(0x100, V | D), Lo(0x101, V));
    uint32_t w;
    EXPECT_EQ(r4300i_LW_VAddr(0x00401000, &w), 1);
    EXPECT_EQ(r4300i_SW_VAddr(0x00401000, 1), 0);
    EXPECT_EQ(r4300i_SB_VAddr(0x00401003, 1), 0);
    EXPECT_EQ(r4300i_SW_VAddr(0x00400000, 1), 1);
}

TEST_F(Machine, SixteenMebibytePages) {
    Write(1, 0x01FFE000, 0x00000000, Lo(0, V | D | G), Lo(0x1000, V | D | G));
    EXPECT_EQ(FastTlb[2].VirtStart, 0u);
    EXPECT_EQ(FastTlb[2].VirtEnd, 0x00FFFFFFu);
    EXPECT_EQ(FastTlb[3].VirtStart, 0x01000000u);
    EXPECT_EQ(FastTlb[3].VirtEnd, 0x01FFFFFFu);
    EXPECT_EQ(FastTlb[2].GlobalBit, 1u);
    Store(0x007FFFFC, 0xABCDEF01);
    EXPECT_EQ(Rdram(0x7FFFFC), 0xABCDEF01u);
    // Beyond RDRAM the range has no host storage: device routines, no host access.
    EXPECT_EQ(TLB_ReadMap[0x00800], 0);
    // With no storage behind it, a load gives the low half of the word-aligned address twice:
    // 0x3456 is aligned to 0x3454 and reads 0x34543454. The store below leaves no trace for the
    // same reason.
    EXPECT_EQ(Load(0x00803456), 0x34543454u);
    Store(0x00FFFFFC, 0x1);
    EXPECT_EQ(Load(0x00FFFFFC), 0xFFFCFFFCu);
    // The odd range at physical 16 MiB: nothing but device space.
    uint32_t a = 0x01000010;
    ASSERT_TRUE(TranslateVaddr(&a));
    EXPECT_EQ(a, 0x01000010u);
}

TEST_F(Machine, TlbRangeOntoDeviceSpaceReachesTheRegisters) {
    Write(2, 0, 0x10000000, Lo(0x04300, V | D), Lo(0x04000, V | D));
    // RegMI[1] is the word at offset 4 of the register block at 0x04300000, so the mapped address
    // 0x10000004 reads it.
    RegMI[1] = 0x02020102;
    EXPECT_EQ(Load(0x10000004), 0x02020102u);
    Store(0x1000000C, 0x2); // MI_INTR_MASK: set SP
    // The stored 2 is a command and not a value: it sets bit 0 of the mask, so the register reads
    // 1.
    EXPECT_EQ(MI_INTR_MASK_REG, 1u);
    Store(0x10001008, 0x77); // odd page is DMEM
    EXPECT_EQ(Load(0xA4000008), 0x77u);
    uint32_t a = 0x10000008;
    ASSERT_TRUE(TranslateVaddr(&a));
    EXPECT_EQ(a, 0x04300008u);
}

TEST_F(Machine, TlbToHighPhysicalAddressesMapsNothing) {
    // PFNs at or above 512 MiB (and ones that wrap the 32-bit space).
    Write(3, 0, 0x00600000, Lo(0x20000, V | D), Lo(0x3FFFFFF, V | D));
    // Page 0x20000 starts at exactly 0x20000000, the first address that is refused. Entry 3 owns
    // ranges 6 and 7.
    EXPECT_EQ(FastTlb[6].Defined, 0u);
    EXPECT_EQ(FastTlb[7].Defined, 0u);
    uint32_t w;
    EXPECT_EQ(r4300i_LW_VAddr(0x00600000, &w), 0);
    EXPECT_EQ(r4300i_SW_VAddr(0x00601000, 1), 0);
    // The last RDRAM page followed by a page without storage, 16 KiB pages.
    Write(4, 0x00006000, 0x00700000, Lo(0x7FE, V | D), Lo(0x1FFFF, V | D));
    // Offset 0x1FFC in the even page leads to 0x7FE000 + 0x1FFC = 0x7FFFFC, the last RDRAM word.
    // Offset 0x2010 of the same page gives 0x800010, so one range can be backed by storage in part
    // only.
    Store(0x00701FFC, 0x5555);
    EXPECT_EQ(Rdram(0x7FFFFC), 0x5555u);
    Store(0x00702010, 0x6666);
    EXPECT_EQ(TLB_WriteMap[0x00702], 0);
    EXPECT_EQ(Load(0x00702010), 0x00100010u);
    EXPECT_EQ(Load(0x00704000), 0xF000F000u);
}

TEST_F(Machine, RangesAtTheTopOfTheAddressSpace) {
    std::string out = Output([] {
        Write(5, 0, 0xFFFFE000, Lo(0x10, V | D), Lo(0x11, V | D));      // odd range ends at 0xFFFFFFFF
        Write(6, 0x01FFE000, 0xFFFFE000, Lo(0, V | D), Lo(0, 0)); // even range wraps past 0
    });
    // One message for two writes: the range that ends at 0xFFFFFFFF is mapped normally, as the
    // store below shows, and the wrapped one must not map address 0.
    EXPECT_EQ(out, "Vstart = Vend for tlb mapping\n");
    Store(0xFFFFFFFC, 0x99);
    EXPECT_EQ(Rdram(0x11FFC), 0x99u);
    uint32_t w;
    EXPECT_EQ(r4300i_LW_VAddr(0x00000000, &w), 0);
}

TEST_F(Machine, RewriteUnmapsTheOldPages) {
    Write(7, 0, 0x00400000, Lo(0x100, V | D), Lo(0x101, V | D));
    // Reuses index 7 with another address and an odd half that is not valid. Both old pages have
    // to disappear, and only the new even page may answer.
    Write(7, 0, 0x00500000, Lo(0x200, V | D), 0);
    uint32_t w;
    EXPECT_EQ(r4300i_LW_VAddr(0x00400000, &w), 0);
    EXPECT_EQ(r4300i_LW_VAddr(0x00401000, &w), 0);
    EXPECT_EQ(r4300i_LW_VAddr(0x00500000, &w), 1);
    EXPECT_EQ(r4300i_LW_VAddr(0x00501000, &w), 0);
}

TEST_F(Machine, ReadBackMasksTheVirtualPageNumber) {
    Write(9, 0x00006000, 0x00406012, Lo(0x100, V), Lo(0x101, V));
    INDEX_REGISTER = 9;
    // Cleared so that the values checked below must come from TLB_Read.
    ENTRYHI_REGISTER = PAGE_MASK_REGISTER = 0;
    TLB_Read();
    EXPECT_EQ(PAGE_MASK_REGISTER, 0x6000u);
    // The mask 0x6000 removes those address bits from 0x00406012, while the low byte 0x12, the
    // ASID, stays.
    EXPECT_EQ(ENTRYHI_REGISTER, 0x00400012u);
    EXPECT_EQ(ENTRYLO0_REGISTER, Lo(0x100, V));
}

// The entry's own G bit (set in both EntryLos) makes it match any ASID; G in
// one EntryLo only, or bit 8 of EntryHi, does not.
TEST_F(Machine, ProbeFindsAsidOrGlobalMatches) {
    Write(4, 0, 0x00400012, Lo(0x100, V), Lo(0x101, V));
    Write(8, 0, 0x00800012, Lo(0x100, V | G), Lo(0x101, V | G));
    Write(9, 0, 0x00A00012, Lo(0x100, V | G), Lo(0x101, V));
    Write(10, 0, 0x00C00112, Lo(0x100, V), Lo(0x101, V));
    struct Row {
        uint32_t entryHi;
        uint32_t index;
    } rows[] = {{0x00400012, 4},          {0x00401012, 4},          {0x00800055, 8},
                {0x00801012, 8},          {0x00400013, 0x80000003}, {0x00A00055, 0x80000003},
                {0x00A00012, 9},          {0x00C00055, 0x80000003}, {0x00C00012, 10},
                {0x00E00012, 0x80000003}};
    for (const Row &r : rows) {
        // A miss sets bit 31 and keeps the old index, hence 0x80000003 in the table. A hit
        // replaces the 3.
        INDEX_REGISTER = 3;
        ENTRYHI_REGISTER = r.entryHi;
        TLB_Probe();
        EXPECT_EQ(INDEX_REGISTER, r.index) << std::hex << r.entryHi;
    }
}

TEST_F(Machine, InvalidEntryStillCountsAsDefined) {
    // The even half has no V bit: its address still counts as defined, yet a load from it fails.
    Write(10, 0, 0x00400000, Lo(0x100, 0), Lo(0x101, V | D));
    EXPECT_TRUE(AddressDefined(0x00400800));
    EXPECT_TRUE(AddressDefined(0x00401800));
    EXPECT_FALSE(AddressDefined(0x00402000));
    EXPECT_TRUE(AddressDefined(0x80000000));
    EXPECT_TRUE(AddressDefined(0xBFFFFFFF));
    EXPECT_FALSE(AddressDefined(0xC0000000));
    uint32_t w;
    EXPECT_EQ(r4300i_LW_VAddr(0x00400800, &w), 0);
}

TEST_F(Machine, TranslatesKsegAddresses) {
    struct Row {
        uint32_t v, pa;
    } rows[] = {{0x80001234, 0x00001234}, {0xA0001234, 0x00001234}, {0xA4000010, 0x04000010},
                {0x84001FFC, 0x04001FFC}, {0xA4300000, 0x04300000}, {0xBFC007FC, 0x1FC007FC}};
    // These addresses need no entry: the top three bits are dropped, so 0xBFC007FC becomes
    // 0x1FC007FC.
    for (const Row &r : rows) {
        uint32_t a = r.v;
        EXPECT_TRUE(TranslateVaddr(&a));
        EXPECT_EQ(a, r.pa) << std::hex << r.v;
    }
    uint32_t a = 0x00001234;
    // A failed translation leaves the address as it was.
    EXPECT_FALSE(TranslateVaddr(&a));
    EXPECT_EQ(a, 0x00001234u);
}

TEST_F(Machine, SetupTlbRebuildsFromTheEntries) {
    Write(11, 0, 0x00400000, Lo(0x100, V | D), 0);
    // The page maps are derived from the entries, so SetupTLB must restore a wiped map, both for
    // entry 11 and for the fixed range at 0x80000000.
    std::memset(TLB_ReadMap, 0, PageMapBytes);
    SetupTLB();
    EXPECT_EQ(Load(0x00400000), 0u);
    EXPECT_EQ(Load(0x80000000), 0u);
    tlb[11].Written = 0; // as a save state without that entry
    SetupTLB();
    uint32_t w;
    EXPECT_EQ(r4300i_LW_VAddr(0x00400000, &w), 0);
    EXPECT_FALSE(AddressDefined(0x00400000));
}
