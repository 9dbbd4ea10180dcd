// What a render adds to the samples: the song's tags as the sound file's
// string fields, and resampling to the rate asked for (--rate) with libsoxr.
#pragma once

#include "host/wavfile.h"

#include <sndfile.h>

#include <cstddef>
#include <string>
#include <vector>

// The song's tags (title, artist, game as album, year, genre, comment,
// copyright) into the file's string fields, those the file type can hold
// (W64 and AU hold none): a tag a type cannot hold is left out, no error.
// Call before the first write (FLAC takes them only then).
void WriteSongTags(SNDFILE *file, const char *songPath);
// The same tags as the INFO chunk of our WAV writer.
WavInfo SongWavInfo(const char *songPath);

// One resampler at a time (one render per process).
struct ResamplerState {
    void *soxr = nullptr; // soxr_t; null when no resampling is going on
    int channels = 2;
    std::vector<short> out;
};
extern ResamplerState resampler;

// Starts resampling from `from` to `to` Hz; false (reason in error) on failure.
bool ResamplerOpen(int from, int to, int channels, std::string &error);
// Resamples `frames` interleaved frames; the result is in resampler.out.
bool ResamplerProcess(const short *samples, size_t frames, std::string &error);
// The samples still inside the filter at the song's end, into resampler.out.
bool ResamplerFlush(std::string &error);
void ResamplerClose();
