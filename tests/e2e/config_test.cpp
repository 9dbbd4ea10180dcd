// The configuration file: long options read before the command line, which
// overrides them; --no-config ignores it; a bad line names the file and line.
#include "e2e.h"

#include <sys/stat.h>

using namespace e2e;

namespace {

// Runs the real player with configuration files written for each test and checks its exit status,
// its messages or the sound file it renders. Tests that play use this environment, which points
// the player at the test's configuration folder and selects SDL's disk driver, so the sound goes
// to a raw file and no sound card is needed. The others pass only the folder and stop at an error,
// print the version or render to a file.
Env Disk(const std::string &home, const std::string &raw) {
    return {{"XDG_CONFIG_HOME", home}, {"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw}};
}

TEST(Config, ItsOptionsHoldAndTheCommandLineOverridesThem) {
    REQUIRE_SONG(song, "melody-short.usf");
    // The indented quiet and the blanks after the device name test trimming: the error below must
    // quote the name without them.
    std::string home = ConfigHome("# mine\n\n  quiet\ndevice = No Such Device   \n# loop\n");
    std::string raw = TempDir() + "/device.raw";
    Result r = RunProgram({Vellin(), song}, Disk(home, raw), 60);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, "vellin: no sound device named 'No Such Device' (--list-devices shows them)\n") << r.out;
    // Success with the same file shows that the command line's device replaced the file's unknown
    // one, while quiet still holds.
    Result over = RunProgram({Vellin(), "--device", "System audio output device", song}, Disk(home, raw), 60);
    EXPECT_EQ(over.status, 0) << over.out;
    EXPECT_EQ(over.out.find("How to use:"), std::string::npos) << "quiet from the file";
    EXPECT_NE(over.out.find("Song Title:"), std::string::npos) << over.out;
    Result none = RunProgram({Vellin(), "--no-config", song}, Disk(home, raw), 60);
    EXPECT_EQ(none.status, 0) << none.out;
    EXPECT_NE(none.out.find("How to use:"), std::string::npos) << none.out;
}

TEST(Config, TheDefaultPlaceIsUnderHome) {
    REQUIRE_SONG(song, "melody-short.usf");
    std::string home = TempDir();
    mkdir((home + "/.config").c_str(), 0755);
    mkdir((home + "/.config/vellin").c_str(), 0755);
    ASSERT_TRUE(WriteFile(home + "/.config/vellin/vellin.conf", "bogus\n"));
    // An empty XDG_CONFIG_HOME must count as unset, so the file under HOME is read. The error
    // about its only line proves that it was.
    Result r = RunProgram({Vellin(), song}, {{"XDG_CONFIG_HOME", ""}, {"HOME", home}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "vellin: " + home + "/.config/vellin/vellin.conf:1: unknown option 'bogus'\n") << r.out;
}

TEST(Config, ABadLineIsAnErrorNamingTheFileAndTheLine) {
    REQUIRE_SONG(song, "melody-short.usf");
    // Each message is what follows the file name and line number. A missing "=" and an empty value
    // after it are told apart, as are unknown options and bad values.
    const struct {
        const char *line, *message;
    } cases[] = {
        {"volume = 3", "unknown option 'volume'"},
        {"output = x.wav", "unknown option 'output'"}, // one run's option, not a setting
        {"loop = 1", "option 'loop' takes no value"},
        {"rsp", "option 'rsp' needs '= value'"},
        {"device =", "option 'device' needs a value after '='"},
        {"rsp = fast", "bad --rsp 'fast' (use auto, hle or lle)"},
        {"rate = 44.1", "bad rate '44.1' (use a rate in Hz from 1000 to 768000, like 44100)"},
    };
    for (const auto &c : cases) {
        std::string home = ConfigHome(std::string("# comment\n\n") + c.line + "\nquiet\n");
        Result r = RunProgram({Vellin(), song}, {{"XDG_CONFIG_HOME", home}});
        EXPECT_EQ(r.status, 1) << c.line;
        // Comparing the whole output also ensures that nothing else is printed.
        EXPECT_EQ(r.out, "vellin: " + home + "/vellin/vellin.conf:3: " + c.message + "\n") << c.line;
        // Help and version whatever the file holds, and --no-config plays.
        EXPECT_EQ(RunProgram({Vellin(), "--version"}, {{"XDG_CONFIG_HOME", home}}).status, 0);
        std::string wav = TempDir() + "/out.wav";
        EXPECT_EQ(RunProgram({Vellin(), "--no-config", "-q", "-o", wav, song}, {{"XDG_CONFIG_HOME", home}}).status,
                  0);
    }
}

TEST(Config, PlayingOptionsDoNotStopARender) {
    REQUIRE_SONG(song, "melody-short.usf");
    // loop and device concern playing only, and a render must accept and ignore them; rate and
    // format must still take effect.
    std::string home = ConfigHome("loop\ndevice = Speakers\nrate = 48000\nformat = wav\n");
    std::string dir = TempDir();
    // The output name has no extension, so the format can only come from the file.
    Result r = RunProgram({Vellin(), "-q", "-o", dir + "/out", song}, {{"XDG_CONFIG_HOME", home}});
    EXPECT_EQ(r.status, 0) << r.out;
    Sound s;
    ASSERT_TRUE(ReadSoundFile(dir + "/out", s)) << "a WAV by the file's format";
    EXPECT_EQ(s.rate, 48000);
    // At 48000 Hz the bounds are 144000 and 240000 frames, so the render must last between 3 and 5
    // seconds, which is one pass of the song.
    EXPECT_GT(s.frames(), 48000u * 3);
    EXPECT_LT(s.frames(), 48000u * 5) << "looped";
}

} // namespace
