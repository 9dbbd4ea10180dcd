#include "host/fileout.h"

#include "audio/audio.h"
#include "cpu/cpu.h"
#include "base/console.h"
#include "host/options.h"
#include "host/player.h"
#include "host/render.h"
#include "host/target.h"
#include "host/wavfile.h"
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
OutputTarget out;

// Every type but WAV goes through libsndfile; a WAV is ours (host/wavfile.h),
// to a file or to a pipe, FIFO or terminal alike.
SNDFILE *file = nullptr;
WavWriter wav;
bool wavOpen = false;
// A stream of a type whose header libsndfile fills in at the end (AIFF, W64,
// CAF, FLAC's frame count) is written into an unnamed temporary file first,
// and copied to the stream when the render is complete.
FILE *spool = nullptr;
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

void Report(const char *name, const char *reason) {
    DisplayError("Cannot write %s: %s", name, reason);
}

void RemoveTempAtExit() {
    RemoveTargetTemporary();
}

// The song and its libraries are read before anything is written: none of
// them may be the output (`-o song.usf song.usf` would destroy the song).
int RefuseSongAsTarget(const char *path, const struct stat &st) {
    if (!TargetIsFile(out, st)) return 0;
    DisplayError("Cannot write %s: it is %s, a file of the song", target.c_str(), path);
    return 1;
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

void CloseSpool() {
    if (spool != nullptr) std::fclose(spool);
    spool = nullptr;
}

// The whole spooled file to the stream.
bool CopySpool() {
    int fd = fileno(spool);
    if (lseek(fd, 0, SEEK_SET) != 0) return false;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!WriteAll(out.fd, buf, static_cast<size_t>(n))) return false;
    }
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

// The reason a libsndfile call on the output failed: the system's when a
// write failed (errno as the call left it), else libsndfile's text. Its FLAC
// encoder reports only its own state after a write error ("problem with
// initialization of the flac decoder" for a full disk).
const char *OutputError(const char *library, int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EIO:
    case EPIPE:
    case EROFS:
    case ENXIO:
        return std::strerror(error);
    default:
        return library;
    }
}

int fo_open(int samplerate, int channels, int, int, int) {
    if (file != nullptr || wavOpen) { // opened again: the render starts over
        ResamplerClose();
        if (file != nullptr) sf_close(file);
        file = nullptr;
        if (wavOpen) WavAbandon(wav);
        wavOpen = false;
        CloseSpool();
        if (out.direct) {
            // What went out on a stream cannot be taken back.
            DisplayError("Cannot write %s: the song started its sound over", target.c_str());
            FailRender();
            return -1;
        }
        DiscardTarget(out);
    }
    opened = true;
    committed = false;
    writeFailed = false;
    framesWritten = 0;
    framesShown = 0;
    fileRate = samplerate;
    fileChannels = channels;
    SF_INFO info{};
    info.samplerate = OptRate > 0 ? OptRate : samplerate;
    info.channels = channels;
    info.format = targetFormat;
    if (samplerate <= 0 || channels <= 0 || !sf_format_check(&info)) {
        DisplayError("Cannot write %s: %d Hz, %d channels is not possible in this file type", target.c_str(),
                     samplerate, channels);
        writeFailed = true;
        return -1;
    }
    if (!out.direct && OpenTarget(out, Report) != 0) {
        writeFailed = true;
        return -1;
    }
    // The header's sizes are written at the file's start when it is closed.
    bool seekable = lseek(out.fd, 0, SEEK_CUR) == 0;
    if ((targetFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
        wavOpen = true;
        if (!WavOpen(wav, out.fd, !seekable, info.samplerate, channels, SongWavInfo(CurrentFileName))) {
            DisplayError("Cannot write %s: %s", target.c_str(), std::strerror(errno));
            FailRender();
            return -1;
        }
    } else {
        int fd = out.fd;
        if (!seekable && (targetFormat & SF_FORMAT_TYPEMASK) != SF_FORMAT_AU) { // AU streams as it is
            spool = std::tmpfile();
            if (spool == nullptr) {
                DisplayError("Cannot write %s: no temporary file: %s", target.c_str(), std::strerror(errno));
                writeFailed = true;
                return -1;
            }
            fd = fileno(spool);
        }
        errno = 0;
        file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
        if (file == nullptr) {
            int error = errno;
            CloseSpool();
            DisplayError("Cannot write %s: %s", target.c_str(), OutputError(sf_strerror(nullptr), error));
            if (!out.direct) DiscardTarget(out);
            writeFailed = true;
            return -1;
        }
        // libsndfile takes the level as 0.0 ... 1.0 and rounds it to
        // libFLAC's eight steps; the default is left as libsndfile sets it.
        if ((targetFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC && OptFlacLevel != OptDefaultFlacLevel) {
            double level = OptFlacLevel / 8.0;
            if (sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) != SF_TRUE) {
                DisplayError("Cannot write %s: libsndfile refused FLAC level %d", target.c_str(), OptFlacLevel);
                sf_close(file);
                file = nullptr;
                CloseSpool();
                if (!out.direct) DiscardTarget(out);
                writeFailed = true;
                return -1;
            }
        }
    }
    if (file != nullptr) WriteSongTags(file, CurrentFileName);
    std::string why;
    if (info.samplerate != samplerate && !ResamplerOpen(samplerate, info.samplerate, channels, why)) {
        DisplayError("Cannot write %s: %s", target.c_str(), why.c_str());
        FailRender();
        return -1;
    }
    showProgress = OptQuiet < 2 && isatty(2);
    clock_gettime(CLOCK_MONOTONIC, &startTime);
    lastShown = startTime;
    return 1;
}

// The render is complete only when the song ended by itself (length or
// silence) and nothing failed on the way; anything else leaves no file.
bool RenderComplete() {
    return quitting && !writeFailed && !OutputFailed && !EmulationFailed;
}

// Frames to the file or stream, through the resampler when one runs (null
// samples: what the resampler still holds).
bool WriteFrames(const short *samples, size_t frames) {
    if (resampler.soxr != nullptr) {
        std::string why;
        bool ok = samples ? ResamplerProcess(samples, frames, why) : ResamplerFlush(why);
        if (!ok) {
            DisplayError("Cannot write %s: %s", target.c_str(), why.c_str());
            return false;
        }
        samples = resampler.out.data();
        frames = resampler.out.size() / static_cast<size_t>(fileChannels);
    }
    if (samples == nullptr || frames == 0) return true;
    if (wavOpen) {
        if (!WavWrite(wav, samples, frames)) {
            DisplayError("Cannot write %s: %s", target.c_str(), std::strerror(errno));
            return false;
        }
        return true;
    }
    sf_count_t n = static_cast<sf_count_t>(frames);
    errno = 0;
    if (sf_writef_short(file, samples, n) != n) {
        int error = errno;
        DisplayError("Cannot write %s: %s", target.c_str(), OutputError(sf_strerror(file), error));
        return false;
    }
    return true;
}

void fo_close() {
    if (file == nullptr && !wavOpen) return;
    if (showProgress) ShowProgress(true);
    // What the resampler still holds ends the song.
    if (resampler.soxr != nullptr && !writeFailed && !WriteFrames(nullptr, 0)) FailRender();
    ResamplerClose();
    if (file != nullptr) {
        errno = 0;
        int err = sf_close(file);
        int error = errno;
        file = nullptr;
        if (err != 0 && !writeFailed) {
            DisplayError("Cannot write %s: %s", target.c_str(), OutputError(sf_error_number(err), error));
            FailRender();
        }
    }
    if (wavOpen) {
        wavOpen = false;
        if (!WavClose(wav) && !writeFailed) {
            DisplayError("Cannot write %s: %s", target.c_str(), std::strerror(errno));
            FailRender();
        }
    }
    if (spool != nullptr && RenderComplete() && !CopySpool()) {
        DisplayError("Cannot write %s: %s", target.c_str(), std::strerror(errno));
        FailRender();
    }
    CloseSpool();
    if (!RenderComplete()) {
        if (!writeFailed && !OutputFailed && !EmulationFailed)
            DisplayError(out.direct ? "Rendering stopped before the end of the song; %s is incomplete"
                                    : "Rendering stopped before the end of the song; %s was not written",
                         target.c_str());
        if (out.direct) FailRender();
        DiscardTarget(out);
        return;
    }
    if (CommitTarget(out, Report) != 0) {
        FailRender();
        return;
    }
    committed = true;
}

int fo_write(char *buf, int len) {
    if ((file == nullptr && !wavOpen) || writeFailed || buf == nullptr || len <= 0) return 1;
    int samples = len / 2;
    if (wavOpen && resampler.soxr == nullptr) {
        // Our WAV writer takes the bytes as they are: no aligned copy first.
        if (!WriteFrames(reinterpret_cast<const short *>(buf), static_cast<size_t>(samples / fileChannels))) {
            FailRender();
            return 1;
        }
    } else {
        short chunk[2304];
        for (int done = 0; done < samples;) {
            int n = samples - done < 2304 ? samples - done : 2304;
            std::memcpy(chunk, buf + 2 * done, static_cast<size_t>(n) * 2);
            if (!WriteFrames(chunk, static_cast<size_t>(n / fileChannels))) {
                FailRender();
                return 1;
            }
            done += n;
        }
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
    if (PrepareTarget(out, OptOutputPath, Report) != 0) return 0;
    // --format names the type; else the extension does. A stream (standard
    // output, a FIFO, a device) without a known extension is a WAV.
    const char *type = OptFormat != nullptr ? OptFormat : Extension(target);
    targetFormat = 0;
    for (const FileType &t : fileTypes)
        if (type != nullptr && strcasecmp(type, t.extension) == 0) targetFormat = t.format;
    if (targetFormat == 0 && out.direct && OptFormat == nullptr) targetFormat = fileTypes[0].format;
    if (targetFormat == 0) {
        if (OptFormat != nullptr)
            DisplayError("Unknown file type %s (use wav, flac, aiff, w64, caf or au)", OptFormat);
        else
            DisplayError("Cannot write %s: unknown file type (use .wav, .flac, .aiff, .w64, .caf or .au)",
                         target.c_str());
        return 0;
    }
    // A stream is opened now: a FIFO waits here for its reader, before the
    // song starts, and standard output is handed to the sound before the
    // song's lines are printed.
    if (out.direct && OpenTarget(out, Report) != 0) return 0;
    UsfFileCheck = RefuseSongAsTarget;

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
        if (file != nullptr || wavOpen) fo_close();
        if (!committed) {
            if (!opened && !OutputFailed && !EmulationFailed) {
                if (quitting)
                    DisplayError("The song produced no sound; %s was not written", target.c_str());
                else
                    DisplayError("Rendering stopped before the end of the song; %s was not written",
                                 target.c_str());
            }
            DiscardTarget(out);
            return 1;
        }
    }
    return (OutputFailed || EmulationFailed) ? 1 : 0;
}

std::string RenderedFile() {
    return committed && !out.direct ? out.file : std::string();
}

void AbortOutputFile() {
    RemoveTargetTemporary();
}
