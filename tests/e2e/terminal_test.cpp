// What the player prints: the banner, the quiet levels, the status line only
// on a terminal, and no sound library's own lines.
#include "e2e.h"

using namespace e2e;

namespace {

// Asks the program itself, so the banner test need not name a version. For "vellin 0.7.0\n", 13
// characters, substr(7, 5) drops the 7-character prefix and the newline and leaves "0.7.0".
std::string Version() {
    Result v = RunProgram({Vellin(), "--version"});
    EXPECT_EQ(v.out.rfind("vellin ", 0), 0u) << v.out;
    return v.out.substr(7, v.out.size() - 8);
}

// Run without a quiet option, so the whole banner is due; the option list must stay out of it. Two
// positions in the output, its start and the usage text, frame the credits that are then counted.
TEST(Terminal, TheBannerNamesTheVersionAndTheManPageAndTheOptionsOnlyWithHelp) {
    REQUIRE_SONG(song, "melody-short.usf");
    std::string wav = TempDir() + "/out.wav";
    Result r = RunProgram({Vellin(), "-o", wav, song});
    ASSERT_EQ(r.status, 0) << r.out;
    std::string banner = "\nVellin " + Version() + " - written by the Vellin developers\n";
    // rfind with position 0 can match only at the very start, so this also fails if something is
    // printed ahead of the banner.
    EXPECT_EQ(r.out.rfind(banner, 0), 0u) << r.out;
    // One search text from the usage to the title, so nothing may be printed between them. Its
    // leading newline is the empty line that closes the credits, which is why the credits end just
    // before this position.
    size_t usage = r.out.find("\nHow to use:\n[example] vellin filename.miniusf\n\nSong Title: ");
    EXPECT_NE(usage, std::string::npos) << r.out;
    // Four credit lines between the two empty lines, one naming the man page.
    std::string credits = r.out.substr(1, usage - 1);
    EXPECT_EQ(Count(credits, "\n"), 4u) << credits;
    EXPECT_NE(credits.find("man vellin"), std::string::npos) << credits;
    EXPECT_EQ(r.out.find("README"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("--seek"), std::string::npos) << "the option list came without --help";
    // Help asked for, no argument at all, and an unknown option: all three must show banner and
    // option list. The banner is searched for anywhere, since with the unknown option an error
    // message comes first.
    for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {}, {"--bogus", song}}) {
        args.insert(args.begin(), Vellin());
        Result h = RunProgram(args);
        EXPECT_NE(h.out.find(banner), std::string::npos) << h.out;
        EXPECT_NE(h.out.find("--seek TIME"), std::string::npos) << h.out;
    }
}

// One table row per spelling of a level: a repeated -q must add up whether written -qq or as two
// arguments. The first level drops banner and traces, the second also drops the title.
TEST(Terminal, QuietLevels) {
    REQUIRE_SONG(song, "abi1-test.miniusf"); // its driver asks ispause for every audio list
    const struct {
        const char *quiet; // "" for none
        bool banner, traces, title;
    } cases[] = {{"", true, true, true}, {"-q", false, false, true}, {"--quiet", false, false, true},
                 {"-qq", false, false, false}, {"-q -q", false, false, false}};
    for (const auto &c : cases) {
        std::string wav = TempDir() + "/out.wav";
        std::vector<std::string> argv = {Vellin()};
        std::string q = c.quiet;
        // Splits at spaces: "-q -q" gives "-q" from 0 to 2, then at = 3 gives the second one, and
        // at = 6 ends the loop. The empty text adds no argument, so that run has no quiet option.
        for (size_t at = 0; at < q.size();) {
            size_t end = q.find(' ', at);
            if (end == std::string::npos) end = q.size();
            argv.push_back(q.substr(at, end - at));
            at = end + 1;
        }
        argv.insert(argv.end(), {"-o", wav, song});
        Result r = RunProgram(argv);
        EXPECT_EQ(r.status, 0) << c.quiet << r.out;
        EXPECT_EQ(r.out.find("How to use:") != std::string::npos, c.banner) << c.quiet << r.out;
        // The trace can be demanded in the loud run only because this song's driver causes it;
        // with another song the check could fail for no fault of the levels.
        EXPECT_EQ(r.out.find("ispause\n") != std::string::npos, c.traces) << c.quiet;
        EXPECT_EQ(r.out.find("Song Title:") != std::string::npos, c.title) << c.quiet << r.out;
        if (!c.title) {
            EXPECT_EQ(r.out, "") << c.quiet << ": only messages, and there are none";
        }
        EXPECT_EQ(r.err, "") << c.quiet << ": no progress line into a pipe";
    }
    // Messages stay at every level.
    std::string dir = TempDir();
    ASSERT_TRUE(WriteFile(dir + "/bad.usf", "not a song"));
    // Even at the quietest level the reason and the file's path are printed, and as the first
    // thing in the output.
    Result bad = RunProgram({Vellin(), "-qq", "-o", dir + "/out.wav", dir + "/bad.usf"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out.rfind("Not a USF file\n" + dir + "/bad.usf\n", 0), 0u) << bad.out;
}

// The song is made too long to end by itself, so status 0 here comes from the q key and not from
// the song's end.
TEST(Terminal, TheStatusLineShowsOnATerminalAtQuietOneButNotAtTwo) {
    REQUIRE_SONG(melody, "melody.usf");
    std::string song = DayLong(melody, TempDir() + "/day.usf"); // playing until q
    const struct {
        const char *quiet;
        bool status;
    } cases[] = {{"-q", true}, {"-qq", false}};
    for (const auto &c : cases) {
        std::string raw = TempDir() + "/device.raw";
        // The text "Keys:" is passed only for the level that shows the status line, since the
        // silent level has nothing like it to look for.
        PtyResult r = RunOnPtyKeys({Vellin(), c.quiet, song}, DiskDevice(raw), c.status ? "Keys:" : "",
                                   {{1.5, "q"}}, 60);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.written, 1u) << r.out;
        EXPECT_EQ(r.out.find("Time: ") != std::string::npos, c.status) << c.quiet << r.out;
        EXPECT_EQ(r.out.find("Song Title:") != std::string::npos, c.status) << c.quiet << r.out;
        if (c.status) {
            // The terminal turns each newline into "\r\n", so the search text has to hold both
            // characters here, unlike in the runs through a pipe.
            EXPECT_NE(r.out.find("Press q to quit; the keys are listed below\r\nSong Title: "), std::string::npos)
                << r.out;
            for (const char *key : {"space pause", "9/0 volume", "m mute", "q quit"})
                EXPECT_NE(r.out.find(key), std::string::npos) << key;
        }
    }
    // Into a pipe: no status line, no time line, no key hint.
    REQUIRE_SONG(shortSong, "melody-short.usf");
    std::string raw = TempDir() + "/device.raw";
    // No quiet option is given, so a missing key hint is due to the pipe and not to the level.
    Result piped = RunProgram({Vellin(), shortSong}, DiskDevice(raw), 60);
    EXPECT_EQ(piped.status, 0) << piped.out;
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out.find("Press"), std::string::npos) << piped.out;
}

TEST(Terminal, NoSoundLibraryLinesBeforeOurMessage) {
    REQUIRE_SONG(song, "melody-short.usf");
    // An ALSA without any device: its configuration names none.
    std::string dir = TempDir();
    ASSERT_TRUE(WriteFile(dir + "/asound.conf", "\n"));
    // Naming the driver keeps SDL from trying others, which could find a working device on the
    // test machine and play the song.
    Result r = RunProgram({Vellin(), "-q", song},
                          {{"SDL_AUDIODRIVER", "alsa"}, {"ALSA_CONFIG_PATH", dir + "/asound.conf"}}, 30);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("No sound device could be opened"), std::string::npos) << r.out;
    // ALSA's own error lines start with "ALSA lib" and go to stderr by default; both streams are
    // searched, so it does not matter where one would turn up.
    EXPECT_EQ((r.out + r.err).find("ALSA lib"), std::string::npos) << r.out << r.err;
}

} // namespace
