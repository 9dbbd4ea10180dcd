// The player end to end: the real programs on our test songs, checked from
// the samples they produce and from what they print.
#include "e2e.h"

#include <csignal>
#include <cstdio>
#include <cstring>

extern "C" {
#include "notes.h"
}

using namespace e2e;

namespace {

constexpr int Rate = MELODY_RATE;
constexpr size_t NoteFrames = MELODY_NOTE_FRAMES;

size_t Frames(double ms) {
    return size_t(ms * Rate / 1000.0);
}

// Renders a song to a WAV file and reads it back.
Sound Render(const std::string &song, std::vector<std::string> extra = {}, Result *result = nullptr) {
    std::string wav = TempDir() + "/out.wav";
    std::vector<std::string> argv = {Vellin(), "-q", "-o", wav};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(song);
    Result r = RunProgram(argv);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    Sound s;
    EXPECT_TRUE(ReadSoundFile(wav, s)) << wav;
    EXPECT_EQ(s.rate, Rate);
    if (result) {
        *result = r;
    }
    return s;
}

// The melody's note at a frame of the song (it loops).
const melody_note &NoteAt(size_t frame) {
    return melody_notes[(frame / NoteFrames) % MELODY_NOTE_COUNT];
}

TEST(Playback, TheDeviceGetsExactlyTheSamplesOfARender) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "needs the emulation faster than real time, which it is not under ThreadSanitizer";
#endif
    REQUIRE_SONG(song, "melody-short.usf");
    Sound wav = Render(song);
    std::string raw = TempDir() + "/device.raw";
    Result r = RunProgram({Vellin(), "-q", song}, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Sound dev;
    ASSERT_TRUE(ReadRaw(raw, Rate, dev));
    // The song's first block starts the device; the song starts loud, so the
    // first non-zero frame aligns the two. SDL writes whole pulls of silence
    // of its own while the device waits for that block.
    ASSERT_EQ(FirstNonZero(wav.left), 0u);
    size_t start = FirstNonZero(dev.left);
    const size_t pull = 1152; // frames per pull of the sound output
    EXPECT_EQ(start % pull, 0u) << start;
    ASSERT_LT(start, dev.frames());
    // Everything comes in order, each segment once (a slow run may repeat old
    // ring content, which then shows as a mismatch here), up to the song's
    // last sample: the device plays out what its ring holds before it is
    // closed, and then only silence follows.
    size_t common = std::min(wav.frames(), dev.frames() - start);
    EXPECT_EQ(common, wav.frames());
    EXPECT_EQ(Peak(dev.left, start + common, dev.frames()), 0);
    EXPECT_EQ(Peak(dev.right, start + common, dev.frames()), 0);
    size_t mismatches = 0, first = 0;
    for (size_t i = 0; i < common; i++) {
        if (wav.left[i] != dev.left[start + i] || wav.right[i] != dev.right[start + i]) {
            if (mismatches++ == 0) {
                first = i;
            }
        }
    }
    EXPECT_EQ(mismatches, 0u) << "first at frame " << first;
}

TEST(Playback, MelodyHasThePitchesLevelsAndNoteLengthsOfTheDriver) {
    REQUIRE_SONG(song, "melody-short.usf");
    Sound s = Render(song);
    ASSERT_GE(s.frames(), Frames(3000));
    for (int k = 0; k < MELODY_NOTE_COUNT; k++) {
        const melody_note &n = melody_notes[k];
        size_t begin = k * NoteFrames, end = begin + NoteFrames;
        if (n.freq_hz == 0) {
            EXPECT_EQ(Peak(s.left, begin, end), 0) << "rest " << k;
            continue;
        }
        double f = CrossingFrequency(s.left, begin, end, Rate);
        EXPECT_NEAR(f, n.freq_hz, n.freq_hz * 0.005) << "note " << k;
        EXPECT_EQ(Peak(s.left, begin, end), n.amp) << "note " << k;
        EXPECT_EQ(Peak(s.right, begin, end), n.amp / 2) << "note " << k;
        // Each note is exactly NoteFrames long: its level holds to its last frame.
        EXPECT_EQ(std::abs(s.left[end - 1]), n.amp) << "note " << k;
        EXPECT_EQ(std::abs(s.left[begin]), n.amp) << "note " << k;
    }
}

TEST(Playback, LengthAndFadeTagsGiveTheLengthAndAFadeToZero) {
    REQUIRE_SONG(song, "melody-short.usf"); // length 3 s, fade 1 s
    Sound s = Render(song);
    const double T = 4000, F = 1000;
    // The song ends at T, within the block and segment that cross it.
    EXPECT_GE(s.frames(), Frames(T));
    EXPECT_LE(s.frames(), Frames(T + 60));
    for (size_t i = Frames(T); i < s.frames(); i++) {
        ASSERT_EQ(s.left[i], 0) << "frame " << i;
        ASSERT_EQ(s.right[i], 0) << "frame " << i;
    }
    // Before the fade, full level; in it, the level follows (T - t) / F.
    EXPECT_EQ(Peak(s.left, Frames(T - F) - 800, Frames(T - F)), NoteAt(Frames(T - F) - 1).amp);
    for (double t = T - F; t + 25 <= T; t += 25) {
        size_t a = Frames(t), b = Frames(t + 25);
        if (NoteAt(a).amp != NoteAt(b - 1).amp) {
            continue; // a note change inside the window
        }
        double amp = NoteAt(a).amp;
        int peak = Peak(s.left, a, b);
        EXPECT_LE(peak, amp * (T - t) / F + 1) << "at " << t << " ms";
        EXPECT_GE(peak, amp * (T - t - 25) / F - 1) << "at " << t << " ms";
    }
    EXPECT_LE(Peak(s.left, Frames(T - 10), Frames(T)), 20000 / 100);
}

TEST(Playback, VolumeTagScalesTheSamples) {
    REQUIRE_SONG(song, "melody-quiet.usf"); // volume 0.5, length 3 s, no fade
    Sound s = Render(song);
    for (int k = 0; k < 8; k++) {
        size_t begin = k * NoteFrames, end = begin + NoteFrames;
        EXPECT_EQ(Peak(s.left, begin, end), melody_notes[k].amp / 2) << "note " << k;
        EXPECT_EQ(Peak(s.right, begin, end), melody_notes[k].amp / 4) << "note " << k;
    }
    EXPECT_GE(s.frames(), Frames(3000));
    EXPECT_LE(s.frames(), Frames(3060));
    EXPECT_EQ(Peak(s.left, Frames(3000), s.frames()), 0);
}

TEST(Playback, ASongThatFallsSilentEndsAfterSixSecondsOfSilence) {
    REQUIRE_SONG(song, "melody-once.usf"); // notes once, then silence; length 1:00
    Sound s = Render(song);
    const double notesEnd = 1000.0 * MELODY_LOOP_FRAMES / Rate;
    EXPECT_GT(Peak(s.left, 0, Frames(notesEnd)), 0);
    EXPECT_EQ(Peak(s.left, Frames(notesEnd), s.frames()), 0);
    // The last note is a rest, so silence starts where the last tone ends.
    double silenceFrom = notesEnd - 250;
    EXPECT_GE(s.frames(), Frames(silenceFrom + 6000));
    EXPECT_LE(s.frames(), Frames(silenceFrom + 6000 + 100));
}

TEST(Playback, MiniUsfLoadsItsLibrary) {
    REQUIRE_SONG(mini, "melody-loop.miniusf");
    REQUIRE_SONG(full, "melody-short.usf"); // the same driver and tags in one file
    Sound a = Render(mini), b = Render(full);
    EXPECT_GT(a.frames(), Frames(3000));
    EXPECT_TRUE(a.left == b.left && a.right == b.right);
    REQUIRE_SONG(once, "melody-once.miniusf"); // another song word of the same library
    Sound c = Render(once);
    EXPECT_LT(c.frames(), Frames(10000));
}

TEST(Playback, SeekStartsTheSongLater) {
    REQUIRE_SONG(song, "melody-short.usf");
    Sound full = Render(song);
    Sound later = Render(song, {"--seek", "1.5"});
    ASSERT_LT(later.frames(), full.frames());
    // Whole blocks are dropped until the one that reaches the target: the
    // sought song is the full one from that block's start (one retrace's
    // block is about 17 ms); it ends at the same song time.
    size_t skipped = 0;
    bool found = false;
    for (size_t k = Frames(1500 - 20); k <= Frames(1500) && !found; k++) {
        size_t n = std::min(later.frames(), full.frames() - k);
        found = std::equal(later.left.begin(), later.left.begin() + n, full.left.begin() + k) &&
                std::equal(later.right.begin(), later.right.begin() + n, full.right.begin() + k);
        skipped = k;
    }
    EXPECT_TRUE(found);
    EXPECT_NEAR(double(later.frames() + skipped), double(full.frames()), 576.0);
}

TEST(Playback, AKeyPressEndsPlaybackAtOnceAndRestoresTheTerminal) {
    REQUIRE_SONG(melody, "melody.usf");
    std::string dir = TempDir(), raw = dir + "/device.raw";
    std::string song = DayLong(melody, dir + "/day.usf"); // only the key ends it
    PtyResult r = RunOnPty({Vellin(), "-q", song}, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw}},
                           "Press q to quit", 0.5, "q", 60);
    ASSERT_TRUE(r.sawMarker) << r.out;
    EXPECT_FALSE(r.timedOut) << "the key did not end the song";
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.termiosRestored);
}

TEST(Playback, CtrlCDuringPlaybackRestoresTheTerminal) {
    REQUIRE_SONG(song, "melody.usf");
    std::string raw = TempDir() + "/device.raw";
    PtyResult r = RunOnPty({Vellin(), "-q", song}, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw}},
                           "Press q to quit", 0.5, "\x03", 60);
    ASSERT_TRUE(r.sawMarker) << r.out;
    EXPECT_EQ(r.signal, SIGINT) << r.out; // not the song's end
    EXPECT_TRUE(r.termiosRestored);
}

TEST(Playback, ASongEndingByItselfRestoresTheTerminal) {
    REQUIRE_SONG(song, "melody-short.usf");
    std::string raw = TempDir() + "/device.raw";
    PtyResult r = RunOnPty({Vellin(), "-q", song}, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw}},
                           "Press q to quit", 0, "", 60);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.termiosRestored);
    EXPECT_NE(r.out.find("Song Length: 00:04"), std::string::npos) << r.out;
}

TEST(Playback, NoSoundDeviceGivesTheReasonAndStatusOne) {
    REQUIRE_SONG(melody, "melody-short.usf");
    std::string song = DayLong(melody, TempDir() + "/day.usf"); // no time out: it did not play
    Result r =
        RunProgram({Vellin(), "-q", song},
                   {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", "/nonexistent-dir/device.raw"}}, 30);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Failed to open output plugin"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("-o FILE"), std::string::npos) << r.out;
    EXPECT_FALSE(r.timedOut);

    // A driver of audio lists prints "ispause" for each one: the emulation must
    // stop at once, not run on unpaced and scroll the reason off the screen.
    REQUIRE_SONG(lists, "abi1-test.miniusf");
    Result l =
        RunProgram({Vellin(), lists},
                   {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", "/nonexistent-dir/device.raw"}}, 30);
    EXPECT_EQ(l.status, 1) << l.out;
    size_t hint = l.out.find("Use -o FILE");
    ASSERT_NE(hint, std::string::npos) << l.out;
    size_t after = 0;
    for (size_t at = l.out.find("ispause", hint); at != std::string::npos; at = l.out.find("ispause", at + 1))
        after++;
    EXPECT_LT(after, 5u) << l.out.substr(hint);
}

TEST(Playback, FilesThatAreNoSongsAreRefused) {
    std::string dir = TempDir();
    ASSERT_TRUE(WriteFile(dir + "/text.usf", "this is not a song\n"));
    Result r = RunProgram({Vellin(), "-q", dir + "/text.usf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Not a USF file\n" + dir + "/text.usf\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("unable to initialize application"), std::string::npos) << r.out;

    Result missing = RunProgram({Vellin(), "-q", dir + "/missing.usf"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("Failed to open file"), std::string::npos) << missing.out;
    EXPECT_NE(missing.out.find("unable to initialize application"), std::string::npos) << missing.out;

    // Paths as long as the system takes are read; a longer one is refused,
    // not cut to another name.
    std::string longPath = dir;
    while (longPath.size() < 4000) {
        longPath += "/.";
    }
    Result longOk = RunProgram({Vellin(), "-q", longPath + "/text.usf"});
    EXPECT_EQ(longOk.status, 1);
    EXPECT_NE(longOk.out.find("Not a USF file\n" + longPath.substr(0, 300)), std::string::npos) << longOk.out;
    while (longPath.size() < 4200) {
        longPath += "/.";
    }
    Result tooLong = RunProgram({Vellin(), "-q", longPath + "/text.usf"});
    EXPECT_EQ(tooLong.status, 1);
    EXPECT_NE(tooLong.out.find("File name too long"), std::string::npos) << tooLong.out;
}

} // namespace

namespace {

TEST(Playback, QuietHidesTheTraceLinesButNotTheSong) {
    REQUIRE_SONG(song, "abi1-test.miniusf"); // sends audio lists: every one asks ispaused
    std::string dir = TempDir();
    Result loud = RunProgram({Vellin(), "-o", dir + "/loud.wav", song});
    ASSERT_EQ(loud.status, 0) << loud.out;
    EXPECT_NE(loud.out.find("\nispause\n"), std::string::npos);
    Result quiet = RunProgram({Vellin(), "-q", "-o", dir + "/quiet.wav", song});
    ASSERT_EQ(quiet.status, 0) << quiet.out;
    EXPECT_EQ(quiet.out.find("ispause"), std::string::npos);
    EXPECT_NE(quiet.out.find("Song Title: "), std::string::npos);
    EXPECT_EQ(ReadFile(dir + "/loud.wav"), ReadFile(dir + "/quiet.wav"));
}

} // namespace
