// Our own WAV writer: 16-bit PCM as the plainest WAV there is (format tag 1,
// a 16-byte fmt chunk), which every reader opens, also the strict ones that
// refuse WAVE_FORMAT_EXTENSIBLE. A JUNK chunk before fmt keeps the room of a
// ds64 chunk: a render that passes 4 GiB becomes RF64 in place when it is
// closed, as broadcast tools do. The song's tags go into a LIST INFO chunk
// before the samples, so a stream carries them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// INFO chunk ids (INAM, IART, ...) with their text.
using WavInfo = std::vector<std::pair<std::string, std::string>>;

struct WavWriterThread;
struct WavWriterThreadEnd {
    void operator()(WavWriterThread *t) const;
};

struct WavWriter {
    int fd = -1;
    bool stream = false; // not seekable: the sizes stay "unknown" (0xFFFFFFFF)
    int channels = 2;
    uint64_t headerBytes = 0, dataBytes = 0;
    std::vector<char> pending; // samples not yet handed to the writing thread
    size_t flushAt = 0;        // pending bytes that make the next hand-over
    // The writes themselves run on a thread of their own (from WavOpen to
    // WavClose), so the system's copying of the samples overlaps the
    // emulation that makes the next ones.
    std::unique_ptr<WavWriterThread, WavWriterThreadEnd> writer;
};

// The largest size a RIFF chunk's 32-bit field holds; past it the file is
// RF64. Tests lower it to see the RF64 form without writing 4 GiB.
extern uint64_t WavRiffLimit;

// Each returns false with errno set when the system refused a write (a
// write of the thread's is told at the next call).
bool WavOpen(WavWriter &w, int fd, bool stream, int rate, int channels, const WavInfo &info);
bool WavWrite(WavWriter &w, const int16_t *samples, size_t frames);
// Writes what is pending and, on a file, the sizes (RF64 when they need it).
bool WavClose(WavWriter &w);
// Stops the writing thread without writing what is pending (a render that
// starts over, or one that failed).
void WavAbandon(WavWriter &w);
