// Lists and modes: a set's library is no song, --seek holds for every song
// of a list, options that would do nothing are refused, and a file that
// cannot be opened says why.
#include "e2e.h"

#include <unistd.h>

using namespace e2e;

namespace {

// Runs the player as a child process on test songs and checks its exit status and the text it
// prints. Plain runs go through RunProgram. The test that needs key presses uses RunOnPtyKeys,
// which waits for a marker in the output before it sends them. The tests share no state: each
// takes its paths from TempDir, and those that need a built song name it with REQUIRE_SONG first.
TEST(Playlist, ALibraryIsSkippedInAListAndAnErrorAlone) {
    REQUIRE_SONG(lib, "melody.usflib");
    REQUIRE_SONG(song, "melody-short.usf");
    std::string raw = TempDir() + "/device.raw";
    Result alone = RunProgram({Vellin(), "-q", lib}, DiskDevice(raw));
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(alone.out, lib + " is the library of a set (.usflib), not a song\n");
    Result list = RunProgram({Vellin(), "-q", lib, song}, DiskDevice(raw), 60);
    EXPECT_EQ(list.status, 0) << list.out;
    // Searching backwards from position 0 can match only at index 0, so this is a prefix test: the
    // skip notice must be the very first output.
    EXPECT_EQ(list.out.rfind("Skipped " + lib + ": the library of a set (.usflib), not a song\n", 0), 0u)
        << list.out;
    EXPECT_EQ(Count(list.out, "Song Title:"), 1u) << list.out;
    // A set's render too, whatever the letter case.
    std::string dir = TempDir(), upper = dir + "/SET.USFLIB";
    // The link gives the same library an upper-case extension without copying it.
    ASSERT_EQ(symlink(lib.c_str(), upper.c_str()), 0);
    Result set = RunProgram({Vellin(), "-q", "-o", dir + "/out/", upper, song});
    EXPECT_EQ(set.status, 0) << set.out;
    EXPECT_NE(set.out.find("Skipped " + upper), std::string::npos) << set.out;
    // Comparing the whole listing also proves that the skipped library left no file of its own,
    // such as SET.flac.
    EXPECT_EQ(Entries(dir + "/out"), std::vector<std::string>{"melody-short.flac"});
}

TEST(Playlist, SeekHoldsForEverySongAShorterOneIsSkippedAndPStartsAtZero) {
    REQUIRE_SONG(shortSong, "melody-short.usf"); // 4 s
    REQUIRE_SONG(song, "melody.usf");            // 22 s: playing until the keys
    std::string raw = TempDir() + "/device.raw";
    // The first song is too short for the seek, the second starts at 0:05; p
    // goes back to the first, which starts at 0:00 and so plays.
    PtyResult r = RunOnPtyKeys({Vellin(), "-q", "--seek", "0:05", shortSong, song}, DiskDevice(raw),
                               "Song Title: Vellin test songs - Melody\r\n", {{1.0, "p"}, {1.0, "q"}}, 60);
    ASSERT_TRUE(r.sawMarker) << r.out;
    EXPECT_EQ(r.written, 2u) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    size_t refused = r.out.find("Cannot start at 0:05: the song is only 0:04 long");
    // The line end matters: without it this would also match the short song's title, which
    // continues with " (short)". This is the marker text too, so it needs no check for npos once
    // sawMarker holds.
    size_t second = r.out.find("Song Title: Vellin test songs - Melody\r\n");
    // Finds the first such title. Had the refused song printed its title before the second song's,
    // back would be less than second and the order check below would fail.
    size_t back = r.out.find("Song Title: Vellin test songs - Melody (short)");
    ASSERT_NE(refused, std::string::npos) << r.out;
    EXPECT_LT(refused, second);
    // The search starts at the second title, so a time printed earlier cannot satisfy it.
    EXPECT_NE(r.out.find("Time: 00:05", second), std::string::npos) << "the second song starts at the seek";
    ASSERT_NE(back, std::string::npos) << "p did not start the first song from 0:00\n" << r.out;
    EXPECT_GT(back, second);
    // Had p kept the seek, the 4 s song would be refused again at 0:05 and the count would be 2.
    EXPECT_EQ(Count(r.out, "Cannot start at"), 1u) << r.out;

    // Every song shorter than the seek: nothing played, status 1.
    Result none = RunProgram({Vellin(), "-q", "--seek", "0:05", shortSong, shortSong}, DiskDevice(raw), 60);
    EXPECT_EQ(none.status, 1) << none.out;
    // The same file listed twice is refused twice, once per entry.
    EXPECT_EQ(Count(none.out, "Cannot start at 0:05"), 2u) << none.out;
}

TEST(Options, ThoseThatDoNothingInTheModeAreRefused) {
    // Each row holds the arguments without the program name, and the refusal without its "vellin:
    // " prefix.
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--json", "a.usf"}, "--json goes with --info or --detect-length"},
        {{"-j", "2", "a.usf", "b.usf"}, "-j renders several songs at once; it goes with -o DIR/"},
        {{"--jobs=2", "-o", "x.wav", "a.usf"}, "-j renders several songs at once; it goes with -o DIR/"},
        {{"--device", "Speakers", "-o", "x.wav", "a.usf"}, "--device names a sound device; a render with -o uses none"},
        {{"--loop", "-o", "x.wav", "a.usf"}, "--loop plays until a key is pressed; it cannot be rendered to a file"},
        {{"--rate", "48000", "a.usf"}, "--rate resamples renders; it goes with -o"},
        {{"--format", "wav", "a.usf"}, "--format is the file type of renders; it goes with -o"},
        {{"--flac-level", "8", "a.usf"}, "--flac-level is for FLAC renders; it goes with -o"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {Vellin()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Result r = RunProgram(argv);
        EXPECT_EQ(r.status, 1) << c.message;
        // Only the first line is compared, so the refusal must come before any banner or file
        // error. Output without a newline is compared whole, since find then gives npos.
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), std::string("vellin: ") + c.message) << r.out;
    }
    // In their modes they are taken.
    REQUIRE_SONG(song, "melody-short.usf");
    std::string dir = TempDir();
    // The first element spells out its type because the loop deduces the list's type from it; the
    // bare braces after it give nothing to deduce from. Each argv is a copy, so the program name
    // can be inserted.
    for (std::vector<std::string> argv : {std::vector<std::string>{"--info", "--json", song},
                                          {"-q", "-j", "2", "--rate", "48000", "--format", "wav", "-o", dir + "/set/", song},
                                          {"-q", "--flac-level", "8", "-o", dir + "/x.flac", song}}) {
        argv.insert(argv.begin(), Vellin());
        Result r = RunProgram(argv);
        EXPECT_EQ(r.status, 0) << argv[1] << r.out;
    }
}

TEST(Playlist, AFileThatCannotBeOpenedSaysWhyAndAMissingLibraryNamesItsSong) {
    REQUIRE_SONG(mini, "melody-loop.miniusf"); // _lib=melody.usflib
    std::string dir = TempDir();
    // The second path goes through a regular file as if it were a directory, which gives a
    // different system error from a name that does not exist.
    const struct {
        std::string path, reason;
    } cases[] = {{dir + "/none.usf", "No such file or directory"},
                 {"/etc/passwd/x.usf", "Not a directory"}};
    for (const auto &c : cases) {
        Result r = RunProgram({Vellin(), "-q", "-o", dir + "/out.wav", c.path});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("Failed to open file\n" + c.path + "\n" + c.reason + "\n"), std::string::npos) << r.out;
    }
    std::string alone = dir + "/alone.miniusf";
    // Copies the song but not its library, so the library is missing only beside the copy.
    ASSERT_TRUE(WriteFile(alone, ReadFile(mini)));
    Result r = RunProgram({Vellin(), "-q", "-o", dir + "/out.wav", alone});
    EXPECT_EQ(r.status, 1);
    // The path expected is the song's own directory joined with the tag's value, followed by the
    // system's reason and then the song that asked for it.
    EXPECT_NE(r.out.find("Failed to open file\n" + dir + "/melody.usflib\nNo such file or directory\n"
                         "(the library named by the _lib tag of " + alone + ")\n"),
              std::string::npos)
        << r.out;
}

} // namespace
