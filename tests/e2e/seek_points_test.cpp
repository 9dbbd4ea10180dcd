// Seeks back: the player keeps the whole machine's state every 30 s of song
// time while a song plays, and a seek back starts from the last of these
// points before its target. What is heard from the target on must be what a
// start at the target from the song's beginning gives (--seek), which is the
// tail of an unbroken play: sample for sample, on both cores.
#include "e2e.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

using namespace e2e;

namespace {

// A copy of the song (and its library) in dir, 2:30 long with a 5 s fade.
std::string LongCopy(const std::string &song, const std::string &dir) {
    std::string data = ReadFile(song);
    size_t tag = data.find("[TAG]");
    if (tag == std::string::npos) return "";
    std::string tags;
    std::istringstream lines(data.substr(tag + 5));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("length=", 0) == 0 || line.rfind("fade=", 0) == 0) continue;
        if (line.rfind("_lib=", 0) == 0) {
            std::string lib = line.substr(5);
            std::string from = song.substr(0, song.rfind('/') + 1) + lib;
            if (!WriteFile(dir + "/" + lib, ReadFile(from))) return "";
        }
        tags += line + "\n";
    }
    std::string copy = dir + "/" + song.substr(song.rfind('/') + 1);
    return WriteFile(copy, data.substr(0, tag + 5) + tags + "length=2:30\nfade=5\n") ? copy : "";
}

// The value of a "key value" line of --stats; -1 when there is none.
double Stat(const std::string &out, const std::string &key) {
    size_t at = out.find("\n" + key + " ");
    if (at == std::string::npos) return -1;
    return std::stod(out.substr(at + key.size() + 2));
}

TEST(SeekPoints, ASeekBackSoundsAsAStartAtTheTargetOnBothCores) {
    const struct {
        const char *song;
        const char *rsp;
    } songs[] = {
        {"melody.usf", "auto"},   {"abi1-test.miniusf", "auto"}, {"abi2-test.usf", "auto"},
        {"abi3-test.usf", "auto"}, {"overlay.usf", "auto"},
        {"lle-test.usf", "lle"},
    };
    const int target = 95000; // ms: past the points at 30, 60 and 90 s
    for (const auto &c : songs) {
        REQUIRE_SONG(built, c.song);
        for (const char *core : {"--recompiler", "--interpreter"}) {
            SCOPED_TRACE(std::string(c.song) + " " + core);
            std::string dir = TempDir(), song = LongCopy(built, dir);
            ASSERT_FALSE(song.empty());
            // Played to its end, then sought back as the player's key does.
            Result back = RunProgram({VellinDebug(), core, "--rsp", c.rsp, "--stats", "--seek-back",
                                      std::to_string(target), "--samples", dir + "/back.raw", song});
            ASSERT_EQ(back.status, 0) << back.out << back.err;
            double from = Stat(back.out, "seek_resumed_from_ms");
            EXPECT_GE(from, target - 30000) << back.out;
            EXPECT_LT(from, target) << back.out;
            EXPECT_GE(Stat(back.out, "seek_points"), 4) << back.out; // 30 s apart: to 2:30
            Result fresh = RunProgram({Vellin(), "-q", core, "--rsp", c.rsp, "--seek", "1:35", "--format", "wav",
                                       "-o", dir + "/fresh.wav", song});
            ASSERT_EQ(fresh.status, 0) << fresh.out;
            Sound a, b;
            ASSERT_TRUE(ReadSoundFile(dir + "/fresh.wav", a));
            ASSERT_TRUE(ReadRaw(dir + "/back.raw", a.rate, b));
            EXPECT_GT(a.frames(), 0u);
            EXPECT_TRUE(a.left == b.left && a.right == b.right) << a.frames() << " / " << b.frames();
            std::filesystem::remove_all(dir); // a minute of sound twice: the disk is shared
        }
    }
}

// The start at the target is the unbroken play's tail: the seek drops whole
// blocks up to the one that reaches the target and plays on from there.
TEST(SeekPoints, ASeekBackIsTheTailOfAnUnbrokenPlay) {
    REQUIRE_SONG(built, "demo.miniusf");
    std::string dir = TempDir(), song = LongCopy(built, dir);
    ASSERT_FALSE(song.empty());
    Result back = RunProgram({VellinDebug(), "--seek-back", "95000", "--samples", dir + "/back.raw", song});
    ASSERT_EQ(back.status, 0) << back.out << back.err;
    Result whole = RunProgram({Vellin(), "-q", "--format", "wav", "-o", dir + "/whole.wav", song});
    ASSERT_EQ(whole.status, 0) << whole.out;
    Sound w, s;
    ASSERT_TRUE(ReadSoundFile(dir + "/whole.wav", w));
    ASSERT_TRUE(ReadRaw(dir + "/back.raw", w.rate, s));
    ASSERT_GT(s.frames(), 4096u);
    ASSERT_GT(Peak(s.left, 0, s.frames()), 0);
    const size_t target = size_t{95} * w.rate;
    size_t at = target + 1;
    for (size_t k = target - 4096; k <= target && at > target; k++)
        if (std::equal(s.left.begin(), s.left.begin() + 4096, w.left.begin() + static_cast<long>(k))) at = k;
    ASSERT_LE(at, target) << "the sought sound is not in the unbroken play near the target";
    // To the unbroken play's end (its last part segment is not played, so
    // one of the two may run on by less than a segment).
    size_t n = std::min(w.frames() - at, s.frames());
    EXPECT_GE(n + 576, s.frames());
    EXPECT_TRUE(std::equal(s.left.begin(), s.left.begin() + static_cast<long>(n), w.left.begin() + static_cast<long>(at)));
    EXPECT_TRUE(
        std::equal(s.right.begin(), s.right.begin() + static_cast<long>(n), w.right.begin() + static_cast<long>(at)));
    std::filesystem::remove_all(dir);
}

} // namespace
