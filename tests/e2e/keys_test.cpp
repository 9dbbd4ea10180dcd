// Keys while a song plays, and playlists: the real player on a pseudo-terminal
// with SDL's disk driver as the sound device, checked from the samples the
// device got against a render of the same song.
#include "e2e.h"

#include <algorithm>
#include <unordered_map>

extern "C" {
#include "notes.h"
}

using namespace e2e;

namespace {

constexpr int Rate = MELODY_RATE;
constexpr size_t RingFrames = 36864 / 4; // the sound output's ring: what it holds ahead of the device

size_t Frames(double ms) {
    return size_t(ms * Rate / 1000.0);
}

Sound Render(const std::string &song) {
    std::string wav = TempDir() + "/out.wav";
    Result r = RunProgram({Vellin(), "-q", "-o", wav, song});
    EXPECT_EQ(r.status, 0) << r.out;
    Sound s;
    EXPECT_TRUE(ReadSoundFile(wav, s));
    return s;
}

bool Same(const Sound &a, size_t at, const Sound &b, size_t bt, size_t n) {
    if (at + n > a.frames() || bt + n > b.frames()) return false;
    return std::equal(a.left.begin() + at, a.left.begin() + at + n, b.left.begin() + bt) &&
           std::equal(a.right.begin() + at, a.right.begin() + at + n, b.right.begin() + bt);
}

// Frames from `at` on in a that equal b from bt on.
size_t CommonRun(const Sound &a, size_t at, const Sound &b, size_t bt) {
    size_t n = 0;
    while (at + n < a.frames() && bt + n < b.frames() && a.left[at + n] == b.left[bt + n] &&
           a.right[at + n] == b.right[bt + n])
        n++;
    return n;
}

constexpr size_t Window = 256;
uint64_t Hash(const Sound &s, size_t at) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = at; i < at + Window; i++)
        h = (h ^ uint64_t(uint16_t(s.left[i]) | uint32_t(uint16_t(s.right[i])) << 16)) * 1099511628211ull;
    return h;
}

bool Silent(const Sound &s, size_t at) {
    return Peak(s.left, at, at + Window) == 0 && Peak(s.right, at, at + Window) == 0;
}

// The first place at or after `from` in the device's samples where the render
// continues, from some frame k in [low, high], for at least `len` frames.
// Returns false when there is none; sets where (device) and k (render).
bool FindContinuation(const Sound &dev, size_t from, const Sound &wav, size_t low, size_t high, size_t len,
                      size_t &where, size_t &k) {
    std::unordered_multimap<uint64_t, size_t> starts;
    for (size_t c = low; c <= high && c + len <= wav.frames(); c++)
        if (!Silent(wav, c)) starts.emplace(Hash(wav, c), c);
    // A place in silence could be any rest of the song: the match starts
    // where there is sound.
    for (size_t q = from; q + len <= dev.frames(); q++) {
        if (Silent(dev, q)) continue;
        auto range = starts.equal_range(Hash(dev, q));
        for (auto it = range.first; it != range.second; ++it) {
            if (Same(dev, q, wav, it->second, len)) {
                where = q;
                k = it->second;
                return true;
            }
        }
    }
    return false;
}

// Follows the song in the device's samples from dev[pos] = wav[k] on, also
// across gaps where a loaded machine let the device replay older ring content
// (the song then goes on where it was). Returns the render frame reached;
// pos ends at the matching device frame.
size_t FollowSong(const Sound &dev, size_t &pos, const Sound &wav, size_t k) {
    for (;;) {
        size_t run = CommonRun(dev, pos, wav, k);
        pos += run;
        k += run;
        size_t w = 0, next = 0;
        if (!FindContinuation(dev, pos, wav, k, k + 1152, Frames(100), w, next) || w > pos + 2 * RingFrames)
            return k;
        pos = w;
        k = next;
    }
}

TEST(Keys, SpacePausesTheSoundAndTheEmulationAndResumesWhereItStopped) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "needs the emulation faster than real time, which it is not under ThreadSanitizer";
#endif
    REQUIRE_SONG(song, "melody.usf"); // 20 s + 2 s fade, loops
    Sound wav = Render(song);
    std::string raw = TempDir() + "/device.raw";
    // Pause at 2 s of the song, resume 1.5 s after the pause shows, quit at 5 s.
    PtyResult r = RunOnPtyKeys({Vellin(), song}, DiskDevice(raw), "Keys:",
                               {{0, " ", "Time: 00:02"}, {1.5, " ", "(paused)"}, {0, "q", "Time: 00:05"}}, 60);
    ASSERT_TRUE(r.sawMarker) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.termiosRestored);
    Sound dev;
    ASSERT_TRUE(ReadRaw(raw, Rate, dev));
    size_t start = FirstNonZero(dev.left);
    ASSERT_LT(start, dev.frames());
    // The pause is the one stretch of silence longer than the song's rests.
    auto longestSilence = [](const Sound &s, size_t from, size_t &a, size_t &b) {
        a = b = from;
        for (size_t i = from; i < s.frames();) {
            size_t j = i;
            while (j < s.frames() && s.left[j] == 0 && s.right[j] == 0)
                j++;
            if (j - i > b - a) a = i, b = j;
            i = j + 1;
        }
    };
    size_t a = 0, b = 0, restFrom = 0, restTo = 0;
    longestSilence(wav, FirstNonZero(wav.left), restFrom, restTo);
    longestSilence(dev, start, a, b);
    EXPECT_GT(b - a, restTo - restFrom) << "no pause in the device's samples";
    // Before it, the song from its start; after it, the song goes on at the
    // next sample that is not silent: nothing was lost or played twice.
    size_t j = a - start;
    EXPECT_TRUE(Same(dev, start, wav, 0, j));
    size_t k = j + FirstNonZero(std::vector<int16_t>(wav.left.begin() + j, wav.left.end()));
    size_t after = CommonRun(dev, b, wav, k);
    EXPECT_GE(after, Frames(800)) << "the song does not go on where it was paused";
    EXPECT_NE(r.out.find("(paused)"), std::string::npos) << "status line";
}

TEST(Keys, ArrowsSeekForwardAndBackWithinABlockOfTheTarget) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "needs the emulation faster than real time, which it is not under ThreadSanitizer";
#endif
    REQUIRE_SONG(song, "melody.usf");
    Sound wav = Render(song);
    std::string raw = TempDir() + "/device.raw";
    // right at 2 s of the song (on to 12 s), left at 14 s (back to 4 s), quit at 6 s
    PtyResult r =
        RunOnPtyKeys({Vellin(), song}, DiskDevice(raw), "Keys:",
                     {{0, "\x1b[C", "Time: 00:02"}, {0, "\x1b[D", "Time: 00:14"}, {0, "q", "Time: 00:06"}}, 60);
    ASSERT_TRUE(r.sawMarker) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    Sound dev;
    ASSERT_TRUE(ReadRaw(raw, Rate, dev));
    size_t start = FirstNonZero(dev.left);
    size_t pos = start;
    size_t p1 = FollowSong(dev, pos, wav, 0); // what was written before the key
    ASSERT_GT(p1, Frames(500));
    // The target is the song's time at the key plus 10 s. The song's time is
    // the start of the newest block (one retrace, 1/60 s), which may not be
    // written yet; up to one segment (576 frames) may wait in the audio
    // buffer, and on a loaded machine the device may not have played the
    // whole ring (up to a ring behind the song's time). The seek lands on the start of the block that
    // reaches the target (--seek's test holds that to the frame).
    const size_t block = Rate / 60 + 1, segment = 576, ten = Frames(10000);
    size_t where = 0, k1 = 0;
    ASSERT_TRUE(FindContinuation(dev, pos, wav, p1 + ten - 2 * block, p1 + ten + RingFrames + block + segment,
                                 Frames(300), where, k1))
        << "no forward seek to about " << (p1 + ten) / double(Rate) << " s";
    pos = where;
    size_t p2 = FollowSong(dev, pos, wav, k1); // the song's frame at the second key
    ASSERT_GT(p2 - k1, Frames(300));
    // Going back starts the song again and drops what the device had not
    // played yet: the song's time at the key is up to one ring ahead of p2.
    size_t where2 = 0, k2 = 0;
    ASSERT_TRUE(FindContinuation(dev, pos, wav, p2 - ten - 2 * block, p2 - ten + RingFrames + block + segment,
                                 Frames(500), where2, k2))
        << "no backward seek to about " << (p2 - ten) / double(Rate) << " s in " << raw;
    // The time shown jumps to the target.
    EXPECT_NE(r.out.find("Time: 00:1"), std::string::npos) << r.out;
}

TEST(Keys, NextAndPreviousMoveInThePlaylist) {
    REQUIRE_SONG(shortSong, "melody-short.usf");
    REQUIRE_SONG(quiet, "melody-quiet.usf");
    std::string dir = TempDir(), raw = dir + "/device.raw";
    // Songs of a day, so only the keys move on; each key once the song plays.
    std::string a = DayLong(shortSong, dir + "/a.usf"), b = DayLong(quiet, dir + "/b.usf");
    PtyResult r = RunOnPtyKeys({Vellin(), a, b}, DiskDevice(raw), "Keys:",
                               {{0, "n", "Time: "}, {0, "p", "[2/2]"}, {0, "q", "[1/2]"}}, 60);
    ASSERT_TRUE(r.sawMarker) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> titles;
    for (size_t at = r.out.find("Song Title: "); at != std::string::npos;
         at = r.out.find("Song Title: ", at + 1))
        titles.push_back(r.out.substr(at + 12, r.out.find('\r', at) - at - 12));
    EXPECT_EQ(titles, (std::vector<std::string>{"Vellin test songs - Melody (short)",
                                                "Vellin test songs - Melody (volume 0.5)",
                                                "Vellin test songs - Melody (short)"}))
        << r.out;
    EXPECT_NE(r.out.find("[2/2]"), std::string::npos) << r.out;
}

TEST(Keys, QAndEscQuitAtOnce) {
    REQUIRE_SONG(song, "melody.usf");
    for (const char *key : {"q", "\x1b"}) {
        std::string raw = TempDir() + "/device.raw";
        PtyResult r = RunOnPty({Vellin(), "-q", song, song}, DiskDevice(raw), "Keys:", 0.5, key, 60);
        ASSERT_TRUE(r.sawMarker) << r.out;
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(r.termiosRestored);
        EXPECT_FALSE(r.timedOut);
        size_t titles = 0;
        for (size_t at = r.out.find("Song Title:"); at != std::string::npos;
             at = r.out.find("Song Title:", at + 1))
            titles++;
        EXPECT_EQ(titles, 1u) << "the list ends, not only the song";
    }
}

TEST(Playlist, ABadFileInTheMiddleIsReportedAndTheNextPlays) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "needs the emulation faster than real time, which it is not under ThreadSanitizer";
#endif
    REQUIRE_SONG(song, "melody-short.usf");
    Sound wav = Render(song);
    std::string dir = TempDir(), raw = dir + "/device.raw";
    ASSERT_TRUE(WriteFile(dir + "/bad.usf", "not a song"));
    Result r = RunProgram({Vellin(), "-q", song, dir + "/bad.usf", song}, DiskDevice(raw), 60);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Not a USF file\n" + dir + "/bad.usf\n"), std::string::npos) << r.out;
    size_t first = r.out.find("Song Title:"), second = r.out.find("Song Title:", first + 1);
    ASSERT_NE(second, std::string::npos) << r.out;
    EXPECT_GT(r.out.find("Not a USF file"), first);
    EXPECT_LT(r.out.find("Not a USF file"), second);
    // Both plays of the song reach the device whole (the device plays
    // silence between them), each as its render: the second starts afresh.
    Sound dev;
    ASSERT_TRUE(ReadRaw(raw, Rate, dev));
    size_t s1 = FirstNonZero(dev.left);
    size_t n1 = CommonRun(dev, s1, wav, 0);
    EXPECT_GE(n1 + RingFrames + 2304, wav.frames());
    size_t where = 0, k = 0;
    ASSERT_TRUE(FindContinuation(dev, s1 + n1, wav, 0, 0, wav.frames() - RingFrames - 2304, where, k));
}

} // namespace

namespace {

TEST(Keys, UpPastTheEndGoesToTheNextSongAndDownAtTheStartStartsAgain) {
    REQUIRE_SONG(melody, "melody.usf");
    REQUIRE_SONG(b, "melody-quiet.usf");
    std::string dir = TempDir(), raw = dir + "/device.raw", a = dir + "/a.usf";
    ASSERT_TRUE(WriteFile(a, Retagged(melody, "title=Fifty seconds\nlength=50\nfade=0\n")));
    // up at 1 s: 60 s on is past the first song's end; down in the second:
    // back to its start; then quit
    PtyResult r = RunOnPtyKeys({Vellin(), a, b}, DiskDevice(raw), "Keys:",
                               {{0, "\x1b[A", "Time: 00:01"}, {0, "\x1b[B", "[2/2]"}, {0.5, "q"}}, 60);
    ASSERT_TRUE(r.sawMarker) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    size_t second = r.out.find("Melody (volume 0.5)");
    ASSERT_NE(second, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(0, second).find("Time: 00:1"), std::string::npos)
        << "the first song did not end at the key" << r.out;
    EXPECT_EQ(r.out.find("Seeking backwards"), std::string::npos) << r.out;
}

TEST(Keys, LoopPlaysPastTheLengthTag) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "needs the emulation faster than real time, which it is not under ThreadSanitizer";
#endif
    REQUIRE_SONG(song, "melody-short.usf"); // length 3 s + fade 1 s
    std::string raw = TempDir() + "/device.raw";
    PtyResult r =
        RunOnPtyKeys({Vellin(), "--loop", song}, DiskDevice(raw), "Keys:", {{0, "q", "Time: 00:06"}}, 60);
    ASSERT_TRUE(r.sawMarker) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" / --:--"), std::string::npos) << "no length in the status line";
    Sound dev;
    ASSERT_TRUE(ReadRaw(raw, Rate, dev));
    size_t start = FirstNonZero(dev.left);
    // Still at full level well past where the fade would have ended.
    EXPECT_GT(Peak(dev.left, start + Frames(4200), start + Frames(4700)), 10000);
}

TEST(Devices, ListAndAnUnknownName) {
    std::string raw = TempDir() + "/device.raw";
    Result list = RunProgram({Vellin(), "--list-devices"}, DiskDevice(raw));
    EXPECT_EQ(list.status, 0) << list.out;
    EXPECT_EQ(list.out, "System audio output device\n"); // SDL's name for the disk driver's one device
    REQUIRE_SONG(song, "melody-short.usf");
    Result bad = RunProgram({Vellin(), "-q", "--device", "No Such Device", song}, DiskDevice(raw));
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("vellin: no sound device named 'No Such Device' (--list-devices shows them)"),
              std::string::npos)
        << bad.out;
    Result good =
        RunProgram({Vellin(), "-q", "--device", "System audio output device", song}, DiskDevice(raw));
    EXPECT_EQ(good.status, 0) << good.out;
    Sound dev;
    ASSERT_TRUE(ReadRaw(raw, Rate, dev));
    EXPECT_GT(dev.frames(), Frames(3000));
}

} // namespace

namespace {

TEST(Keys, KeysWithoutAMeaningDoNothing) {
    REQUIRE_SONG(melody, "melody.usf");
    std::string dir = TempDir(), raw = dir + "/device.raw";
    std::string song = DayLong(melody, dir + "/day.usf"); // still playing at the last key
    // a letter, Enter, Page Up, F1, then q
    PtyResult r = RunOnPtyKeys({Vellin(), "-q", song}, DiskDevice(raw), "Keys:",
                               {{0.5, "x"}, {0.3, "\r"}, {0.3, "\x1b[5~"}, {0.3, "\x1bOP"}, {0.5, "q"}}, 60);
    ASSERT_TRUE(r.sawMarker) << r.out;
    EXPECT_EQ(r.written, 5u) << "the player ended before q\n" << r.out;
    EXPECT_FALSE(r.timedOut) << "q did not end it";
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.termiosRestored);
}

TEST(Keys, NineAndZeroSetTheVolumeAndMMutes) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "needs the emulation faster than real time, which it is not under ThreadSanitizer";
#endif
    REQUIRE_SONG(song, "melody.usf");
    Sound wav = Render(song);
    std::string raw = TempDir() + "/device.raw";
    // 0 at full volume stays there (at 1 s of the song); five times 9 is
    // 50 % (at 2 s); m mutes (at 4 s); q (at 6 s)
    PtyResult r = RunOnPtyKeys(
        {Vellin(), song}, DiskDevice(raw), "Keys:",
        {{0, "0", "Time: 00:01"}, {0, "99999", "Time: 00:02"}, {0, "m", "Time: 00:04"}, {0, "q", "Time: 00:06"}},
        60);
    ASSERT_TRUE(r.sawMarker) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("vol 50%"), std::string::npos) << "status line";
    EXPECT_NE(r.out.find("(muted)"), std::string::npos) << "status line";
    EXPECT_EQ(r.out.find("vol 110%"), std::string::npos) << r.out;
    Sound dev;
    ASSERT_TRUE(ReadRaw(raw, Rate, dev));
    size_t start = FirstNonZero(dev.left);
    ASSERT_LT(start, dev.frames());
    // First the song as rendered, then the same song at 127/255 of each
    // sample, then nothing.
    size_t full = CommonRun(dev, start, wav, 0);
    EXPECT_GT(full, Frames(500));
    Sound half = wav;
    for (size_t i = 0; i < wav.frames(); i++) {
        half.left[i] = int16_t(wav.left[i] * 127 / 255);
        half.right[i] = int16_t(wav.right[i] * 127 / 255);
    }
    size_t where = 0, k = 0;
    ASSERT_TRUE(FindContinuation(dev, start + full, half, 0, wav.frames() - Frames(300), Frames(300), where, k))
        << "no stretch at half volume";
    size_t longest = 0;
    for (size_t i = where; i < dev.frames();) {
        size_t j = i;
        while (j < dev.frames() && dev.left[j] == 0 && dev.right[j] == 0)
            j++;
        longest = std::max(longest, j - i);
        i = j + 1;
    }
    EXPECT_GE(longest, Frames(1000)) << "not muted";
}

} // namespace
