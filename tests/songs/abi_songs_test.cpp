// Our command-list songs played through the real player: the notes their
// drivers play come out with the right pitch and levels.
#include <gtest/gtest.h>

#include <cctype>

#include <cmath>
#include <string>

#include "blocks.h"
#include "e2e.h"
#include "test_notes.h"
#include "compute/notes.h"
#include "melody/notes.h"
#include "abi2/test2_notes.h"
#include "abi3/test3_notes.h"

namespace {

// A program run paired with the sound file it wrote. The tests assert that run.status is 0 before
// they look at sound, since sound means nothing after a failed run.
struct Render {
    e2e::Result run;
    e2e::Sound sound;
};

// Plays the song into out.wav in the temporary directory and reads that file back. Nothing is
// asserted here and the result of the read is dropped, so a failure has to show up in the caller's
// checks of status, rate and length.
Render RenderSong(const std::string &song) {
    Render r;
    std::string out = e2e::TempDir() + "/out.wav";
    r.run = e2e::RunProgram({e2e::Vellin(), "-q", "-o", out, song}, {}, 120);
    e2e::ReadSoundFile(out, r.sound);
    return r;
}

// Level that a note of the test song should reach, from its driver's levels.
double ExpectedPeak(int level, bool env) {
    // With an envelope the level is multiplied by a full-scale 0x7FFF in 1.15 fixed point, rounded
    // to nearest. A level of 0x4000 stays 16384, while 0x7FFF becomes 32766, one less than the
    // level itself.
    double gain = env ? double((0x7FFF * level + 0x4000) >> 15) : double(level);
    return TEST_SINE_PEAK * gain / 32768.0;
}

// Cuts the sound into equal segments, one for each entry of the note table, and measures both
// channels in each. The ASSERT macros return from this function only, not from the test that
// called it.
void CheckTestSong(const e2e::Sound &s, const char *what) {
    ASSERT_EQ(s.rate, TEST_RATE) << what;
    // The segments below do not check their own end, so this one length check is what keeps their
    // ranges inside the sound.
    ASSERT_GE(s.frames(), SONG_BLOCK_START(TEST_SEGMENTS * TEST_SEGMENT_BLOCKS, TEST_RATE)) << what;
    // Counts the table entries as they expand, so the table must list the notes in the order the
    // song plays them.
    int segment = 0;
// Checks one segment. Pitch 0 is a rest: exact silence after the first 8 frames, which leaves room
// for the tail of the note before. Otherwise pitch is a ratio with 0x8000 as 1, so 0x4000 gives
// half of TEST_SINE_HZ. The last 100 frames are left out to keep clear of the next note. The fixed
// 8 in the level tolerance covers rounding on quiet notes: an expected peak of 8000 may be off by
// 88. The braces give each expansion its own begin, end and trace.
#define CHECK_NOTE(pitch, gl, gr, env)                                                                       \
    {                                                                                                        \
        SCOPED_TRACE(std::string(what) + " segment " + std::to_string(segment));                             \
        size_t begin = SONG_BLOCK_START(segment * TEST_SEGMENT_BLOCKS, TEST_RATE);                           \
        size_t end = SONG_BLOCK_START((segment + 1) * TEST_SEGMENT_BLOCKS, TEST_RATE);                       \
        if ((pitch) == 0) {                                                                                  \
            EXPECT_EQ(e2e::Peak(s.left, begin + 8, end), 0);                                                 \
            EXPECT_EQ(e2e::Peak(s.right, begin + 8, end), 0);                                                \
        } else {                                                                                             \
            double hz = TEST_SINE_HZ * double(pitch) / 0x8000;                                               \
            size_t mid = begin + 600; /* past the attack and the resampler's start */                        \
            EXPECT_NEAR(e2e::CrossingFrequency(s.left, mid, end - 100, TEST_RATE), hz, hz * 0.005);          \
            EXPECT_NEAR(e2e::CrossingFrequency(s.right, mid, end - 100, TEST_RATE), hz, hz * 0.005);         \
            EXPECT_NEAR(e2e::Peak(s.left, mid, end - 100), ExpectedPeak(gl, env),                            \
                        0.01 * ExpectedPeak(gl, env) + 8);                                                   \
            EXPECT_NEAR(e2e::Peak(s.right, mid, end - 100), ExpectedPeak(gr, env),                           \
                        0.01 * ExpectedPeak(gr, env) + 8);                                                   \
            if (env) { /* the envelope starts low and ramps to its level */                                  \
                EXPECT_LT(e2e::Peak(s.left, begin, begin + 16), ExpectedPeak(gl, env) / 4);                  \
            }                                                                                                \
        }                                                                                                    \
        segment++;                                                                                           \
    }
    TEST_NOTES(CHECK_NOTE)
#undef CHECK_NOTE
}

TEST(AbiSongs, FirstCommandSetSongPlaysItsNotesAndLevels) {
    REQUIRE_SONG(song, "abi1-test.miniusf");
    Render r = RenderSong(song);
    ASSERT_EQ(r.run.status, 0) << r.run.out << r.run.err;
    CheckTestSong(r.sound, "abi1");
}

// An average frequency and one overall peak could hide a click at the loop point, so this test
// also looks at the level of short windows and at the step between neighbouring samples.
TEST(AbiSongs, FirstCommandSetLoopsAnAdpcmSampleWithoutAGlitch) {
    REQUIRE_SONG(song, "abi1-loop.miniusf");
    Render r = RenderSong(song);
    ASSERT_EQ(r.run.status, 0) << r.run.out << r.run.err;
    const e2e::Sound &s = r.sound;
    ASSERT_EQ(s.rate, TEST_RATE);
    // Start of the next note in blocks. Each note here brings its own length, so positions are
    // summed up rather than multiplied from a segment number.
    unsigned block = 0;
    auto check = [&](unsigned pitch, int gl, int gr, unsigned blocks) {
        SCOPED_TRACE("block " + std::to_string(block));
        size_t begin = SONG_BLOCK_START(block, TEST_RATE), end = SONG_BLOCK_START(block + blocks, TEST_RATE);
        // Advanced before the checks that can return early. A failed ASSERT leaves only this
        // lambda, and the notes after it are still measured at their right places.
        block += blocks;
        ASSERT_LE(end, s.frames());
        if (pitch == 0) {
            EXPECT_EQ(e2e::Peak(s.left, begin + 8, end), 0);
            return;
        }
        double hz = TEST_SINE_HZ * double(pitch) / 0x8000;
        for (int side = 0; side < 2; side++) {
            const std::vector<int16_t> &x = side ? s.right : s.left;
            // These notes are checked without an envelope, so the level scales the sine directly,
            // with no fixed-point rounding step.
            double peak = ExpectedPeak(side ? gr : gl, false);
            EXPECT_NEAR(e2e::CrossingFrequency(x, begin + 600, end, TEST_RATE), hz, hz * 0.005);
            // the level holds over every 10 ms, and no step is steeper than the sine's own
            for (size_t w = begin + 600; w + 320 <= end; w += 320)
                ASSERT_NEAR(e2e::Peak(x, w, w + 320), peak, 0.01 * peak + 8) << "at frame " << w;
            // The steepest step of a sine with peak A and frequency f is A * 2 * pi * f / rate per
            // sample. With a peak of 8000 at 440 Hz and a rate of 32000 that is about 691, so the
            // check below would allow about 713.
            double slope = peak * 2 * M_PI * hz / TEST_RATE;
            // The first index is at least 600, so x[i - 1] exists. The samples are promoted to int
            // before the subtraction, so a jump across the whole range does not wrap.
            for (size_t i = begin + 600; i < end; i++)
                ASSERT_LE(std::abs(x[i] - x[i - 1]), slope * 1.02 + 8) << "at frame " << i;
        }
    };
// The note table takes a macro name, not a lambda, so this turns each entry into a call of check.
#define LOOP_CHECK(p, l, r, blocks) check(p, l, r, blocks);
    LOOP_NOTES(LOOP_CHECK)
#undef LOOP_CHECK
}

TEST(AbiSongs, BundledDemoPlaysWithoutClippingOrGaps) {
    // The path is joined from adjacent string literals, so VELLIN_SOURCE_DIR must be defined as a
    // quoted string.
    std::string demo = VELLIN_SOURCE_DIR "/songs/demo/demo.miniusf";
    Render r = RenderSong(demo);
    ASSERT_EQ(r.run.status, 0) << r.run.out << r.run.err;
    // The frame positions below use a literal 32000, so another rate must stop the test here.
    ASSERT_EQ(r.sound.rate, 32000);
    EXPECT_NEAR(double(r.sound.frames()) / 32000, 54.0, 0.1); // length 0:50 plus a 4 s fade
    // every second of the first 50 has sound, and nothing sits at full scale
    for (size_t sec = 0; sec < 50; sec++) {
        size_t b = sec * 32000;
        // The louder channel decides, so a second in which only one side plays still counts as
        // sound. A rest shorter than the second passes too, as long as something else in it is
        // loud enough.
        int peak = std::max(e2e::Peak(r.sound.left, b, b + 32000), e2e::Peak(r.sound.right, b, b + 32000));
        EXPECT_GT(peak, 3000) << "second " << sec;
        EXPECT_LT(peak, 32767) << "second " << sec;
    }
}

} // namespace

namespace {

// The driver with its floating-point work and its integer-only build (fixed
// point in place of the FPU) play the same tones.
class ComputeSong : public ::testing::TestWithParam<const char *> {};

// Runs once for each song file named in the instantiation below, with the same expected tones and
// peaks for both.
TEST_P(ComputeSong, StillPlaysItsTones) {
    REQUIRE_SONG(song, GetParam());
    Render r = RenderSong(song);
    ASSERT_EQ(r.run.status, 0) << r.run.out << r.run.err;
    ASSERT_EQ(r.sound.rate, TONE_RATE);
    for (int t = 0; t < 2; t++) {
        // The two tones follow each other directly, each TONE_BLOCKS long. Trimming 100 frames
        // from both ends keeps the change between them out of the frequency and the peak.
        size_t begin = SONG_BLOCK_START(t * TONE_BLOCKS, TONE_RATE) + 100;
        size_t end = SONG_BLOCK_START((t + 1) * TONE_BLOCKS, TONE_RATE) - 100;
        ASSERT_LE(end, r.sound.frames());
        EXPECT_NEAR(e2e::CrossingFrequency(r.sound.left, begin, end, TONE_RATE), tone_hz[t],
                    tone_hz[t] * 0.01);
        EXPECT_NEAR(e2e::Peak(r.sound.left, begin, end), TONE_PEAK, TONE_PEAK * 0.01);
        EXPECT_NEAR(e2e::Peak(r.sound.right, begin, end), TONE_PEAK, TONE_PEAK * 0.01);
    }
}

INSTANTIATE_TEST_SUITE_P(AbiSongs, ComputeSong, ::testing::Values("compute-short.usf", "compute-int.usf"),
                         [](const auto &info) {
                             std::string n = info.param;
                             // Test names may hold only letters, digits and underscores, so
                             // compute-short.usf becomes compute_short_usf. The cast matters
                             // because isalnum is undefined for negative char values.
                             for (char &c : n)
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return n;
                         });

} // namespace

namespace {

// Both songs of the second command set go through this one function, so they are held to the same
// tables. Plain notes come first, then volume ramps, with one segment counter running through
// both.
void CheckSecondSetSong(const std::string &song) {
    Render r = RenderSong(song);
    ASSERT_EQ(r.run.status, 0) << r.run.out << r.run.err;
    const e2e::Sound &s = r.sound;
    ASSERT_EQ(s.rate, TEST2_RATE);
    ASSERT_GE(s.frames(),
              SONG_BLOCK_START_G(TEST2_SEGMENTS * TEST2_SEGMENT_BLOCKS, TEST2_RATE, TEST2_GRANULARITY));
    int segment = 0;
    // Expected peak for a volume where 65536 is 1. The wet part is a copy of the dry one scaled by
    // two more gains, and the amplitudes are simply added. At volume 0x8000 the dry part is half
    // of the sine's peak; wet factors of 1/2 and 1/2 would add a quarter of that, giving 0.625 of
    // the peak.
    auto level = [](int vol) {
        double dry = TEST2_SINE_PEAK * vol / 65536.0;
        return dry + dry * (TEST2_WET / 65536.0) * (TEST2_WET_GAIN / 32768.0);
    };
// Works like CHECK_NOTE but takes its peaks from level and has no envelope check. The two argument
// changes nothing except the level tolerance, which goes from 1 to 1.5 percent.
#define CHECK_NOTE2(pitch, vl, vr, two)                                                                      \
    {                                                                                                        \
        SCOPED_TRACE("segment " + std::to_string(segment));                                                  \
        size_t begin = SONG_BLOCK_START_G(segment * TEST2_SEGMENT_BLOCKS, TEST2_RATE, TEST2_GRANULARITY);    \
        size_t end =                                                                                         \
            SONG_BLOCK_START_G((segment + 1) * TEST2_SEGMENT_BLOCKS, TEST2_RATE, TEST2_GRANULARITY);         \
        if ((pitch) == 0) {                                                                                  \
            EXPECT_EQ(e2e::Peak(s.left, begin + 8, end), 0);                                                 \
            EXPECT_EQ(e2e::Peak(s.right, begin + 8, end), 0);                                                \
        } else {                                                                                             \
            double hz = TEST2_SINE_HZ * double(pitch) / 0x8000, tol = (two) ? 0.015 : 0.01;                  \
            size_t mid = begin + 600;                                                                        \
            EXPECT_NEAR(e2e::CrossingFrequency(s.left, mid, end - 100, TEST2_RATE), hz, hz * 0.005);         \
            EXPECT_NEAR(e2e::CrossingFrequency(s.right, mid, end - 100, TEST2_RATE), hz, hz * 0.005);        \
            EXPECT_NEAR(e2e::Peak(s.left, mid, end - 100), level(vl), tol *level(vl) + 8);                   \
            EXPECT_NEAR(e2e::Peak(s.right, mid, end - 100), level(vr), tol *level(vr) + 8);                  \
        }                                                                                                    \
        segment++;                                                                                           \
    }
    // This must expand before the ramps: it leaves segment at the first ramp's position.
    TEST2_NOTES(CHECK_NOTE2)
    // the ramps: the volume of sample n is v0 + step * floor(n / 8)
    auto check_ramp = [&](unsigned pitch, int l0, int r0, int sl, int sr) {
        SCOPED_TRACE("ramp segment " + std::to_string(segment));
        size_t begin = SONG_BLOCK_START_G(segment * TEST2_SEGMENT_BLOCKS, TEST2_RATE, TEST2_GRANULARITY);
        size_t end = SONG_BLOCK_START_G((segment + 1) * TEST2_SEGMENT_BLOCKS, TEST2_RATE, TEST2_GRANULARITY);
        // Moved on before the ASSERTs, so a ramp that fails does not shift the ones after it.
        segment++;
        ASSERT_LE(end, s.frames());
        double hz = TEST2_SINE_HZ * double(pitch) / 0x8000;
        EXPECT_NEAR(e2e::CrossingFrequency(s.left, begin + 600, end, TEST2_RATE), hz, hz * 0.005);
        for (int side = 0; side < 2; side++) {
            const std::vector<int16_t> &x = side ? s.right : s.left;
            int v0 = side ? r0 : l0, step = side ? sr : sl;
            for (size_t w = begin + 600; w + 320 <= end; w += 320) {
                // Volumes at the first and last sample of the window. With v0 = 1000 and step =
                // 10, the window 600 frames in runs from 1000 + 10 * 75 = 1750 to 1000 + 10 * 114
                // = 2140. The cast to int keeps the product signed, which a falling ramp with a
                // negative step needs.
                double a = level(v0 + step * int((w - begin) / 8)),
                       b = level(v0 + step * int((w + 319 - begin) / 8));
                // A falling ramp has its larger volume first, hence min and max. The peak of the
                // window may lie anywhere between the two levels, widened by 1 percent and 8.
                double lo = std::min(a, b) * 0.99 - 8, hi = std::max(a, b) * 1.01 + 8;
                int peak = e2e::Peak(x, w, w + 320);
                ASSERT_TRUE(peak >= lo && peak <= hi) << "side " << side << " at frame " << w << ": " << peak
                                                      << " not in " << lo << " ... " << hi;
            }
        }
    };
#define CHECK_RAMP(p, l0, r0, sl, sr) check_ramp(p, l0, r0, sl, sr);
    TEST2_RAMPS(CHECK_RAMP)
#undef CHECK_RAMP
#undef CHECK_NOTE2
}

TEST(AbiSongs, SecondCommandSetSongPlaysItsNotesLevelsAndRamps) {
    REQUIRE_SONG(song, "abi2-test.usf");
    CheckSecondSetSong(song);
}

TEST(AbiSongs, SecondCommandSetOtherVariantPlaysTheSame) {
    REQUIRE_SONG(song, "abi2-variant.miniusf");
    CheckSecondSetSong(song);
}

} // namespace

namespace {

TEST(AbiSongs, ThirdCommandSetSongSynthesisesItsMp3TonesAtTheirLevels) {
    REQUIRE_SONG(song, "abi3-test.usf");
    Render r = RenderSong(song);
    ASSERT_EQ(r.run.status, 0) << r.run.out << r.run.err;
    const e2e::Sound &s = r.sound;
    ASSERT_EQ(s.rate, TEST3_RATE);
    // The synthesis window is scaled so that its largest coefficient (1.14499
    // in the standard) becomes 1: the command's output is the tone / 1.14499.
    const double synth = TEST3_AMP * 65536.0 / 75038.0;
    // Dry and wet gains are each rounded to 1.15 fixed point before they are added, the wet one at
    // half weight. For a volume of 0x4000 the dry gain is 16384; a TEST3_WET of 0x2000 would give
    // a wet gain of 4096, so the sum is 18432 / 32768 = 0.5625 of synth.
    auto level = [&](int vol) {
        double dry = double((0x7FFF * vol + 0x4000) >> 15), wet = double((TEST3_WET * vol + 0x4000) >> 15);
        return synth * (dry + wet / 2) / 32768.0;
    };
    int segment = 0;
// Segments here are counted in frames from the start of the sound, not in blocks. Skipping 2 *
// TEST3_DELAY frames keeps the change from the previous tone out of the measurement. Since this is
// a macro in the test body, a failed ASSERT_LE ends the whole test, unlike one in the check_sample
// lambda.
#define CHECK_TONE(hz, vl, vr)                                                                               \
    {                                                                                                        \
        SCOPED_TRACE("segment " + std::to_string(segment));                                                  \
        size_t begin = size_t(segment) * TEST3_SEGMENT_FRAMES + 2 * TEST3_DELAY;                             \
        size_t end = size_t(segment + 1) * TEST3_SEGMENT_FRAMES;                                             \
        ASSERT_LE(end, s.frames());                                                                          \
        EXPECT_NEAR(e2e::CrossingFrequency(s.left, begin, end, TEST3_RATE), hz, hz * 0.005);                 \
        EXPECT_NEAR(e2e::CrossingFrequency(s.right, begin, end, TEST3_RATE), hz, hz * 0.005);                \
        EXPECT_NEAR(e2e::Peak(s.left, begin, end), level(vl), 0.015 * level(vl) + 8);                        \
        EXPECT_NEAR(e2e::Peak(s.right, begin, end), level(vr), 0.015 * level(vr) + 8);                       \
        segment++;                                                                                           \
    }
    TEST3_NOTES(CHECK_TONE)
    // then the looping ADPCM sample through ADPCM3 and RESAMPLE3, at the same mixer levels
    auto sample_level = [&](int vol) { return level(vol) / synth * TEST3_SINE_PEAK; };
    // Carries on from the segment where the tones stopped. Dividing level by synth in sample_level
    // takes the tone's amplitude out again and leaves the bare mixer gain, which then scales the
    // sample's own peak.
    auto check_sample = [&](unsigned pitch, int vl, int vr) {
        SCOPED_TRACE("segment " + std::to_string(segment));
        size_t begin = size_t(segment) * TEST3_SEGMENT_FRAMES + 600,
               end = size_t(segment + 1) * TEST3_SEGMENT_FRAMES;
        segment++;
        ASSERT_LE(end, s.frames());
        double hz = TEST3_SINE_HZ * double(pitch) / 0x8000;
        for (int side = 0; side < 2; side++) {
            const std::vector<int16_t> &x = side ? s.right : s.left;
            double peak = sample_level(side ? vr : vl);
            EXPECT_NEAR(e2e::CrossingFrequency(x, begin, end, TEST3_RATE), hz, hz * 0.005);
            // Short windows over the whole note catch a dip or bump where the sample loops, which
            // a single peak for the segment would miss.
            for (size_t w = begin; w + 320 <= end; w += 320)
                ASSERT_NEAR(e2e::Peak(x, w, w + 320), peak, 0.01 * peak + 8) << "at frame " << w;
        }
    };
#define CHECK_SAMPLE(p, vl, vr) check_sample(p, vl, vr);
    TEST3_ADPCM_NOTES(CHECK_SAMPLE)
#undef CHECK_SAMPLE
#undef CHECK_TONE
}

} // namespace

namespace {

TEST(AbiSongs, MelodyAt44100HzKeepsItsPitches) {
    REQUIRE_SONG(song, "melody-44k.usf");
    Render r = RenderSong(song);
    ASSERT_EQ(r.run.status, 0) << r.run.out << r.run.err;
    ASSERT_EQ(r.sound.rate, MELODY_RATE_44K);
    for (int n = 0; n < MELODY_NOTE_COUNT; n++) {
        SCOPED_TRACE("note " + std::to_string(n));
        // Notes lie end to end from frame 0 and are measured over their full length, without a
        // margin, so even a small shift in the output would bring a neighbour's samples into the
        // window.
        size_t begin = size_t(n) * MELODY_NOTE_FRAMES, end = begin + MELODY_NOTE_FRAMES;
        ASSERT_LE(end, r.sound.frames());
        const melody_note &m = melody_notes[n];
        // Peaks must match exactly here, with no tolerance. The right channel is expected at half
        // the amplitude in integer division, so an amp of 1001 gives 500.
        EXPECT_EQ(e2e::Peak(r.sound.left, begin, end), m.amp);
        EXPECT_EQ(e2e::Peak(r.sound.right, begin, end), m.amp / 2);
        // An entry with frequency 0 has no pitch to measure, and a tolerance relative to it would
        // be zero; its peaks are still compared above.
        if (m.freq_hz) {
            EXPECT_NEAR(e2e::CrossingFrequency(r.sound.left, begin, end, MELODY_RATE_44K), m.freq_hz,
                        m.freq_hz * 0.01);
        }
    }
}

} // namespace
