// Every test song and the committed demo render to exactly the bytes they
// rendered to when this table was last written. Work on the core that should
// change nothing observable is held to it; a change meant to alter the sound
// (a fixed instruction, a new song) updates the table and says why.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "e2e.h"

namespace {

struct Pinned {
    const char *song; // a built test song, or "demo/demo.miniusf" for the committed one
    const char *fnv;  // FNV-1a 64 of the rendered WAV file, in hex
};

// Songs that render alike (a mini and its full form) are kept: each one's own
// way through the loader is what is pinned.
const Pinned kPinned[] = {
    {"melody.usf", "c40b701c466bf629"},           {"melody-short.usf", "498ad2061a5784f6"},     {"melody-quiet.usf", "d733cacafc70c065"},
    {"melody-once.usf", "8765e4aa9b69d989"},      {"melody-44k.usf", "9016b7819b55c131"},       {"melody-loop.miniusf", "498ad2061a5784f6"},
    {"melody-once.miniusf", "8765e4aa9b69d989"},  {"compute.usf", "2b66b5e280789cad"},          {"compute-short.usf", "ab4d023664424581"},
    {"abi1-test.miniusf", "785d829c97f219b3"},    {"abi1-loop.miniusf", "bf4be44b1b5dbdc5"},    {"abi2-test.usf", "5370530302be7813"},
    {"abi2-variant.miniusf", "5370530302be7813"}, {"abi3-test.usf", "6568d3477551032d"},        {"demo.miniusf", "de2e1e1695fa1eae"},
    {"demo/demo.miniusf", "de2e1e1695fa1eae"},
    {"lle-test.usf", "5468f9e9bfc0e42b"},         {"lle-runaway.usf", "2a76a00cc119a708"},
    {"lle-unknown.usf", "2a76a00cc119a708"},
};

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
    std::string out = e2e::TempDir() + "/out.wav";
    e2e::Result r = e2e::RunProgram({e2e::Vellin(), "-q", "-o", out, path}, {}, 280);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string bytes = e2e::ReadFile(out);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(Fnv1a64(bytes), p.fnv) << song << " renders to other bytes";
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
