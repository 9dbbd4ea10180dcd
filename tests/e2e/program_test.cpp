// The vellin program itself, on the paths that don't play a song.
#include <gtest/gtest.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct Result {
    int status;
    std::string out;
};

Result Vellin(const std::string &args) {
    // --no-config: a configuration file of the user's must not change what is tested.
    std::string cmd = std::string(VELLIN_BINARY_DIR) + "/src/vellin --no-config " + args + " </dev/null 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

const char *Usage = "How to use:\n[example] vellin filename.miniusf\n";

TEST(Program, ArgumentCounts) {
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
    EXPECT_EQ(r.out, "vellin 0.7.0\n");
}

TEST(Program, BadOptionAndMissingFile) {
    Result r = Vellin("--bogus a.usf");
    EXPECT_EQ(r.status, 1);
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
    // No key hint: standard input is no terminal here.
    EXPECT_EQ(r.out.find("Press"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Song Title: Vellin test songs - Melody (short)\n"
                         "Song Length: 00:04\n"),
              std::string::npos)
        << r.out;
    unlink(out.c_str());
    rmdir(dir);
}

TEST(Program, AClosedOutputPipeStillRestoresTheTerminal) {
    // `vellin song | head -3` on a terminal: the next line kills it by
    // SIGPIPE, which must not leave the terminal without echo.
    std::string song = std::string(VELLIN_BINARY_DIR) + "/songs/abi1-test.miniusf";
    if (access(song.c_str(), R_OK) != 0) GTEST_SKIP() << "test songs not built";
    int master, slave, fds[2];
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(pipe(fds), 0);
    struct termios before, after;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    std::string vellin = std::string(VELLIN_BINARY_DIR) + "/src/vellin";
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(slave, 0);
        dup2(fds[1], 1);
        dup2(null, 2);
        close(fds[0]); // or the player would be a reader of its own output
        signal(SIGPIPE, SIG_DFL);
        setenv("SDL_AUDIODRIVER", "dummy", 1); // played in real time, heard nowhere
        execl(vellin.c_str(), "vellin", song.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string seen;
    char buf[256];
    ssize_t n;
    while (seen.find("Song Length:") == std::string::npos && (n = read(fds[0], buf, sizeof buf)) > 0)
        seen.append(buf, static_cast<size_t>(n));
    close(fds[0]); // the reader goes away while the song plays
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status << seen;
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
    close(master);
    close(slave);
}

} // namespace
