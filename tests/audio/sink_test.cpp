// The audio buffer on its own, with a sink of the test's instead of the
// host's output: it depends on nothing above it. The song's length and fade
// reach it when the song starts (SongLevels), not from the loader.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/audio.h"
#include "cpu/cpu.h"

namespace {

struct SinkRecord {
    int opens = 0, closes = 0, openRate = 0, openVolume = 0;
    std::vector<int16_t> samples;
} sink;

InputModule *const Input = reinterpret_cast<InputModule *>(&sink); // never looked into

const AUDIO_SINK Recording = {
    [](InputModule *in, int rate, int volume) {
        EXPECT_EQ(in, Input);
        sink.opens++;
        sink.openRate = rate;
        sink.openVolume = volume;
        return 1;
    },
    [](InputModule *) { ADD_FAILURE() << "the output opened"; },
    [](InputModule *) { sink.closes++; },
    [](InputModule *, unsigned char *samples, int bytes, int) {
        size_t old = sink.samples.size();
        sink.samples.resize(old + bytes / 2);
        std::memcpy(sink.samples.data() + old, samples, bytes / 2 * 2);
    },
    [](InputModule *, int) {},
    [](InputModule *) { return 0; },
    [](InputModule *) { return 1 << 20; },
    [](InputModule *) {},
    [] { ADD_FAILURE() << "the song was ended"; },
};

TEST(AudioSink, TheBufferHandsItsSoundToTheInstalledSinkWithTheSongsFade) {
    const AUDIO_SINK saved = AudioSink;
    AudioSink = Recording;
    sink = SinkRecord{};
    std::vector<uint8_t> rdram(0x10000);
    AUDIO_SETUP setup{};
    setup.RDRAM = rdram.data();
    setup.inputModule = Input;
    InitiateAudio(setup);
    CPU_Action.StopCpu = 0;
    snd.SetFrequency(32000);
    // 2304 bytes are 18 ms at 32 kHz: a length of 10 ms with a fade of 10 ms
    // fades the first segment from its start to silence.
    SongLevels = {10, 10, 1.0};
    std::vector<int16_t> loud(2304 / 2, 1000);
    snd.AddBuffer(reinterpret_cast<unsigned char *>(loud.data()), 2304);
    EXPECT_EQ(sink.opens, 1);
    EXPECT_EQ(sink.openRate, 32000);
    ASSERT_EQ(sink.samples.size(), 2304u / 2);
    EXPECT_EQ(sink.samples[0], 1000); // the fade starts at 0 ms
    EXPECT_LT(sink.samples[300], 1000);
    EXPECT_EQ(sink.samples.back(), 0); // past the length: silence
    AiCloseDLL();
    EXPECT_EQ(sink.closes, 1);
    SongLevels = {};
    AudioSink = saved;
}

} // namespace
