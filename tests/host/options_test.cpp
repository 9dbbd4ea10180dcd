/*
 * Runs ParseOptions on made-up command lines and checks the returned status, the printed text and
 * the global option variables it fills. The tests go through Parse, which resets those globals,
 * adds the program name and captures stdout, so one command line does not inherit the settings of
 * another. Success cases look at the globals, error cases at the first printed line and the usage
 * text. The last test checks the song information lines, which need no parsing.
 */
#include "host/options.h"
#include "plugins/plugin.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The status is -1 when the program should go on to play or render. Otherwise it is the exit code:
// 0 after help or version, 1 after an error. The text is what reached stdout during the parse.
struct Parsed {
    int status;
    std::string out;
};

// Options live in globals that outlast a call, so they are put back to their defaults before
// parsing. An option added to the program needs its reset here too, or a test's result would
// depend on which tests ran before it. The flag forcerecompiler is not among the resets; the test
// that reads it clears it itself.
Parsed Parse(std::vector<const char *> args) {
    OptOutputPath = nullptr;
    OptSeekMs = OptNoSeek;
    OptQuiet = 0;
    OptInterpreter = 0;
    forceinterpreter = 0;
    OptFile = nullptr;
    RspPath = RSP_PATH_AUTO;
    OptFiles.clear();
    OptUserSeekMs = OptNoSeek;
    OptLoop = OptJobs = OptRate = OptInfo = OptJson = OptListDevices = 0;
    OptFormat = nullptr;
    OptDevice = nullptr;
    OptFlacLevel = OptDefaultFlacLevel;
    setenv("XDG_CONFIG_HOME", "/nonexistent", 1); // no configuration file
    args.insert(args.begin(), "vellin");
    std::vector<char *> argv;
    for (const char *a : args)
        argv.push_back(const_cast<char *>(a));
    testing::internal::CaptureStdout();
    int status = ParseOptions(static_cast<int>(argv.size()), argv.data());
    return {status, testing::internal::GetCapturedStdout()};
}

TEST(Options, PlainFileGoesOn) {
    Parsed p = Parse({"song.miniusf"});
    EXPECT_EQ(p.status, -1);
    EXPECT_EQ(p.out, "");
    EXPECT_STREQ(OptFile, "song.miniusf");
    EXPECT_EQ(OptSeekMs, OptNoSeek);
    EXPECT_EQ(OptOutputPath, nullptr);
}

TEST(Options, AllOptions) {
    Parsed p = Parse({"-q", "--interpreter", "-o", "out.wav", "--seek", "1:30.5", "song.usf"});
    EXPECT_EQ(p.status, -1);
    EXPECT_EQ(OptQuiet, 1);
    EXPECT_EQ(OptInterpreter, 1);
    EXPECT_EQ(forceinterpreter, 1);
    EXPECT_STREQ(OptOutputPath, "out.wav");
    // A clock time becomes milliseconds: 1:30.5 is 60000 + 30500 = 90500.
    EXPECT_EQ(OptSeekMs, 90500);
    EXPECT_STREQ(OptFile, "song.usf");
    // A value may follow an equals sign or stand as its own argument. After the double dash a
    // leading dash no longer marks an option, so the odd name is taken as the file.
    p = Parse({"--quiet", "--output", "x.flac", "--seek=45", "--", "-odd-name.usf"});
    EXPECT_EQ(p.status, -1);
    EXPECT_STREQ(OptOutputPath, "x.flac");
    // A number without a colon counts as seconds, so 45 gives 45000.
    EXPECT_EQ(OptSeekMs, 45000);
    EXPECT_STREQ(OptFile, "-odd-name.usf");
    p = Parse({"--output=y.wav", "song.usf"});
    EXPECT_EQ(p.status, -1);
    EXPECT_STREQ(OptOutputPath, "y.wav");
}

TEST(Options, RspPathDefaultsToAutoAndTakesItsThreeNames) {
    const struct {
        std::vector<const char *> args;
        int path;
    } cases[] = {
        {{"a.usf"}, RSP_PATH_AUTO},
        {{"--rsp", "lle", "a.usf"}, RSP_PATH_LLE},
        {{"--rsp=hle", "a.usf"}, RSP_PATH_HLE},
        {{"--rsp", "lle", "--rsp", "auto", "a.usf"}, RSP_PATH_AUTO},
    };
    // A repeated option overrides the earlier one: lle followed by auto ends at auto, the same as
    // giving no option.
    for (const auto &c : cases) {
        Parsed p = Parse(c.args);
        EXPECT_EQ(p.status, -1) << p.out;
        EXPECT_EQ(RspPath, c.path);
    }
    Parsed p = Parse({"--rsp", "fast", "a.usf"});
    EXPECT_EQ(p.status, 1);
    // Errors print the usage text as well, so only the first line is compared.
    EXPECT_EQ(p.out.substr(0, p.out.find('\n')), "vellin: bad --rsp 'fast' (use auto, hle or lle)");
    p = Parse({"a.usf", "--rsp"});
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.out.substr(0, p.out.find('\n')), "vellin: option '--rsp' needs auto, hle or lle");
}

TEST(Options, TheLastOfInterpreterAndRecompilerHolds) {
    const struct {
        std::vector<const char *> args;
        int interpreter, recompiler;
    } cases[] = {
        {{"a.usf"}, 0, 0},
        {{"--recompiler", "a.usf"}, 0, 1},
        {{"--recompiler", "--interpreter", "a.usf"}, 1, 0},
        {{"--interpreter", "a.usf", "--recompiler"}, 0, 1},
        {{"--recompiler", "--", "--interpreter"}, 0, 1}, // a file name
    };
    // Each of the two options clears the other's flag, so no row ends with both set. Position
    // relative to the file name does not matter, but behind the double dash the word is a file
    // name and changes nothing.
    for (const auto &c : cases) {
        // Parse leaves this flag alone, so a 1 from an earlier parse would otherwise carry over
        // and break the first row, which expects 0 without any option.
        forcerecompiler = 0;
        Parsed p = Parse(c.args);
        EXPECT_EQ(p.status, -1) << p.out;
        EXPECT_EQ(forceinterpreter, c.interpreter) << c.args.size();
        EXPECT_EQ(forcerecompiler, c.recompiler) << c.args.size();
    }
}

TEST(Options, PlaylistsAndTheNewOptions) {
    Parsed p = Parse({"a.usf", "-l", "b.miniusf", "--device", "Speakers", "--", "-c.usf"});
    EXPECT_EQ(p.status, -1) << p.out;
    // File names are collected in the order given, also when options stand between them, and
    // OptFile is the first of the list.
    EXPECT_EQ(OptFiles, (std::vector<std::string>{"a.usf", "b.miniusf", "-c.usf"}));
    EXPECT_STREQ(OptFile, "a.usf");
    EXPECT_EQ(OptLoop, 1);
    EXPECT_STREQ(OptDevice, "Speakers");
    p = Parse({"-j", "4", "--rate=48000", "--format", "WAV", "-o", "out/", "a.usf", "b.usf"});
    EXPECT_EQ(p.status, -1) << p.out;
    EXPECT_EQ(OptJobs, 4);
    EXPECT_EQ(OptRate, 48000);
    EXPECT_STREQ(OptFormat, "WAV");
    // Counting as a directory is what lets -o go with two songs here. With the plain file x.wav
    // the same pair is refused, as a row of ExitsAndErrors shows.
    EXPECT_TRUE(OutputIsDirectory());
    p = Parse({"--info", "--json", "a.usf"});
    EXPECT_EQ(p.status, -1);
    EXPECT_EQ(OptInfo, 1);
    EXPECT_EQ(OptJson, 1);
    p = Parse({"--list-devices"}); // needs no file
    EXPECT_EQ(p.status, -1);
    EXPECT_EQ(OptListDevices, 1);
    p = Parse({"-o", "x.wav", "a.usf"});
    EXPECT_FALSE(OutputIsDirectory());
    // This command line names no level, so the value is the default that Parse put back.
    EXPECT_EQ(OptFlacLevel, 5);
    // Both ends of the accepted range; 9 and -1, just outside it, are among the errors below.
    for (int level : {0, 8}) {
        std::string text = std::to_string(level);
        p = Parse({"--flac-level", text.c_str(), "-o", "x.flac", "a.usf"});
        EXPECT_EQ(p.status, -1) << p.out;
        EXPECT_EQ(OptFlacLevel, level);
    }
}

TEST(Options, ExitsAndErrors) {
    const struct {
        std::vector<const char *> args;
        int status;
        const char *firstline; // "" when the output starts with the banner
    } cases[] = {
        {{}, 1, ""},
        {{"--help"}, 0, ""},
        {{"-h", "a.usf"}, 0, ""},
        {{"--version"}, 0, "vellin 0.7.0"},
        {{"-x", "a.usf"}, 1, "vellin: unknown option '-x'"},
        {{"a.usf", "-o"}, 1, "vellin: option '-o' needs a file name"},
        {{"--output=", "a.usf"}, 1, "vellin: option '--output' needs a file name"},
        {{"--seek"}, 1, "vellin: option '--seek' needs a time"},
        {{"--seek", "soon", "a.usf"}, 1, "vellin: bad time 'soon' (use a clock time like 1:30 or 45.5)"},
        {{"--seek", "1.2.3", "a.usf"}, 1, "vellin: bad time '1.2.3' (use a clock time like 1:30 or 45.5)"},
        {{"-o", "", "a.usf"}, 1, "vellin: option '-o' needs a file name"},
        {{"a.usf", "-j"}, 1, "vellin: option '-j' needs a number"},
        {{"-j", "0", "a.usf"}, 1, "vellin: bad number of jobs '0' (use 1 to 1024)"},
        {{"--jobs", "x", "a.usf"}, 1, "vellin: bad number of jobs 'x' (use 1 to 1024)"},
        {{"a.usf", "--rate"}, 1, "vellin: option '--rate' needs a rate in Hz"},
        {{"--rate", "44.1", "a.usf"},
         1,
         "vellin: bad rate '44.1' (use a rate in Hz from 1000 to 768000, like 44100)"},
        {{"--flac-level", "9", "a.usf"}, 1, "vellin: bad FLAC level '9' (use 0 to 8)"},
        {{"--flac-level=-1", "a.usf"}, 1, "vellin: bad FLAC level '-1' (use 0 to 8)"},
        {{"a.usf", "--flac-level"}, 1, "vellin: option '--flac-level' needs a level from 0 to 8"},
        {{"--device="}, 1, "vellin: option '--device' needs a device name"},
        {{"-l", "-o", "x.wav", "a.usf"},
         1,
         "vellin: --loop plays until a key is pressed; it cannot be rendered to a file"},
        {{"-o", "x.wav", "a.usf", "b.usf"},
         1,
         "vellin: -o x.wav takes one song; use -o DIR/ to render several"},
    };
    for (const auto &c : cases) {
        Parsed p = Parse(c.args);
        EXPECT_EQ(p.status, c.status) << p.out;
        std::string first = p.out.substr(0, p.out.find('\n'));
        EXPECT_EQ(first, c.firstline) << p.out;
        // The usage lines go with errors and with help. The one row left out is --version, which
        // has status 0 and a first line of its own.
        if (c.status == 1 || std::string(c.firstline).empty()) {
            EXPECT_NE(p.out.find("How to use:\n[example] vellin filename.miniusf\n"), std::string::npos)
                << p.out;
        }
        // An empty first line marks the runs that show the full help, with its list of options: no
        // arguments at all, --help and -h. The first of these still exits with 1.
        if (std::string(c.firstline).empty()) {
            EXPECT_NE(p.out.find("--seek TIME"), std::string::npos);
        }
    }
}

} // namespace

namespace {

TEST(Options, SongInfoLines) {
    // Lengths are in milliseconds and cut down to whole seconds, so 59999 shows 00:59 and not
    // 01:00. Minutes do not roll over into hours: 6000000 ms are 6000 seconds, shown as 100:00.
    const struct {
        int length;
        const char *line;
    } cases[] = {{185000, "Song Length: 03:05\n"},
                 {59999, "Song Length: 00:59\n"},
                 {0, "Song Length: 00:00\n"},
                 {6000000, "Song Length: 100:00\n"}};
    for (const auto &c : cases) {
        testing::internal::CaptureStdout();
        PrintSongInfo("T", c.length);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("Song Title: T\n") + c.line);
        testing::internal::CaptureStdout();
        // The optional third text takes a line of its own before the title and leaves the other
        // two lines as they were.
        PrintSongInfo("T", c.length, "Press q to quit");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("Press q to quit\nSong Title: T\n") + c.line);
    }
}

} // namespace
