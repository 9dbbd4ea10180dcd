// The player under a shell's job control: started with `&`, or stopped with
// Ctrl-Z and continued with `fg`, on the terminal that is its standard input.
#include "e2e.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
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

bool KeyMode(int tty) {
    struct termios t;
    return tcgetattr(tty, &t) == 0 && !(t.c_lflag & ICANON) && !(t.c_lflag & ECHO);
}

// Waits for the player to set the mode (or not), up to the shell's alarm.
bool WaitKeyMode(int tty, bool on) {
    for (int k = 0; k < 6000; k++) {
        if (KeyMode(tty) == on) return true;
        usleep(10000);
    }
    return false;
}

TEST(Terminal, CtrlZGivesTheShellItsTerminalAndFgTakesTheKeyModeBack) {
    REQUIRE_SONG(melody, "melody.usf");
    std::string song = DayLong(melody, TempDir() + "/day.usf"); // ended by the key only
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    pid_t shell = fork();
    if (shell == 0) {
        // The "shell": it owns the session, starts the job in the foreground,
        // then does what Ctrl-Z and `fg` make a shell do. Its exit code says
        // which step failed.
        alarm(60);
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        signal(SIGTTOU, SIG_IGN);
        pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            signal(SIGTTOU, SIG_DFL);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            close(master);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            std::string v = Vellin();
            execl(v.c_str(), "vellin", "-q", song.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        setpgid(job, job);
        tcsetpgrp(slave, job);
        if (!WaitKeyMode(slave, true)) _exit(10);
        char ctrlz = 0x1a, key = 'q';
        if (write(master, &ctrlz, 1) != 1) _exit(16);
        int st = 0;
        waitpid(job, &st, WUNTRACED);
        if (!WIFSTOPPED(st) || WSTOPSIG(st) != SIGTSTP) _exit(11);
        tcsetpgrp(slave, getpgrp());
        if (KeyMode(slave)) _exit(12); // the shell got raw keys back
        tcsetpgrp(slave, job);         // fg
        kill(-job, SIGCONT);
        if (!WaitKeyMode(slave, true)) _exit(13);
        if (write(master, &key, 1) != 1) _exit(17);
        waitpid(job, &st, 0);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) _exit(14);
        if (KeyMode(slave)) _exit(15);
        _exit(0);
    }
    // Drain the player's output so it never blocks on a full terminal.
    close(slave);
    char buf[4096];
    while (read(master, buf, sizeof buf) > 0) {
    }
    int status = 0;
    ASSERT_EQ(waitpid(shell, &status, 0), shell);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10 no key mode, 11 not stopped by SIGTSTP, 12 key mode left for the "
           "shell, 13 no key mode after fg, 14 key did not end it, 15 not restored";
    close(master);
}

} // namespace
