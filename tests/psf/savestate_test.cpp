// Applying a save-state image: the layout, and images that must be refused.
#include "host/player.h"
#include "psf/savestate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/memory.h"
#include "machine/registers.h"
#include "machine/tlb.h"
#include "cpu/interpreter.h"
#include "psf/usf.h"

namespace {

class SaveState : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ResetMachine());
        std::memset(RDRAM, 0x5A, RdramSize);
        std::memset(DMEM, 0x5A, 0x2000);
        image.assign(SaveStateSpaceSize, 0);
        Put(0, SaveStateSignature);
    }
    void TearDown() override { Release_Memory(); }

    void Put(size_t offset, uint32_t value) { std::memcpy(&image[offset], &value, 4); }

    std::string Load(size_t size) {
        testing::internal::CaptureStdout();
        LoadSaveStateImage(image.data(), size);
        return testing::internal::GetCapturedStdout();
    }

    std::vector<uint8_t> image;
};

TEST_F(SaveState, FieldsLandWhereTheLayoutPutsThem) {
    const uint32_t n = 0x400000;
    Put(4, n);
    Put(72, 5000);                       // VI countdown
    Put(76, 0x80001234);                 // PC
    Put(80, 0x5D161C00);                 // r0, low half: r0 stays zero
    Put(80 + 4, 0x1C165D00);             // r0, high half
    Put(80 + 8 * 31, 0x11223344);        // r31, low half
    Put(80 + 8 * 31 + 4, 0x55667788);    // r31, high half
    Put(336 + 8 * 2, 0x3F800000);        // FPR slot 2: f4 with FR clear
    Put(592 + 4 * 12, 0x20000401);       // Status
    Put(848, 0xAAAA0001);                // HI
    Put(856, 0xBBBB0002);                // LO
    Put(904 + 4 * 4, 0x1);               // SP_STATUS: halted
    Put(984 + 4 * 3, 0x3F);              // MI mask
    Put(1000 + 4 * 6, 0x20C);            // VI_V_SYNC
    Put(1056 + 4 * 4, 1520);             // AI DAC rate
    Put(1164 + 4 * 3, 0x77);             // SI status
    Put(1180 + 20 * 31 + 8, 0x12340000); // tlb[31].EntryHi
    image[1820 + 63] = 0xC3;             // last PIF RAM byte
    Put(1884, 0xDEADBEEF);               // RDRAM word 0
    Put(1884 + n - 4, 0xFEEDFACE);       // last RDRAM word held
    Put(0x40075C, 0x01020304);           // DMEM
    Put(0x40175C + 0xFFC, 0x0A0B0C0D);   // last IMEM word

    EXPECT_EQ(Load(image.size()), "");
    EXPECT_EQ(PROGRAM_COUNTER, 0x80001234u);
    EXPECT_EQ(GPR[0].UDW, 0u);
    EXPECT_EQ(GPR[31].UDW, 0x5566778811223344ull);
    EXPECT_EQ(FPR[4].UW[0], 0x3F800000u); // register 4, where the console keeps f4
    EXPECT_EQ(FPRFloatLocation[4], &FPR[4].W[0]);
    EXPECT_EQ(STATUS_REGISTER, 0x20000401u);
    EXPECT_EQ(HI.UW[0], 0xAAAA0001u);
    EXPECT_EQ(LO.UW[0], 0xBBBB0002u);
    EXPECT_EQ(SP_STATUS_REG, 1u);
    EXPECT_EQ(MI_INTR_MASK_REG, 0x3Fu);
    EXPECT_EQ(VI_V_SYNC_REG, 0x20Cu);
    EXPECT_EQ(AI_DACRATE_REG, 1520u);
    EXPECT_EQ(AI_STATUS_REG, 0u); // cleared after loading
    EXPECT_EQ(SI_STATUS_REG, 0x77u);
    EXPECT_EQ(tlb[31].EntryHi, 0x12340000u);
    EXPECT_EQ(PIF_Ram[63], 0xC3);
    uint32_t w;
    std::memcpy(&w, RDRAM, 4);
    EXPECT_EQ(w, 0xDEADBEEFu);
    std::memcpy(&w, RDRAM + n - 4, 4);
    EXPECT_EQ(w, 0xFEEDFACEu);
    std::memcpy(&w, RDRAM + n, 4);
    EXPECT_EQ(w, 0x5A5A5A5Au); // beyond N: untouched
    std::memcpy(&w, DMEM, 4);
    EXPECT_EQ(w, 0x01020304u);
    std::memcpy(&w, IMEM + 0xFFC, 4);
    EXPECT_EQ(w, 0x0A0B0C0Du);
}

// The FPU follows the loaded Status and FCSR at once: with FR set every FPU
// register has its own slot, and the rounding mode is FCSR's.
TEST_F(SaveState, FpuLayoutAndRoundingFollowTheLoadedState) {
    struct Row {
        uint32_t status, fcsr;
        bool fr;
        int model;
    } rows[] = {{0x24000401, 2, true, 11},
                {0x20000401, 3, false, 10},
                {0x24000000, 1, true, 9},
                {0x20000401, 0, false, 7}};
    for (const Row &r : rows) {
        Put(592 + 4 * 12, r.status);
        Put(720 + 4 * 31, r.fcsr);
        // The machine before: the other layout and mode.
        STATUS_REGISTER = r.fr ? 0 : 0x04000000;
        SetFpuLocations();
        RoundingModel = r.model == 7 ? 10 : 7;
        EXPECT_EQ(Load(image.size()), "");
        EXPECT_EQ(FPRFloatLocation[1],
                  r.fr ? static_cast<void *>(&FPR[1].W[0]) : static_cast<void *>(&FPR[0].W[1]))
            << std::hex << r.status;
        EXPECT_EQ(FPRDoubleLocation[1],
                  r.fr ? static_cast<void *>(&FPR[1].DW) : static_cast<void *>(&FPR[0].DW));
        EXPECT_EQ(RoundingModel, r.model) << r.fcsr;
    }
}

TEST_F(SaveState, RefusedImagesChangeNothing) {
    struct Case {
        const char *what;
        uint32_t signature, n;
        size_t size;
    } cases[] = {
        {"wrong signature", 0x23D8A6C9, 0x400000, SaveStateSpaceSize},
        {"RDRAM larger than the machine's", SaveStateSignature, 0x800004, SaveStateSpaceSize},
        {"RDRAM size near 4 GiB", SaveStateSignature, 0xFFFFF000, SaveStateSpaceSize},
        {"SP memories cut off", SaveStateSignature, 0x400000, 1884 + 0x400000 + 0x1FFF},
        {"too short for the registers", SaveStateSignature, 0, 1000},
    };
    for (const Case &c : cases) {
        Put(0, c.signature);
        Put(4, c.n);
        Put(76, 0x80001234);
        Put(1884, 0xDEADBEEF);
        PROGRAM_COUNTER = 0xBFC00000;
        EXPECT_EQ(Load(c.size), "Improper save state\n") << c.what;
        EXPECT_EQ(PROGRAM_COUNTER, 0xBFC00000u) << c.what;
        uint32_t w;
        std::memcpy(&w, RDRAM, 4);
        EXPECT_EQ(w, 0x5A5A5A5Au) << c.what;
    }
}

TEST_F(SaveState, FullSizeRdramFitsTheImage) {
    Put(4, 0x800000);
    Put(1884 + 0x800000 + 0x2000 - 4, 0x0BADF00D); // last IMEM word
    EXPECT_EQ(Load(image.size()), "");
    uint32_t w;
    std::memcpy(&w, IMEM + 0xFFC, 4);
    EXPECT_EQ(w, 0x0BADF00Du);
}

// With the map of the pages the file's blocks wrote, an RDRAM page is taken
// from the image when either image page it spans was written; the image's
// other pages are zero by then and are skipped.
TEST_F(SaveState, OnlyWrittenPagesAreRead) {
    const uint32_t n = 0x400000;
    Put(4, n);
    std::vector<uint8_t> pages(SaveStateSpaceSize / UsfImagePage + 1, 0);
    pages[0] = 1; // the header and RDRAM page 0's start
    struct Case {
        size_t at;   // image offset of a word
        bool marked; // its page marked as written
    } cases[] = {
        {1884 + 4096 - 4, false}, // RDRAM page 0's end, in image page 1: page 0's start was written
        {8192 + 16, true},        // RDRAM page 1, in image page 2 (its start in page 1, unmarked)
        {5 * 4096 + 64, false},   // in an unmarked page: skipped
        {1884 + n - 4, true},     // RDRAM's last word
    };
    for (const Case &c : cases) {
        Put(c.at, 0xC0DE0000u | uint32_t(c.at & 0xFFFF));
        if (c.marked) pages[c.at / UsfImagePage] = 1;
    }
    testing::internal::CaptureStdout();
    ASSERT_EQ(LoadSaveStateImage(image.data(), SaveStateSpaceSize, pages.data()), 0);
    testing::internal::GetCapturedStdout();
    for (const Case &c : cases) {
        uint32_t w;
        std::memcpy(&w, RDRAM + (c.at - 1884), 4);
        const bool read = c.marked || (c.at - 1884) / 4096 == 0;
        EXPECT_EQ(w, read ? 0xC0DE0000u | uint32_t(c.at & 0xFFFF) : 0u) << "image offset " << c.at;
    }
}

} // namespace
