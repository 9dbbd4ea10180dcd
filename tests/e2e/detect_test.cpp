// --detect-length and --write-tags on our own songs: the intro and loop the
// melody driver plays are found, the tags written make the song play that
// long, and a file that cannot take them is left exactly as it was.
#include "e2e.h"
#include "notes.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

using namespace e2e;

namespace {

// Parses the first output line only. Exceptions are off, so text that is not JSON comes back as a
// discarded value, for which is_object() is false, instead of throwing.
nlohmann::json OneJson(const Result &r) {
    return nlohmann::json::parse(r.out.substr(0, r.out.find('\n')), nullptr, false);
}

// A copy of a built song in a fresh directory.
std::string Copy(const std::string &song, const std::string &dir, const std::string &name) {
    std::string path = dir + "/" + name;
    // ASSERT_TRUE needs a function returning void, so a failed write is only recorded here and the
    // test runs on.
    EXPECT_TRUE(WriteFile(path, ReadFile(song)));
    return path;
}

TEST(DetectLength, TheIntroAndLoopOfTheMelodyWithinOneBlock) {
    REQUIRE_SONG(song, "melody-intro.usf");
    Result r = RunProgram({Vellin(), "--detect-length", "--json", song});
    ASSERT_EQ(r.status, 0) << r.out;
    nlohmann::json j = OneJson(r);
    ASSERT_TRUE(j.is_object()) << r.out;
    EXPECT_EQ(j["loop_found"], true) << r.out;
    EXPECT_EQ(j["sample_rate"], MELODY_RATE);
    // The found positions may lie up to 1024 frames to either side of the melody's own.
    const long block = 1024;
    EXPECT_NEAR(j["intro_frames"].get<long>(), MELODY_INTRO_FRAMES, block) << r.out;
    EXPECT_NEAR(j["loop_frames"].get<long>(), MELODY_LOOP_FRAMES, block) << r.out;
    // Intro plus two loops, and the usual fade.
    long ms = j["intro_ms"].get<long>() + 2 * j["loop_ms"].get<long>();
    char want[32];
    // Minutes are fixed at 0, which holds while the length stays under a minute. The precisions
    // pad with zeros: 750 + 2 * 2250 = 5250 ms becomes 0:05.250.
    std::snprintf(want, sizeof want, "0:%.2ld.%.3ld", ms / 1000, ms % 1000);
    EXPECT_EQ(j["length"], want);
    EXPECT_EQ(j["fade"], "10");

    Result text = RunProgram({Vellin(), "--detect-length", song});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find(": intro 0:00.750, loop 0:02.250; suggested length=0:05.250 fade=10"),
              std::string::npos)
        << text.out;
}

// A good and a missing file are given together in both orders, to show that the failing one sets
// the status to 1 but does not keep the other from being reported.
TEST(DetectLength, ASongThatEndsOrFailsSaysSo) {
    REQUIRE_SONG(once, "melody-once.usf"); // the notes once, then silence
    Result r = RunProgram({Vellin(), "--detect-length", "--json", once});
    ASSERT_EQ(r.status, 0) << r.out;
    nlohmann::json j = OneJson(r);
    EXPECT_EQ(j["loop_found"], false) << r.out;
    // The last note is a rest.
    long sound = (MELODY_NOTE_COUNT - 1) * MELODY_NOTE_FRAMES * 1000L / MELODY_RATE;
    // The product is formed before the division by the rate, so the integer result keeps its
    // milliseconds.
    EXPECT_NEAR(j["ends_ms"].get<long>(), sound, 50) << r.out;
    Result text = RunProgram({Vellin(), "--detect-length", once, "/nonexistent.usf"});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("does not repeat; its sound ends after 0:02"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("/nonexistent.usf: cannot be played\n    Failed to open file\n"),
              std::string::npos)
        << text.out;
    // With --json only JSON lines: the player's messages go into the object.
    Result json = RunProgram({Vellin(), "--detect-length", "--json", "/nonexistent.usf", once});
    EXPECT_EQ(json.status, 1);
    nlohmann::json bad = OneJson(json);
    ASSERT_TRUE(bad.is_object()) << json.out;
    EXPECT_EQ(bad["error"].get<std::string>().rfind("Failed to open file", 0), 0u) << json.out;
    // Parses all that follows the first line, so a further object or a stray message after the
    // second one would make this parse fail.
    nlohmann::json second = nlohmann::json::parse(json.out.substr(json.out.find('\n') + 1), nullptr, false);
    EXPECT_EQ(second["loop_found"], false) << json.out;
}

TEST(DetectLength, WrittenTagsKeepEveryOtherByteAndTheSongPlaysThatLong) {
    REQUIRE_SONG(song, "melody-intro.usf");
    std::string dir = TempDir();
    // --write-tags changes the file it is given, so it gets a copy and the built song stays fit
    // for other tests.
    std::string path = Copy(song, dir, "song.usf");
    std::string before = ReadFile(path);
    Result r = RunProgram({Vellin(), "--detect-length", "--write-tags", path});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("wrote length=0:05.250 fade=10"), std::string::npos) << r.out;
    std::string after = ReadFile(path);
    // The old text with the new tags after it, and nothing beyond them.
    std::string old = before;
    // Drops trailing control characters and spaces. Without the cast, bytes from 0x80 up would be
    // negative where char is signed and be dropped as well.
    while (!old.empty() && static_cast<unsigned char>(old.back()) <= ' ')
        old.pop_back();
    EXPECT_EQ(after, old + "\nlength=0:05.250\nfade=10\n");
    // Entries lists hidden files too, so a leftover under a dotted name would show.
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"song.usf"}); // no temporary left
    Result wav = RunProgram({Vellin(), "-q", "-o", dir + "/out.wav", path});
    ASSERT_EQ(wav.status, 0) << wav.out;
    Sound s;
    ASSERT_TRUE(ReadSoundFile(dir + "/out.wav", s));
    // 5.25 s of length and 10 s of fade.
    EXPECT_NEAR(static_cast<double>(s.frames()) / s.rate, 15.25, 0.05);

    // Tagged now: left alone unless forced.
    Result again = RunProgram({Vellin(), "--detect-length", "--write-tags", path});
    // Skipping a file that is already tagged counts as success.
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("has a length tag already"), std::string::npos) << again.out;
    EXPECT_EQ(ReadFile(path), after);
    std::string tagged = Copy(song, dir, "tagged.usf");
    // artist=x comes last so that the check below can tell values replaced in place from tags
    // dropped and added again at the end.
    WriteFile(tagged, ReadFile(song) + "length=9:99\nfade=3\nartist=x\n");
    Result forced = RunProgram({Vellin(), "--detect-length", "--write-tags", "--force", tagged});
    EXPECT_EQ(forced.status, 0) << forced.out;
    std::string text = ReadFile(tagged);
    EXPECT_NE(text.find("length=0:05.250\nfade=10\nartist=x\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("9:99"), std::string::npos);
}

TEST(DetectLength, AFileThatCannotTakeTheTagsIsLeftAsItWas) {
    REQUIRE_SONG(song, "melody-intro.usf");
    std::string dir = TempDir();
    std::string bytes = ReadFile(song);
    std::string readOnly = Copy(song, dir, "readonly.usf");
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    std::string untagged = dir + "/untagged.usf";
    // Cuts the file right before the marker, which leaves the song data without a tag block.
    WriteFile(untagged, bytes.substr(0, bytes.find("[TAG]")));
    std::string fifo = dir + "/fifo.usf";
    // Nothing opens this pipe for writing, so a plain open for reading would block; the 60 s limit
    // below turns such a hang into a failed test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const struct {
        std::string path, message;
    } cases[] = {
        {readOnly, "cannot write tags to " + readOnly + ": the file is read-only"},
        {untagged, "cannot write tags to " + untagged + ": it has no tag block"},
        {fifo, fifo + ": cannot be played"},
    };
    for (const auto &c : cases) {
        // Reading the pipe here would block the test itself.
        std::string was = c.path == fifo ? "" : ReadFile(c.path);
        Result r = RunProgram({Vellin(), "--detect-length", "--write-tags", c.path}, {}, 60);
        EXPECT_EQ(r.status, 1) << c.path << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        if (c.path != fifo) {
            EXPECT_EQ(ReadFile(c.path), was) << c.path;
        }
    }
    struct stat st;
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    // Renaming a new file over the old one would leave a regular file here instead of the pipe.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(stat(readOnly.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(Entries(dir).size(), 3u); // no temporary left
}

TEST(DetectLength, WriteTagsAndForceNeedDetectLength) {
    // In turn: --write-tags without --detect-length, --force without --write-tags, and -o together
    // with --detect-length.
    for (std::vector<std::string> args : {std::vector<std::string>{"--write-tags", "x.usf"},
                                          {"--detect-length", "--force", "x.usf"},
                                          {"--detect-length", "-o", "x.wav", "x.usf"}}) {
        // args is a copy because the list's elements are const. After the insert, args[1] is the
        // first option.
        args.insert(args.begin(), Vellin());
        Result r = RunProgram(args);
        EXPECT_EQ(r.status, 1) << args[1];
        // The output must open with a complaint about an option, so the refusal has to come before
        // any word about x.usf, which this test does not create.
        EXPECT_EQ(r.out.rfind("vellin: --", 0), 0u) << r.out;
    }
}

} // namespace
