// Edge cases of the first audio command set.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio_machine.h"

namespace {

// Feeds single audio commands, built as two 32-bit words, to their handlers and compares the
// resulting samples, registers and tables with hand-worked values or a plain scalar formula. A
// typical test plants input in BufferSpace and history in RDRAM, sets the input, output and count
// registers through SetBuffers, and only then runs the command, because the handler takes its
// buffers from those registers. ADPCM, resampling and envelope runs also write their state back to
// RDRAM, so a second run depends on the first. Sentinel values around the outputs reveal writes
// that go too far.
class Abi1 : public AudioMachine {
  protected:
    static void SetBuffers(uint16_t in, uint16_t out, uint16_t count) {
        Run(SETBUFF, 0x08000000 | in, uint32_t(out) << 16 | count);
    }
    // The first eight coefficients weight y[-2], the sample two before the group, and the next
    // eight weight y[-1]. 2048 acts as 1.0, since products are shifted right by 11.
    static void Codebook(int p, int16_t c1, int16_t c2) {
        for (int i = 0; i < 8; i++)
            adpcmtable[16 * p + i] = c1, adpcmtable[16 * p + 8 + i] = c2;
    }
    // A frame takes nine bytes: the header, with scale in the high nibble and predictor in the low
    // one, then eight data bytes of two samples each. A following frame therefore starts at +9.
    static void Frame(uint32_t at, uint8_t header, uint8_t nibbles) {
        SetBufByte(at, header);
        for (uint32_t i = 1; i < 9; i++)
            SetBufByte(at + i, nibbles);
    }
};

constexpr uint32_t In = 0x100, Out = 0x400, State = 0x1000, Loop = 0x2000;

TEST_F(Abi1, AdpcmStartDecodesZeroFramesAndStoresLastSixteen) {
    Frame(In, 0x00, 0x00);
    Frame(In + 9, 0x00, 0x00);
    // The fill is longer than the expected output: 16 history samples plus two frames of 16 make
    // 48, so samples 48 to 63 must keep 0x1234.
    for (uint32_t k = 0; k < 64; k++)
        Put(Out, k, 0x1234);
    for (uint32_t k = 0; k < 16; k++)
        RdPut(State, k, 0x5555);
    SetBuffers(In, Out, 0x40);
    // Bit 16 of the first word is the start flag: history is taken as zero and the 0x5555 samples
    // in State are ignored, then overwritten.
    Run(ADPCM, 0x01010000, State);
    for (uint32_t k = 0; k < 48; k++)
        EXPECT_EQ(Get(Out, k), 0) << k; // state + two frames
    EXPECT_EQ(Get(Out, 48), 0x1234);    // nothing beyond
    for (uint32_t k = 0; k < 16; k++)
        EXPECT_EQ(RdGet(State, k), 0);
}

TEST_F(Abi1, AdpcmNibblesHighFirstAndScale) {
    SetBufByte(In, 0x20); // scale 2, predictor 0 (all zero)
    // Nibbles are signed, so 0x8F gives -8 and -1. The last byte, 0x12, fills samples 14 and 15,
    // which scale 2 turns into 4 and 8.
    const uint8_t data[8] = {0x17, 0x8F, 0, 0, 0, 0, 0, 0x12};
    for (int i = 0; i < 8; i++)
        SetBufByte(In + 1 + i, data[i]);
    SetBuffers(In, Out, 0x20);
    Run(ADPCM, 0x01010000, State);
    const int expect[4] = {1 * 4, 7 * 4, -8 * 4, -1 * 4};
    // Decoded samples begin at Out + 32 because the 16 history samples are written first, at two
    // bytes each.
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(Get(Out + 32, k), expect[k]) << k;
    EXPECT_EQ(Get(Out + 32, 14), 4);
    EXPECT_EQ(Get(Out + 32, 15), 8);
    EXPECT_EQ(RdGet(State, 15), 8); // the state is the last 16 samples
    EXPECT_EQ(RdGet(State, 0), 4);
}

TEST_F(Abi1, AdpcmPredictorUsesLastSampleAcrossGroups) {
    Codebook(3, 0, 2048); // y[i] = y[-1] + sum of the values so far
    // With values of 1 the first group of eight gives 1 to 8. The second starts from y[7] = 8, so
    // its first sample is 8 + 1 = 9; a stale history would restart it at 1.
    Frame(In, 0x03, 0x11);
    SetBuffers(In, Out, 0x20);
    Run(ADPCM, 0x01010000, State);
    for (int k = 0; k < 16; k++)
        EXPECT_EQ(Get(Out + 32, k), k + 1) << k;
}

TEST_F(Abi1, AdpcmHistoryFromStateOrLoop) {
    Codebook(1, 2048, 0); // y[i] = y[-2] + e[i]: sample 14 of the history
    for (uint32_t flags : {0x00, 0x02, 0x03}) {
        // Both histories are refilled on each pass because decoding overwrites State. Only sample
        // 14 differs from 7, so taking y[-2] from a neighbouring position would give a base of 7.
        for (uint32_t k = 0; k < 16; k++)
            RdPut(State, k, k == 14 ? 100 : 7), RdPut(Loop, k, k == 14 ? -300 : 7);
        Frame(In, 0x01, 0x11);
        SetBuffers(In, Out, 0x20);
        Run(SETLOOP, 0x0F000000, 0x80000000 | Loop);
        Run(ADPCM, 0x01000000 | flags << 16, State);
        int16_t base = flags == 0x02 ? -300 : flags == 0x03 ? 0 : 100; // start wins over loop
        // The history in use is copied to the front of the output, so sample 14 shows directly
        // which source was chosen.
        EXPECT_EQ(Get(Out, 14), base) << flags;
        EXPECT_EQ(Get(Out + 32, 0), base + 1) << flags;
        EXPECT_EQ(Get(Out + 32, 8), base + 2) << flags; // y[-2] of the second group is y[6]
        EXPECT_EQ(RdGet(State, 15), base + 2) << flags;
        EXPECT_EQ(RdGet(Loop, 14), -300); // the loop state is only read
    }
}

TEST_F(Abi1, AdpcmScale13DecodesAsScale12) {
    std::array<int16_t, 16> first{};
    // 0xC0 has to come first, since its result is the reference for 0xD0 and 0xF0. 0xB0 shows that
    // scales below the limit still differ.
    for (uint8_t header : {0xC0, 0xD0, 0xF0, 0xB0}) {
        Frame(In, header, 0x7A);
        SetBuffers(In, Out, 0x20);
        Run(ADPCM, 0x01010000, State);
        std::array<int16_t, 16> got;
        for (uint32_t k = 0; k < 16; k++)
            got[k] = Get(Out + 32, k);
        if (header == 0xC0) {
            first = got;
            // 0x7A holds 7 and -6. At scale 12 they become 28672 and -24576, which still fit in 16
            // bits; a shift by 13 would not.
            EXPECT_EQ(got[0], 7 * 4096);
            EXPECT_EQ(got[1], -6 * 4096);
        } else if (header == 0xB0) {
            EXPECT_EQ(got[0], 7 * 2048);
        } else {
            EXPECT_EQ(got, first) << int(header);
        }
    }
}

TEST_F(Abi1, AdpcmNegativeCountStoresStateOnly) {
    Frame(In, 0x00, 0x77);
    Put(Out + 32, 0, 0x4321);
    for (uint32_t k = 0; k < 16; k++)
        RdPut(State, k, int16_t(k + 1));
    // 0x8000 is negative as a signed 16-bit count, so no frame is decoded, yet the history still
    // passes through to State.
    SetBuffers(In, Out, 0x8000);
    Run(ADPCM, 0x01000000, State); // not start: history comes from State
    EXPECT_EQ(Get(Out + 32, 0), 0x4321);
    for (uint32_t k = 0; k < 16; k++)
        EXPECT_EQ(RdGet(State, k), int16_t(k + 1));
    // Refilled with a nonzero value so that the zeros expected from the start run can't be left
    // over from earlier.
    for (uint32_t k = 0; k < 16; k++)
        RdPut(State, k, 9);
    Run(ADPCM, 0x01010000, State); // start: zero history is stored
    EXPECT_EQ(RdGet(State, 3), 0);
}

TEST_F(Abi1, AdpcmSaturatesAndStaysInsideCodebook) {
    // The first sample's prediction is 32767 * 32767 >> 11 = 524256, far above the 16-bit range,
    // so the result must clamp to 32767.
    Codebook(0, 32767, 0);
    for (uint32_t k = 0; k < 16; k++)
        RdPut(State, k, 32767);
    Frame(In, 0xC0, 0x77);
    // Predictor 15 would start at coefficient 16 * 15 = 240. The frame's history is loud, so a
    // result of exactly 7 means no prediction was added.
    Frame(In + 9, 0x0F, 0x77); // predictor 15 lies past the 136 coefficients
    SetBuffers(In, Out, 0x40);
    Run(ADPCM, 0x01000000, State);
    EXPECT_EQ(Get(Out + 32, 0), 32767);
    EXPECT_EQ(Get(Out + 32, 16), 7); // no coefficients: just the value
}

TEST_F(Abi1, LoadAdpcmSwapsPairsAndStopsAtTableEnd) {
    for (uint32_t h = 0; h < 200; h++)
        SetRdramElem(State + 2 * h, int16_t(h + 1));
    // 0x200 bytes ask for 256 coefficients, but only 136 are stored. Entry 135 swaps with 134 and
    // so receives source value 135.
    Run(LOADADPCM, 0x0B000000 | 0x200, 0x80000000 | State);
    EXPECT_EQ(adpcmtable[0], 2);
    EXPECT_EQ(adpcmtable[1], 1);
    EXPECT_EQ(adpcmtable[135], 135);
    // 0x20 bytes are two groups of 16, and 0x7FFFF0 + 16 is exactly 8 MiB. The first group loads
    // zeros; entry 9 keeps its value from the load before.
    Run(LOADADPCM, 0x0B000000 | 0x20, 0x7FFFF0); // the second group would pass RDRAM's end
    EXPECT_EQ(adpcmtable[0], 0);
    EXPECT_EQ(adpcmtable[9], 9); // second group untouched
}

TEST_F(Abi1, MixerGains) {
    struct Case {
        uint16_t gain;
        // The result is dst + (src * gain >> 15), clamped. 1000 * 0x7FFF >> 15 is 999, as 0x7FFF
        // is just under 1.0; 0x8000 is -1.0, so -32768 becomes 32768 and clamps to 32767.
        int16_t src, dst, out;
    } cases[] = {
        {0x7FFF, 1, 10, 10},        {0x7FFF, 1000, 0, 999},        {0x8000, 1000, 5, -995},
        {0x8000, -32768, 0, 32767}, {0x7FFF, 32767, 32767, 32767}, {0x4000, -2, 0, -1},
    };
    for (const Case &c : cases) {
        SetBufElem(0x200, c.src);
        SetBufElem(0x300, c.dst);
        SetBufElem(0x302, 77);
        // The count is in bytes, so 2 mixes one sample and the 77 next to it must survive.
        SetBuffers(0, 0, 2);
        Run(MIXER, 0x0C000000 | c.gain, 0x02000300);
        EXPECT_EQ(BufElem(0x300), c.out) << std::hex << c.gain << " " << c.src;
        EXPECT_EQ(BufElem(0x302), 77);
    }
}

TEST_F(Abi1, DmemMoveAndClearRounding) {
    for (uint32_t i = 0; i < 16; i++)
        SetBufByte(i, uint8_t(i + 1));
    Run(DMEMMOVE, 0x0A000000, 0x00400005); // count 5 moves 8 bytes
    for (uint32_t i = 0; i < 8; i++)
        EXPECT_EQ(BufByte(0x40 + i), i + 1);
    EXPECT_EQ(BufByte(0x48), 0);
    Run(DMEMMOVE, 0x0A000000, 0x00500000); // count 0 moves nothing
    EXPECT_EQ(BufByte(0x50), 0);
    // Byte 8 is copied from byte 4, which the same move has already overwritten with 1. A
    // memmove-like copy would give 1 to 8 instead of 1 to 4 twice.
    Run(DMEMMOVE, 0x0A000000, 0x00040008); // overlapping, forward: repeats
    for (uint32_t i = 0; i < 8; i++)
        EXPECT_EQ(BufByte(4 + i), (i % 4) + 1);
    Run(DMEMMOVE, 0x0A000021, 0x00610003); // unaligned
    EXPECT_EQ(BufByte(0x61), 0);
    // The target was zero before the first unaligned move, so only a nonzero source byte shows
    // that the copy took place.
    SetBufByte(0x21, 9);
    Run(DMEMMOVE, 0x0A000021, 0x00610003);
    EXPECT_EQ(BufByte(0x61), 9);

    std::memset(BufferSpace, 0xFF, 0x100);
    Run(CLEARBUFF, 0x02000013, 1); // offset rounds down, count up: 4 bytes
    for (uint32_t i = 0x0F; i < 0x16; i++)
        EXPECT_EQ(BufByte(i), (i >= 0x10 && i < 0x14) ? 0 : 0xFF) << i;
}

TEST_F(Abi1, BuffersStopAtTheirEnds) {
    std::memset(BufferSpace, 0xAA, sizeof BufferSpace);
    rdram[0x7FFFFE] = 0x11;
    SetBuffers(0xFFF0, 0xFF00, 0x100);
    // The count of 0x100 is cut to 16, which is also all the room left in BufferSpace after
    // 0xFFF0. The marker at 0x7FFFFE is 14 bytes in and lands at 0xFFFE.
    Run(LOADBUFF, 0x04000000, 0x7FFFF0); // 16 bytes from the end of RDRAM
    EXPECT_EQ(BufferSpace[0xFFFE], 0x11);
    Run(LOADBUFF, 0x04000000, 0xFFFFFC); // masked address past 8 MiB: nothing
    EXPECT_EQ(BufferSpace[0xFFFE], 0x11);
    // Only four bytes remain before the end of RDRAM, so the save from 0xFF00 is cut to those.
    Run(SAVEBUFF, 0x06000000, 0x7FFFFC);
    EXPECT_EQ(rdram[0x7FFFFC], 0xAA);
    std::memset(BufferSpace, 0xAA, sizeof BufferSpace);
    // 0xFFFF rounded up to a multiple of 4 is 0x10000, which is 0 in 16 bits.
    Run(CLEARBUFF, 0x0200FFF8, 0xFFFF); // rounds to 0 bytes
    EXPECT_EQ(BufferSpace[0xFFFF], 0xAA);
    // Clears the last eight bytes only; the byte just below the offset must stay 0xAA.
    Run(CLEARBUFF, 0x0200FFF8, 0x100);
    EXPECT_EQ(BufferSpace[0xFFFF], 0);
    EXPECT_EQ(BufferSpace[0xFFF7], 0xAA);
}

TEST_F(Abi1, ResampleUnitPitchUsesRowZero) {
    const uint32_t in = 0x200, out = 0x600;
    for (uint32_t k = 0; k < 40; k++)
        Put(out, k, 0x5555);
    // A single impulse reads out the filter row. Four zero history samples precede it, so output 1
    // meets it with the last tap, and each later output meets it one tap earlier, until output 4
    // uses the first.
    Put(in, 0, 32767);
    SetBuffers(in, out, 0x22);
    Run(RESAMPLE, 0x05018000, State);
    EXPECT_EQ(Get(out, 0), 0);
    EXPECT_EQ(Get(out, 1), (32767 * -33) >> 15);
    EXPECT_EQ(Get(out, 2), (32767 * 3398) >> 15);
    EXPECT_EQ(Get(out, 3), (32767 * 26285) >> 15);
    EXPECT_EQ(Get(out, 4), (32767 * 3129) >> 15);
    for (uint32_t k = 5; k < 24; k++)
        EXPECT_EQ(Get(out, k), 0) << k; // 0x22 bytes -> 24 samples
    EXPECT_EQ(Get(out, 24), 0x5555);
    // Having used 24 input samples the history is input samples 20..23; phase 0.
    Put(in, 20, 11), Put(in, 23, 44);
    SetBuffers(in, out, 0x22);
    Run(RESAMPLE, 0x05018000, State);
    EXPECT_EQ(RdGet(State, 0), 11);
    EXPECT_EQ(RdGet(State, 3), 44);
    EXPECT_EQ(RdGet(State, 4), 0);
}

TEST_F(Abi1, ResampleContinuesFromState) {
    const uint32_t in = 0x200, out = 0x600;
    // Pitch 0x4000 moves half an input sample per output. From phase 0x8000 the first step reaches
    // a whole sample, so output 1 uses row 0 with this sample under the third tap.
    RdPut(State, 3, 1000);   // history sample just before the input
    RdPut(State, 4, 0x8000); // half-way phase: row 32
    SetBuffers(in, out, 0x10);
    // Flag 0x02 makes the handler print a line, which is captured and checked as part of its
    // behaviour.
    testing::internal::CaptureStdout();
    Run(RESAMPLE, 0x05024000, State);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "int $3\n");
    EXPECT_EQ(Get(in - 8, 3), 1000);             // history written before the input
    EXPECT_EQ(Get(out, 0), (1000 * -330) >> 15); // row 32, last tap
    EXPECT_EQ(Get(out, 1), (1000 * 3398) >> 15); // one sample on, row 0
    EXPECT_EQ(RdGet(State, 4), int16_t(0x8000)); // 8 half steps from half-way
    EXPECT_EQ(RdGet(State, 3), 0);               // history is now input samples 0..3
}

// Samples for the runs below: loud, quiet and both extremes, from a fixed seed.
std::vector<int16_t> Noise(uint32_t n, uint32_t seed) {
    std::vector<int16_t> v(n);
    for (uint32_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        int16_t x = int16_t(seed >> 16);
        // The order of the tests matters where they coincide: i = 0 satisfies all three and
        // becomes -32768.
        v[i] = i % 13 == 0 ? -32768 : i % 17 == 0 ? 32767 : i % 5 == 0 ? int16_t(x >> 8) : x;
    }
    return v;
}

// Long runs, eight at a time and the rest, against the formula: every pitch
// kind (one input per output, slower, faster), phase, both word positions of
// the input and the output, and counts with and without a tail.
TEST_F(Abi1, ResampleRunsMatchTheFormula) {
    struct Case {
        uint16_t pitch, phase;
        bool init;
        uint32_t in, out, count;
    } cases[] = {
        {0x8000, 0, false, 0x200, 0x800, 64},      {0x8000, 0x8000, false, 0x200, 0x800, 171},
        {0x8000, 0x3C00, false, 0x202, 0x802, 37}, {0x8000, 0xFFFF, true, 0x200, 0x802, 8},
        {0x4000, 0x1234, false, 0x200, 0x800, 67}, {0x43CE, 0x8000, false, 0x206, 0x806, 170},
        {0xFFFF, 0xFFFF, false, 0x202, 0x800, 99}, {0x0001, 0, false, 0x200, 0x802, 23},
        {0x8001, 0x7FFF, false, 0x200, 0x800, 7},  {0x7FFF, 0, true, 0x204, 0x804, 1},
    };
    for (const Case &c : cases) {
        // Four history samples, then input for the fastest pitch: 2 * 0xFFFF in 16.16 is just
        // under two inputs per output, and the spare 8 cover the taps and the final history.
        std::vector<int16_t> x = Noise(4 + 2 * c.count + 8, c.pitch ^ c.phase);
        if (c.init) x[0] = x[1] = x[2] = x[3] = 0;
        const uint32_t first = c.in / 2 - 4; // the history's element, then the input's
        // Elements are stored swapped in pairs, hence the ^ 1 on the index.
        for (uint32_t j = 0; j < x.size(); j++)
            SetBufElem(2 * ((first + j) ^ 1), x[j]);
        for (uint32_t j = 0; j < 4; j++)
            RdPut(State, j, x[j]);
        // Stored for init cases too: the run with phase 0xFFFF and init set must ignore it and
        // start from 0.
        RdPut(State, 4, int16_t(c.phase));
        for (uint32_t k = 0; k <= c.count; k++)
            SetBufElem(2 * ((c.out / 2 + k) ^ 1), 0x5555);
        // Called directly so that the count is in samples and isn't rounded up as the command
        // does; this allows counts such as 171 or 1.
        Resample(c.init, c.pitch, State, c.in, c.out, c.count);

        uint32_t src = 0, phase = c.init ? 0 : c.phase;
        for (uint32_t k = 0; k < c.count; k++) {
            const int16_t *t = ResampleLUT + 4 * (phase >> 10);
            int32_t v = 0;
            // Each product is shifted before it is added. Two products of -1 give -2 this way but
            // -1 if summed first, so the order decides the low bits.
            for (uint32_t j = 0; j < 4; j++)
                v += (x[src + j] * t[j]) >> 15;
            ASSERT_EQ(BufElem(2 * ((c.out / 2 + k) ^ 1)), clamp16(v)) << std::hex << c.pitch << " " << k;
            // Pitch 0x8000 means 1.0, so doubling it gives a 16.16 step. The whole part advances
            // src, and the low 16 bits remain as the phase.
            phase += 2u * c.pitch;
            src += phase >> 16;
            phase &= 0xFFFF;
        }
        EXPECT_EQ(BufElem(2 * ((c.out / 2 + c.count) ^ 1)), 0x5555) << std::hex << c.pitch;
        for (uint32_t j = 0; j < 4; j++)
            EXPECT_EQ(RdGet(State, j), x[src + j]) << std::hex << c.pitch;
        EXPECT_EQ(uint16_t(RdGet(State, 4)), phase) << std::hex << c.pitch;
    }
}

// Long mixes, eight at a time and the rest, against the formula at every kind
// of gain: small enough to double, larger, and the most negative.
TEST_F(Abi1, MixerRunsMatchTheFormula) {
    // The values sit on both sides of the doubling limit: 0x3FFF and 0xC000 (-0x4000) still fit in
    // 16 bits when doubled, 0x4000 and 0xBFFF don't.
    const uint16_t gains[] = {0x7FFF, 0x8000, 0x4000, 0x3FFF, 0xC000, 0xBFFF, 0x0001, 0xFFFF, 0x2800, 0x4C00};
    // 37 samples are four blocks of eight and a tail of five.
    const uint32_t n = 37, src = 0x200, dst = 0x400;
    for (uint16_t g : gains) {
        // y has one sample more than is mixed; it must come through unchanged.
        std::vector<int16_t> x = Noise(n, g), y = Noise(n + 1, ~g);
        for (uint32_t k = 0; k <= n; k++) {
            SetBufElem(dst + 2 * k, y[k]);
            if (k < n) SetBufElem(src + 2 * k, x[k]);
        }
        SetBuffers(0, 0, 2 * n);
        Run(MIXER, 0x0C000000 | g, src << 16 | dst);
        for (uint32_t k = 0; k < n; k++)
            ASSERT_EQ(BufElem(dst + 2 * k), clamp16(y[k] + ((x[k] * int16_t(g)) >> 15)))
                << std::hex << g << " " << k;
        EXPECT_EQ(BufElem(dst + 2 * n), y[n]);
    }
}

TEST_F(Abi1, SetVolFlagDecoding) {
    struct Case {
        uint8_t flags;
        int16_t *vol;
        int32_t *ramp;
    } cases[] = {
        {0x06, &Vol_Left, nullptr},          {0x04, &Vol_Right, nullptr},
        {0x02, &VolTrg_Left, &VolRamp_Left}, {0x00, &VolTrg_Right, &VolRamp_Right},
        {0x08, &Env_Dry, nullptr},
    };
    for (const Case &c : cases) {
        // Clearing first means a write to the wrong register shows up as a nonzero value.
        Vol_Left = Vol_Right = VolTrg_Left = VolTrg_Right = Env_Dry = Env_Wet = 0;
        VolRamp_Left = VolRamp_Right = 0;
        // Flag 0x08 selects the dry and wet levels, 0x04 volume rather than target, and 0x02 left
        // rather than right. Only target forms take the second word as a ramp; the 0x08 form uses
        // its low half as wet.
        Run(SETVOL, 0x09000000 | c.flags << 16 | 0x8123, 0x12345678);
        int16_t *all[] = {&Vol_Left, &Vol_Right, &VolTrg_Left, &VolTrg_Right, &Env_Dry};
        for (int16_t *v : all)
            EXPECT_EQ(*v, v == c.vol ? int16_t(0x8123) : 0) << int(c.flags);
        EXPECT_EQ(VolRamp_Left, c.ramp == &VolRamp_Left ? 0x12345678 : 0);
        EXPECT_EQ(VolRamp_Right, c.ramp == &VolRamp_Right ? 0x12345678 : 0);
        EXPECT_EQ(Env_Wet, c.flags == 0x08 ? 0x5678 : 0);
    }
}

TEST_F(Abi1, InterleaveOrder) {
    Put(0x100, 0, 1), Put(0x100, 1, 2); // left
    Put(0x200, 0, 3), Put(0x200, 1, 4); // right
    SetBuffers(0, 0x300, 4);
    // The high half of the second word is the right input and the low half the left, yet left
    // comes first in each output pair.
    Run(INTERLEAVE, 0x0D000000, 0x02000100);
    const int16_t expect[] = {1, 3, 2, 4};
    for (uint32_t k = 0; k < 4; k++)
        EXPECT_EQ(Get(0x300, k), expect[k]);
    EXPECT_EQ(Get(0x300, 4), 0);
}

TEST_F(Abi1, SetBuffAuxForm) {
    Run(SETBUFF, 0x08000111, 0x02220333);
    // Flag 0x08 sends the same three fields to the auxiliary registers. The checks follow both
    // commands, so a form that also changed the main registers would fail.
    Run(SETBUFF, 0x08080444, 0x05550666);
    EXPECT_EQ(AudioInBuffer, 0x111);
    EXPECT_EQ(AudioOutBuffer, 0x222);
    EXPECT_EQ(AudioCount, 0x333);
    EXPECT_EQ(AudioAuxA, 0x444);
    EXPECT_EQ(AudioAuxC, 0x555);
    EXPECT_EQ(AudioAuxE, 0x666);
}

TEST_F(Abi1, EnvMixerRampsReachTheirTargets) {
    const uint32_t in = 0x100, out = 0x400, aux = 0x800, count = 0x100; // 128 samples
    for (uint32_t k = 0; k < 128; k++)
        Put(in, k, 0x4000);
    Vol_Left = 0x1000, VolTrg_Left = 0x4000, VolRamp_Left = 0x20000;   // doubles every 8 samples
    Vol_Right = 0x4000, VolTrg_Right = 0x1000, VolRamp_Right = 0x8000; // halves every 8 samples
    Env_Dry = 0x7FFF, Env_Wet = 0x1234;
    SetBuffers(in, out, count);
    Run(SETBUFF, 0x08080000 | aux, 0);
    testing::internal::CaptureStdout();
    Run(ENVMIXER, 0x03010000, State);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ENVMIXER!!\n");
    // Gain at volume v: (0x7FFF * v + 0x4000) >> 15; output (g * 0x4000 + 0x4000) >> 15.
    auto level = [](int v) { return (((0x7FFF * v + 0x4000) >> 15) * 0x4000 + 0x4000) >> 15; };
    // Per 8 samples the volume steps linearly from C to N (then N *= ramp); each
    // sample adds the step before its gain is taken.
    const struct {
        // Left goes from 0x1000 to 0x2000 in steps of 0x200, then to 0x4000 in steps of 0x400, so
        // sample 8 is 0x2400. Right falls by 0x400 and then 0x200 per sample. Both reach their
        // targets at sample 15.
        uint32_t k;
        int left, right;
    } points[] = {{0, 0x1200, 0x3C00}, {7, 0x2000, 0x2000}, {8, 0x2400, 0x1E00}, {15, 0x4000, 0x1000}};
    for (const auto &p : points) {
        EXPECT_EQ(Get(aux, p.k), level(p.left)) << p.k;
        EXPECT_EQ(Get(out, p.k), level(p.right)) << p.k;
    }
    // Equality is allowed because the volumes stay flat once the targets are reached.
    for (uint32_t k = 1; k < 128; k++) {
        EXPECT_GE(Get(aux, k), Get(aux, k - 1)) << k; // left rises into aux A
        EXPECT_LE(Get(out, k), Get(out, k - 1)) << k; // right falls into out
    }
    EXPECT_EQ(Get(aux, 127), level(0x4000));
    EXPECT_EQ(Get(out, 127), level(0x1000));
    int32_t w[10];
    std::memcpy(w, &rdram[State], sizeof w);
    EXPECT_EQ(int16_t(w[0]), 0x1234);
    EXPECT_EQ(int16_t(w[1]), 0x7FFF);
    EXPECT_EQ(w[8], 0x4000 << 16); // current left = target
    EXPECT_EQ(w[9], 0x1000 << 16);
    // The next call continues from the stored state and stays at the targets.
    std::memset(BufferSpace + out, 0, 0x100);
    // Zeroed so that output at the target level can only come from the volumes saved in State, as
    // the start flag is clear this time.
    Vol_Left = Vol_Right = 0;
    testing::internal::CaptureStdout();
    Run(ENVMIXER, 0x03000000, State);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Get(out, 0), level(0x1000));
    EXPECT_EQ(Get(out, 127), level(0x1000));
}

TEST(ResampleLUT, ReferenceRowsMirrorSumAndSmoothness) {
    // Each entry is a row number followed by its four taps. Rows 0 and 63, and 31 and 32, are
    // mirror pairs.
    const int16_t ref[][5] = {{0, 3129, 26285, 3398, -33},    {8, 1399, 25487, 5974, -106},
                              {16, 347, 23379, 9246, -212},   {24, -173, 20244, 13020, -314},
                              {31, -330, 16970, 16480, -337}, {32, -337, 16480, 16970, -330},
                              {63, -33, 3398, 26285, 3129}};
    for (const auto &r : ref)
        for (int j = 0; j < 4; j++)
            EXPECT_EQ(ResampleLUT[4 * r[0] + j], r[j + 1]) << r[0];
    for (int r = 0; r < 64; r++) {
        int sum = 0;
        for (int j = 0; j < 4; j++) {
            sum += ResampleLUT[4 * r + j];
            EXPECT_EQ(ResampleLUT[4 * r + j], ResampleLUT[4 * (63 - r) + 3 - j]) << r;
            // The end rows are skipped because the difference needs a row on either side.
            if (r > 0 && r < 63) { // second differences of a smooth kernel stay small
                int d2 =
                    ResampleLUT[4 * (r + 1) + j] - 2 * ResampleLUT[4 * r + j] + ResampleLUT[4 * (r - 1) + j];
                EXPECT_LE(std::abs(d2), 40) << r << " " << j;
            }
        }
        // The taps should add up to about 1.0, which is 32768 here; row 0 gives 32779. Rounding
        // each tap leaves the small margin.
        EXPECT_GE(sum, 32753) << r;
        EXPECT_LE(sum, 32784) << r;
    }
    // The 64 rows of four taps fill 256 entries; the rest of the table must be zero.
    for (int i = 256; i < 512; i++)
        EXPECT_EQ(ResampleLUT[i], 0);
}

} // namespace
