// `vellin song &` from an interactive shell: the player runs as a background
// job of the terminal on its standard input and must play, not get stopped.
#include "e2e.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace e2e;

namespace {

TEST(Terminal, ABackgroundJobPlaysWithoutStoppingOnTheTerminal) {
    REQUIRE_SONG(song, "melody-short.usf");
    std::string wav = TempDir() + "/out.wav";
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    pid_t shell = fork();
    if (shell == 0) {
        // The "shell": leader of the terminal's session and its foreground.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(master);
        signal(SIGTTOU, SIG_DFL);
        pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0); // a job of its own, not in the foreground
            std::string v = Vellin();
            execl(v.c_str(), "vellin", "-q", "-o", wav.c_str(), song.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        int st = 0;
        alarm(60);
        waitpid(job, &st, WUNTRACED);
        if (WIFSTOPPED(st)) {
            kill(job, SIGKILL);
            _exit(100 + WSTOPSIG(st));
        }
        _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 99);
    }
    close(slave);
    char buf[4096];
    while (read(master, buf, sizeof buf) > 0) {
    } // drain until the session is gone (EIO)
    int status = 0;
    ASSERT_EQ(waitpid(shell, &status, 0), shell);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 100 + SIGTTOU) << "stopped by SIGTTOU";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    Sound s;
    EXPECT_TRUE(ReadSoundFile(wav, s));
    EXPECT_GT(s.frames(), 0u);
    close(master);
}

} // namespace
