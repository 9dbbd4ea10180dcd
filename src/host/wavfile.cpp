#include "host/wavfile.h"

#include "host/target.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

uint64_t WavRiffLimit = 0xFFFFFFFFu;

namespace {

constexpr size_t Ds64Bytes = 28;          // RIFF size, data size, frames (64 bits each), table length
// Samples gathered before a write: the first hand-overs are small, so a
// failing disk is told soon; later ones grow (each wakes the thread, dear on
// a shared machine) up to a limit. A stream's stay small: its reader waits.
constexpr size_t FlushBytes = 64 * 1024, MaxFlushBytes = 256 * 1024;
constexpr uint32_t Unknown = 0xFFFFFFFFu; // a size that is not known (streams) or is in ds64

void Put(std::string &b, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; i++)
        b += static_cast<char>(v >> (8 * i));
}

bool WriteAllAt(int fd, const std::string &b, off_t at) {
    for (size_t done = 0; done < b.size();) {
        ssize_t n = pwrite(fd, b.data() + done, b.size() - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// One buffer at a time: the emulation fills the next while this one is
// written. After a failed write nothing more is written; the error is the
// answer to the next hand-over.
struct WavWriterThread {
    int fd = -1;
    std::mutex lock;
    std::condition_variable wake, idle;
    std::vector<char> writing;
    bool full = false, stop = false;
    int error = 0;
    std::thread thread;

    void Run() {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            wake.wait(guard, [this] { return full || stop; });
            if (!full) return;
            const bool failed = error != 0;
            guard.unlock();
            int err = 0;
            if (!failed && !WriteAll(fd, writing.data(), writing.size())) err = errno != 0 ? errno : EIO;
            guard.lock();
            if (err != 0) error = err;
            writing.clear();
            full = false;
            idle.notify_all();
        }
    }
};

void WavWriterThreadEnd::operator()(WavWriterThread *t) const {
    {
        std::lock_guard<std::mutex> guard(t->lock);
        t->stop = true;
    }
    t->wake.notify_one();
    t->thread.join();
    delete t;
}

namespace {

// Waits for the thread's write; false with errno set when one failed.
bool WaitIdle(WavWriterThread &t, std::unique_lock<std::mutex> &guard) {
    t.idle.wait(guard, [&t] { return !t.full; });
    if (t.error == 0) return true;
    errno = t.error;
    return false;
}

// The pending samples to the writing thread.
bool Flush(WavWriter &w) {
    if (w.pending.empty()) return true;
    WavWriterThread &t = *w.writer;
    std::unique_lock<std::mutex> guard(t.lock);
    if (!WaitIdle(t, guard)) return false;
    std::swap(t.writing, w.pending);
    t.full = true;
    t.wake.notify_one();
    w.pending.clear();
    return true;
}

// The LIST INFO chunk: each text NUL-terminated, each piece of even size.
std::string InfoChunk(const WavInfo &info) {
    std::string body = "INFO";
    for (const auto &[id, text] : info) {
        if (id.size() != 4 || text.empty()) continue;
        body += id;
        Put(body, text.size() + 1, 4);
        body += text;
        body += '\0';
        if (body.size() % 2) body += '\0';
    }
    if (body.size() == 4) return {};
    std::string chunk = "LIST";
    Put(chunk, body.size(), 4);
    return chunk + body;
}

} // namespace

bool WavOpen(WavWriter &w, int fd, bool stream, int rate, int channels, const WavInfo &info) {
    WavAbandon(w);
    w.fd = fd;
    w.stream = stream;
    w.channels = channels;
    w.dataBytes = 0;
    w.pending.clear();
    std::string h = "RIFF";
    Put(h, Unknown, 4);
    h += "WAVE";
    h += "JUNK"; // becomes ds64 when the file passes 4 GiB
    Put(h, Ds64Bytes, 4);
    h.append(Ds64Bytes, '\0');
    h += "fmt ";
    Put(h, 16, 4);
    Put(h, 1, 2); // PCM
    Put(h, static_cast<uint64_t>(channels), 2);
    Put(h, static_cast<uint64_t>(rate), 4);
    Put(h, static_cast<uint64_t>(rate) * static_cast<uint64_t>(channels) * 2, 4);
    Put(h, static_cast<uint64_t>(channels) * 2, 2);
    Put(h, 16, 2);
    h += InfoChunk(info);
    h += "data";
    Put(h, Unknown, 4);
    w.headerBytes = h.size();
    if (!WriteAll(fd, h.data(), h.size())) return false;
    w.writer.reset(new WavWriterThread);
    w.writer->fd = fd;
    w.writer->thread = std::thread(&WavWriterThread::Run, w.writer.get());
    w.flushAt = FlushBytes;
    // Both buffers at their largest now: no growing while they fill.
    w.pending.reserve(MaxFlushBytes + 8192);
    w.writer->writing.reserve(MaxFlushBytes + 8192);
    return true;
}

void WavAbandon(WavWriter &w) {
    w.writer.reset();
    w.pending.clear();
}

bool WavWrite(WavWriter &w, const int16_t *samples, size_t frames) {
    // Samples are 16-bit little-endian in the file, as in memory here.
    const char *bytes = reinterpret_cast<const char *>(samples);
    size_t size = frames * static_cast<size_t>(w.channels) * 2;
    w.pending.insert(w.pending.end(), bytes, bytes + size);
    w.dataBytes += size;
    if (w.pending.size() < w.flushAt) return true;
    if (!w.stream && w.flushAt < MaxFlushBytes) w.flushAt *= 2;
    return Flush(w);
}

bool WavClose(WavWriter &w) {
    if (!w.writer) return false;
    bool written = Flush(w);
    if (written) {
        std::unique_lock<std::mutex> guard(w.writer->lock);
        written = WaitIdle(*w.writer, guard);
    }
    const int error = errno;
    WavAbandon(w);
    errno = error;
    if (!written) return false;
    if (w.stream) return true;
    // The data chunk is the last one, and its size is even (whole frames of
    // 16-bit samples): no pad byte follows it.
    uint64_t riff = w.headerBytes + w.dataBytes - 8;
    if (riff <= WavRiffLimit) {
        std::string size;
        Put(size, riff, 4);
        std::string data;
        Put(data, w.dataBytes, 4);
        return WriteAllAt(w.fd, size, 4) && WriteAllAt(w.fd, data, static_cast<off_t>(w.headerBytes - 4));
    }
    // RF64: the 32-bit sizes say "see ds64", which holds them in 64 bits.
    std::string rf64 = "RF64";
    Put(rf64, Unknown, 4);
    std::string ds64 = "WAVEds64";
    Put(ds64, Ds64Bytes, 4);
    Put(ds64, riff, 8);
    Put(ds64, w.dataBytes, 8);
    Put(ds64, w.dataBytes / (static_cast<uint64_t>(w.channels) * 2), 8);
    Put(ds64, 0, 4); // no table of other chunks' sizes
    return WriteAllAt(w.fd, ds64, 8) && WriteAllAt(w.fd, rf64, 0);
}
