// The command sets' lane forms against their scalar forms, the reference:
// the same command on the same random BufferSpace, RDRAM and codebook at
// every instruction-set level this processor has, with the inputs pushed to
// the edges (full-scale samples and coefficients, gains at the limits of the
// fast paths, overlapping and odd buffers, buffers at the end of BufferSpace).
#include "audio_machine.h"

#include "audio/abi23.h"

#include <functional>
#include <random>

namespace {

class Simd : public AudioMachine {
  protected:
    std::mt19937 rng{29};

    void TearDown() override {
        SetAudioSimd(AudioSimdBest());
        AudioMachine::TearDown();
    }

    // A sample: full scale often, small often, anything otherwise.
    int16_t Sample() {
        const uint32_t v = rng();
        switch (v % 6) {
        case 0: return 32767;
        case 1: return -32768;
        case 2: return int16_t(int((v >> 8) % 41) - 20);
        default: return int16_t(v >> 8);
        }
    }
    void Randomise() {
        for (uint32_t o = 0; o < BufferSpaceSize; o += 2) SetBufElem(o, Sample());
        for (uint32_t a = 0; a < 0x10000; a += 2) SetRdramElem(a, Sample());
        for (uint32_t j = 0; j < AdpcmTableSize; j++) adpcmtable[j] = Sample();
    }

    // Runs `command` from the same state at the scalar level and at every
    // other level; BufferSpace, the start of RDRAM and the codebook must end
    // the same.
    void Agree(const std::function<void()> &command, const std::string &what) {
        const std::vector<uint8_t> buffer(BufferSpace, BufferSpace + BufferSpaceSize), ram(rdram.begin(),
                                                                                            rdram.begin() + 0x10000);
        int16_t table[AdpcmTableSize];
        std::memcpy(table, adpcmtable, sizeof table);
        auto restore = [&] {
            std::memcpy(BufferSpace, buffer.data(), BufferSpaceSize);
            std::memcpy(rdram.data(), ram.data(), ram.size());
            std::memcpy(adpcmtable, table, sizeof table);
        };
        SetAudioSimd(AudioSimd::Scalar);
        command();
        const std::vector<uint8_t> wantBuffer(BufferSpace, BufferSpace + BufferSpaceSize),
            wantRam(rdram.begin(), rdram.begin() + 0x10000);
        int16_t wantTable[AdpcmTableSize];
        std::memcpy(wantTable, adpcmtable, sizeof wantTable);
        for (int level = int(AudioSimd::Scalar) + 1; level <= int(AudioSimdBest()); level++) {
            restore();
            SetAudioSimd(AudioSimd(level));
            command();
            ASSERT_EQ(std::memcmp(BufferSpace, wantBuffer.data(), BufferSpaceSize), 0) << what << " level " << level;
            ASSERT_EQ(std::memcmp(rdram.data(), wantRam.data(), wantRam.size()), 0) << what << " level " << level;
            ASSERT_EQ(std::memcmp(adpcmtable, wantTable, sizeof wantTable), 0) << what << " level " << level;
        }
    }
    // A buffer offset: anywhere, near the end, or on a word.
    uint32_t Offset(uint32_t room) {
        switch (rng() % 4) {
        case 0: return BufferSpaceSize - 1 - rng() % room;
        case 1: return (rng() % BufferSpaceSize) & ~3u;
        default: return rng() % BufferSpaceSize;
        }
    }
};

TEST_F(Simd, AdpcmFramesAgree) {
    for (int round = 0; round < 800; round++) {
        Randomise();
        const bool twobit = rng() % 3 == 0;
        const uint32_t out = rng() % 5 == 0 ? Offset(600) : (rng() % 0x8000) & ~1u;
        // Input apart from the output most often, overlapping it sometimes.
        const uint32_t in = rng() % 4 == 0 ? out + rng() % 400 : (rng() % 0x8000) + 0x8000 * (out < 0x8000);
        const int16_t count = int16_t(rng() % 10 == 0 ? int(rng() % 64) - 32 : int(rng() % 1200));
        const uint32_t first = rng() % 16, state = (rng() % 0x8000) & ~1u, loop = (rng() % 0x8000) & ~1u;
        const bool start = rng() & 1, looped = rng() & 1;
        Agree([&] { AdpcmDecode(start, looped, twobit, out, in, first, count, state, loop); },
              "adpcm round " + std::to_string(round));
    }
}

TEST_F(Simd, ResamplerAgrees) {
    const uint32_t pitches[] = {0x8000, 0x4000, 0xFFFF, 0x0001, 0, 0x8001, 0x7FFF};
    for (int round = 0; round < 800; round++) {
        Randomise();
        const uint32_t pitch = rng() % 2 ? pitches[rng() % 7] : uint32_t(rng());
        const uint32_t in = rng() % 5 == 0 ? Offset(400) : 8 + rng() % 0x7000;
        const uint32_t out = rng() % 5 == 0 ? Offset(400) : 0x8000 + rng() % 0x7000; // odd ones too
        const uint32_t count = rng() % 10 == 0 ? rng() % 9 : rng() % 400;
        const uint32_t state = (rng() % 0x8000) & ~1u;
        const bool init = rng() % 3 == 0;
        Agree([&] { Resample(init, pitch, state, in, out, count); }, "resample round " + std::to_string(round));
    }
}

TEST_F(Simd, MixerAndInterleaveAgree) {
    const int16_t gains[] = {-32768, -32767, -16385, -16384, 16383, 16384, 32767, 0, 1, -1};
    for (int round = 0; round < 800; round++) {
        Randomise();
        const int16_t gain = rng() % 2 ? gains[rng() % 10] : int16_t(rng());
        const uint32_t src = rng() % 5 == 0 ? Offset(700) : rng() % 0x10000;
        // The same buffer, one overlapping it, or one apart.
        const uint32_t dst = rng() % 6 == 0 ? src : rng() % 6 == 0 ? src + rng() % 64 : rng() % 0x10000;
        AudioCount = uint16_t(rng() % 10 == 0 ? rng() % 17 : rng() % 1400);
        Agree([&] { Run(MIXER, 0x0C000000 | uint16_t(gain), (src & 0xFFFF) << 16 | (dst & 0xFFFF)); },
              "mixer round " + std::to_string(round));
        AudioOutBuffer = uint16_t(rng() % 4 == 0 ? Offset(2800) : rng() % 0x10000);
        const uint32_t inputs = uint32_t(rng() % 0x10000) << 16 | (rng() % 0x10000);
        Agree([&] { Run(INTERLEAVE, 0x0D000000, inputs); }, "interleave round " + std::to_string(round));
        const uint32_t table = rng() % 8 == 0 ? 0x7FFFF0 + rng() % 16 : rng() % 0xFF00, size = rng() % 0x120;
        Agree([&] { Run(LOADADPCM, 0x0B000000 | size, table); }, "codebook round " + std::to_string(round));
    }
}

TEST_F(Simd, SecondAndThirdSetMixersAgree) {
    const int16_t gains[] = {-32768, -32767, -16385, -16384, 16383, 16384, 32767, 0, 1, -1};
    for (int round = 0; round < 800; round++) {
        Randomise();
        const int16_t gain = rng() % 2 ? gains[rng() % 10] : int16_t(rng());
        const uint32_t src = rng() % 5 == 0 ? Offset(700) : rng() % 0x10000;
        const uint32_t dst = rng() % 6 == 0 ? src : rng() % 6 == 0 ? src + rng() % 64 : rng() % 0x10000;
        const uint32_t count = rng() % 0x100;
        Agree([&] { Run(MIXER2, 0x0C000000 | count << 12 | uint16_t(gain), (src & 0xFFFF) << 16 | (dst & 0xFFFF)); },
              "mixer2 round " + std::to_string(round));
        Agree([&] { Run(MIXER3, 0x0C000000 | uint16_t(gain), (src & 0xFFFF) << 16 | (dst & 0xFFFF)); },
              "mixer3 round " + std::to_string(round));
    }
}

TEST_F(Simd, FourOutputEnvelopeMixerAgrees) {
    for (int round = 0; round < 800; round++) {
        Randomise();
        uint16_t env[6];
        for (uint16_t &e : env) e = rng() % 4 == 0 ? uint16_t(rng() % 2 ? 0xFFFF : 0x8000) : uint16_t(rng());
        const uint32_t s5 = rng(), s6 = rng(), t3 = rng();
        const bool mk = rng() % 3 == 0;
        // Buffers anywhere, often on top of each other.
        auto line = [&] { return rng() % 3 == 0 ? 0x40u + rng() % 4 : rng() % 256; };
        const uint32_t x = line(), c = rng() % 256;
        const uint32_t w0 = 0x13000000 | x << 16 | c << 8 | (rng() & 0x1F);
        const uint32_t w1 = line() << 24 | line() << 16 | line() << 8 | line();
        Agree(
            [&] {
                std::memcpy(abi2::env, env, sizeof env);
                abi2::s5 = s5;
                abi2::s6 = s6;
                abi2::t3 = t3;
                isMKABI = mk;
                Run(ENVMIXER2, w0, w1);
            },
            "envmixer2 round " + std::to_string(round));
    }
}

// The envelope mixers of the first and third sets, from the volume registers
// or from a saved state (plausible ramps mostly, any words sometimes: then
// gains beyond 16 bits send them to the sample-by-sample loop).
TEST_F(Simd, RampedEnvelopeMixersAgree) {
    auto volume = [&] { return rng() % 4 == 0 ? int16_t(rng() % 2 ? 32767 : -32768) : int16_t(rng()); };
    for (int round = 0; round < 800; round++) {
        Randomise();
        const bool fromRegisters = rng() % 2, wild = rng() % 5 == 0;
        Vol_Left = volume();
        Vol_Right = volume();
        VolTrg_Left = volume();
        VolTrg_Right = volume();
        Env_Dry = volume();
        Env_Wet = volume();
        VolRamp_Left = int32_t(rng() % 3 == 0 ? rng() : 0x10000 + int32_t(rng() % 0x2000) - 0x1000);
        VolRamp_Right = int32_t(rng() % 3 == 0 ? rng() : 0x10000 + int32_t(rng() % 0x2000) - 0x1000);
        const uint32_t state = (rng() % 0x8000) & ~3u;
        // ABI 1's state: wet, dry, then targets, ramp factors, next and current points (16.16).
        const int32_t one[10] = {volume(), volume(), volume() * 65536, volume() * 65536,
                                 int32_t(0x10000 + rng() % 0x1000), int32_t(0x10000 - rng() % 0x1000),
                                 volume() * 65536, volume() * 65536, volume() * 65536, volume() * 65536};
        for (uint32_t i = 0; i < 10; i++) SetRdramWord(state + 4 * i, wild ? rng() : uint32_t(one[i]));
        AudioInBuffer = uint16_t(rng() % 5 == 0 ? Offset(700) : rng() % 0x10000);
        AudioOutBuffer = uint16_t(rng() % 0x10000);
        AudioAuxA = uint16_t(rng() % 4 == 0 ? AudioOutBuffer : rng() % 0x10000);
        AudioCount = uint16_t(rng() % 10 == 0 ? rng() % 40 : rng() % 800);
        Agree([&] { Run(ENVMIXER, 0x03000000 | (fromRegisters ? 0x10000 : 0), state); },
              "envmixer round " + std::to_string(round));

        // ABI 3's: wet, dry, targets (16-bit), adders, fractions, volumes, directions.
        for (uint32_t e : {0u, 2u, 4u, 6u, 20u, 22u}) SetRdramElem(state + 2 * e, volume());
        const int32_t three[6] = {int32_t(rng() % 0x40000) - 0x20000, int32_t(rng() % 0x40000) - 0x20000,
                                  int32_t(rng() % 0x10000), int32_t(rng() % 0x10000), volume(), volume()};
        for (uint32_t i = 0; i < 6; i++) SetRdramWord(state + 16 + 4 * i, wild ? rng() : uint32_t(three[i]));
        const uint32_t right = rng() % 0x10000;
        Agree([&] { Run(ENVMIXER3, 0x03000000 | (fromRegisters ? 0x10000 : 0) | right, state); },
              "envmixer3 round " + std::to_string(round));
    }
}

} // namespace

// At the scalar level every loop takes its reference form: the table holds
// no lane form (null, or one that does nothing and leaves it all to the
// caller's loop), so the agreement tests above compare against the scalar
// code itself.
TEST_F(Simd, TheScalarLevelHasNoLaneForms) {
    SetAudioSimd(AudioSimd::Scalar);
    EXPECT_EQ(AudioLanes.Mix, nullptr);
    EXPECT_EQ(AudioLanes.Resample, nullptr);
    EXPECT_EQ(AudioLanes.SwapWords, nullptr);
    EXPECT_EQ(AudioLanes.FadeRun, nullptr);
    EXPECT_FALSE(AudioLanes.RampsFirst);
    EXPECT_EQ(AudioLanes.EnvMixer, &EnvMixerScalar);
    uint8_t out[64] = {}, in[32] = {};
    EXPECT_EQ(AudioLanes.Interleave(out, in, in, 8), 0u);
    for (int level = int(AudioSimd::Sse2); level <= int(AudioSimdBest()); level++) {
        SetAudioSimd(AudioSimd(level));
        EXPECT_NE(AudioLanes.Mix, nullptr) << level;
        EXPECT_NE(AudioLanes.SwapWords, nullptr) << level;
        EXPECT_NE(AudioLanes.FadeRun, nullptr) << level;
        EXPECT_TRUE(AudioLanes.RampsFirst) << level;
        EXPECT_EQ(AudioLanes.EnvMixer, &EnvMixerSse2) << level;
        EXPECT_EQ(AudioLanes.Interleave(out, in, in, 8), 8u) << level;
    }
}
