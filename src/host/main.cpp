// The command-line host: prints the song's information, starts it through the
// input module and waits for a key or for the song to end by itself.
// First: it must see <unistd.h> before anything else brings it in (pause).
#include "host/songstart.h"
#include "host/player.h"

#include "audio/audio.h"
#include "base/console.h"
#include "cpu/cpu.h"
#include "host/detect.h"
#include "host/fileout.h"
#include "host/modules.h"
#include "host/options.h"
#include "host/renderset.h"
#include "host/seekpoints.h"
#include "host/info.h"
#include "host/loudness.h"
#include "host/sdl.h"
#include "host/soundout.h"
#include "psf/savestate.h"
#include "psf/usf.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

static bool interactive = false;    // stdin is a terminal we switched
static bool keysActive = false;     // keys control the song (sound device on a terminal)
static struct termios working;      // the key-wait settings
static std::atomic<int> keymode{0}; // working is in force (until endinput); read by handlers

// Not in the background of a job-controlled terminal. A terminal that is not
// our controlling one (tcgetpgrp fails) has no jobs to stop us.
static bool Foreground() {
    pid_t fg = tcgetpgrp(0);
    return fg < 0 || fg == getpgrp();
}

static void startinput() {
    if (keymode) return; // already switched for an earlier song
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

// What a key press asks for while a song plays.
enum Key {
    KeyNone,
    KeyPause,
    KeyBack10,
    KeyOn10,
    KeyBack60,
    KeyOn60,
    KeyNext,
    KeyPrevious,
    KeyVolumeDown,
    KeyVolumeUp,
    KeyMute,
    KeyQuit,
    KeyOther // a key without a meaning: it does nothing
};

// The bytes that follow an Esc within a moment belong to it (an arrow key
// sends Esc [ C, or Esc O C in the terminal's application mode).
static int NextByte(unsigned char *c) {
    pollfd p = {0, POLLIN, 0};
    if (poll(&p, 1, 30) <= 0) return 0;
    return static_cast<int>(read(0, c, 1));
}

// KeyNone when no key waits. A failed read counts as q (it ends the song:
// the terminal is gone). Without a terminal there is never a key: end of
// input must not end the song. Nor while the job runs in the background
// (`bg`): reading would stop it (SIGTTIN).
static Key getkey() {
    if (!interactive || !Foreground()) return KeyNone;
    unsigned char c;
    ssize_t n = read(0, &c, 1);
    if (n == 0 || (n < 0 && errno == EINTR)) return KeyNone;
    if (n < 0) return KeyQuit;
    switch (c) {
    case ' ':
        return KeyPause;
    case 'n':
    case 'N':
        return KeyNext;
    case 'p':
    case 'P':
        return KeyPrevious;
    case '9':
        return KeyVolumeDown;
    case '0':
        return KeyVolumeUp;
    case 'm':
    case 'M':
        return KeyMute;
    case 'q':
    case 'Q':
        return KeyQuit;
    case 0x1b:
        break;
    default:
        return KeyOther;
    }
    unsigned char a, b;
    if (NextByte(&a) != 1) return KeyQuit; // Esc alone
    if ((a != '[' && a != 'O') || NextByte(&b) != 1) return KeyOther;
    switch (b) {
    case 'A':
        return KeyOn60;
    case 'B':
        return KeyBack60;
    case 'C':
        return KeyOn10;
    case 'D':
        return KeyBack10;
    default:
        // Another key's sequence (F1, Page Up ...): read the rest of it.
        while (!(b >= 0x40 && b <= 0x7e) || b == '[' || b == 'O') {
            if (NextByte(&b) != 1) break;
        }
        return KeyOther;
    }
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

// An emulation thread whose stack ran out: said (with write, which a handler
// may call), then the program ends with status 1 as for other errors.
static void OnCrash(int sig, siginfo_t *info, void *) {
    if ((sig == SIGSEGV || sig == SIGBUS) && info != nullptr && StackExhausted(info->si_addr)) {
        static const char text[] = "The emulation thread ran out of stack\n\nEmulation stopped\n";
        ssize_t ignored = write(1, text, sizeof text - 1);
        (void)ignored;
        RestoreTerminal();
        AbortOutputFile();
        _exit(1);
    }
    OnSignal(sig);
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
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK; // a stack that ran out still gets its message
    sa.sa_sigaction = OnCrash;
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
        if (getkey() != KeyNone) break;
        usleep(10000);
    }
}

// ---- Playing a list of songs ----

enum class SongEnd { Ended, Next, Previous, Quit, Failed, Skipped };

static size_t songIndex = 0; // position in OptFiles of the song playing

static void PrintClock(char *out, size_t size, long ms) {
    long s = ms / 1000;
    std::snprintf(out, size, "%.2ld:%.2ld", s / 60, s % 60);
}

// Where the song is: the time sought to while a seek runs, so the shown time
// jumps to the target at once.
static long SongTime() {
    long played = static_cast<long>(SongTimeMs.load());
    double target = snd.seekTarget;
    return target > played ? static_cast<long>(target) : played;
}

// The sound device's volume, kept across songs: 0 ... 100 %, and mute.
static int volumePercent = 100;
static bool muted = false;

static void ApplyVolume() {
    mod.setvolume(muted ? 0 : volumePercent * 255 / 100);
}

static bool statusLine = false; // a status line on standard error (a terminal)
static std::string lastStatus;

// The meter's level of each channel in dB: it follows a rise at once and
// falls by 1.5 dB a look (20 looks a second), as a peak meter does.
static double meterDb[2] = {-120, -120};

static void Meter(char *out, size_t size) {
    int peak[2];
    TakePeaks(peak[0], peak[1]);
    char text[2][16];
    for (int c = 0; c < 2; c++) {
        double db = peak[c] > 0 ? 20 * std::log10(peak[c] / 32768.0) : -120;
        meterDb[c] = db > meterDb[c] - 1.5 ? db : meterDb[c] - 1.5;
        if (meterDb[c] <= -90)
            std::snprintf(text[c], sizeof text[c], " -inf");
        else
            std::snprintf(text[c], sizeof text[c], "%5.1f", meterDb[c]);
    }
    std::snprintf(out, size, "L %s R %s dB  clip %llu", text[0], text[1],
                  static_cast<unsigned long long>(ClippedSamples.load()));
}

static void ShowStatus(bool pausedNow) {
    if (!statusLine) return;
    char now[32], len[32], line[160];
    PrintClock(now, sizeof now, SongTime());
    if (TrackLength > 0)
        PrintClock(len, sizeof len, TrackLength);
    else
        std::snprintf(len, sizeof len, "--:--");
    char meter[64];
    Meter(meter, sizeof meter);
    int n = std::snprintf(line, sizeof line, "Time: %s / %s  %s", now, len, meter);
    if (pausedNow) n += std::snprintf(line + n, sizeof line - n, "  (paused)");
    if (muted)
        n += std::snprintf(line + n, sizeof line - n, "  (muted)");
    else if (volumePercent != 100)
        n += std::snprintf(line + n, sizeof line - n, "  vol %d%%", volumePercent);
    if (OptFiles.size() > 1)
        std::snprintf(line + n, sizeof line - n, "  [%zu/%zu]", songIndex + 1, OptFiles.size());
    if (lastStatus == line) return;
    lastStatus = line;
    std::fprintf(stderr, "\r%s\033[K", line);
    std::fflush(stderr);
}

// Starts the song at `ms` (0: from its start), with a fresh song state.
static bool StartSong(const char *file, int ms) {
    PrepareHostWake();
    quitting = 0;
    DrainHostWake();
    OutputFailed = 0;
    EmulationFailed = 0;
    OptSeekMs = ms;
    // Seeks back come only from keys on the sound device.
    PrepareSeekPoints(file, mod.outmod == &myout && (keymode || isatty(0)));
    PlaybackGain = OptReplayGainMode == ReplayGainMode::Off ? 1.0
                                                            : ReplayGainScale(ReadSongGains(file), OptReplayGainMode);
    // Stored before the song opens the device, which takes it from the start.
    if (mod.outmod == &myout) ApplyVolume();
    return mod.play(file) != 0;
}

// Moves by delta ms within the song. A target behind the song's time starts
// the machine again from the song's saved state and runs it without sound to
// the target; a target ahead is sought as --seek does. Returns false when
// the target lies past the song's end (the song is over) or the restart
// failed (failed set).
static bool SeekBy(const char *file, long delta, bool &failed) {
    long now = SongTime();
    long target = now + delta;
    if (target < 0) target = 0;
    if (TrackLength != 0 && target >= static_cast<long>(static_cast<uint32_t>(TrackLength))) return false;
    if (target > static_cast<long>(SongTimeMs.load())) {
        mod.setoutputtime(static_cast<int>(target));
        return true;
    }
    mod.stop();
    if (!StartSong(file, static_cast<int>(target))) {
        failed = true;
        return false;
    }
    return true;
}

// Keys will be read: standard input is a terminal in the foreground.
static bool KeysWillWork() {
    return keymode || (isatty(0) && Foreground());
}

// Until the song ends (setting quitting wakes HostWakeFd) or a key waits; on
// a terminal also when the status line's clock is due, or to notice a job
// brought to the foreground, whose keys count from then on.
static void WaitForHostEvent() {
    pollfd fds[2] = {{HostWakeFd(), POLLIN, 0}, {0, POLLIN, 0}};
    nfds_t n = interactive && Foreground() ? 2 : 1;
    int timeout = interactive || HostWakeFd() < 0 ? 50 : -1;
    while (poll(fds, n, timeout) < 0 && errno == EINTR) {
    }
}

// Plays the song from startMs (OptNoSeek: from its start).
static SongEnd PlaySong(const char *file, int startMs) {
    char title[256] = "";
    int length = 0;
    mod.getfileinfo(file, title, &length);
    if (!StartSong(file, startMs)) return SeekPastEnd ? SongEnd::Skipped : SongEnd::Failed;
    // A render knows only q and Esc; on the sound device every key is listed.
    bool player = mod.outmod == &myout;
    const char *hint = !KeysWillWork() ? nullptr
                       : player        ? "Press q to quit; the keys are listed below"
                                       : "Press q to stop";
    PrintSongInfo(title, length, hint);
    startinput();
    keysActive = interactive && player;
    if (keysActive) PrintKeyLine();
    statusLine = keysActive && OptQuiet < 2 && isatty(2);
    HostShowsTime = statusLine;
    lastStatus.clear();
    ClippedSamples = 0;
    meterDb[0] = meterDb[1] = -120;
    SongEnd end = SongEnd::Ended;
    bool failed = false;
    for (;;) {
        if (quitting) break;
        Key key = getkey();
        if (key == KeyQuit) {
            end = SongEnd::Quit;
            break;
        }
        if (!keysActive) key = KeyNone;
        if (key == KeyNext || key == KeyPrevious) {
            end = key == KeyNext ? SongEnd::Next : SongEnd::Previous;
            break;
        }
        if (key == KeyPause) {
            if (mod.ispaused())
                mod.unpause();
            else
                mod.pause();
        }
        if (key == KeyVolumeDown || key == KeyVolumeUp) {
            volumePercent = std::clamp(volumePercent + (key == KeyVolumeUp ? 10 : -10), 0, 100);
            muted = false;
            ApplyVolume();
        }
        if (key == KeyMute) {
            muted = !muted;
            ApplyVolume();
        }
        long delta = key == KeyBack10   ? -10000
                     : key == KeyOn10   ? 10000
                     : key == KeyBack60 ? -60000
                     : key == KeyOn60   ? 60000
                                        : 0;
        if (delta != 0 && !SeekBy(file, delta, failed)) {
            end = failed ? SongEnd::Failed : SongEnd::Next;
            break;
        }
        ShowStatus(paused != 0);
        WaitForHostEvent();
    }
    if (end == SongEnd::Ended && !OutputFailed && !EmulationFailed && mod.outmod == &myout) PlayOutTheEnd();
    if (statusLine && !lastStatus.empty()) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    if (failed) return SongEnd::Failed;
    if (OptQuiet < 2) std::printf("\n");
    std::fflush(stdout);
    mod.stop();
    if (FinishOutput()) return SongEnd::Failed;
    return end;
}

static int PlayList() {
    bool anyFailed = false, anyPlayed = false;
    bool backward = false;
    bool fromStart = false; // --seek holds for every song; p starts one at 0:00
    songIndex = 0;
    while (songIndex < OptFiles.size()) {
        SongEnd end = PlaySong(OptFiles[songIndex].c_str(), fromStart ? OptNoSeek : OptUserSeekMs);
        if (end == SongEnd::Failed) {
            anyFailed = true;
            // No sound device: every other song would fail the same way.
            if (OutputFailed && mod.outmod == &myout) break;
        }
        // A song shorter than --seek is passed over; the list goes on.
        if (end != SongEnd::Failed && end != SongEnd::Skipped) anyPlayed = true;
        if (end == SongEnd::Quit) break;
        // `p` goes back one song (the first starts again); a song that fails
        // on the way back is passed over the same way.
        if (end == SongEnd::Previous || (end == SongEnd::Failed && backward)) {
            fromStart = true;
            backward = songIndex > 0;
            if (songIndex > 0) songIndex--;
        } else {
            fromStart = backward = false;
            songIndex++;
        }
    }
    return anyFailed || !anyPlayed ? 1 : 0;
}

static bool EndsWith(const std::string &name, const char *suffix) {
    size_t n = std::strlen(suffix);
    return name.size() >= n && strcasecmp(name.c_str() + name.size() - n, suffix) == 0;
}

// A set's library (`vellin *` in its folder) is no song: passed over in a
// list, an error alone. False when no song is left.
static bool DropLibraries() {
    std::vector<std::string> songs;
    for (const std::string &file : OptFiles) {
        if (!EndsWith(file, ".usflib")) {
            songs.push_back(file);
            continue;
        }
        if (OptFiles.size() == 1)
            DisplayError("%s is the library of a set (.usflib), not a song", Printable(file.c_str()).c_str());
        else
            DisplayError("Skipped %s: the library of a set (.usflib), not a song", Printable(file.c_str()).c_str());
    }
    OptFiles = songs;
    OptFile = OptFiles.empty() ? nullptr : OptFiles[0].c_str();
    return !OptFiles.empty();
}

static int ListDevices() {
    std::vector<std::string> names;
    std::string why;
    if (!SoundDeviceNames(names, why)) {
        std::printf("No sound output: %s\n", why.c_str());
        return 1;
    }
    if (names.empty()) std::printf("No sound devices found (the default output may still play)\n");
    for (const std::string &name : names)
        std::printf("%s\n", Printable(name.c_str()).c_str());
    std::fflush(stdout);
    return 0;
}

// --device NAME must be one SDL lists (when it can list them at all).
static bool KnownDevice(const char *name) {
    std::vector<std::string> names;
    std::string why;
    if (!SoundDeviceNames(names, why) || names.empty()) return true; // the open reports what is wrong
    for (const std::string &n : names)
        if (n == name) return true;
    std::printf("vellin: no sound device named '%s' (--list-devices shows them)\n", Printable(name).c_str());
    return false;
}

// q or Esc stops a set's render as it stops one render.
static bool QuitKey() {
    startinput();
    return getkey() == KeyQuit;
}

// One song rendered in a process of a set (-o DIR/).
static int RenderOne() {
    if (!SelectOutputModule()) return 1;
    return PlayList();
}

int main(int argc, char **argv) {
    // Started with standard input, output or error closed (`>&-`), the next
    // file opened would take that number and the console's lines would land
    // in it, in a render's sound file say: hold them with /dev/null instead.
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDWR) != fd) break;
    int status = ParseOptions(argc, argv); // banner and usage come from here when due
    if (status >= 0) return status;
    // For scripts: only what was asked for.
    if (OptListDevices) return ListDevices();
    if (OptInfo) return PrintInfo();
    if (OptDetectLength) return DetectLengths();
    InstallSeekPoints();
    InstallSignalHandlers();
    // Before anything is printed: a render to standard output moves the
    // console's lines to standard error. A set's songs choose theirs each.
    bool set = OptOutputPath && OutputIsDirectory();
    if (!set && !SelectOutputModule()) return 1;
    if (!OptQuiet) show_info();
    if (!DropLibraries()) return 1;
    // The time line of the sound output goes to a terminal only.
    ProgressLineWanted = isatty(2) && OptQuiet < 2;
    if (set) return RenderSet(RenderOne, QuitKey);

    // What the sound output needs before it can be opened. A failure is not
    // fatal here: the sound output reports it when it opens the device.
    if (!OptOutputPath) {
        char reason[256];
        if (LoadSdl(reason, sizeof reason)) Sdl.InitSubSystem(SDL_INIT_AUDIO);
    }
    if (!OptOutputPath && OptDevice && !KnownDevice(OptDevice)) return 1;

    int result = PlayList();
    endinput();
    CloseSoundOutput();
    if (result == 0 && OptReplayGainMeasure) {
        std::string written = RenderedFile();
        if (!written.empty())
            result = TagReplayGain({written}, false);
        else
            std::printf("No ReplayGain tags: %s is a stream, not a file\n", Printable(OptOutputPath).c_str());
    }
    return result;
}
