// First: it must see <unistd.h> before anything else brings it in (pause).
#include "host/player.h"

#include "host/detect.h"

#include "audio/audio.h"
#include "base/console.h"
#include "cpu/cpu.h"
#include "host/fileout.h"
#include "host/info.h"
#include "host/modules.h"
#include "host/options.h"
#include "host/target.h"
#include "psf/psftag.h"
#include "psf/tagtime.h"
#include "psf/usf.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// ---- Finding the loop ----

namespace {

constexpr size_t Block = 256;        // frames per step of the coarse search
constexpr size_t AnchorBlocks = 64;  // the stretch near the end that is looked for earlier
constexpr size_t MatchWindow = 8192; // frames compared to place a period to the sample
constexpr size_t MaxCandidates = 256;

// Within this of each other two samples are the same: reverb and rounding
// may leave the loop's first round a little off the later ones.
int Tolerance(const int16_t *x, size_t frames) {
    int peak = 0;
    for (size_t i = 0; i < 2 * frames; i++)
        peak = std::max(peak, std::abs(static_cast<int>(x[i])));
    return std::max(2, peak / 512);
}

// The first frame from which x repeats after `period` frames to the end.
size_t RepeatStart(const int16_t *x, size_t frames, size_t period, int tol) {
    for (size_t s = frames - period; s-- > 0;) {
        const int16_t *a = x + 2 * s, *b = x + 2 * (s + period);
        if (std::abs(a[0] - b[0]) > tol || std::abs(a[1] - b[1]) > tol) return s + 1;
    }
    return 0;
}

// The lag within Block of `around` at which the window before `end` best
// matches what came that lag earlier; 0 when none fits.
size_t PlaceLag(const int16_t *x, size_t end, size_t around) {
    size_t window = std::min(MatchWindow, end / 2);
    size_t lo = around > Block ? around - Block : 1, hi = around + Block;
    size_t best = 0;
    uint64_t bestSum = UINT64_MAX;
    for (size_t lag = lo; lag <= hi && lag + window <= end; lag++) {
        uint64_t sum = 0;
        for (size_t t = end - window; t < end && sum < bestSum; t++) {
            const int16_t *a = x + 2 * t, *b = x + 2 * (t - lag);
            sum += static_cast<uint64_t>(std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]));
        }
        if (sum < bestSum) {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}

} // namespace

LoopFound FindLoop(const int16_t *x, size_t frames, int rate) {
    LoopFound none;
    if (rate <= 0) return none;
    const size_t minPeriod = static_cast<size_t>(rate) * DetectMinLoopSeconds;
    const size_t repeat = static_cast<size_t>(rate) * DetectRepeatSeconds;
    const size_t blocks = frames / Block;
    if (frames < minPeriod + repeat || blocks < 2 * AnchorBlocks) return none;
    std::vector<int64_t> level(blocks);
    for (size_t k = 0; k < blocks; k++) {
        int64_t sum = 0;
        for (size_t i = 2 * k * Block; i < 2 * (k + 1) * Block; i++)
            sum += std::abs(static_cast<int>(x[i]));
        level[k] = sum;
    }
    // The anchor: the last stretch with sound in it. A tail of silence has
    // every period and none.
    size_t anchor = blocks - AnchorBlocks;
    int64_t anchorLevel = 0;
    for (;;) {
        anchorLevel = 0;
        for (size_t k = anchor; k < anchor + AnchorBlocks; k++)
            anchorLevel += level[k];
        if (anchorLevel >= static_cast<int64_t>(AnchorBlocks * Block * 2 * 16)) break;
        if (anchor < AnchorBlocks + repeat / Block) return none;
        anchor -= AnchorBlocks;
    }
    const size_t anchorEnd = (anchor + AnchorBlocks) * Block;
    // Coarse lags whose levels match the anchor's, shortest first.
    std::vector<size_t> candidates;
    std::vector<int64_t> diff(anchor + 1, INT64_MAX);
    for (size_t p = minPeriod / Block; p <= anchor; p++) {
        int64_t d = 0;
        for (size_t k = anchor; k < anchor + AnchorBlocks; k++)
            d += std::abs(level[k] - level[k - p]);
        diff[p] = d;
    }
    for (size_t p = minPeriod / Block; p <= anchor && candidates.size() < MaxCandidates; p++) {
        if (diff[p] > anchorLevel / 20) continue;
        if ((p > 0 && diff[p - 1] < diff[p]) || (p < anchor && diff[p + 1] < diff[p])) continue;
        candidates.push_back(p);
    }
    const int tol = Tolerance(x, frames);
    auto verify = [&](size_t period, LoopFound &out) {
        if (period < minPeriod || period >= frames) return false;
        size_t start = RepeatStart(x, frames, period, tol);
        if (frames - start - period < std::max(repeat, period)) return false;
        out.found = true;
        out.intro = start;
        out.period = period;
        return true;
    };
    for (size_t p : candidates) {
        size_t lag = PlaceLag(x, anchorEnd, p * Block);
        LoopFound found;
        if (lag == 0 || !verify(lag, found)) continue;
        // A multiple of the loop repeats too: look for the loop itself.
        for (size_t k = 2; found.period / k >= minPeriod; k++) {
            LoopFound shorter;
            size_t part = PlaceLag(x, anchorEnd, static_cast<size_t>(found.period / k));
            if (part != 0 && verify(part, shorter) && shorter.period < found.period) {
                found = shorter;
                k = 1;
            }
        }
        return found;
    }
    return none;
}

// ---- Rewriting the tag block ----

namespace {

std::string Reason(int err) {
    return std::strerror(err);
}

bool ReadWhole(int fd, std::string &data) {
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        data.append(buf, static_cast<size_t>(n));
    }
}

// Ctrl-C and the like wait while the new file exists beside the song: it is
// renamed or removed before they end the program.
struct HoldSignals {
    sigset_t old;
    HoldSignals() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &old);
    }
    ~HoldSignals() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
    HoldSignals(const HoldSignals &) = delete;
    HoldSignals &operator=(const HoldSignals &) = delete;
};

uint32_t Le32(const std::string &d, size_t at) {
    return static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8 |
           static_cast<uint8_t>(d[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d[at + 3])) << 24;
}

} // namespace

bool WriteLengthTags(const std::string &path, const std::string &length, const std::string &fade, bool force,
                     bool &skipped, std::string &why) {
    skipped = false;
    // The new file goes beside the file itself, not beside a link to it.
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    if (!real) {
        why = Reason(errno);
        return false;
    }
    int fd = open(real.get(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        why = Reason(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        why = "not a regular file";
        return false;
    }
    // Renaming over a file needs no right to write it: ask for that right
    // here, or a read-only song would be replaced all the same.
    if ((st.st_mode & 0222) == 0 || access(real.get(), W_OK) != 0) {
        close(fd);
        why = "the file is read-only";
        return false;
    }
    std::string data;
    bool read = ReadWhole(fd, data);
    int readErr = errno;
    close(fd);
    if (!read) {
        why = Reason(readErr);
        return false;
    }
    if (data.size() < 16 || data.compare(0, 3, "PSF") != 0) {
        why = "not a PSF file";
        return false;
    }
    unsigned long long at = 16ULL + Le32(data, 4) + Le32(data, 8);
    if (at + 5 > data.size() || data.compare(static_cast<size_t>(at), 5, "[TAG]") != 0) {
        why = "it has no tag block";
        return false;
    }
    std::string text = data.substr(static_cast<size_t>(at) + 5);
    // The block holds text up to its size and ends at a NUL: anything else
    // would be lost in the rewrite.
    if (text.size() > PSFTAG_BLOCK_SIZE - 1 || text.find('\0') != std::string::npos) {
        why = "its tag block cannot be rewritten without losing some of it";
        return false;
    }
    std::unique_ptr<char[]> block(new char[PSFTAG_BLOCK_SIZE]());
    std::memcpy(block.get(), text.data(), text.size());
    std::unique_ptr<char[]> value(new char[PSFTAG_BLOCK_SIZE]);
    if (!force && psftag_getvar(block.get(), "length", value.get(), PSFTAG_BLOCK_SIZE) == 0 && value[0]) {
        skipped = true;
        return true;
    }
    psftag_setvar(block.get(), "length", length.c_str());
    psftag_setvar(block.get(), "fade", fade.c_str());
    // A full block may have cut the new tags short.
    if (std::strlen(block.get()) >= PSFTAG_BLOCK_SIZE - 1) {
        why = "its tag block has no room for the new tags";
        return false;
    }
    std::string dir(real.get());
    size_t slash = dir.rfind('/');
    std::string name = dir.substr(slash + 1);
    dir.resize(slash + 1);
    std::string temp = dir + "." + name.substr(0, 200) + ".XXXXXX";
    HoldSignals held;
    int out = mkstemp(temp.data());
    if (out < 0) {
        why = Reason(errno);
        return false;
    }
    auto fail = [&](const std::string &reason) {
        unlink(temp.c_str());
        why = reason;
        return false;
    };
    bool ok = WriteAll(out, data.data(), data.size()) && fchmod(out, st.st_mode & 07777) == 0;
    int err = errno;
    if (ok && fchown(out, st.st_uid, st.st_gid) != 0) {
        // Another owner's file in our directory stays ours; nothing is lost.
    }
    if (close(out) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) return fail(Reason(err));
    if (psftag_writetofile(block.get(), temp.c_str()) != 0) return fail("the new tags could not be written");
    out = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (out < 0 || fsync(out) != 0) {
        err = errno;
        if (out >= 0) close(out);
        return fail(Reason(err));
    }
    close(out);
    if (rename(temp.c_str(), real.get()) != 0) return fail(Reason(errno));
    int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        fsync(d);
        close(d);
    }
    return true;
}

// ---- Rendering without sound ----

namespace {

// What the emulation thread hands on, kept for the search. At each
// checkpoint the writer waits while the host looks for the loop.
struct Collector {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int16_t> samples;
    int rate = 0;
    size_t checkpoint = 0; // frames
    size_t limit = 0;      // frames
    bool waiting = false, stop = false, full = false, bad = false;
} col;

constexpr int CheckSeconds = 10;
constexpr int StallSeconds = 30; // of running without a sample

size_t Frames() {
    return col.samples.size() / 2;
}

int co_open(int samplerate, int channels, int, int, int) {
    std::lock_guard<std::mutex> hold(col.lock);
    // Started over at another rate: the song's sound starts again.
    col.samples.clear();
    col.rate = samplerate;
    col.bad = channels != 2 || samplerate <= 0;
    col.checkpoint = static_cast<size_t>(samplerate) * (DetectRepeatSeconds + DetectMinLoopSeconds);
    // A driver may set any rate: past 48 kHz the limit is that many frames.
    col.limit = static_cast<size_t>(std::min(samplerate, 48000)) * DetectLimitSeconds;
    // Pages are taken as the song fills them; no copying as it grows.
    if (!col.bad) col.samples.reserve(2 * col.limit);
    return 1;
}

int co_write(char *buf, int len) {
    std::unique_lock<std::mutex> hold(col.lock);
    if (col.stop || col.full || col.bad || col.rate <= 0 || buf == nullptr || len < 4) return 1;
    size_t frames = std::min(static_cast<size_t>(len) / 4, col.limit - Frames());
    size_t old = col.samples.size();
    col.samples.resize(old + 2 * frames);
    std::memcpy(col.samples.data() + old, buf, 4 * frames);
    if (Frames() >= col.limit) {
        col.full = true;
        col.changed.notify_all();
    } else if (Frames() >= col.checkpoint) {
        col.waiting = true;
        col.changed.notify_all();
        col.changed.wait(hold, [] { return !col.waiting || col.stop; });
    }
    return 1;
}

// The search's output keeps the samples; its other entry points are the
// discarding output's, which do nothing.
OutputModule detectout = [] {
    OutputModule m = nullout;
    m.description = "length detection";
    m.id = 0xFFFFB;
    m.open = co_open;
    m.write = co_write;
    return m;
}();

struct Detection {
    std::string messages; // what the player said
    bool played = false;
    bool stalled = false; // no sound came for StallSeconds
    bool ended = false;   // the song ended by itself (silence) within the limit
    int rate = 0;
    uint64_t frames = 0;
    uint64_t lastSound = 0; // frames up to the last sample with sound
    LoopFound loop;
};

Detection Detect(const char *file) {
    Detection d;
    {
        std::lock_guard<std::mutex> hold(col.lock);
        col.samples.clear();
        col.rate = 0;
        col.checkpoint = col.limit = 0;
        col.waiting = col.stop = col.full = col.bad = false;
    }
    quitting = 0;
    OutputFailed = 0;
    EmulationFailed = 0;
    OptSeekMs = OptNoSeek;
    snd.curFrequency = 0;
    HeldOutput held = HoldOutput();
    if (!mod.play(file)) {
        d.messages = ReleaseOutput(held);
        return d;
    }
    // A song that stops sending sound without ending (no retraces to count
    // its silence by) would hold the search for ever.
    auto lastGrowth = std::chrono::steady_clock::now();
    size_t lastFrames = 0;
    for (;;) {
        std::unique_lock<std::mutex> hold(col.lock);
        col.changed.wait_for(hold, std::chrono::milliseconds(50),
                             [] { return col.waiting || col.full || col.bad; });
        bool ended = quitting != 0;
        auto now = std::chrono::steady_clock::now();
        if (Frames() != lastFrames) {
            lastFrames = Frames();
            lastGrowth = now;
        }
        bool stalled = now - lastGrowth > std::chrono::seconds(StallSeconds);
        if (!col.waiting && !col.full && !ended && !col.bad && !stalled) continue;
        if (!col.bad) d.loop = FindLoop(col.samples.data(), Frames(), col.rate);
        if (stalled && !d.loop.found) d.stalled = true;
        if (d.loop.found || col.full || ended || col.bad || stalled) {
            d.ended = ended && !col.full && !d.loop.found;
            col.stop = true;
            col.changed.notify_all();
            break;
        }
        // Each search goes over all of it: the longer the song, the rarer they are.
        col.checkpoint += std::max(static_cast<size_t>(col.rate) * CheckSeconds, Frames() / 8);
        col.waiting = false;
        col.changed.notify_all();
        // The writer waited for the search: that time is not the song's.
        lastGrowth = std::chrono::steady_clock::now();
    }
    mod.stop();
    d.messages = ReleaseOutput(held);
    std::lock_guard<std::mutex> hold(col.lock);
    d.played = !OutputFailed && !EmulationFailed && !col.bad;
    d.rate = col.rate;
    d.frames = Frames();
    for (size_t i = col.samples.size(); i-- > 0;)
        if (std::abs(static_cast<int>(col.samples[i])) > 19) {
            d.lastSound = i / 2 + 1;
            break;
        }
    std::vector<int16_t>().swap(col.samples);
    return d;
}

uint64_t Ms(uint64_t frames, int rate) {
    return rate > 0 ? (frames * 1000 + static_cast<uint64_t>(rate) / 2) / static_cast<uint64_t>(rate) : 0;
}

} // namespace

int DetectLengths() {
    mod.outmod = &detectout;
    OptQuiet = 1; // no trace lines between the results
    OptLoop = 1;  // the song's own length must not end the search
    bool anyFailed = false;
    for (const std::string &file : OptFiles) {
        Detection d = Detect(file.c_str());
        std::string shown = Printable(file.c_str());
        nlohmann::ordered_json j;
        j["file"] = file;
        if (!d.played) {
            anyFailed = true;
            if (OptJson) {
                j["error"] = d.messages.empty() ? std::string("cannot be played") : d.messages;
                std::printf("%s\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
            } else {
                std::printf("%s: cannot be played\n", shown.c_str());
                for (size_t at = 0; at < d.messages.size();) {
                    size_t end = d.messages.find('\n', at);
                    if (end == std::string::npos) end = d.messages.size();
                    std::printf("    %s\n", Printable(d.messages.substr(at, end - at).c_str()).c_str());
                    at = end + 1;
                }
            }
            std::fflush(stdout);
            continue;
        }
        std::string length, fade;
        if (d.loop.found) {
            uint64_t intro = Ms(d.loop.intro, d.rate), loop = Ms(d.loop.period, d.rate);
            length = TagTimeText(intro + 2 * loop);
            fade = std::to_string(DetectFadeSeconds);
            j["loop_found"] = true;
            j["sample_rate"] = d.rate;
            j["intro_frames"] = d.loop.intro;
            j["loop_frames"] = d.loop.period;
            j["intro_ms"] = intro;
            j["loop_ms"] = loop;
            j["length"] = length;
            j["fade"] = fade;
            if (!OptJson)
                std::printf("%s: intro %s, loop %s; suggested length=%s fade=%s\n", shown.c_str(),
                            TagTimeText(intro).c_str(), TagTimeText(loop).c_str(), length.c_str(),
                            fade.c_str());
        } else {
            j["loop_found"] = false;
            if (d.ended) {
                // No loop, and it ends by itself: its sound's end is its length.
                length = TagTimeText(std::max<uint64_t>(1000, (Ms(d.lastSound, d.rate) + 999) / 1000 * 1000));
                fade = std::to_string(0);
                j["ends_ms"] = Ms(d.lastSound, d.rate);
                j["length"] = length;
                j["fade"] = fade;
                if (!OptJson)
                    std::printf("%s: does not repeat; its sound ends after %s; suggested length=%s fade=%s\n",
                                shown.c_str(), TagTimeText(Ms(d.lastSound, d.rate)).c_str(), length.c_str(),
                                fade.c_str());
            } else if (d.stalled) {
                j["stalled"] = true;
                if (!OptJson)
                    std::printf("%s: does not repeat; its sound stopped coming after %s of music\n",
                                shown.c_str(), TagTimeText(Ms(d.frames, d.rate)).c_str());
            } else if (!OptJson) {
                std::printf("%s: does not repeat within %s of music\n", shown.c_str(),
                            TagTimeText(Ms(d.frames, d.rate)).c_str());
            }
        }
        if (OptWriteTags && !length.empty()) {
            bool skipped = false;
            std::string why;
            bool ok = WriteLengthTags(file, length, fade, OptForce, skipped, why);
            j["written"] = ok && !skipped;
            if (!ok) {
                anyFailed = true;
                j["write_error"] = why;
            }
            if (!OptJson) {
                if (!ok)
                    std::printf("vellin: cannot write tags to %s: %s\n", shown.c_str(), why.c_str());
                else if (skipped)
                    std::printf("%s: has a length tag already; left as it was (--force replaces it)\n",
                                shown.c_str());
                else
                    std::printf("%s: wrote length=%s fade=%s\n", shown.c_str(), length.c_str(), fade.c_str());
            }
        }
        if (OptJson)
            std::printf("%s\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        std::fflush(stdout);
    }
    return anyFailed ? 1 : 0;
}
