// Every test song and the committed demo render to exactly the sound they
// rendered to when this table was last written (rate and every sample; the
// file's container is the output's business and is not pinned). Work on the core that should
// change nothing observable is held to it; a change meant to alter the sound
// (a fixed instruction, a new song) updates the table and says why.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "e2e.h"

namespace {

struct Pinned {
    const char *song; // a built test song, or "demo/demo.miniusf" for the committed one
    const char *fnv;  // FNV-1a 64 of the rate and the samples (see SoundBytes), in hex
};

// Songs that render alike (a mini and its full form) are kept: each one's own
// way through the loader is what is pinned.
const Pinned kPinned[] = {
    {"melody.usf", "027fcb81eb41017a"},           {"melody-short.usf", "f08a6fe77d4fd975"},     {"melody-quiet.usf", "19dbbe9e2d6a8b06"},
    {"melody-once.usf", "cb05e03630cecb0e"},      {"melody-44k.usf", "4ec70b2d7c554a22"},       {"melody-loop.miniusf", "f08a6fe77d4fd975"},
    {"melody-once.miniusf", "cb05e03630cecb0e"},  {"compute.usf", "a8c0f5a8c701ee36"},          {"compute-short.usf", "e86a10e12c330f32"},
    {"abi1-test.miniusf", "3cd1f1a59725d1d4"},    {"abi1-loop.miniusf", "755476af9947eabe"},    {"abi2-test.usf", "77d9bb97d3f4f998"},
    {"abi2-variant.miniusf", "77d9bb97d3f4f998"}, {"abi3-test.usf", "1c3a4ada172b112e"},        {"demo.miniusf", "b11930f43e90398d"},
    {"demo/demo.miniusf", "b11930f43e90398d"},
    {"lle-test.usf", "7c20d1d17e7d8578"},         {"lle-runaway.usf", "c66f49a4d7627fe3"},
    {"lle-unknown.usf", "c66f49a4d7627fe3"},      {"compute-int.usf", "635be4e0b1e30e3a"},
    {"selfmod-loop.usf", "415a1159079d0d92"},     {"selfmod-generated.usf", "41ad539ded4e7676"},
};

// The rate (32 bits) and the interleaved 16-bit samples, little-endian.
std::string SoundBytes(const e2e::Sound &s) {
    std::string bytes;
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; i++) bytes.push_back(char((v >> (8 * i)) & 0xFF));
    };
    put(uint32_t(s.rate), 4);
    for (size_t i = 0; i < s.frames(); i++) {
        put(uint16_t(s.left[i]), 2);
        put(uint16_t(s.right[i]), 2);
    }
    return bytes;
}

std::string Fnv1a64(const std::string &bytes) {
    uint64_t h = 0xCBF29CE484222325ULL;
    for (unsigned char c : bytes) {
        h = (h ^ c) * 0x100000001B3ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

class RenderHash : public ::testing::TestWithParam<Pinned> {};

TEST_P(RenderHash, SongRendersToItsPinnedBytes) {
    const Pinned &p = GetParam();
    std::string song = p.song;
    std::string path;
    if (song.rfind("demo/", 0) == 0) {
        path = VELLIN_SOURCE_DIR "/songs/" + song;
    } else {
        path = e2e::Song(song);
        if (path.empty()) GTEST_SKIP() << "song " << song << " not built";
    }
#ifdef __SANITIZE_THREAD__
    // Thirty seconds of busywork take many minutes under ThreadSanitizer; its
    // short twin runs the same driver and is pinned there too.
    if (song == "compute.usf") GTEST_SKIP() << "too slow under ThreadSanitizer";
#endif
    std::string out = e2e::TempDir() + "/out.wav";
    e2e::Result r = e2e::RunProgram({e2e::Vellin(), "-q", "-o", out, path}, {}, 280);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    e2e::Sound sound;
    ASSERT_TRUE(e2e::ReadSoundFile(out, sound)) << song;
    ASSERT_GT(sound.frames(), 0u) << song;
    EXPECT_EQ(Fnv1a64(SoundBytes(sound)), p.fnv) << song << " renders to other sound";
}

std::string Name(const ::testing::TestParamInfo<Pinned> &info) {
    std::string n = info.param.song;
    for (char &c : n) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return n;
}

INSTANTIATE_TEST_SUITE_P(Songs, RenderHash, ::testing::ValuesIn(kPinned), Name);

} // namespace
