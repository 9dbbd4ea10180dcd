// Edge cases of the third audio command set (fixed buffers at 0x4F0).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio/abi23.h"
#include "audio_machine.h"

namespace {

constexpr uint32_t Base = 0x4F0, DryL = 0x9D0, DryR = 0xB40, WetL = 0xCB0, WetR = 0xE20;

class Abi3 : public AudioMachine {
  protected:
    void SetUp() override {
        AudioMachine::SetUp();
        Vol_Left = Vol_Right = VolTrg_Left = VolTrg_Right = Env_Dry = Env_Wet = 0;
        VolRamp_Left = VolRamp_Right = 0;
    }

    static void Fill(uint32_t b, int n, int16_t v) {
        for (int k = 0; k < n; k++)
            Put(b, uint32_t(k), v);
    }
};

TEST_F(Abi3, DetectionAndReports) {
    uint32_t words[] = {0x10000000, 0, 0x0E000000, 0, 0x00000000, 0, 0x08000000, 0x801234};
    for (uint32_t i = 0; i < 8; i++)
        SetRdramWord(0x200 + 4 * i, words[i]);
    auto dw = [](uint32_t off, uint32_t v) { std::memcpy(DMEM + off, &v, 4); };
    dw(0xFD8, 0x100); // all-zero microcode data: ABI 3
    dw(0xFF0, 0x200);
    dw(0xFF4, 32);
    testing::internal::CaptureStdout();
    HLEStart();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknown/Unimplemented Audio Command 16 in ABI 3\n");
    EXPECT_EQ(setaddr, 0x801234u);
    EXPECT_EQ(ABI[7], MP3);
}

TEST_F(Abi3, MixerAlwaysDoes184Samples) {
    Fill(Base + 0x10, 200, 1000);
    Run(MIXER3, 0x0C004000, 0x00100400); // gain 0.5, source 0x500, destination 0x8F0
    EXPECT_EQ(BufElem(Base + 0x400 + 2 * 183), 500);
    EXPECT_EQ(BufElem(Base + 0x400 + 2 * 184), 0);
    Fill(0, 4, 0);
    Run(MIXER3, 0x0C004000, 0x0010FB10); // destination 0x4F0 + 0xFB10 wraps to 0
    EXPECT_EQ(BufElem(0), 500);
}

TEST_F(Abi3, ResampleOutputSelect) {
    int expect = 0; // pitch 1.0 from phase 0 always uses row 0
    for (int j = 0; j < 4; j++)
        expect += (1000 * ResampleLUT[j]) >> 15;
    for (uint32_t sel : {0u, 2u}) {
        std::memset(BufferSpace, 0, sizeof BufferSpace);
        Fill(Base + 0x300, 200, 1000);
        // start, pitch 0x8000 (one input sample per output sample), input at +0x300
        Run(RESAMPLE3, 0x05003000, 0x40000000 | (0x8000u << 14) | (0x300 << 2) | sel);
        uint32_t out = sel ? 0x660 : Base, other = sel ? Base : 0x660;
        EXPECT_EQ(Get(out, 183), expect) << sel;
        EXPECT_EQ(Get(out, 184), 0) << sel;
        EXPECT_EQ(Get(other, 100), 0) << sel;
    }
}

TEST_F(Abi3, SetVolFlags) {
    Run(SETVOL3, 0x09040123, 0x00050006);
    EXPECT_EQ(VolTrg_Right, 0x123);
    EXPECT_EQ(VolRamp_Right, 0x00050006);
    EXPECT_EQ(VolTrg_Left, 0);
    EXPECT_EQ(Vol_Left, 0);
    Run(SETVOL3, 0x09060456, 0x7FFF1234);
    EXPECT_EQ(Vol_Left, 0x456);
    EXPECT_EQ(Env_Dry, 0x7FFF);
    EXPECT_EQ(Env_Wet, 0x1234);
    Run(SETVOL3, 0x09000789, 0xFFFF0000);
    EXPECT_EQ(VolTrg_Left, 0x789);
    EXPECT_EQ(VolRamp_Left, int32_t(0xFFFF0000));
}

TEST_F(Abi3, EnvMixerSteadyLevelAndVolRight) {
    constexpr uint32_t State = 0x4000;
    Fill(Base, 184, 1000);
    Run(SETVOL3, 0x09064000, 0x7FFF4000); // left 0x4000, dry 0x7FFF, wet 0x4000
    Run(SETVOL3, 0x09004000, 0);          // left target = left volume, no ramp
    Run(SETVOL3, 0x09042000, 0);          // right target
    Run(ENVMIXER3, 0x03012000, State);    // right volume 0x2000
    EXPECT_EQ(Vol_Right, 0x2000);
    EXPECT_EQ(Get(DryL, 183), 500);
    EXPECT_EQ(Get(DryR, 183), 250);
    EXPECT_EQ(Get(WetL, 0), 250);
    EXPECT_EQ(Get(WetR, 0), 125);
    EXPECT_EQ(Get(WetR, 184), 0); // the four outputs are adjacent; nothing after the last
    // Resuming from the state block still takes the right volume from w0.
    Run(ENVMIXER3, 0x03007777, State);
    EXPECT_EQ(Vol_Right, 0x7777);
    EXPECT_EQ(Get(DryL, 0), 1000);
}

TEST_F(Abi3, EnvMixerRampStopsAtTarget) {
    constexpr uint32_t State = 0x4000;
    Fill(Base, 184, 1000);
    Run(SETVOL3, 0x09060000, 0x7FFF0000); // left volume 0, dry 1.0
    Run(SETVOL3, 0x09004000, 0x10000000); // left target 0x4000, rising 0x200 per sample
    Run(ENVMIXER3, 0x03010000, State);
    EXPECT_EQ(Get(DryL, 0), (((0x7FFF * 0x200 + 0x4000) >> 15) * 1000 + 0x4000) >> 15);
    EXPECT_LT(Get(DryL, 10), 500);
    EXPECT_EQ(Get(DryL, 31), 500); // reached 0x4000 and held
    EXPECT_EQ(Get(DryL, 183), 500);
}

TEST_F(Abi3, InterleaveFixedBuffers) {
    for (uint32_t k = 0; k < 184; k++)
        Put(DryL, k, int16_t(k + 1)), Put(DryR, k, int16_t(-int(k) - 1));
    Put(Base, 368, 77);
    Run(INTERLEAVE3, 0x0D000000, 0);
    EXPECT_EQ(Get(Base, 0), 1);
    EXPECT_EQ(Get(Base, 1), -1);
    EXPECT_EQ(Get(Base, 366), 184);
    EXPECT_EQ(Get(Base, 367), -184);
    EXPECT_EQ(Get(Base, 368), 77);
}

TEST_F(Abi3, BufferOffsetsAreRelative) {
    std::memset(BufferSpace + Base, 0xFF, 32);
    Run(CLEARBUFF3, 0x02000004, 8);
    for (uint32_t i = 0; i < 16; i++)
        EXPECT_EQ(BufferSpace[Base + i], (i >= 4 && i < 12) ? 0 : 0xFF) << i;
    for (uint32_t i = 0; i < 8; i++)
        SetBufByte(Base + 0x20 + i, uint8_t(i + 1));
    Run(DMEMMOVE3, 0x0A000020, 0x00400005); // 5 bytes round up to 8
    for (uint32_t i = 0; i < 8; i++)
        EXPECT_EQ(BufByte(Base + 0x40 + i), i + 1);
    EXPECT_EQ(BufByte(Base + 0x48), 0);
    for (uint32_t i = 0; i < 736; i++)
        RDRAM[0x8000 + i] = uint8_t(i);
    Run(LOADBUFF3, 0x04000000 | (0x2E0 << 12) | 0x100, 0x8000);
    EXPECT_EQ(BufferSpace[Base + 0x100 + 735], uint8_t(735));
    Run(SAVEBUFF3, 0x06000000 | (0x2E0 << 12) | 0x100, 0x9000);
    EXPECT_EQ(std::memcmp(RDRAM + 0x8000, RDRAM + 0x9000, 736), 0);
}

TEST_F(Abi3, AdpcmFields) {
    // Frame at 0x4F0 + 4 (first byte 4), scale 1, zero codebook; output at 0x4F0 + 0x200.
    SetBufByte(Base + 4, 0x10);
    SetBufByte(Base + 5, 0x3F);
    Run(ADPCM3, 0x01005000, 0x10000000 | (0x20 << 16) | (4 << 12) | 0x200);
    EXPECT_EQ(Get(Base + 0x220, 0), 6);
    EXPECT_EQ(Get(Base + 0x220, 1), -2);
    EXPECT_EQ(RdramElem(0x5000 + 2 * (1 ^ 1)), -2); // state = last 16 samples
}

TEST_F(Abi3, ExtremeFieldsStayInside) {
    const uint32_t w0s[] = {0x00FFFFFF, 0x00FFFFFE, 0x0000FFF0, 0x0001FB10};
    const uint32_t w1s[] = {0xFFFFFFFF, 0xFFFFFFFC, 0x007FFFF0, 0xFFF0FFF0, 0x3FFFFFFF};
    loopval = 0xFFFFFFFF;
    for (uint32_t n = 0; n < 16; n++)
        for (uint32_t w0 : w0s)
            for (uint32_t w1 : w1s)
                Run(ABI3[n], n << 24 | w0, w1);
    SUCCEED();
}

} // namespace
