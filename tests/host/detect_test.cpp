#include "host/detect.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Noise that never repeats by itself: an intro of it, then one stretch of
// it over and over (with `wobble` added, as reverb would leave it).
std::vector<int16_t> Song(size_t intro, size_t period, size_t frames, int wobble) {
    std::vector<int16_t> s(2 * frames);
    uint32_t seed = 12345, shake = 777;
    std::vector<int16_t> loop(2 * period);
    auto next = [](uint32_t &x) { return x = x * 1664525u + 1013904223u; };
    for (auto &v : loop)
        v = static_cast<int16_t>(static_cast<int32_t>(next(seed) >> 16) - 32768) / 2;
    for (size_t t = 0; t < frames; t++)
        for (int c = 0; c < 2; c++) {
            int v = t < intro ? static_cast<int16_t>(next(seed) >> 17) : loop[2 * ((t - intro) % period) + c];
            if (wobble) v += static_cast<int>(next(shake) >> 16) % (2 * wobble + 1) - wobble;
            s[2 * t + c] = static_cast<int16_t>(v);
        }
    return s;
}

TEST(DetectLength, FindsTheIntroAndTheShortestLoop) {
    const int rate = 8000;
    const struct {
        size_t intro, period;
        int wobble;
    } cases[] = {
        {0, 16000, 0},       // loops from the start
        {12345, 20011, 0},   // a period that is no whole number of blocks
        {40000, 8000, 0},    // a short loop: its multiples repeat too
        {3000, 30000, 20},   // not sample for sample, within the tolerance
        {100000, 150000, 0}, // a loop longer than the 20 s it must repeat over
    };
    for (const auto &c : cases) {
        size_t frames = c.intro + c.period + std::max<size_t>(c.period, 21 * rate) + 1000;
        std::vector<int16_t> s = Song(c.intro, c.period, frames, c.wobble);
        LoopFound f = FindLoop(s.data(), frames, rate);
        ASSERT_TRUE(f.found) << c.intro << " " << c.period;
        EXPECT_EQ(f.period, c.period) << c.intro;
        EXPECT_LE(f.intro, c.intro) << c.period;
        EXPECT_GE(f.intro + 256, c.intro) << c.period;
    }
}

TEST(DetectLength, NoLoopWithoutRepetitionSilenceOrEnoughOfIt) {
    const int rate = 8000;
    size_t frames = 60 * rate;
    // Noise throughout: the "intro" outlasts the song.
    std::vector<int16_t> s = Song(frames, 1000, frames, 0);
    EXPECT_FALSE(FindLoop(s.data(), frames, rate).found);
    // Silence repeats at every lag; it is no loop.
    std::vector<int16_t> quiet(2 * frames, 0);
    EXPECT_FALSE(FindLoop(quiet.data(), frames, rate).found);
    // A loop heard repeating for 15 s only.
    size_t shortFrames = 5 * rate + 5 * rate + 15 * rate;
    s = Song(5 * rate, 5 * rate, shortFrames, 0);
    EXPECT_FALSE(FindLoop(s.data(), shortFrames, rate).found);
}

} // namespace
