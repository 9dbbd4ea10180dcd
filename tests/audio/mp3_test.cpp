// The MP3 synthesis command: window table, exact fixed-point cases, and the
// output against a plain double-precision polyphase synthesis.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "audio/abi23.h"
#include "audio/hle.h"

using alist::k0;
using alist::t9;
using mp3::inPtr;
using mp3::outPtr;
using mp3::t4;
using mp3::t5;
using mp3::t6;

namespace {

// The tests put a block in RDRAM, two gain words followed by 18 time slots of 32 subband samples,
// run the MP3 command on it and read 576 output samples back from the block's start. The command
// keeps its FIFO in mp3data from one call to the next, so a stream of commands has to step the
// position with Next, and a test that needs a known history clears mp3data first. Expected values
// come from the double-precision Reference, from arithmetic worked out by hand, or from a second
// run that differs in one input.
constexpr uint32_t Block = 0x10000;
// Gains are 16.16 fixed point, so these are 1.0 and -1.0. The second word has to be the negative
// of the first for upright output, as GainWords shows.
constexpr uint32_t UnitGain0 = 0x00010000, UnitGain1 = 0xFFFF0000;

class Mp3 : public ::testing::Test {
  protected:
    static inline std::vector<uint8_t> rdram;
    uint8_t *savedRdram = nullptr;
    uint32_t savedSize = 0;

    void SetUp() override {
        rdram.assign(0x800000, 0);
        savedRdram = RDRAM, savedSize = RdramSize;
        RDRAM = rdram.data(), RdramSize = 0x800000;
        // The FIFO outlives a command, so without this the first slots of a test would still carry
        // samples from the test before.
        std::memset(mp3data, 0, sizeof mp3data);
    }
    void TearDown() override { RDRAM = savedRdram, RdramSize = savedSize; }

    // Halfwords as the game stores them (address XOR 2 in host order).
    static void Put(uint32_t a, int16_t x) { SetRdramElem(a ^ 2, x); }
    static int16_t Get(uint32_t a) { return RdramElem(a ^ 2); }

    using Slots = std::vector<std::array<int16_t, 32>>; // 18 time slots

    // One command at Block with FIFO position pos; returns the 576 samples.
    static std::vector<int16_t> Run(const Slots &in, uint32_t pos, uint32_t g0 = UnitGain0,
                                    uint32_t g1 = UnitGain1) {
        // The block is rewritten in full for each command because the output replaces its first
        // 1152 bytes, gain words included.
        SetRdramWord(Block, g0);
        SetRdramWord(Block + 4, g1);
        for (uint32_t s = 0; s < 18; s++)
            for (uint32_t k = 0; k < 32; k++)
                Put(Block + 8 + 64 * s + 2 * k, in[s][k]);
        k0 = 0x07000000 | pos;
        t9 = Block;
        MP3();
        std::vector<int16_t> out(576);
        for (uint32_t i = 0; i < 576; i++)
            out[i] = Get(Block + 2 * i);
        return out;
    }
    static Slots Constant(int k, int16_t x) {
        Slots s(18);
        for (auto &slot : s)
            slot.fill(0), slot[k] = x;
        return s;
    }
    // Each slot moves the ring position back by 2, so 18 slots move it by 36 modulo 32: 0 leads to
    // 28, then 24.
    static uint32_t Next(uint32_t pos) { return (pos - 36) & 0x1E; }
};

// The standard's synthesis: 1024-value V FIFO, matrixing by the cosine
// formula, 512-tap window, in double precision.
struct Reference {
    double V[1024] = {};
    void Step(const std::array<int16_t, 32> &x, double *out) {
        std::memmove(V + 64, V, sizeof(double) * 960);
        for (int i = 0; i < 64; i++) {
            double s = 0;
            for (int k = 0; k < 32; k++)
                s += std::cos((16 + i) * (2 * k + 1) * std::numbers::pi / 64) * x[k];
            V[i] = s;
        }
        double U[512];
        for (int i = 0; i < 8; i++)
            for (int j = 0; j < 32; j++) {
                U[64 * i + j] = V[128 * i + j];
                U[64 * i + 32 + j] = V[128 * i + 96 + j];
            }
        for (int j = 0; j < 32; j++) {
            double s = 0;
            for (int i = 0; i < 16; i++)
                s += U[j + 32 * i] * SynthWindowD(unsigned(j + 32 * i)) / 65536.0;
            out[j] = s;
        }
    }
};
// The window is scaled so that D[256] is 32767 / 32768 of full scale.
const double Scale = 65536.0 * 32767.0 / (75038.0 * 32768.0);

TEST(Mp3Window, TellingGroupsAndLayout) {
    const int16_t expect[6][16] = {
        {0, -13, 93, -200, 890, -2250, 2871, -16370, 32767, 16370, 2871, 2250, 890, 200, 93, 13},
        {0, -14, 95, -227, 873, -2409, 2602, -17177, 32747, 15563, 3115, 2091, 901, 175, 91, 11},
        {-2, -42, 71, -654, 81, -4186, -3729, -27372, 28510, 5002, 4296, 126, 714, -55, 48, 3},
        {-2, -45, 64, -684, -20, -4248, -4356, -27955, 27955, 4356, 4248, 20, 684, -64, 45, 2},
        {48, -55, 714, 126, 4296, 5002, 28510, -27372, -3729, -4186, 81, -654, 71, -42, -2, 3},
        {93, 200, 890, 2250, 2871, 16370, 32767, -16370, 2871, -2250, 890, -200, 93, -13, 0, 13},
    };
    const int groups[6] = {0, 1, 15, 16, 17, 32};
    for (int i = 0; i < 6; i++)
        for (int p = 0; p < 16; p++)
            EXPECT_EQ(DeWindowLUT[32 * groups[i] + p], expect[i][p]) << groups[i] << "/" << p;
    for (int g = 0; g < 33; g++) {
        for (int p = 0; p < 15; p++)
            EXPECT_EQ(DeWindowLUT[32 * g + 16 + p], DeWindowLUT[32 * g + p]);
        if (g <= 16) {
            EXPECT_EQ(DeWindowLUT[32 * g + 31], DeWindowLUT[32 * g + 15]);
        }
    }
    // Groups above 16 mirror those below, with the first 15 entries reversed and entry 15 left in
    // place: entry 0 of group 17 is entry 14 of group 15, which is 48.
    for (int m = 1; m <= 16; m++) {
        for (int p = 0; p < 15; p++)
            EXPECT_EQ(DeWindowLUT[32 * (16 + m) + p], DeWindowLUT[32 * (16 - m) + 14 - p]);
        EXPECT_EQ(DeWindowLUT[32 * (16 + m) + 15], DeWindowLUT[32 * (16 - m) + 15]);
    }
    // The window is smooth: fourth differences of its magnitude stay at the
    // level of the 2^-16 rounding, so no coefficient is mistyped.
    std::vector<double> d(257);
    // The sign flips in every second run of 64 coefficients; undoing that gives one continuous
    // curve whose differences are meaningful.
    for (unsigned i = 0; i <= 256; i++)
        d[i] = SynthWindowD(i) * ((i >> 6) & 1 ? -1 : 1);
    for (int n = 0; n < 4; n++)
        for (size_t i = 0; i + 1 < d.size() - n; i++)
            d[i] = d[i + 1] - d[i];
    // Rounding moves a coefficient by at most half a unit, and a fourth difference weighs its five
    // inputs 1, 4, 6, 4, 1, so rounding alone can add up to 16 / 2 = 8.
    for (size_t i = 0; i + 4 < d.size(); i++)
        EXPECT_LE(std::abs(d[i]), 8) << i;
    for (unsigned i = 1; i < 256; i++)
        EXPECT_EQ(std::abs(SynthWindowD(i)), std::abs(SynthWindowD(512 - i))) << i;
}

TEST_F(Mp3, ZeroInZeroOut) {
    auto out = Run(Constant(0, 0), 0);
    for (int16_t y : out)
        ASSERT_EQ(y, 0);
}

// Random subband signals and the constant of subband 0, through a stream of
// commands, against the reference once 16 time slots have filled the FIFO.
TEST_F(Mp3, MatchesDoublePrecisionSynthesis) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> dist(-600, 600);
    Reference ref;
    uint32_t pos = 0;
    int slots = 0;
    double worst = 0, sq = 0;
    int n = 0;
    for (int cmd = 0; cmd < 24; cmd++) {
        Slots in = Constant(0, 2000);
        if (cmd >= 2)
            for (auto &slot : in)
                for (auto &x : slot)
                    x = int16_t(dist(rng));
        auto out = Run(in, pos);
        pos = Next(pos);
        for (int s = 0; s < 18; s++, slots++) {
            double S[32];
            ref.Step(in[s], S);
            if (slots < 16) continue;
            for (int j = 0; j < 32; j++) {
                double e = std::abs(out[32 * s + j] - S[j] * Scale);
                worst = std::max(worst, e);
                sq += e * e, n++;
            }
        }
    }
    EXPECT_LE(worst, 32.0); // 0.1 % of full scale
    EXPECT_LE(std::sqrt(sq / n), 8.0);
}

TEST_F(Mp3, ConstantInSubbandZeroSettles) {
    uint32_t pos = 0;
    for (int cmd = 0; cmd < 3; cmd++, pos = Next(pos)) {
        auto out = Run(Constant(0, 2000), pos);
        // Only from slot 16 on does the first command have a full FIFO, so its first 512 samples
        // are left out. The limits lie around 2000 x Scale, about 1747.
        for (int i = cmd == 0 ? 16 * 32 : 0; i < 576; i++) {
            EXPECT_GE(out[i], 1739) << cmd << "/" << i;
            EXPECT_LE(out[i], 1753) << cmd << "/" << i;
        }
    }
}

// Equal gain words leave the upper half of odd ring positions inverted; the
// fraction of gain word 0 scales only sample 16.
TEST_F(Mp3, GainWords) {
    // Each variant starts from the same full FIFO, since one command's 18 slots exceed the 16 it
    // holds, so differences in the second command come from the gain words alone.
    auto warm = [&] {
        std::memset(mp3data, 0, sizeof mp3data);
        Run(Constant(0, 2000), 0);
    };
    warm();
    auto base = Run(Constant(0, 2000), Next(0));
    warm();
    auto same = Run(Constant(0, 2000), Next(0), UnitGain0, UnitGain0);
    warm();
    auto frac = Run(Constant(0, 2000), Next(0), 0x00018000, UnitGain1);
    uint32_t t = Next(0);
    // t is the ring position of slot s. Slot 0 sits at 28, the even column 14; slot 1 sits at 26,
    // column 13, where samples 17 to 31 are inverted.
    for (int s = 0; s < 18; s++, t = (t - 2) & 0x1E) {
        for (int j = 0; j < 32; j++) {
            int i = 32 * s + j;
            bool flipped = (t & 2) && j >= 17;
            EXPECT_EQ(same[i], flipped ? -base[i] : base[i]) << s << "/" << j;
            if (flipped) {
                EXPECT_LT(same[i], -1700);
            }
            EXPECT_EQ(frac[i], j == 16 ? (base[i] * 3) >> 1 : base[i]) << s << "/" << j;
        }
    }
}

TEST_F(Mp3, MatrixedValueWrapsWhenStored) {
    std::memset(mp3data + 0xCF0, 0, 64);
    for (int k = 0; k < 32; k++) {
        int16_t x = 3000;
        std::memcpy(mp3data + 0xCF0 + 2 * k, &x, 2);
    }
    // InnerLoop takes its arguments in these globals. The ring offset 6 selects column 3 of 2-byte
    // values, and t6 and t5 carry the same offset into the two FIFO regions.
    t4 = 6, t6 = 0x8A0 | 6, t5 = 0xAC0 | 6, inPtr = 0xCF0, outPtr = 0xE70;
    InnerLoop();
    int16_t b16;
    std::memcpy(&b16, mp3data + 0xAC0 + 32 * 16 + 6, 2); // other region, row 16, column 3
    EXPECT_EQ(b16, -30464);                              // -96000 modulo 2^16
}

// The result is clamped to 32767 on both sides: 1 x -32768 gives -32767, not -32768, and 2 x 32767
// stops at 32767.
TEST_F(Mp3, GainStageLimits) {
    struct Case {
        int16_t fifo;
        uint32_t gain0;
        int16_t expect;
    } cases[] = {
        {1, 0x7FFF0000, 32767},  {2, 0x7FFF0000, 32767},   {1, 0x80000000, -32767},
        {-1, 0x80000000, 32767}, {-2, 0x7FFF0000, -32767}, {1, 0x00030000, 3},
    };
    for (const Case &c : cases) {
        std::memset(mp3data, 0, sizeof mp3data);
        // Row 0, column 8 of region P meets the window's peak (32767) at ring
        // position 0, so sample 0 is exactly the stored value.
        std::memcpy(mp3data + 0x8A0 + 16, &c.fifo, 2);
        std::memcpy(mp3data + 0xCE8, &c.gain0, 4);
        t4 = 0, t6 = 0x8A0, t5 = 0xAC0, inPtr = 0xCF0, outPtr = 0xE70;
        InnerLoop();
        int16_t y0;
        std::memcpy(&y0, mp3data + 0xE70 + 2, 2); // game-order element 0
        EXPECT_EQ(y0, c.expect) << c.fifo << " x " << std::hex << c.gain0;
    }
}

TEST_F(Mp3, ReadsBlockAndWritesOverIt) {
    Slots in = Constant(3, 1000);
    SetRdramWord(Block - 4, 0xAAAAAAAA);
    in[17][30] = 0x1234, in[17][31] = 0x5678; // read, not written over
    Run(in, 0);
    EXPECT_EQ(RdramWord(Block - 4), 0xAAAAAAAAu);
    // Slot 17 begins at byte 8 + 64 x 17 = 1096, so subband 30 is at 1156, past the 1152 bytes of
    // output.
    EXPECT_EQ(Get(Block + 1156), 0x1234);
    EXPECT_EQ(Get(Block + 1158), 0x5678);
}

TEST_F(Mp3, HistoryTakesPart) {
    Slots a = Constant(1, 1500), b = Constant(5, -1200);
    Run(a, 0);
    auto afterA = Run(a, Next(0));
    std::memset(mp3data, 0, sizeof mp3data);
    Run(b, 0);
    auto afterB = Run(a, Next(0));
    int differ = 0;
    for (int i = 0; i < 576; i++)
        differ += afterA[i] != afterB[i];
    // Slots 0 to 14 of the second command still reach back into the first, so 15 x 32 = 480
    // samples can differ.
    EXPECT_GT(differ, 400); // every slot sees the previous 15
}

TEST_F(Mp3, BlockAtTheEndOfRdramIsCutOff) {
    // The block needs 1160 bytes: the first address leaves room for the gain words alone, the
    // second for 1024 bytes, and the third is beyond the 8 MB.
    for (uint32_t a : {0x7FFFF8u, 0x7FFC00u, 0xFFFFF8u}) {
        k0 = 0x07000000;
        t9 = a;
        MP3(); // under ASan: nothing outside RDRAM is touched
    }
    SUCCEED();
}

} // namespace
