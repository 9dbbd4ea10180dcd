/*
 * Turns 16-bit samples into ADPCM frames of 16 by trying each predictor and scale on a frame,
 * decoding the attempt and keeping the one with the least squared error. Encode first fits order-2
 * predictors with Lpc2 and expands them with PredictorRow, then works through the frames in order.
 * DecodeHalf serves both the search and DecodeFrame, so the error is measured on what the decoder
 * puts out. A frame starts from the last two decoded samples of the one before, so frames have to
 * be encoded and decoded in sequence.
 */
#include "adpcm.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace adpcm {

namespace {

int16_t Clamp16(int64_t v) {
    return int16_t(std::clamp<int64_t>(v, -32768, 32767));
}

// Q11: 1.0 becomes 2048, and values beyond about 16 either way saturate instead of wrapping.
int16_t Coef(double v) {
    return Clamp16(std::llround(v * 2048.0));
}

// Step of a coded value at scale s, as the decoder forms it.
int64_t Step(int n, int s, bool two_bit) {
    // Both formats work out to n times 2 to the power s, held at 16384 for 2-bit and 4096 for
    // 4-bit codes. With 4-bit data, n = 3 and s = 2 give 12288 * 64 >> 16 = 12. Encode stops at
    // scale 14 or 12 because higher ones add nothing.
    if (two_bit) return s <= 13 ? ((int64_t(n) << 14) * (0x8000 >> (13 - s))) >> 16 : int64_t(n) * 16384;
    return s <= 11 ? ((int64_t(n) << 12) * (0x8000 >> (11 - s))) >> 16 : int64_t(n) * 4096;
}

// One half-frame (8 samples) of the decoder: y from y-2, y-1 and the e values.
void DecodeHalf(const std::array<int16_t, 16> &row, const int64_t e[8], int16_t hist[2], int16_t out[8],
                int64_t *peak = nullptr) {
    for (int i = 0; i < 8; i++) {
        int64_t acc = int64_t(row[i]) * hist[0] + int64_t(row[8 + i]) * hist[1] + e[i] * 2048;
        // c2 is the response to a previous sample of 1, so it also tells how an earlier e carries
        // forward: i = 2 adds c2[1] * e[0] + c2[0] * e[1]. No output is fed back within the half,
        // so clamping one sample does not alter the later ones here.
        for (int j = 0; j < i; j++)
            acc += int64_t(row[8 + (i - 1 - j)]) * e[j];
        if (peak) *peak = std::max(*peak, std::abs(acc));
        out[i] = Clamp16(acc >> 11);
    }
    // The next half predicts from the clamped outputs, not from the raw sums.
    hist[0] = out[6];
    hist[1] = out[7];
}

// The first code sits in the top bits of its byte. Codes are two's complement: 2 and 3 mean -2 and
// -1 in 2-bit data, 8 to 15 mean -8 to -1 in 4-bit data.
int Nibble(const uint8_t *data, int i, bool two_bit) {
    if (two_bit) {
        int v = (data[i / 4] >> (6 - 2 * (i % 4))) & 3;
        return v >= 2 ? v - 4 : v;
    }
    int v = (data[i / 2] >> ((i % 2) ? 0 : 4)) & 15;
    return v >= 8 ? v - 16 : v;
}

// Least-squares order-2 predictor of a stretch of samples.
void Lpc2(const std::vector<int16_t> &x, size_t from, size_t to, double &a1, double &a2) {
    double r00 = 0, r01 = 0, r11 = 0, b0 = 0, b1 = 0;
    // Each step looks two samples back, hence the 2; a later stretch also reads the two samples
    // before its start.
    for (size_t n = std::max<size_t>(from, 2); n < to; n++) {
        double y1 = x[n - 1], y2 = x[n - 2], y = x[n];
        r00 += y1 * y1;
        r01 += y1 * y2;
        r11 += y2 * y2;
        b0 += y * y1;
        b1 += y * y2;
    }
    double det = r00 * r11 - r01 * r01;
    // In silence or at a constant level the two equations nearly coincide, and dividing by det
    // would blow up. Order 1 is used instead: a constant level gives a1 = 1, silence gives 0.
    if (std::abs(det) < 1e-9 * (r00 * r11 + 1)) {
        a1 = r00 > 0 ? b0 / r00 : 0;
        a2 = 0;
    } else {
        a1 = (b0 * r11 - b1 * r01) / det;
        a2 = (b1 * r00 - b0 * r01) / det;
    }
    // keep the filter stable and its coefficients inside Q11 halfwords
    a2 = std::clamp(a2, -0.995, 0.995);
    a1 = std::clamp(a1, -1.99, 1.99);
}

} // namespace

std::array<int16_t, 16> PredictorRow(double a1, double a2) {
    // c1[i]: response to y-2 = 1; c2[i]: response to y-1 = 1.
    std::array<int16_t, 16> row{};
    double p2 = 1, p1 = 0; // response to y-2
    double q2 = 0, q1 = 1; // response to y-1
    for (int i = 0; i < 8; i++) {
        double p = a1 * p1 + a2 * p2, q = a1 * q1 + a2 * q2;
        row[i] = Coef(p);
        row[8 + i] = Coef(q);
        p2 = p1;
        p1 = p;
        q2 = q1;
        q1 = q;
    }
    return row;
}

// The header byte holds the scale above the predictor: 0x31 is scale 3, predictor 1. A false
// return leaves hist and out untouched.
bool DecodeFrame(const uint8_t *frame, bool two_bit, const Codebook &book, int16_t hist[2], int16_t out[16]) {
    int p = frame[0] & 15, s = frame[0] >> 4;
    if (size_t(p) >= book.pred.size()) return false;
    for (int half = 0; half < 2; half++) {
        int64_t e[8];
        for (int i = 0; i < 8; i++)
            e[i] = Step(Nibble(frame + 1, 8 * half + i, two_bit), s, two_bit);
        DecodeHalf(book.pred[p], e, hist, out + 8 * half);
    }
    return true;
}

Encoded Encode(const std::vector<int16_t> &pcm, int npred, bool two_bit) {
    Encoded r;
    npred = std::clamp(npred, 1, 8);
    std::vector<int16_t> x = pcm;
    // 20 samples grow to 32; an empty input stays empty and yields a book but no frames.
    x.resize((x.size() + 15) / 16 * 16, 0);
    r.frames = x.size() / 16;

    // predictors: the whole signal's, then those of equal stretches, then plain ones
    std::vector<std::pair<double, double>> cand;
    double a1, a2;
    Lpc2(x, 0, x.size(), a1, a2);
    cand.push_back({a1, a2});
    // Leaves two places for the plain predictors. npred = 4 gives the whole signal, its first
    // quarter, zero and previous-sample; with only four quarters to add, npred = 8 ends at seven.
    for (int k = 0; int(cand.size()) < npred - 2 && k < 4; k++) {
        size_t from = x.size() * k / 4, to = x.size() * (k + 1) / 4;
        Lpc2(x, from, to, a1, a2);
        cand.push_back({a1, a2});
    }
    if (int(cand.size()) < npred) cand.push_back({0, 0});
    if (int(cand.size()) < npred) cand.push_back({1, 0});
    for (auto [c1, c2] : cand)
        r.book.pred.push_back(PredictorRow(c1, c2));

    const int bytes = two_bit ? 4 : 8;
    const int nmin = two_bit ? -2 : -8, nmax = two_bit ? 1 : 7;
    const int smax = two_bit ? 14 : 12;
    int16_t hist[2] = {0, 0};
    for (size_t f = 0; f < r.frames; f++) {
        const int16_t *in = &x[16 * f];
        double best = std::numeric_limits<double>::infinity();
        uint8_t best_frame[9] = {};
        int16_t best_out[16] = {};
        int16_t best_hist[2] = {0, 0};
        for (int p = 0; p < int(r.book.pred.size()); p++) {
            for (int s = 0; s <= smax; s++) {
                uint8_t frame[9] = {uint8_t(s << 4 | p)};
                int16_t h[2] = {hist[0], hist[1]};
                int16_t out[16];
                double err = 0;
                int64_t peak = 0;
                for (int half = 0; half < 2; half++) {
                    const auto &row = r.book.pred[p];
                    int64_t e[8];
                    for (int i = 0; i < 8; i++) {
                        // The same prediction as in DecodeHalf, without the current e. It uses the
                        // e values already chosen, so each code can make up for the rounding of
                        // those before it.
                        int64_t acc = int64_t(row[i]) * h[0] + int64_t(row[8 + i]) * h[1];
                        for (int j = 0; j < i; j++)
                            acc += int64_t(row[8 + (i - 1 - j)]) * e[j];
                        double want = double(in[8 * half + i]) - double(acc) / 2048.0;
                        double step = double(Step(1, s, two_bit));
                        // In 4-bit data scale 3 has a step of 8: a want of 50 gives 6.25, so n = 6
                        // and e = 48. A want too large for the scale is clipped, and the error it
                        // leaves counts against that scale.
                        int n = int(std::clamp<long long>(std::llround(want / step), nmin, nmax));
                        // the decoder shifts down: take the value whose output lands nearest
                        e[i] = Step(n, s, two_bit);
                        int idx = 8 * half + i;
                        if (two_bit)
                            frame[1 + idx / 4] |= uint8_t((n & 3) << (6 - 2 * (idx % 4)));
                        else
                            frame[1 + idx / 2] |= uint8_t((n & 15) << ((idx % 2) ? 0 : 4));
                    }
                    DecodeHalf(row, e, h, out + 8 * half, &peak);
                }
                if (peak >= (int64_t(1) << 31)) continue; // the decoder's 32-bit sums would overflow
                for (int i = 0; i < 16; i++) {
                    double d = double(in[i]) - out[i];
                    err += d * d;
                }
                // Strictly less, so a tie keeps the lower predictor, then the lower scale.
                if (err < best) {
                    best = err;
                    std::copy(frame, frame + 1 + bytes, best_frame);
                    std::copy(out, out + 16, best_out);
                    best_hist[0] = h[0];
                    best_hist[1] = h[1];
                }
            }
        }
        if (best == std::numeric_limits<double>::infinity()) {
            // nothing fits: a silent frame with the plain predictor keeps the sums small
            best_frame[0] = uint8_t(std::min<size_t>(r.book.pred.size() - 1, 15));
            std::fill(best_frame + 1, best_frame + 9, 0);
            // This call advances hist itself; best_hist is then copied from it so that the shared
            // lines below do not set it back to zero.
            DecodeFrame(best_frame, two_bit, r.book, hist, best_out);
            best_hist[0] = hist[0];
            best_hist[1] = hist[1];
        }
        r.data.insert(r.data.end(), best_frame, best_frame + 1 + bytes);
        r.decoded.insert(r.decoded.end(), best_out, best_out + 16);
        hist[0] = best_hist[0];
        hist[1] = best_hist[1];
    }
    return r;
}

} // namespace adpcm
