// Edge cases of the second audio command set and its variant choice.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/abi23.h"
#include "audio_machine.h"

using alist::k0;
using alist::t9;
using abi2::cnt;
using abi2::env;
using abi2::lutt6;
using abi2::s5;
using abi2::s6;
using abi2::t3;

namespace {

constexpr uint32_t UcAddr = 0x100, ListAddr = 0x200;

class Abi2 : public AudioMachine {
  protected:
    void SetUp() override {
        AudioMachine::SetUp();
        std::memset(env, 0, sizeof env);
        s5 = s6 = t3 = 0;
        cnt = 0;
        lutt6 = NoFilterTable;
        isMKABI = isZeldaABI = 0;
    }

    // One task with the given commands through the dispatcher; the microcode
    // data block says ABI 2.
    static void Task(const std::vector<std::pair<uint32_t, uint32_t>> &cmds) {
        SetRdramWord(UcAddr, 1);
        for (size_t i = 0; i < cmds.size(); i++) {
            SetRdramWord(ListAddr + 8 * uint32_t(i), cmds[i].first);
            SetRdramWord(ListAddr + 8 * uint32_t(i) + 4, cmds[i].second);
        }
        auto dw = [](uint32_t off, uint32_t v) { std::memcpy(DMEM + off, &v, 4); };
        dw(0xFC0, 2);
        dw(0xFD8, UcAddr);
        dw(0xFF0, ListAddr);
        dw(0xFF4, uint32_t(8 * cmds.size()));
        HLEStart();
    }
    // Samples of the buffer at b that are not zero, counted up to n.
    static int NonZero(uint32_t b, int n) {
        int c = 0;
        for (int k = 0; k < n; k++)
            c += Get(b, k) != 0;
        return c;
    }
    // ENVMIXER2 of c samples of 1000 (full left volume): samples that reach A.
    static int EnvMixed(uint32_t c) {
        std::memset(BufferSpace, 0, 0x1000);
        for (int k = 0; k < 64; k++)
            Put(0x100, k, 1000);
        env[0] = env[1] = 0xFFFF;
        k0 = 0x13000000 | (0x10 << 16) | (c << 8);
        t9 = 0x20000000;
        ENVMIXER2();
        return NonZero(0x200, 64);
    }
};

TEST_F(Abi2, FirstSegmentPicksTheVariant) {
    Task({{0x07000000, 0}}); // detection runs command 7 with the ABI 2 table
    EXPECT_EQ(isMKABI, 1);
    EXPECT_EQ(isZeldaABI, 0);
    EXPECT_EQ(EnvMixed(20), 24); // three blocks of 8

    Task({{0x07000001, 0x1000}}); // nonzero low bits: the filter variant, for good
    EXPECT_EQ(isMKABI, 0);
    EXPECT_EQ(isZeldaABI, 1);
    Task({{0x07000000, 0}});
    EXPECT_EQ(isMKABI, 0);
    EXPECT_EQ(isZeldaABI, 1);
    EXPECT_EQ(EnvMixed(20), 32); // two blocks of 16
}

TEST_F(Abi2, UnknownCommandsReport) {
    testing::internal::CaptureStdout();
    Task({{0x00000000, 0}, {0x03000000, 0}, {0x17000000, 0}, {0x1B000000, 0}, {0x1F000000, 0}});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknown/Unimplemented Audio Command 0 in ABI 2\n"
                                                      "Unknown/Unimplemented Audio Command 23 in ABI 2\n"
                                                      "Unknown/Unimplemented Audio Command 31 in ABI 2\n");
}

TEST_F(Abi2, TwoBitAdpcm) {
    // Two frames of 5 bytes, scale 0, zero codebook: the values come out as is.
    const uint8_t frames[10] = {0x00, 0x40, 0xC0, 0x00, 0x1B, 0x00, 0x00, 0x00, 0x00, 0x80};
    for (uint32_t i = 0; i < 10; i++)
        SetBufByte(0x100 + i, frames[i]);
    Run(SETBUFF2, 0x08000100, 0x04000040);
    Run(ADPCM2, 0x01050000, 0x3000);
    const int expect[16] = {1, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 1, -2, -1};
    for (int k = 0; k < 16; k++)
        EXPECT_EQ(Get(0x420, k), expect[k]) << k;
    EXPECT_EQ(Get(0x420, 16 + 12), -2); // second frame: header at byte 5
    EXPECT_EQ(RdGet(0x3000, 12), -2);   // its last 16 samples are the state
}

TEST_F(Abi2, TwoBitScaleStopsAtFourteen) {
    for (uint32_t s : {13u, 14u, 15u}) {
        SetBufByte(0x100, uint8_t(s << 4));
        SetBufByte(0x101, 0x40);
        Run(SETBUFF2, 0x08000100, 0x04000020);
        Run(ADPCM2, 0x01050000, 0x3000);
        EXPECT_EQ(Get(0x420, 0), s == 13 ? 8192 : 16384) << s; // y = e with a zero codebook
    }
}

TEST_F(Abi2, HiLoGain) {
    struct Case {
        uint32_t gain;
        int16_t x, expect;
    } cases[] = {
        {0x10, 1001, 1001},   {0x04, 1001, 250}, {0x04, -1001, -251}, {0x08, 1001, -501},
        {0x20, 20000, 32767}, {0x2F, 10, 19},    {0x00, 1234, 0},
    };
    for (const Case &c : cases) {
        SetBufElem(0x200, c.x);
        Run(HILOGAIN, 0x0E000000 | c.gain << 16 | 2, 0x02000000);
        EXPECT_EQ(BufElem(0x200), c.expect) << std::hex << c.gain;
    }
}

TEST_F(Abi2, HiLoGainWithOddCountEnds) {
    for (uint32_t o = 0x200; o < 0x208; o += 2)
        SetBufElem(o, 100);
    Run(HILOGAIN, 0x18200005, 0x02000000); // 5 bytes: two whole samples
    EXPECT_EQ(BufElem(0x200), 200);
    EXPECT_EQ(BufElem(0x202), 200);
    EXPECT_EQ(BufElem(0x204), 100);
    Run(HILOGAIN, 0x18200001, 0x02000000);
    EXPECT_EQ(BufElem(0x200), 200);
}

TEST_F(Abi2, CountsOfMixerClearAndInterl) {
    SetBufElem(0x200, 100);
    SetBufElem(0x300, 100);
    Run(MIXER2, 0x0C007FFF, 0x02000300); // byte count 0
    EXPECT_EQ(BufElem(0x300), 100);
    Run(MIXER2, 0x0C017FFF, 0x02000300); // 16 bytes, gain ~1
    EXPECT_EQ(BufElem(0x300), 199);

    std::memset(BufferSpace + 0x400, 0xFF, 16);
    Run(CLEARBUFF2, 0x02000401, 6);
    for (uint32_t i = 0; i < 16; i++)
        EXPECT_EQ(BufferSpace[0x400 + i], (i >= 1 && i < 7) ? 0 : 0xFF) << i;

    for (int k = 0; k < 4; k++)
        Put(0x500, k, int16_t(k + 1));
    Run(INTERL2, 0x11000002, 0x05000600);
    EXPECT_EQ(Get(0x600, 0), 1);
    EXPECT_EQ(Get(0x600, 1), 3);
    EXPECT_EQ(Get(0x600, 2), 0);
}

TEST_F(Abi2, DuplicateReadsTheSourceFirst) {
    for (uint32_t i = 0; i < 128; i++)
        BufferSpace[0x800 + i] = uint8_t(i + 1);
    Run(DUPLICATE2, 0x09030800, 0x08400000); // destination overlaps the source
    for (uint32_t i = 0; i < 384; i++)
        ASSERT_EQ(BufferSpace[0x840 + i], uint8_t(i % 128 + 1)) << i;
    EXPECT_EQ(BufferSpace[0x840 + 384], 0);
    for (uint32_t i = 0; i < 64; i++)
        BufferSpace[0xFFC0 + i] = uint8_t(0xA0 + i);
    Run(DUPLICATE2, 0x0902FFC0, 0xFFC00000); // the second copy wraps to 0x40
    for (uint32_t i = 0; i < 128; i++)
        ASSERT_EQ(BufferSpace[0x40 + i], i < 64 ? 0xA0 + i : 0) << i;
}

TEST_F(Abi2, InterleaveTakesTheFirstInputFirst) {
    Put(0x100, 0, 1), Put(0x100, 1, 2), Put(0x200, 0, 3), Put(0x200, 1, 4);
    Run(INTERLEAVE2, 0x0D000300 | (1 << 16), 0x01000200); // 16 bytes of each input
    const int expect[4] = {1, 3, 2, 4};
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(Get(0x300, k), expect[k]);
    Run(SETBUFF2, 0x08000000, 0x04000008);
    Run(INTERLEAVE2, 0x0D000000, 0x01000200); // count 0: the SETBUFF2 registers
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(Get(0x400, k), expect[k]);
    EXPECT_EQ(Get(0x400, 8), 0);
}

// The sums are stored in the second buffer, saturated both ways.
TEST_F(Abi2, AddMixerStoresSaturatedSums) {
    const int16_t a[4] = {100, 30000, -30000, -5}, b[4] = {23, 10000, -10000, 5};
    for (int i = 0; i < 4; i++)
        SetBufElem(0x100 + 2 * i, a[i]), SetBufElem(0x200 + 2 * i, b[i]);
    Run(ADDMIXER, 0x04000000, 0x01000200); // count 0
    EXPECT_EQ(BufElem(0x200), 23);
    Run(ADDMIXER, 0x04010000, 0x01000200);
    const int16_t expect[4] = {123, 32767, -32768, 0};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(BufElem(0x200 + 2 * i), expect[i]) << i;
    EXPECT_EQ(BufElem(0x100), 100);
}

TEST_F(Abi2, FilterBeforeSetupDoesNothing) {
    for (int k = 0; k < 16; k++)
        Put(0x400, k, int16_t(100 * k));
    for (int k = 0; k < 16; k++)
        RdPut(0x5000, k, 7);
    std::vector<uint8_t> before(BufferSpace, BufferSpace + sizeof BufferSpace);
    Task({{0x07000000, 0}, {0x07000400, 0x5000}}); // second command: filter variant, no table
    EXPECT_EQ(isZeldaABI, 1);
    EXPECT_EQ(std::memcmp(before.data(), BufferSpace, sizeof BufferSpace), 0);
    for (int k = 0; k < 16; k++)
        EXPECT_EQ(RdGet(0x5000, k), 7);
}

// A one-sample delay (coefficient 1 = 32767): the output is the input shifted
// by one, the first sample from the state; a count past the work area stops
// at 1920 bytes.
TEST_F(Abi2, FilterDelaysAndStopsAtItsWorkArea) {
    constexpr uint32_t Table = 0x6000, State = 0x7000, Buf = 0x1000;
    for (uint32_t k = 0; k < 8; k++)
        RdPut(Table, k, k == 1 ? 32767 : 0);
    for (uint32_t k = 0; k < 8; k++)
        RdPut(State, k, int16_t(k == 7 ? -5 : 0));
    for (uint32_t k = 0; k < 8; k++)
        SetRdramElem(State + 16 + 2 * k, RdramElem(Table + 2 * k));
    RdPut(State + 16, 1, 32765); // new coefficient: the table becomes the average, 32766
    for (uint32_t k = 0; k < 1100; k++)
        Put(Buf, k, int16_t(k + 1));
    Run(SEGMENT2, 0x07020000 | 0x1000, Table); // setup: cnt 0x1000, isZeldaABI now set
    Run(SEGMENT2, 0x07000000 | Buf, State);
    EXPECT_EQ(Get(Buf, 0), -5);
    for (uint32_t k = 1; k < 960; k++)
        ASSERT_EQ(Get(Buf, k), int16_t(k)) << k;
    EXPECT_EQ(Get(Buf, 960), 961); // beyond 1920 bytes: untouched
    for (uint32_t k = 0; k < 8; k++)
        EXPECT_EQ(RdGet(State, k), int16_t(953 + k)); // last block's input
    EXPECT_EQ(RdGet(Table, 1), 32766);
    EXPECT_EQ(RdGet(State + 16, 1), 32766);
}

TEST_F(Abi2, EnvelopeMixerFourOutputs) {
    for (int k = 0; k < 16; k++)
        Put(0x100, k, 1000);
    Run(ENVSETUP1, 0x12800000, 0);          // wet 0x8000, no steps
    Run(ENVSETUP2, 0, 0x80004000);          // left 0x8000, right 0x4000
    Run(ENVMIXER2, 0x13101000, 0x20304050); // 16 samples; A 0x200, B 0x300, C 0x400, D 0x500
    EXPECT_EQ(Get(0x200, 15), 500);
    EXPECT_EQ(Get(0x300, 15), 250);
    EXPECT_EQ(Get(0x400, 15), 250);         // wet left
    EXPECT_EQ(Get(0x500, 15), 125);         // wet right
    Run(ENVMIXER2, 0x13101010, 0x20304050); // flag 0x10 swaps the wet outputs
    EXPECT_EQ(Get(0x400, 15), 375);
    EXPECT_EQ(Get(0x500, 15), 375);
}

// XOR masks per output, the wet swap, and the volume steps: doubled in place
// and applied per 16-sample block normally, as given per 8-sample block in the
// other variant (which also ignores the swap flag).
TEST_F(Abi2, EnvelopeMixerMasksAndSteps) {
    struct Case {
        uint8_t mk, flags;
        uint32_t k;         // sample checked (game order)
        int16_t a, b, c, d; // expected A, B, C, D at k
        uint32_t s5after;
    } cases[] = {
        {0, 0x0F, 0, -501, -251, 249, 124, 0},    // all four masks, no steps
        {0, 0x1F, 0, -501, -251, 124, 249, 0},    // wet outputs swapped
        {0, 0x00, 8, 503, 250, 251, 125, 0x200},  // second half of block 0: env[1]
        {0, 0x00, 16, 507, 250, 253, 125, 0x200}, // block 1: env[0] + doubled step
        {1, 0x10, 8, 503, 250, 251, 125, 0x100},  // MK: block 1 = env[0] + step; no swap
    };
    for (const Case &t : cases) {
        std::memset(BufferSpace, 0, 0x1000);
        for (int k = 0; k < 32; k++)
            Put(0x100, k, 1000);
        isMKABI = t.mk;
        const uint32_t step = t.s5after ? 0x100 : 0;
        Run(ENVSETUP1, 0x12800000, step << 16); // wet 0x8000, left step, no right or wet step
        Run(ENVSETUP2, 0, 0x80004000);          // left 0x8000, right 0x4000
        Run(ENVMIXER2, 0x13102000 | t.flags, 0x20304050);
        EXPECT_EQ(Get(0x200, t.k), t.a) << int(t.flags) << "/" << t.k;
        EXPECT_EQ(Get(0x300, t.k), t.b) << int(t.flags) << "/" << t.k;
        EXPECT_EQ(Get(0x400, t.k), t.c) << int(t.flags) << "/" << t.k;
        EXPECT_EQ(Get(0x500, t.k), t.d) << int(t.flags) << "/" << t.k;
        EXPECT_EQ(s5, t.s5after);
    }
}

TEST_F(Abi2, LoadAndSaveCounts) {
    for (uint32_t i = 0; i < 64; i++)
        RDRAM[0x9000 + i] = uint8_t(i + 1);
    // Count 0x21 rounds up to 0x24; its low bits share bits 12..15 with the offset.
    Run(LOADBUFF2, 0x14000000 | (0x21 << 12) | 0x100, 0x9000);
    EXPECT_EQ(BufferSpace[0x1100 + 0x23], 0x24);
    EXPECT_EQ(BufferSpace[0x1100 + 0x24], 0);
    Run(SAVEBUFF2, 0x15000000 | (0x11 << 12) | 0x100, 0xA000); // 20 bytes from 0x1100
    EXPECT_EQ(RDRAM[0xA000 + 19], 20);
    EXPECT_EQ(RDRAM[0xA000 + 20], 0);
}

// Every handler with extreme fields stays inside BufferSpace and RDRAM (the
// sanitizers check the rest).
TEST_F(Abi2, ExtremeFieldsStayInside) {
    Run(FILTER2, 0x07FFFFFF, 0xFFFFFF); // a table at the very end of the address range
    const uint32_t w0s[] = {0x00FFFFFF, 0x00FFFFFE, 0x0000FFF0, 0x00010000};
    const uint32_t w1s[] = {0xFFFFFFFF, 0xFFFFFFFC, 0x007FFFF0, 0xFFF0FFF0};
    loopval = 0xFFFFFFFF;
    for (uint32_t n = 0; n < 32; n++) {
        if (ABI2[n] == SPNOOP2) continue;
        for (uint32_t w0 : w0s)
            for (uint32_t w1 : w1s) {
                Run(SETBUFF2, 0x0800FFF0, 0xFFF0FFFF);
                Run(ABI2[n], n << 24 | w0, w1);
            }
    }
    SUCCEED();
}

} // namespace
