#include "host/seekpoints.h"

#include "audio/audio.h"
#include "base/console.h"
#include "cpu/cpu.h"
#include "cpu/snapshot.h"
#include "host/songstart.h"
#include "psf/savestate.h"

#include <zstd.h>

#include <cmath>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct Point {
    double endTime; // song time (ms) at the end of the audio produced
    std::vector<uint8_t> packed;
};

// Written by the emulation thread (new points), read by the host's thread
// when a song starts.
std::mutex lock;
std::string key; // the song file: path, size and time of change
std::vector<Point> points; // by time
size_t bytes = 0;
double resumedFrom = -1;

std::string KeyOf(const char *path) {
    struct stat st {};
    if (stat(path, &st) != 0) return std::string();
    return std::string(path) + '\n' + std::to_string(st.st_size) + '\n' + std::to_string(st.st_mtim.tv_sec) + '.' +
           std::to_string(st.st_mtim.tv_nsec);
}

long Slot(double ms) {
    return static_cast<long>(std::floor(ms / SeekPointSpacing));
}

// On the emulation thread, between instructions.
void TakeSeekPoint() {
    double at = snd.endTime;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const Point &p : points)
            if (Slot(p.endTime) == Slot(at)) return; // a replay passes points it has
    }
    std::vector<uint8_t> state = SaveMachineState();
    std::vector<uint8_t> packed(ZSTD_compressBound(state.size()));
    size_t n = ZSTD_compress(packed.data(), packed.size(), state.data(), state.size(), 1);
    if (ZSTD_isError(n)) return;
    packed.resize(n);
    packed.shrink_to_fit();
    std::lock_guard<std::mutex> guard(lock);
    if (bytes + n > SeekPointBudget) return; // the song's budget is spent: later seeks replay more
    auto at_ = points.begin();
    while (at_ != points.end() && at_->endTime < at)
        ++at_;
    points.insert(at_, Point{at, std::move(packed)});
    bytes += n;
}

// On the host's thread, in the machine start, before the emulation thread
// runs: the machine from the last point before the target.
void ResumeFromSeekPoint(int ms) {
    std::vector<uint8_t> state;
    double from = -1;
    {
        std::lock_guard<std::mutex> guard(lock);
        resumedFrom = -1;
        const Point *best = nullptr;
        for (const Point &p : points)
            if (p.endTime < ms) best = &p;
        if (best == nullptr) return;
        unsigned long long size = ZSTD_getFrameContentSize(best->packed.data(), best->packed.size());
        if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return;
        state.resize(size);
        size_t n = ZSTD_decompress(state.data(), state.size(), best->packed.data(), best->packed.size());
        if (ZSTD_isError(n) || n != size) return;
        from = best->endTime;
    }
    // The output opens as for any start at a target; the buffer's state
    // then comes back with the machine's. (A song without a rate yet in its
    // saved state replays from its start.)
    if (snd.curFrequency == 0) return;
    snd.StartAudio();
    if (!LoadMachineState(state)) return;
    SongTimeMs = snd.blockStart < 4294967295.0 ? static_cast<uint32_t>(snd.blockStart) : 0xFFFFFFFFu;
    // As a start from the song's beginning reaches the target: every block
    // before it dropped (the buffer's ring empty), no silence counted.
    snd.ringWritePos = snd.ringReadPos = snd.ringPending = 0;
    silentcount = 0;
    std::lock_guard<std::mutex> guard(lock);
    resumedFrom = from;
}

} // namespace

void PrepareSeekPoints(const char *path, bool take) {
    std::string k = KeyOf(path);
    {
        std::lock_guard<std::mutex> guard(lock);
        if (k != key || k.empty()) {
            points.clear();
            bytes = 0;
            key = k;
        }
    }
    SeekPointSpacingMs = take ? SeekPointSpacing : 0;
}

void InstallSeekPoints() {
    CpuHooks.SeekPoint = TakeSeekPoint;
    ResumeAtSeekTarget = ResumeFromSeekPoint;
}

size_t SeekPointCount() {
    std::lock_guard<std::mutex> guard(lock);
    return points.size();
}

size_t SeekPointBytes() {
    std::lock_guard<std::mutex> guard(lock);
    return bytes;
}

double LastResumedPointMs() {
    std::lock_guard<std::mutex> guard(lock);
    return resumedFrom;
}
