// The audio buffer: conversions, fade, silence, seeking, play time and the
// entry points of the audio interface, against a recording output module.
#include "host/player.h"

#include "audio/audio.h"
#include "audio/hle.h"
#include "cpu/cpu.h"
#include "host/audiobind.h"
#include "host/modules.h"
#include "host/soundout.h"
#include "machine/memory.h"
#include "psf/usf.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Recorder {
    int opens = 0, closes = 0, openResult = 1, openRate = 0;
    std::vector<int16_t> samples;
    std::vector<int> writeSizes;
    std::vector<int> flushes;
} rec;

int r_open(int rate, int, int, int, int) {
    rec.opens++;
    rec.openRate = rate;
    return rec.openResult;
}
void r_close() {
    rec.closes++;
}
int r_write(char *buf, int len) {
    rec.writeSizes.push_back(len);
    size_t old = rec.samples.size();
    rec.samples.resize(old + len / 2);
    std::memcpy(rec.samples.data() + old, buf, len / 2 * 2);
    return 1;
}
int r_canwrite() {
    return 8192;
}
int r_zero() {
    return 0;
}
int r_pause(int) {
    return 1;
}
void r_int(int) {}
void r_flush(int t) {
    rec.flushes.push_back(t);
}
void r_window(void *) {}
void r_void() {}

OutputModule recorder = {0x10,    "recorder", 0,      nullptr, nullptr, r_window,   r_window,
                         r_void,  r_void,     r_open, r_close, r_write, r_canwrite, r_zero,
                         r_pause, r_int,      r_int,  r_flush, r_zero,  r_zero};

uint32_t aiRegs[6];

class AudioBuffer : public ::testing::Test {
  protected:
    void SetUp() override {
        rec = Recorder{};
        RdramSize = 0x800000;
        mod.outmod = &recorder;
        std::memset(aiRegs, 0, sizeof aiRegs);
        AUDIO_SETUP setup{};
        setup.RDRAM = rdram.data();
        setup.AI__DRAM_ADDR_REG = &aiRegs[0];
        setup.AI__LEN_REG = &aiRegs[1];
        setup.AI__DACRATE_REG = &aiRegs[4];
        setup.inputModule = &mod;
        BindBuiltInAudio();
        InitiateAudio(setup);
        Dacrate = 0;
        SongLevels = {};
        silencedetected = 0;
        silentcount = 0;
        OutputFailed = 0;
        quitting = 0;
        // A test whose output failed asked the CPU to stop; a long block
        // would end the emulation thread for it.
        CPU_Action.StopCpu = 0;
        CPU_Action.DoSomething = 0;
        snd.SetFrequency(32000);
    }
    void TearDown() override {
        AiCloseDLL();
        mod.outmod = &myout;
        quitting = 0;
        OutputFailed = 0;
    }
    // Host-order 16-bit elements of a block as the game leaves them in RDRAM.
    static std::vector<unsigned char> Elements(const std::vector<int16_t> &e) {
        std::vector<unsigned char> bytes(e.size() * 2);
        std::memcpy(bytes.data(), e.data(), bytes.size());
        return bytes;
    }
    void Add(std::vector<unsigned char> bytes) { snd.AddBuffer(bytes.data(), bytes.size()); }
    void AddConstant(int16_t value, size_t samples) { Add(Elements(std::vector<int16_t>(samples, value))); }
    // Opens the output with a first frame, then continues at song time `at`
    // with an empty ring.
    void StartAt(double at) {
        AddConstant(0, 2);
        snd.endTime = at;
        snd.ringWritePos = snd.ringReadPos = snd.ringPending = 0;
        rec.samples.clear();
        rec.writeSizes.clear();
    }
    std::vector<uint8_t> rdram = std::vector<uint8_t>(0x800000);
};

TEST_F(AudioBuffer, SwapsChannelsAndScalesByTruncation) {
    struct Case {
        double relvol;
        int16_t in0, in1, out0, out1;
    } cases[] = {
        {1.0, 0x1111, 0x2222, 0x2222, 0x1111},
        {1.0, -32768, 32767, 32767, -32768},
        {0.5, -3, 3, 1, -1},
        {0.5, 7, -7, -3, 3},
        // Clipped, not wrapped round to the other sign.
        {2.0, 20000, -20000, -32768, 32767},
    };
    for (const Case &c : cases) {
        SetUp();
        SongLevels.Volume = c.relvol;
        std::vector<int16_t> e(1152);
        for (size_t i = 0; i < e.size(); i += 2) {
            e[i] = c.in0;
            e[i + 1] = c.in1;
        }
        Add(Elements(e));
        ASSERT_EQ(rec.samples.size(), 1152u);
        EXPECT_EQ(rec.samples[0], c.out0) << "relvol " << c.relvol;
        EXPECT_EQ(rec.samples[1], c.out1) << "relvol " << c.relvol;
        EXPECT_EQ(rec.samples[1150], c.out0);
        EXPECT_EQ(rec.samples[1151], c.out1);
    }
}

TEST_F(AudioBuffer, SegmentTimingAndHeldRemainder) {
    AddConstant(5, 1152); // 2304 bytes at 32000 Hz
    EXPECT_EQ(rec.opens, 1);
    EXPECT_EQ(rec.openRate, 32000);
    EXPECT_EQ(IsFreqSet(), 1);
    EXPECT_DOUBLE_EQ(snd.endTime, 18.0);
    EXPECT_EQ(rec.writeSizes, std::vector<int>{2304});
    AddConstant(5, 500); // 1000 bytes: held
    EXPECT_EQ(rec.writeSizes.size(), 1u);
    EXPECT_EQ(PlayTime(), 18u); // the newest block's start; the output reports no delay
    AddConstant(5, 652);        // completes the second segment
    EXPECT_EQ(rec.writeSizes.size(), 2u);
    EXPECT_EQ(rec.samples.size(), 2304u);
}

TEST_F(AudioBuffer, FadeFallsToZeroAtTheEnd) {
    SongLevels.Length = 10000;
    SongLevels.Fade = 2000;
    snd.SetFrequency(8000);
    StartAt(9000);
    // Run up to and past 10000 ms in one long block.
    const size_t frames = 8000 * 2; // 2 s at 8000 Hz
    AddConstant(1000, frames * 2);
    ASSERT_GE(rec.samples.size(), frames * 2 - 1152);
    EXPECT_EQ(rec.samples[0], 500); // scaled by (10000 - 9000) / 2000
    EXPECT_EQ(rec.samples[1], 499); // the right sample comes 1/16 ms later
    bool reachedZero = false;
    for (size_t i = 0; i < rec.samples.size(); i += 2) {
        double t = 9000 + (i / 2) * 1000.0 / 8000;
        int expected = t < 10000 ? static_cast<int>(1000 * (10000 - t) / 2000) : 0;
        ASSERT_EQ(rec.samples[i], expected) << "at " << t;
        reachedZero = reachedZero || t >= 10000;
    }
    EXPECT_TRUE(reachedZero);
}

TEST_F(AudioBuffer, CutWithoutFade) {
    SongLevels.Length = 10000;
    SongLevels.Fade = 0;
    StartAt(9990);
    AddConstant(1000, 32000 * 2 / 50);    // 20 ms across the end
    ASSERT_EQ(rec.samples.size(), 1152u); // 1280 samples, one segment handed on
    for (size_t i = 0; i < rec.samples.size(); i += 2) {
        double t = 9990 + (i / 2) / 32.0;
        EXPECT_EQ(rec.samples[i], t < 10000 ? 1000 : 0) << "at " << t;
    }
}

TEST_F(AudioBuffer, SilenceEndsAfterSixSeconds) {
    AddConstant(1000, 2);
    AddConstant(0, 2); // first 0 is loud (resets), second is quiet
    EXPECT_EQ(silentcount, 1u);
    const size_t frames = 191999;
    Add(Elements(std::vector<int16_t>(frames * 2, 0)));
    EXPECT_EQ(silentcount, 383999u);
    EXPECT_EQ(silencedetected, 0);
    AddConstant(0, 2);
    EXPECT_EQ(silencedetected, 1);
}

TEST_F(AudioBuffer, QuietMeansWithinNineteenOfTheLastLoudSample) {
    AddConstant(10000, 2);
    AddConstant(100, 2); // loud: the last loud sample is now 100
    uint32_t before = silentcount;
    Add(Elements({119, 81}));
    EXPECT_EQ(silentcount, before + 2);
    Add(Elements({120, 100}));
    // Element order is swapped: 100 comes first (quiet), then 120 (loud).
    EXPECT_EQ(silentcount, 0u);
}

TEST_F(AudioBuffer, FadeAndCutBlocksDoNotWatchSilence) {
    SongLevels.Length = 1000;
    StartAt(2000);
    uint32_t before = silentcount;
    AddConstant(0, 2000);
    EXPECT_EQ(silentcount, before);
}

TEST_F(AudioBuffer, OversizedBlockIsHandedOnWhole) {
    std::vector<int16_t> e(30000);
    for (size_t i = 0; i < e.size(); i++)
        e[i] = static_cast<int16_t>(i);
    Add(Elements(e));
    size_t handed = rec.samples.size();
    ASSERT_EQ(handed, (30000 * 2 / 2304) * 1152u);
    for (size_t i = 0; i < handed; i++)
        ASSERT_EQ(rec.samples[i], static_cast<int16_t>(i ^ 1)) << "sample " << i;
    for (int size : rec.writeSizes)
        EXPECT_EQ(size, 2304);
    EXPECT_DOUBLE_EQ(snd.endTime, 30000 * 2 * 1000.0 / (32000 * 4));
}

TEST_F(AudioBuffer, BlockWithoutRateIsDroppedUntilTheRateIsSet) {
    snd.curFrequency = 0;
    AddConstant(7, 1152);
    EXPECT_EQ(rec.opens, 0);
    EXPECT_EQ(snd.audioActive, 0);
    EXPECT_TRUE(rec.samples.empty());
    aiRegs[4] = 1520; // NTSC: 32006 Hz, rounded to 32000
    AiDacrateChanged(0);
    EXPECT_EQ(snd.curFrequency, 32000u);
    AddConstant(7, 1152);
    EXPECT_EQ(rec.opens, 1);
    EXPECT_EQ(rec.openRate, 32000);
    EXPECT_EQ(rec.samples.size(), 1152u);
}

TEST_F(AudioBuffer, SameDacRateTwiceChangesNothing) {
    aiRegs[4] = 1520;
    AiDacrateChanged(0);
    EXPECT_EQ(snd.curFrequency, 32000u);
    snd.curFrequency = 12345;
    AiDacrateChanged(0);
    EXPECT_EQ(snd.curFrequency, 12345u);
    aiRegs[4] = 0xFFFFFFFF; // must not divide by zero
    AiDacrateChanged(0);
    EXPECT_EQ(snd.curFrequency, 0u);
}

TEST_F(AudioBuffer, ForwardSeekDiscardsUntilTheTarget) {
    snd.SetFrequency(8000);
    StartAt(0); // opening clears a seek set earlier
    SeekTo(60000);
    for (int b = 0; b < 10; b++)
        AddConstant(static_cast<int16_t>(b + 1), 96000); // 6 s each
    std::vector<int> expected;
    for (int b = 0; b < 9; b++)
        expected.push_back(b * 6000);
    EXPECT_EQ(rec.flushes, expected);
    ASSERT_EQ(rec.samples.size(), (96000 * 2 / 2304) * 1152u);
    for (int16_t s : rec.samples)
        ASSERT_EQ(s, 10); // only the block that reaches the target
    EXPECT_EQ(PlayTime(), 54000u);
}

TEST_F(AudioBuffer, ReadLengthIsAlwaysZero) {
    aiRegs[1] = 0x1234;
    EXPECT_EQ(AiReadLength(), 0u);
    EXPECT_EQ(aiRegs[1], 0u);
}

TEST_F(AudioBuffer, LengthWriteTakesTheBlockFromRdram) {
    std::vector<int16_t> e(1152);
    for (size_t i = 0; i < e.size(); i++)
        e[i] = static_cast<int16_t>(3 * i);
    std::memcpy(rdram.data() + 0x1000, e.data(), 2304);
    aiRegs[0] = 0x80001000; // the top bits are not part of the address
    aiRegs[1] = 2304;
    AiLenChanged();
    ASSERT_EQ(rec.samples.size(), 1152u);
    EXPECT_EQ(rec.samples[0], 3);
    EXPECT_EQ(rec.samples[1], 0);
    // A block at the end of RDRAM is cut at its end; one past it is ignored.
    rec.samples.clear();
    aiRegs[0] = 0x7FFC00;
    aiRegs[1] = 0x3FFF8;
    AiLenChanged();
    EXPECT_DOUBLE_EQ(snd.endTime, 18 + 0x400 * 1000.0 / 128000);
    aiRegs[0] = 0x900000;
    AiLenChanged();
    EXPECT_DOUBLE_EQ(snd.endTime, 18 + 0x400 * 1000.0 / 128000);
}

TEST_F(AudioBuffer, VolumeIsHandedToTheOutputWhenItOpens) {
    SetVolume(77);
    EXPECT_EQ(volume, 77);
    EXPECT_EQ(IsFreqSet(), 0);
    EXPECT_EQ(PlayTime(), 0u);
    AddConstant(0, 2);
    EXPECT_EQ(IsFreqSet(), 1);
}

TEST_F(AudioBuffer, StopClosesTheOutput) {
    AddConstant(0, 2);
    AiRomClosed();
    EXPECT_EQ(rec.closes, 1);
    EXPECT_EQ(IsFreqSet(), 0);
    EXPECT_EQ(Dacrate, 0u);
}

TEST_F(AudioBuffer, PluginRecord) {
    PLUGIN_INFO info{};
    AiGetDllInfo(&info);
    EXPECT_EQ(info.Version, 0x0101);
    EXPECT_EQ(info.Type, 3);
    EXPECT_EQ(info.NormalMemory, 0);
    EXPECT_EQ(info.MemoryBswaped, 1);
}

TEST_F(AudioBuffer, OutputThatWillNotOpenEndsTheSong) {
    rec.openResult = -1;
    testing::internal::CaptureStdout();
    AddConstant(1, 1152);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Failed to open output plugin\n");
    EXPECT_EQ(OutputFailed, 1);
    EXPECT_EQ(quitting, 1);
    EXPECT_EQ(IsFreqSet(), 0);
    EXPECT_EQ(PlayTime(), 0u);
    // Later blocks are dropped, also after a new rate.
    aiRegs[4] = 1520;
    AiDacrateChanged(0);
    AddConstant(1, 1152);
    EXPECT_TRUE(rec.samples.empty());
}

TEST_F(AudioBuffer, UnopenableSoundDeviceSaysWhyAndEndsTheSong) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    setenv("SDL_AUDIODRIVER", "nonexistent", 1);
    mod.outmod = &myout;
    testing::internal::CaptureStdout();
    AddConstant(1, 1152);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Failed to open output plugin\nNo sound device could be opened: ", 0), 0u) << out;
    EXPECT_NE(out.find("-o FILE"), std::string::npos) << out;
    EXPECT_EQ(OutputFailed, 1);
    EXPECT_EQ(quitting, 1);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    unsetenv("SDL_AUDIODRIVER");
}

// The conversion's lane forms against its one-sample-at-a-time loop, the
// reference, in every mode: the silence watch at volume 1 and not, the fade
// and the cut; blocks of full-scale, quiet (within 19) and random samples,
// the silence count starting near its end sometimes.
TEST_F(AudioBuffer, LaneFormsAgreeWithTheScalarConversion) {
    struct Mode {
        uint32_t length, fade;
        double vol, at;
    } modes[] = {{0, 0, 1.0, 0},         {0, 0, 0.7, 0},          {0, 0, 1.5, 0},          {10000, 2000, 1.0, 8500},
                 {10000, 2000, 0.9, 8500}, {10000, 0, 1.0, 9800}, {10000, 0, 2.5, 9800}};
    std::mt19937 rng(31);
    for (const Mode &mode : modes) {
        for (int round = 0; round < 12; round++) {
            std::vector<std::vector<int16_t>> blocks(3);
            for (auto &b : blocks) {
                b.resize(4 * (1 + rng() % 3000));
                // Runs of one kind: near one level (within 9 of it, so all
                // but the first are quiet), loud random, full scale, 12 to
                // 20 from a level (steps of up to 40 between quiet ones), or
                // near a level with a loud one now and then.
                for (size_t i = 0; i < b.size();) {
                    const uint32_t kind = rng() % 5, run = 1 + rng() % 200;
                    // The level is often the last sample: a quiet run then
                    // begins right after a loud one.
                    const int16_t level = i && rng() % 2   ? b[i - 1]
                                          : rng() % 4 == 0 ? int16_t(rng() % 2 ? 32760 : -32760)
                                                           : int16_t(rng());
                    for (uint32_t k = 0; k < run && i < b.size(); k++, i++) {
                        const int near = std::clamp(level + int(rng() % 19) - 9, -32768, 32767);
                        // (within 9 of the level: within 19 of each other)
                        switch (kind) {
                        case 0: b[i] = int16_t(near); break;
                        case 1: b[i] = int16_t(rng()); break;
                        case 2: b[i] = rng() % 2 ? 32767 : -32768; break;
                        case 3:
                            b[i] = int16_t(std::clamp(level + (rng() % 2 ? 1 : -1) * int(12 + rng() % 9),
                                                      -32768, 32767));
                            break;
                        default: b[i] = rng() % 16 == 0 ? int16_t(rng()) : int16_t(near); break;
                        }
                    }
                }
                // A quiet end, right after whatever came before: the count
                // the block leaves depends on which sample was the last loud one.
                const size_t tail = std::min<size_t>(b.size() - 1, 1 + rng() % 64), from = b.size() - tail;
                for (size_t i = from; i < b.size(); i++)
                    b[i] = int16_t(std::clamp(b[from - 1] + int(rng() % 19) - 9, -32768, 32767));
            }
            const uint32_t count = rng() % 3 == 0 ? 383000 + rng() % 1000 : rng() % 100;
            const int16_t last = int16_t(rng());
            struct Result {
                std::vector<int16_t> samples;
                std::vector<uint32_t> silentcount; // after each block
                int silencedetected;
            } want{};
            for (int level = int(AudioSimd::Scalar); level <= int(AudioSimdBest()); level++) {
                SetAudioSimd(AudioSimd(level));
                SongLevels.Length = mode.length;
                SongLevels.Fade = mode.fade;
                SongLevels.Volume = mode.vol;
                StartAt(mode.at);
                // The last loud sample becomes `last` (or -32768 when that is
                // within 19 of it) whatever it was.
                Add(Elements({32767, 32767, -32768, -32768, last, last}));
                rec.samples.clear();
                silentcount = count;
                silencedetected = 0;
                Result got{};
                for (const auto &b : blocks) {
                    Add(Elements(b));
                    got.silentcount.push_back(silentcount);
                }
                got.samples = rec.samples;
                got.silencedetected = silencedetected;
                if (level == int(AudioSimd::Scalar)) {
                    want = got;
                    continue;
                }
                SCOPED_TRACE(::testing::Message() << "length " << mode.length << " fade " << mode.fade << " volume "
                                                  << mode.vol << " round " << round << " level " << level);
                ASSERT_EQ(got.samples, want.samples);
                ASSERT_EQ(got.silentcount, want.silentcount);
                ASSERT_EQ(got.silencedetected, want.silencedetected);
            }
        }
    }
    SetAudioSimd(AudioSimdBest());
}

} // namespace
