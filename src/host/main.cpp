// The command-line host: prints the song's information, starts it through the
// input module and waits for a key or for the song to end by itself.
#include "audio/audio.h"
#include "base/console.h"
#include "cpu/cpu.h"
#include "host/fileout.h"
#include "host/modules.h"
#include "host/options.h"
#include "host/soundout.h"

#include <SDL2/SDL.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <cstdio>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>

static bool interactive = false;    // stdin is a terminal we switched
static struct termios working;      // the key-wait settings
static std::atomic<int> keymode{0}; // working is in force (until endinput); read by handlers

// Not in the background of a job-controlled terminal. A terminal that is not
// our controlling one (tcgetpgrp fails) has no jobs to stop us.
static bool Foreground() {
    pid_t fg = tcgetpgrp(0);
    return fg < 0 || fg == getpgrp();
}

static void startinput() {
    // Not a terminal, or a terminal whose foreground is another job (`vellin
    // song &`): leave it alone. Switching it from the background would stop
    // the player (SIGTTOU) before the song is heard.
    interactive = isatty(0) && Foreground();
    if (!interactive) return;
    SaveTerminalSettings();
    if (!TerminalSaved()) {
        interactive = false;
        return;
    }
    tcgetattr(0, &working);
    working.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    working.c_cc[VMIN] = 0;
    working.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &working);
    keymode = 1;
}

// 1 a key was read, 0 none, negative a failed read (counts as a key). Without
// a terminal there is never a key: end of input must not end the song. Nor
// while the job runs in the background (`bg`): reading would stop it (SIGTTIN).
static int getkey() {
    if (!interactive || !Foreground()) return 0;
    char c;
    return static_cast<int>(read(0, &c, 1));
}

static void endinput() {
    keymode = 0;
    RestoreTerminal();
}

// Ctrl-Z: the shell gets its terminal back as it was (it would not undo the
// key mode), then the job stops by the signal as before.
static void OnStop(int sig) {
    int e = errno;
    RestoreTerminal();
    struct sigaction sa = {}, mine;
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, &mine);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig); // stopped here until continued
    sigaction(sig, &mine, nullptr);
    errno = e;
}

// Continued (fg, bg): back in the foreground the key mode is needed again,
// or keys would echo and wait for Enter.
static void OnContinue(int) {
    int e = errno;
    if (keymode && Foreground()) tcsetattr(0, TCSANOW, &working);
    errno = e;
}

// Ctrl-C, SIGTERM, SIGHUP, a closed output pipe and crashes must not leave
// the terminal raw or a half-written render behind: undo both, then die by
// the signal as before.
static void OnSignal(int sig) {
    RestoreTerminal();
    AbortOutputFile();
    std::signal(sig, SIG_DFL);
    raise(sig);
}

static void InstallSignalHandlers() {
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(sig, &sa, nullptr);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = OnStop;
    sigaction(SIGTSTP, &sa, nullptr);
    sa.sa_handler = OnContinue;
    sigaction(SIGCONT, &sa, nullptr);
    sa.sa_flags = 0;
    sa.sa_handler = OnSignal;
    // Crash signals (and SIGPIPE) only where nobody, a sanitizer say, handles
    // or ignores them already.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGPIPE}) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) sigaction(sig, &sa, nullptr);
    }
    std::atexit(RestoreTerminal);
}

// A song that ended by itself is heard to its end: the sound device still
// holds its last fraction of a second. A key press stops at once, and a device
// that stops pulling does not hold the player (bounded wait).
static void PlayOutTheEnd() {
    int ms = BeginPlayOut();
    for (int waited = 0; !PlayedOut() && waited < ms + 1000; waited += 10) {
        if (getkey() != 0) break;
        usleep(10000);
    }
}

int main(int argc, char **argv) {
    // Started with standard input, output or error closed (`>&-`), the next
    // file opened would take that number and the console's lines would land
    // in it, in a render's sound file say: hold them with /dev/null instead.
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDWR) != fd) break;
    int status = ParseOptions(argc, argv); // banner and usage come from here when due
    if (status >= 0) return status;
    InstallSignalHandlers();
    // Before anything is printed: a render to standard output moves the
    // console's lines to standard error.
    if (!SelectOutputModule()) return 1;
    show_info();
    const char *file = OptFile;

    // What the sound output needs before it can be opened. A failure is not
    // fatal here: the sound output reports it when it opens the device.
    if (!OptOutputPath) SDL_InitSubSystem(SDL_INIT_AUDIO);

    char title[256] = "";
    int length = 0;
    mod.getfileinfo(file, title, &length);
    if (!mod.play(file)) return 1;

    PrintSongInfo(title, length);

    startinput();
    bool key = false;
    for (;;) {
        if (quitting) break;
        if (getkey() != 0) {
            key = true;
            break;
        }
        usleep(50000);
    }
    if (!key && !OutputFailed && !EmulationFailed && mod.outmod == &myout) PlayOutTheEnd();
    std::printf("\n");
    std::fflush(stdout);
    mod.stop();
    endinput();
    return FinishOutput() ? 1 : 0;
}
