// The vellin program itself, on the paths that don't play a song.
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What one run left behind: its exit status, or -1 if it did not exit normally (a signal, for
// example), and stdout and stderr mixed in one text.
struct Result {
    int status;
    std::string out;
};

// The shell runs the command, so it splits args at spaces and a path in it must not need quoting.
// Input from /dev/null means that no run can wait for a key.
Result Vellin(const std::string &args) {
    std::string cmd = std::string(VELLIN_BINARY_DIR) + "/src/vellin " + args + " </dev/null 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    // Reads to the end of the output before pclose waits for the process; waiting first could
    // block both sides once the pipe is full.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

const char *Usage = "How to use:\n[example] vellin filename.miniusf\n";

TEST(Program, ArgumentCounts) {
    // No song and two songs are both refused: exactly one is expected without further options.
    for (const char *args : {"", "a.usf b.usf"}) {
        Result r = Vellin(args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.out.rfind("\n", 0), 0u) << "banner starts with an empty line";
        EXPECT_NE(r.out.find(Usage), std::string::npos) << r.out;
    }
}

TEST(Program, HelpAndVersion) {
    Result r = Vellin("--help");
    EXPECT_EQ(r.status, 0);
    for (const char *opt :
         {Usage, "-o FILE", "--output FILE", "--seek TIME", "--interpreter", "-q, --quiet", "--version"})
        EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
    r = Vellin("--version");
    EXPECT_EQ(r.status, 0);
    // The whole output is compared, so no banner may come with it. The number has to change
    // together with the program's version.
    EXPECT_EQ(r.out, "vellin 0.7.0\n");
}

TEST(Program, BadOptionAndMissingFile) {
    Result r = Vellin("--bogus a.usf");
    EXPECT_EQ(r.status, 1);
    // Position 0 again: the complaint stands before the banner, where it is seen first.
    EXPECT_EQ(r.out.rfind("vellin: unknown option '--bogus'\n", 0), 0u) << r.out;
    // A file that cannot be played: banner, then failure with status 1, and
    // no title/length lines (those come only once playback has started).
    r = Vellin("/nonexistent/dir/song.miniusf");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(Usage), std::string::npos);
    EXPECT_EQ(r.out.find("Song Title:"), std::string::npos) << r.out;
}

TEST(Program, TaggedSongPrintsItsTitleAndLength) {
    std::string song = std::string(VELLIN_BINARY_DIR) + "/songs/melody-short.usf";
    if (access(song.c_str(), R_OK) != 0) GTEST_SKIP() << "test songs not built";
    char dir[] = "/tmp/vellin-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string out = std::string(dir) + "/out.wav";
    Result r = Vellin("-q -o " + out + " " + song);
    EXPECT_EQ(r.status, 0) << r.out;
    // Hint, title and length form one search text, so they must follow each other directly. They
    // remain at -q, which takes away only the banner and the traces.
    EXPECT_NE(r.out.find("Press any key to quit\nSong Title: Vellin test songs - Melody (short)\n"
                         "Song Length: 00:04\n"),
              std::string::npos)
        << r.out;
    // rmdir removes only an empty directory, so the file goes first.
    unlink(out.c_str());
    rmdir(dir);
}

} // namespace
