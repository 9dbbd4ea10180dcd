// Our ADPCM encoder against the command lists' decoder: what the audio HLE
// decodes from the encoder's frames is exactly what the encoder planned with,
// and close to the original signal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "adpcm.h"
#include "audio/abi23.h"
#include "audio/hle.h"

using alist::k0;
using alist::t9;


namespace {

class AdpcmRoundTrip : public ::testing::Test {
  protected:
    std::vector<uint8_t> rdram;
    uint8_t *savedRdram = nullptr;
    uint32_t savedSize = 0;

    void SetUp() override {
        rdram.assign(0x800000, 0);
        savedRdram = RDRAM, savedSize = RdramSize;
        RDRAM = rdram.data(), RdramSize = 0x800000;
        std::memset(BufferSpace, 0, sizeof BufferSpace);
        loopval = 0;
    }
    void TearDown() override { RDRAM = savedRdram, RdramSize = savedSize; }

    // RDRAM holds machine words in host order.
    void PutByte(uint32_t a, uint8_t v) { rdram[a ^ 3] = v; }
    void PutHalf(uint32_t a, int16_t v) { PutByte(a, uint8_t(uint16_t(v) >> 8)), PutByte(a + 1, uint8_t(v)); }
    int16_t GetBufSample(uint32_t b, uint32_t k) { return BufElem(b + 2 * (k ^ 1)); }

    static void Run(p_func f, uint32_t w0, uint32_t w1) {
        k0 = w0;
        t9 = w1;
        f();
    }

    // Decodes every frame through the given command set's handlers, a few frames
    // per command with the state carried in RDRAM, as our drivers do.
    std::vector<int16_t> Decode(const adpcm::Encoded &e, bool two_bit, bool abi2) {
        const uint32_t Book = 0x1000, Data = 0x2000, State = 0x100, In = 0x800, Out = 0x1000;
        for (size_t p = 0; p < e.book.pred.size(); p++)
            for (int i = 0; i < 16; i++)
                PutHalf(Book + 32 * uint32_t(p) + 2 * i, e.book.pred[p][i]);
        for (size_t i = 0; i < e.data.size(); i++)
            PutByte(Data + uint32_t(i), e.data[i]);
        const uint32_t fb = two_bit ? 5 : 9, per = 20;
        Run(abi2 ? LOADADPCM2 : LOADADPCM, 0x0B000000 | uint32_t(e.book.pred.size() * 32), Book);
        std::vector<int16_t> out;
        for (size_t f = 0; f < e.frames; f += per) {
            uint32_t n = uint32_t(std::min<size_t>(per, e.frames - f));
            // frames into the buffer byte by byte (their RDRAM offset is not word-aligned)
            for (uint32_t i = 0; i < n * fb; i++)
                SetBufByte(In + i, e.data[f * fb + i]);
            uint32_t flags = (f == 0 ? 0x01 : 0) | (two_bit ? 0x04 : 0);
            Run(abi2 ? SETBUFF2 : SETBUFF, 0x08000000 | In, Out << 16 | (n * 32));
            Run(abi2 ? ADPCM2 : ADPCM, 0x01000000 | flags << 16, State);
            for (uint32_t k = 0; k < 16 * n; k++)
                out.push_back(GetBufSample(Out + 32, k));
        }
        return out;
    }
};

std::vector<int16_t> TestSignal() {
    // a decaying tone with overtones, then a quieter one: both ends of the scales
    std::vector<int16_t> x;
    for (int i = 0; i < 16000; i++) {
        double t = i / 32000.0;
        double v = 14000 * std::exp(-t * 3) *
                   (std::sin(2 * M_PI * 330 * t) + 0.4 * std::sin(2 * M_PI * 660 * t) +
                    0.2 * std::sin(2 * M_PI * 1320 * t));
        if (i > 12000) v *= 0.05;
        x.push_back(int16_t(std::lround(std::clamp(v, -32768.0, 32767.0))));
    }
    return x;
}

double SnrDb(const std::vector<int16_t> &a, const std::vector<int16_t> &b) {
    double sig = 0, err = 0;
    for (size_t i = 0; i < a.size(); i++) {
        sig += double(a[i]) * a[i];
        double d = double(a[i]) - b[i];
        err += d * d;
    }
    return 10 * std::log10(sig / std::max(err, 1.0));
}

struct Case {
    const char *name;
    bool two_bit, abi2;
    double min_snr; // dB
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

class AdpcmCases : public AdpcmRoundTrip, public ::testing::WithParamInterface<Case> {};

TEST_P(AdpcmCases, DecoderGivesBackWhatTheEncoderPlannedAndCloseToTheOriginal) {
    const Case c = GetParam();
    std::vector<int16_t> x = TestSignal();
    adpcm::Encoded e = adpcm::Encode(x, 4, c.two_bit);
    ASSERT_EQ(e.frames, x.size() / 16);
    std::vector<int16_t> got = Decode(e, c.two_bit, c.abi2);
    ASSERT_EQ(got.size(), e.decoded.size());
    for (size_t i = 0; i < got.size(); i++)
        ASSERT_EQ(got[i], e.decoded[i]) << "sample " << i;
    EXPECT_GE(SnrDb(x, got), c.min_snr);
}

INSTANTIATE_TEST_SUITE_P(Songs, AdpcmCases,
                         ::testing::Values(Case{"FourBitFirstSet", false, false, 40.0},
                                           Case{"FourBitSecondSet", false, true, 40.0},
                                           Case{"TwoBitSecondSet", true, true, 20.0}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
