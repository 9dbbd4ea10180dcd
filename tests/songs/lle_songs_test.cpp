// Our microcode's songs through the real player: the low-level signal
// processor running our microcode (ADPCM, MIXER, INTERLEAVE and the buffer
// commands) gives the same samples as the high-level command set on the same
// lists; a microcode that never halts is reported
// once and the song goes on; auto picks the path by the microcode's data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "e2e.h"
#include "lle/lle_notes.h"

namespace {

struct Render {
    e2e::Result run;
    e2e::Sound sound;
};

Render RenderWith(const std::string &song, const std::string &path) {
    Render r;
    std::string out = e2e::TempDir() + "/out.wav";
    r.run = e2e::RunProgram({e2e::Vellin(), "-q", "--rsp", path, "-o", out, song}, {}, 120);
    e2e::ReadSoundFile(out, r.sound);
    return r;
}

// Tasks each way, from vellin-debug --stats.
std::pair<long, long> TaskCounts(const std::string &song, const std::string &path) {
    e2e::Result r = e2e::RunProgram({e2e::VellinDebug(), "--stats", "--rsp", path, song}, {}, 120);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto value = [&](const std::string &key) {
        size_t at = r.out.find(key + " ");
        return at == std::string::npos ? -1L : std::atol(r.out.c_str() + at + key.size() + 1);
    };
    return {value("rsp_hle_tasks"), value("rsp_lle_tasks")};
}

bool SameFrames(const e2e::Sound &a, const e2e::Sound &b, size_t begin, size_t end) {
    for (size_t i = begin; i < end; i++) {
        if (a.left[i] != b.left[i] || a.right[i] != b.right[i]) {
            ADD_FAILURE() << "frame " << i << ": " << a.left[i] << "," << a.right[i] << " vs " << b.left[i] << ","
                          << b.right[i];
            return false;
        }
    }
    return true;
}

int16_t Clamp(int v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// Largest |sample| of one side of a part: MIXER of voice A, then of voice B,
// into a cleared buffer, over every alignment of the two periods.
int ExpectedPeak(const lle_part &p, int gainA, int gainB) {
    int peak = 0;
    for (unsigned i = 0; i < 16000; i++) {
        int a = p.period_a ? lle_saw(i % p.period_a, p.period_a, p.amp_a) : 0;
        int b = p.period_b ? lle_square(i % p.period_b, p.period_b, p.amp_b) : 0;
        int v = Clamp(Clamp((a * gainA) >> 15) + ((b * gainB) >> 15));
        peak = std::max(peak, std::abs(v));
    }
    return peak;
}

TEST(LowLevelSongs, OurMicrocodeGivesTheSameSamplesAsTheHighLevelCommandSet) {
    REQUIRE_SONG(song, "lle-test.usf");
    Render hle = RenderWith(song, "hle"), lle = RenderWith(song, "lle");
    ASSERT_EQ(hle.run.status, 0) << hle.run.out << hle.run.err;
    ASSERT_EQ(lle.run.status, 0) << lle.run.out << lle.run.err;
    ASSERT_EQ(lle.sound.rate, LLE_RATE);
    ASSERT_EQ(lle.sound.frames(), hle.sound.frames());
    ASSERT_GE(lle.sound.frames(), size_t(2 * LLE_PART_COUNT * LLE_PART_FRAMES));
    EXPECT_TRUE(SameFrames(hle.sound, lle.sound, 0, lle.sound.frames()));
    // And it is the song: each part's levels, part 3 clamped. A chunk that
    // starts before a part's end plays on with it, so the part's edges are
    // left out.
    for (int part = 0; part < 2 * LLE_PART_COUNT; part++) {
        const lle_part &p = lle_parts[part % LLE_PART_COUNT];
        size_t begin = size_t(part) * LLE_PART_FRAMES + 600, end = size_t(part + 1) * LLE_PART_FRAMES - 600;
        SCOPED_TRACE("part " + std::to_string(part));
        if (p.gain_cl || p.gain_cr) { // the ADPCM tone alone: its level within the codec's error
            EXPECT_NEAR(e2e::Peak(lle.sound.left, begin, end), LLE_TONE_PEAK * p.gain_cl / 32768.0, 200);
            EXPECT_NEAR(e2e::Peak(lle.sound.right, begin, end), LLE_TONE_PEAK * p.gain_cr / 32768.0, 100);
            // (the codec's noise adds a few crossings near zero)
            EXPECT_NEAR(e2e::CrossingFrequency(lle.sound.left, begin, end, LLE_RATE), LLE_TONE_HZ, LLE_TONE_HZ * 0.05);
            continue;
        }
        EXPECT_EQ(e2e::Peak(lle.sound.left, begin, end), ExpectedPeak(p, p.gain_al, p.gain_bl));
        EXPECT_EQ(e2e::Peak(lle.sound.right, begin, end), ExpectedPeak(p, p.gain_ar, p.gain_br));
        if (p.period_b == 0) {
            double hz = double(LLE_RATE) / p.period_a;
            EXPECT_NEAR(e2e::CrossingFrequency(lle.sound.left, begin, end, LLE_RATE), hz, hz * 0.02);
        }
    }
}

TEST(LowLevelSongs, AutoServesKnownMicrocodeAtHighLevelAndTheRestAtLowLevel) {
    REQUIRE_SONG(known, "lle-test.usf");
    REQUIRE_SONG(unknown, "lle-unknown.usf");
    auto k = TaskCounts(known, "auto");
    EXPECT_GT(k.first, 100);
    EXPECT_EQ(k.second, 0);
    auto u = TaskCounts(unknown, "auto");
    EXPECT_EQ(u.first, 0);
    EXPECT_GT(u.second, 50);
    EXPECT_EQ(TaskCounts(unknown, "lle"), u);
    // The skipped microcode plays silence at high level and our sound at low level.
    Render hle = RenderWith(unknown, "hle"), autoRun = RenderWith(unknown, "auto"), plain = RenderWith(known, "lle");
    ASSERT_EQ(autoRun.run.status, 0) << autoRun.run.out << autoRun.run.err;
    EXPECT_EQ(e2e::Peak(hle.sound.left, 0, hle.sound.frames()), 0);
    ASSERT_GT(autoRun.sound.frames(), size_t(LLE_PART_FRAMES));
    ASSERT_GE(plain.sound.frames(), autoRun.sound.frames());
    EXPECT_TRUE(SameFrames(autoRun.sound, plain.sound, 0, LLE_RATE)); // its 1 s length
}

TEST(LowLevelSongs, AMicrocodeThatNeverHaltsIsReportedOnceAndTheSongGoesOn) {
    REQUIRE_SONG(song, "lle-runaway.usf");
    Render lle = RenderWith(song, "lle"), hle = RenderWith(song, "hle");
    ASSERT_EQ(lle.run.status, 0) << lle.run.out << lle.run.err;
    EXPECT_EQ(e2e::Count(lle.run.out, "did not halt"), 1u) << lle.run.out;
    EXPECT_EQ(e2e::Count(hle.run.out, "did not halt"), 0u);
    ASSERT_EQ(lle.sound.frames(), hle.sound.frames());
    // Only the first block (at most 536 frames) is missing; the rest is the song.
    EXPECT_EQ(e2e::Peak(lle.sound.left, 0, 528), 0);
    EXPECT_TRUE(SameFrames(lle.sound, hle.sound, 544, lle.sound.frames()));
}

} // namespace
