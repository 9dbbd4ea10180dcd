#include "host/fileout.h"

#include "audio/audio.h"
#include "cpu/cpu.h"
#include "host/console.h"
#include "host/options.h"
#include "psf/usf.h"

#include <sndfile.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

bool NullOutCollect = false;
std::vector<int16_t> NullOutSamples;
int NullOutRate = 0;

namespace {

struct FileType {
    const char *extension;
    int format;
};

const FileType fileTypes[] = {
    {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},   {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16}, {"aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
    {"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},   {"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16},
    {"au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
};

std::string target;   // the file the user asked for
int targetFormat = 0; // libsndfile major | minor format
mode_t fileMode = 0644;

// Temporary file beside the target, written until the song is complete. The
// path lives in a fixed buffer so a signal handler can remove it.
char tempPath[4096];
volatile sig_atomic_t tempActive = 0;

SNDFILE *file = nullptr;
int fileRate = 0;
int fileChannels = 2;
bool writeFailed = false;
bool committed = false;
bool opened = false; // an open happened since SelectOutputModule
uint64_t framesWritten = 0;

bool showProgress = false;
timespec startTime;
timespec lastShown;
uint64_t framesShown = 0;

struct sigaction previousActions[3];
const int abortSignals[3] = {SIGINT, SIGTERM, SIGHUP};

double Seconds(const timespec &a, const timespec &b) {
    return static_cast<double>(b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9;
}

const char *Extension(const std::string &path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size())
        return nullptr;
    return path.c_str() + dot + 1;
}

// Creates a fresh temporary file beside the target; returns its descriptor.
int CreateTemp() {
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // A target name near the 255-byte limit must not make the temporary's
    // name too long: it keeps only the start of the name (whole characters).
    if (base.size() > 200) {
        size_t cut = 200;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80)
            cut--;
        base.resize(cut);
    }
    std::string pattern = dir + "." + base + ".part-XXXXXX";
    if (pattern.size() >= sizeof tempPath) {
        errno = ENAMETOOLONG;
        return -1;
    }
    char path[sizeof tempPath];
    std::memcpy(path, pattern.c_str(), pattern.size() + 1);
    int fd = mkstemp(path);
    if (fd < 0) return -1;
    fchmod(fd, fileMode);
    tempActive = 0;
    std::memcpy(tempPath, path, sizeof path);
    tempActive = 1;
    return fd;
}

void RemoveTemp() {
    if (tempActive) {
        tempActive = 0;
        unlink(tempPath);
    }
}

void RemoveTempAtExit() {
    RemoveTemp();
}

void OnAbortSignal(int sig) {
    AbortOutputFile();
    for (int k = 0; k < 3; k++) {
        if (abortSignals[k] != sig) continue;
        const struct sigaction &old = previousActions[k];
        if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) return;
        if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler != SIG_DFL && old.sa_handler != nullptr) {
            old.sa_handler(sig);
            return;
        }
        if ((old.sa_flags & SA_SIGINFO) && old.sa_sigaction != nullptr) {
            old.sa_sigaction(sig, nullptr, nullptr);
            return;
        }
        signal(sig, SIG_DFL);
        raise(sig);
    }
}

void PrintTime(char *out, size_t size, double seconds) {
    // Song lengths are 32-bit milliseconds, so minutes stay well below 10^6.
    int s = seconds > 0 && seconds < 2147483.0 ? static_cast<int>(seconds) : 0;
    std::snprintf(out, size, "%.2d:%.2d", (s / 60) % 1000000, s % 60);
}

void ShowProgress(bool final) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // After --seek the file starts at the seek target: the position counts
    // from there, or a finished render would show a bar stopped short.
    double start = OptSeekMs > 0 ? OptSeekMs / 1000.0 : 0;
    double position = start + (fileRate > 0 ? static_cast<double>(framesWritten) / fileRate : 0);
    double total = TrackLength > 0 ? TrackLength / 1000.0 : 0;
    // Throttled, except the update that reaches the song's end: the host ends
    // the line when the song is over.
    bool atEnd = total > 0 && position >= total;
    if (!final && !atEnd && Seconds(lastShown, now) < 0.1) return;
    if (final && framesShown == framesWritten) return;
    lastShown = now;
    framesShown = framesWritten;
    double wall = Seconds(startTime, now);
    char pos[16], len[16], bar[32];
    PrintTime(pos, sizeof pos, position);
    PrintTime(len, sizeof len, total);
    const int width = 30;
    int filled = total > 0 ? static_cast<int>(width * (position < total ? position / total : 1.0)) : 0;
    for (int k = 0; k < width; k++)
        bar[k] = k < filled ? '#' : '-';
    bar[width] = 0;
    char speed[32] = "";
    if (wall > 0.05) std::snprintf(speed, sizeof speed, "  %.1fx real time", position / wall);
    if (total > 0)
        std::fprintf(stderr, "\r[%s] %s / %s%s\033[K", bar, pos, len, speed);
    else
        std::fprintf(stderr, "\r%s%s\033[K", pos, speed);
    if (final) std::fputc('\n', stderr);
    std::fflush(stderr);
}

void FailRender() {
    writeFailed = true;
    OutputFailed = 1;
    quitting = 1;
}

// ---- fileout ----

void fo_config(void *) {}
void fo_about(void *) {}
void fo_init() {}
void fo_quit() {}

int fo_open(int samplerate, int channels, int, int, int) {
    if (file != nullptr) { // opened again: the render starts over
        sf_close(file);
        file = nullptr;
        RemoveTemp();
    }
    opened = true;
    committed = false;
    writeFailed = false;
    framesWritten = 0;
    framesShown = 0;
    fileRate = samplerate;
    fileChannels = channels;
    SF_INFO info{};
    info.samplerate = samplerate;
    info.channels = channels;
    info.format = targetFormat;
    if (samplerate <= 0 || channels <= 0 || !sf_format_check(&info)) {
        DisplayError("Cannot write %s: %d Hz, %d channels is not possible in this file type", target.c_str(),
                     samplerate, channels);
        writeFailed = true;
        return -1;
    }
    int fd = CreateTemp();
    if (fd < 0) {
        DisplayError("Cannot write %s: %s", target.c_str(), std::strerror(errno));
        writeFailed = true;
        return -1;
    }
    file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (file == nullptr) {
        DisplayError("Cannot write %s: %s", target.c_str(), sf_strerror(nullptr));
        close(fd);
        RemoveTemp();
        writeFailed = true;
        return -1;
    }
    showProgress = !OptQuiet && isatty(2);
    clock_gettime(CLOCK_MONOTONIC, &startTime);
    lastShown = startTime;
    return 1;
}

// The render is complete only when the song ended by itself (length or
// silence) and nothing failed on the way; anything else leaves no file.
bool RenderComplete() {
    return quitting && !writeFailed && !OutputFailed && !EmulationFailed;
}

void fo_close() {
    if (file == nullptr) return;
    if (showProgress) ShowProgress(true);
    int err = sf_close(file);
    file = nullptr;
    if (err != 0 && !writeFailed) {
        DisplayError("Cannot write %s: %s", target.c_str(), sf_error_number(err));
        FailRender();
    }
    if (!RenderComplete()) {
        if (!writeFailed && !OutputFailed && !EmulationFailed)
            DisplayError("Rendering stopped before the end of the song; %s was not written", target.c_str());
        RemoveTemp();
        return;
    }
    tempActive = 0;
    if (std::rename(tempPath, target.c_str()) != 0) {
        DisplayError("Cannot write %s: %s", target.c_str(), std::strerror(errno));
        unlink(tempPath);
        FailRender();
        return;
    }
    committed = true;
}

int fo_write(char *buf, int len) {
    if (file == nullptr || writeFailed || buf == nullptr || len <= 0) return 1;
    int samples = len / 2;
    short chunk[2304];
    int done = 0;
    while (done < samples) {
        int n = samples - done < 2304 ? samples - done : 2304;
        std::memcpy(chunk, buf + 2 * done, static_cast<size_t>(n) * 2);
        if (sf_write_short(file, chunk, n) != n) {
            DisplayError("Cannot write %s: %s", target.c_str(), sf_strerror(file));
            FailRender();
            return 1;
        }
        done += n;
    }
    framesWritten += static_cast<uint64_t>(samples / (fileChannels > 0 ? fileChannels : 2));
    if (showProgress) ShowProgress(false);
    return 1;
}

int fo_canwrite() {
    return 8192;
}
int fo_isplaying() {
    return 1;
}
int fo_pause(int) {
    return 1;
}
void fo_setvolume(int) {}
void fo_setpan(int) {}
void fo_flush(int) {}
int fo_gettime() {
    return 0;
}

// ---- nullout ----

int no_open(int samplerate, int, int, int, int) {
    NullOutRate = samplerate;
    return 1;
}
void no_close() {}
int no_write(char *buf, int len) {
    if (NullOutCollect && buf != nullptr && len > 1) {
        size_t old = NullOutSamples.size();
        NullOutSamples.resize(old + static_cast<size_t>(len / 2));
        std::memcpy(NullOutSamples.data() + old, buf, static_cast<size_t>(len / 2) * 2);
    }
    return 1;
}

} // namespace

OutputModule fileout = {0x10,     "file render", 0xFFFF9,   nullptr,  nullptr,    fo_config,   fo_about,
                        fo_init,  fo_quit,       fo_open,   fo_close, fo_write,   fo_canwrite, fo_isplaying,
                        fo_pause, fo_setvolume,  fo_setpan, fo_flush, fo_gettime, fo_gettime};

OutputModule nullout = {0x10,     "null output", 0xFFFFA,   nullptr,  nullptr,    fo_config,   fo_about,
                        fo_init,  fo_quit,       no_open,   no_close, no_write,   fo_canwrite, fo_isplaying,
                        fo_pause, fo_setvolume,  fo_setpan, fo_flush, fo_gettime, fo_gettime};

int SelectOutputModule() {
    if (OptOutputPath == nullptr || OptOutputPath[0] == 0) return 1;
    target = OptOutputPath;
    const char *ext = Extension(target);
    targetFormat = 0;
    for (const FileType &type : fileTypes)
        if (ext != nullptr && strcasecmp(ext, type.extension) == 0) targetFormat = type.format;
    if (targetFormat == 0) {
        DisplayError("Cannot write %s: unknown file type (use .wav, .flac, .aiff, .w64, .caf or .au)",
                     target.c_str());
        return 0;
    }
    mode_t mask = umask(022);
    umask(mask);
    fileMode = 0666 & ~mask;
    // A link to a file is written through, as a shell's redirection would:
    // the final rename must replace the file, not the link.
    struct stat st;
    if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char *real = realpath(target.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    // Fail now, not after the song has played, when the target is a
    // directory (the final rename would fail) or its directory is not
    // writable.
    if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        DisplayError("Cannot write %s: %s", target.c_str(), std::strerror(EISDIR));
        return 0;
    }
    // The new file takes the place of an existing one: it keeps its
    // permissions (a private file must not become readable by all).
    if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) fileMode = st.st_mode & 0777;
    int fd = CreateTemp();
    if (fd < 0) {
        DisplayError("Cannot write %s: %s", target.c_str(), std::strerror(errno));
        return 0;
    }
    close(fd);
    RemoveTemp();

    static bool handlersInstalled = false;
    if (!handlersInstalled) {
        handlersInstalled = true;
        std::atexit(RemoveTempAtExit);
        for (int k = 0; k < 3; k++) {
            struct sigaction action {};
            action.sa_handler = OnAbortSignal;
            sigemptyset(&action.sa_mask);
            sigaction(abortSignals[k], &action, &previousActions[k]);
        }
    }
    opened = committed = writeFailed = false;
    mod.outmod = &fileout;
    return 1;
}

void SelectNullOutput() {
    mod.outmod = &nullout;
}

int FinishOutput() {
    if (mod.outmod == &fileout) {
        if (file != nullptr) fo_close();
        if (!committed) {
            if (!opened && !OutputFailed && !EmulationFailed) {
                if (quitting)
                    DisplayError("The song produced no sound; %s was not written", target.c_str());
                else
                    DisplayError("Rendering stopped before the end of the song; %s was not written",
                                 target.c_str());
            }
            RemoveTemp();
            return 1;
        }
    }
    return (OutputFailed || EmulationFailed) ? 1 : 0;
}

void AbortOutputFile() {
    RemoveTemp();
}
