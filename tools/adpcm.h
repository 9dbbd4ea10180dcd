// Our 4-bit (and 2-bit) ADPCM encoder for the console's audio command lists, and a
// model of the decoder the encoder plans with (it must match the audio
// microcode's arithmetic bit for bit, so the encoder knows what will be heard).
#ifndef TOOLS_ADPCM_H
#define TOOLS_ADPCM_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace adpcm {

// Order-2 codebook: per predictor 16 Q11 coefficients, c1[0..7] (weights of the
// sample two back) then c2[0..7] (weights of the previous sample), the layout
// the codebook-load command expects.
struct Codebook {
    std::vector<std::array<int16_t, 16>> pred;
};

// Builds the codebook row of the predictor y[n] = a1 y[n-1] + a2 y[n-2].
std::array<int16_t, 16> PredictorRow(double a1, double a2);

// Decodes one frame: 9 bytes (4-bit) or 5 bytes (2-bit) into 16 samples.
// hist holds y-2, y-1 and is advanced. Returns false if the header names a
// predictor the book lacks.
bool DecodeFrame(const uint8_t *frame, bool two_bit, const Codebook &book, int16_t hist[2], int16_t out[16]);

struct Encoded {
    Codebook book;
    std::vector<uint8_t> data;    // frames back to back
    std::vector<int16_t> decoded; // what the decoder gives back
    size_t frames = 0;
};

// Encodes pcm (padded with zeros to whole frames) with up to npred predictors
// (1 ... 8) chosen from the signal.
Encoded Encode(const std::vector<int16_t> &pcm, int npred, bool two_bit = false);

} // namespace adpcm

#endif
