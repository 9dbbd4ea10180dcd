#include "machine_test.h"

#include <unistd.h>

TEST_F(Machine, HalfwordStoreShowsInTheWordByByteOrder) {
    struct Row {
        uint32_t addr;
        uint32_t word;
    } rows[] = {{0x80000100, 0xBEEF0000}, {0x80000102, 0x0000BEEF}, {0xA0000204, 0xBEEF0000}, {0xA0000206, 0x0000BEEF}};
    for (const Row &r : rows) {
        // The word is cleared first so that the half not written must read 0. The lower address is
        // the upper half: 0xBEEF at 0x100 gives 0xBEEF0000.
        Store(r.addr & ~3u, 0);
        EXPECT_EQ(r4300i_SH_VAddr(r.addr, 0xBEEF), 1);
        EXPECT_EQ(Load(r.addr & ~3u), r.word) << std::hex << r.addr;
        uint16_t h = 0;
        EXPECT_EQ(r4300i_LH_VAddr(r.addr, &h), 1);
        EXPECT_EQ(h, 0xBEEF);
    }
}

TEST_F(Machine, BytesAndDoublewordsFollowMachineOrder) {
    for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(r4300i_SB_VAddr(0x80000300 + i, uint8_t(0x10 + i)), 1);
    EXPECT_EQ(Load(0x80000300), 0x10111213u);
    EXPECT_EQ(Load(0x80000304), 0x14151617u);
    uint64_t d = 0;
    // The word at the lower address forms the high half of the doubleword.
    EXPECT_EQ(r4300i_LD_VAddr(0x80000300, &d), 1);
    EXPECT_EQ(d, 0x1011121314151617ull);
    EXPECT_EQ(r4300i_SD_VAddr(0xA0000308, 0x0102030405060708ull), 1);
    EXPECT_EQ(Rdram(0x308), 0x01020304u);
    EXPECT_EQ(Rdram(0x30C), 0x05060708u);
    uint8_t b = 0;
    // Written through kseg1 and read through kseg0, so both segments must reach the same RDRAM
    // byte, the third one of 01 02 03 04.
    EXPECT_EQ(r4300i_LB_VAddr(0x8000030A, &b), 1);
    EXPECT_EQ(b, 0x03);
}

TEST_F(Machine, UnalignedAddressesNeverLeaveTheirPage) {
    // Callers check alignment first; the routines still stay inside the block.
    Store(0x807FFFFC, 0x11223344);
    // The low address bits are dropped, so 0x807FFFFF reads the word at 0x807FFFFC, and the
    // halfword load below reads its low half, 0x3344.
    EXPECT_EQ(Load(0x807FFFFF), 0x11223344u);
    uint64_t d = 0;
    EXPECT_EQ(r4300i_LD_VAddr(0x807FFFFD, &d), 1);
    uint16_t h = 0;
    EXPECT_EQ(r4300i_LH_VAddr(0x807FFFFF, &h), 1);
    EXPECT_EQ(h, 0x3344);
}

TEST_F(Machine, RegisterNamesAreTheFieldsOfTheOneRecord) {
    RegSP[4] = 0x1234;
    EXPECT_EQ(Registers.SP[4], 0x1234u);
    Registers.MI[1] = 0x02020102; // as a save-state load would
    EXPECT_EQ(MI_VERSION_REG, 0x02020102u);
    // No copy to go stale: a write through either name is seen by the other.
    Registers.PROGRAM_COUNTER = 0x80001000;
    Registers.DMAUsed = 1;
    EXPECT_EQ(PROGRAM_COUNTER, 0x80001000u);
    EXPECT_EQ(DMAUsed, 1u);
    HI.DW = 5;
    LO.DW = 6;
    PROGRAM_COUNTER += 4;
    EXPECT_EQ(Registers.HI.DW, 5);
    EXPECT_EQ(Registers.LO.DW, 6);
    EXPECT_EQ(Registers.PROGRAM_COUNTER, 0x80001004u);
    EXPECT_EQ(&GPR[3], &Registers.GPR[3]);
    EXPECT_EQ(&Timers, &CpuState.Timers);
}

TEST_F(Machine, FpuLocationsFollowTheFrBit) {
    STATUS_REGISTER = 0;
    SetFpuLocations();
    // FR clear: f3 is the high half of register 2, the double f2 all of it.
    EXPECT_EQ(FPRFloatLocation[3], &FPR[2].W[1]);
    EXPECT_EQ(FPRFloatLocation[2], &FPR[2].W[0]);
    EXPECT_EQ(FPRDoubleLocation[2], &FPR[2].DW);
    EXPECT_EQ(FPRDoubleLocation[3], &FPR[2].DW);
    STATUS_REGISTER = STATUS_FR;
    SetFpuLocations();
    EXPECT_EQ(FPRFloatLocation[3], &FPR[3].W[0]);
    EXPECT_EQ(FPRDoubleLocation[3], &FPR[3].DW);
}

TEST_F(Machine, ReleaseIsSafeToRepeat) {
    Release_Memory();
    EXPECT_EQ(N64MEM, nullptr);
    EXPECT_EQ(RDRAM, nullptr);
    EXPECT_EQ(DMEM, nullptr);
    EXPECT_EQ(IMEM, nullptr);
    EXPECT_EQ(ROM, nullptr);
    EXPECT_EQ(TLB_ReadMap, nullptr);
    EXPECT_EQ(TLB_WriteMap, nullptr);
    // The second call runs with the pointers already null, and the fixture's TearDown makes a
    // third.
    Release_Memory();
    EXPECT_EQ(N64MEM, nullptr);
}

TEST_F(Machine, RomIsReallocatedRoundedToPages) {
    RomFileSize = 0x2001;
    ASSERT_TRUE(Allocate_ROM());
    // The size 0x2001 needs three pages of 0x1000 bytes.
    EXPECT_EQ(RomAllocatedSize, 0x3000u);
    uint32_t w = 0;
    EXPECT_EQ(r4300i_LW_NonMemory(0x10002000, &w), 1); // the partial last word is image data
    // Offset 0x2004 lies inside the allocation but past the image, so the limit is the file size
    // and not the allocated size.
    EXPECT_EQ(r4300i_LW_NonMemory(0x10002004, &w), 0);
    EXPECT_EQ(w, 0x20042004u);
    // Set by hand to show that a new allocation drops a pending cartridge write.
    WrittenToRom = true;
    RomFileSize = 0x2000000;
    ASSERT_TRUE(Allocate_ROM());
    EXPECT_FALSE(WrittenToRom);
    EXPECT_EQ(RomAllocatedSize, 0x2000000u);
}

TEST_F(Machine, PageMapsAreEightMebibytesOfPointerSizedEntries) {
    EXPECT_EQ(sizeof TLB_ReadMap[0], sizeof(void *));
    // One entry per 4 KiB page of the 32-bit address space: 4 GiB / 4 KiB = 0x100000.
    EXPECT_EQ(PageMapBytes, size_t(0x100000) * sizeof(void *));
}

TEST_F(Machine, KsegPagesOutsideRdramReachTheDevicesByPhysicalAddress) {
    // SP memories are direct pages; registers go through the device routines.
    EXPECT_EQ(r4300i_SB_VAddr(0xA4000003, 0x5A), 1);
    EXPECT_EQ(DMEM[0], 0x5A);
    Store(0x84001000, 0xCAFEF00D);
    EXPECT_EQ(Load(0xA4001000), 0xCAFEF00Du);
    RegMI[1] = 0x02020102;
    EXPECT_EQ(Load(0xA4300004), 0x02020102u);
    Store(0xA4500004, 0x100);
    EXPECT_EQ(AI_LEN_REG, 0x100u);
    EXPECT_EQ(Calls, std::vector<std::string>{"AiLenChanged"});
    uint8_t b = 0xFF;
    EXPECT_EQ(r4300i_LB_VAddr(0xB0000000, &b), 1); // cartridge byte through kseg1
    EXPECT_EQ(b, 0xC0);
}

TEST_F(Machine, KsegAccessesToUnbackedPhysicalRangesTouchNoHostMemory) {
    const uint32_t addrs[] = {0xBFFFFFFC, 0x9FFFFFF8, 0x80800000, 0xA0800000, 0x84002000, 0xA4040000,
                              0xBFC007BC, 0x9FC00000, 0x88000000 + 0x10000 * 0x10};
    for (uint32_t v : addrs) {
        uint32_t w = 0;
        uint64_t d = 0;
        uint16_t h = 0;
        uint8_t b = 0;
        // The virtual load reports success even here, although the physical routine returns 0 for
        // an unknown address.
        EXPECT_EQ(r4300i_LW_VAddr(v, &w), 1) << std::hex << v;
        EXPECT_EQ(r4300i_LD_VAddr(v & ~7u, &d), 1);
        EXPECT_EQ(r4300i_LH_VAddr(v, &h), 1);
        EXPECT_EQ(r4300i_LB_VAddr(v, &b), 1);
        EXPECT_EQ(r4300i_SB_VAddr(v, 1), 1);
        EXPECT_EQ(r4300i_SH_VAddr(v, 1), 1);
        EXPECT_EQ(r4300i_SD_VAddr(v & ~7u, 1), 1);
    }
    uint32_t w = 0;
    EXPECT_EQ(r4300i_LW_VAddr(0xBFFFFFFC, &w), 1);
    EXPECT_EQ(w, 0xFFFCFFFCu); // the default value of an unknown address
    // The map is indexed by address >> 12. A zero entry means no direct host page, so the access
    // goes to the device routines.
    EXPECT_EQ(TLB_ReadMap[0x80800], 0);
    EXPECT_EQ(TLB_ReadMap[0xA4300], 0);
}

TEST_F(Machine, UserAddressesWithoutTlbEntryFail) {
    uint32_t w = 0x77;
    // The failed load returns 0 and leaves w untouched, unlike a refused physical load, which
    // writes a default.
    EXPECT_EQ(r4300i_LW_VAddr(0x00001000, &w), 0);
    EXPECT_EQ(w, 0x77u);
    EXPECT_EQ(r4300i_SW_VAddr(0xC0000000, 1), 0);
    EXPECT_EQ(r4300i_SW_VAddr(0xFFFFFFFC, 1), 0);
}

namespace {
// Whether the host may read / write the byte at p, asked of the kernel (a
// pipe copy fails with EFAULT where it would fault) instead of touching it.
bool Readable(const uint8_t *p) {
    int fd[2];
    if (pipe(fd) != 0) return false;
    bool ok = write(fd[1], p, 1) == 1;
    close(fd[0]);
    close(fd[1]);
    return ok;
}
bool Writable(uint8_t *p) {
    int fd[2];
    if (pipe(fd) != 0) return false;
    uint8_t b = *p; // (readable here) the byte written back as it was
    bool ok = write(fd[1], &b, 1) == 1 && read(fd[0], p, 1) == 1;
    close(fd[0]);
    close(fd[1]);
    return ok;
}
} // namespace

TEST_F(Machine, TheFastWindowViewsRdramAndTheSpMemoriesThroughKseg0AndKseg1) {
    if (FastWindow == nullptr) GTEST_SKIP() << "no fast window on this host";
    RDRAM[0x1234] = 0x5A;
    DMEM[0x10] = 0x6B;
    IMEM[0x20] = 0x7C;
    for (uint32_t seg : {0x80000000u, 0xA0000000u}) {
        EXPECT_EQ(FastWindow[seg + 0x1234], 0x5A);
        EXPECT_EQ(FastWindow[seg + 0x04000010], 0x6B);
        EXPECT_EQ(FastWindow[seg + 0x04001020], 0x7C);
    }
    FastWindow[0xA07FFFFF] = 0x11; // RDRAM's last byte
    EXPECT_EQ(RDRAM[RdramSize - 1], 0x11);
    // Nothing else: beyond RDRAM and IMEM, kuseg, kseg2, and what a misaligned
    // access's index reaches (4 GiB and more in).
    for (uint64_t off : {uint64_t(0x80800000), uint64_t(0x84002000), uint64_t(0x00001000), uint64_t(0xC0000000),
                         uint64_t(0x180001000), FastWindowSize - 1})
        EXPECT_FALSE(Readable(FastWindow + off)) << std::hex << off;
    // A reset of the song's memory clears what every view shows.
    ZeroEmulatedMemory(RDRAM, RdramSize);
    EXPECT_EQ(FastWindow[0x80001234], 0);
    EXPECT_EQ(FastWindow[0xA07FFFFF], 0);
}

TEST_F(Machine, FastWindowPagesWithCodeAreReadOnlyAndRemappedPagesClosed) {
    if (FastWindow == nullptr) GTEST_SKIP() << "no fast window on this host";
    SetFastWindowCode(5, true);
    for (uint32_t seg : {0x80000000u, 0xA0000000u}) {
        EXPECT_TRUE(Readable(FastWindow + seg + 0x5000));
        EXPECT_FALSE(Writable(FastWindow + seg + 0x5FFF));
        EXPECT_TRUE(Writable(FastWindow + seg + 0x6000));
    }
    EXPECT_TRUE(Writable(RDRAM + 0x5000)); // the machine's own view stays writable
    SetFastWindowCode(5, false);
    EXPECT_TRUE(Writable(FastWindow + 0x80005000));
    // A TLB entry whose range reaches from kuseg into kseg0 (16 MiB pages at
    // 0x7FFFE000): the page maps of the pages it covers change, and the
    // window leaves those to the page-map path until the TLB is set up again.
    INDEX_REGISTER = 0;
    PAGE_MASK_REGISTER = 0x01FFE000;
    ENTRYHI_REGISTER = 0x7FFFE000;
    ENTRYLO0_REGISTER = (0x100 << 6) | 0x07;
    ENTRYLO1_REGISTER = (0x200 << 6) | 0x07;
    WriteTLBEntry(0);
    EXPECT_FALSE(Readable(FastWindow + 0x80002000));
    EXPECT_TRUE(Readable(FastWindow + 0xA0002000));
    EXPECT_EQ(PageHost(TLB_ReadMap, 0x80002000), RDRAM + 0x100000 + 0x1000 * 4);
    InitilizeTLB();
    EXPECT_TRUE(Readable(FastWindow + 0x80002000));
}
