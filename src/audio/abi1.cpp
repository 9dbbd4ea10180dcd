// The first audio command set. Samples are 16-bit; "game order" element k of a
// buffer at byte offset b lives at b + 2 * (k ^ 1) because BufferSpace holds
// 32-bit words in host order. All buffer and RDRAM access goes through the
// bounded helpers of hle.h.

#include "audio/hle.h"
#include "cpu/snapshot.h"
#include "base/console.h"

#include <type_traits>

#include <immintrin.h>

using alist::k0;
using alist::t9;

// 4-tap interpolation rows, one per 1/64 of the phase. Row r samples an even
// kernel K at j - 1 - (r + 0.5) / 64 (j = 0..3); K is the natural cubic spline
// through the taps of the reference rows 0, 8, 16, 24 and 31, so row 63 - r is
// row r reversed and every row sums to 32753..32784.
constexpr int16_t ResampleLUT[512] = {
    3129, 26285, 3398,  -33,  2872, 26262, 3679,  -41,  2627, 26217, 3972,  -49,  2394, 26150, 4277,  -58,
    2172, 26060, 4593,  -66,  1962, 25949, 4921,  -75,  1764, 25817, 5261,  -85,  1576, 25662, 5612,  -95,
    1399, 25487, 5974,  -106, 1233, 25291, 6348,  -118, 1077, 25074, 6732,  -130, 932,  24838, 7127,  -143,
    796,  24582, 7532,  -156, 670,  24308, 7947,  -170, 554,  24016, 8371,  -184, 446,  23706, 8804,  -198,
    347,  23379, 9246,  -212, 256,  23036, 9696,  -226, 174,  22677, 10153, -240, 99,   22304, 10618, -254,
    31,   21917, 11088, -268, -29,  21516, 11565, -280, -83,  21103, 12046, -293, -131, 20679, 12531, -304,
    -173, 20244, 13020, -314, -209, 19799, 13512, -323, -240, 19345, 14006, -331, -267, 18883, 14501, -337,
    -288, 18414, 14997, -340, -306, 17938, 15493, -342, -320, 17456, 15987, -341, -330, 16970, 16480, -337,
    -337, 16480, 16970, -330, -341, 15987, 17456, -320, -342, 15493, 17938, -306, -340, 14997, 18414, -288,
    -337, 14501, 18883, -267, -331, 14006, 19345, -240, -323, 13512, 19799, -209, -314, 13020, 20244, -173,
    -304, 12531, 20679, -131, -293, 12046, 21103, -83,  -280, 11565, 21516, -29,  -268, 11088, 21917, 31,
    -254, 10618, 22304, 99,   -240, 10153, 22677, 174,  -226, 9696,  23036, 256,  -212, 9246,  23379, 347,
    -198, 8804,  23706, 446,  -184, 8371,  24016, 554,  -170, 7947,  24308, 670,  -156, 7532,  24582, 796,
    -143, 7127,  24838, 932,  -130, 6732,  25074, 1077, -118, 6348,  25291, 1233, -106, 5974,  25487, 1399,
    -95,  5612,  25662, 1576, -85,  5261,  25817, 1764, -75,  4921,  25949, 1962, -66,  4593,  26060, 2172,
    -58,  4277,  26150, 2394, -49,  3972,  26217, 2627, -41,  3679,  26262, 2872, -33,  3398,  26285, 3129,
};

// What the lane arithmetic of RESAMPLE relies on, for every row: the taps of
// each half sum to less than 32768 in size, so two tap results
// (|(x * c) >> 15| <= |c|) add in 16 bits without overflow; the outer taps are
// below 16384 in size, so twice them fits 16 bits.
constexpr bool RowsFitLanes() {
    for (int r = 0; r < 64; r++) {
        const int16_t *c = ResampleLUT + 4 * r;
        auto size = [](int v) { return v < 0 ? -v : v; };
        if (size(c[0]) + size(c[1]) > 32767 || size(c[2]) + size(c[3]) > 32767) return false;
        if (c[0] < -16384 || c[0] > 16383 || c[3] < -16384 || c[3] > 16383) return false;
    }
    return true;
}
static_assert(RowsFitLanes());

static inline uint32_t Flags() {
    return (k0 >> 16) & 0xFF;
}

// Game-order element k of the buffer at byte offset b.
static inline uint32_t GameElem(uint32_t b, uint32_t k) {
    return b + 2 * (k ^ 1);
}

void SETBUFF() {
    if (Flags() & 0x08) {
        AudioAuxA = uint16_t(k0);
        AudioAuxC = uint16_t(t9 >> 16);
        AudioAuxE = uint16_t(t9);
    } else {
        AudioInBuffer = uint16_t(k0);
        AudioOutBuffer = uint16_t(t9 >> 16);
        AudioCount = uint16_t(t9);
    }
}

void SETVOL() {
    uint32_t flags = Flags();
    int16_t v = int16_t(k0 & 0xFFFF);
    if (flags & 0x08) {
        Env_Dry = v;
        Env_Wet = int16_t(t9 & 0xFFFF);
    } else if (flags & 0x04) {
        if (flags & 0x02)
            Vol_Left = v;
        else
            Vol_Right = v;
    } else if (flags & 0x02) {
        VolTrg_Left = v;
        VolRamp_Left = int32_t(t9);
    } else {
        VolTrg_Right = v;
        VolRamp_Right = int32_t(t9);
    }
}

void SETLOOP() {
    loopval = t9 & 0xFFFFFF;
}

void CLEARBUFF() {
    BufferClear(k0 & 0xFFFC, ((t9 & 0xFFFF) + 3) & 0xFFFC);
}

void LOADBUFF() {
    if (AudioCount == 0) return;
    RdramToBuffer(AudioInBuffer & 0xFFFC, t9 & 0xFFFFFC, (AudioCount + 3) & 0xFFFC);
}

void SAVEBUFF() {
    if (AudioCount == 0) return;
    BufferToRdram(t9 & 0xFFFFFC, AudioOutBuffer & 0xFFFC, (AudioCount + 3) & 0xFFFC);
}

void DMEMMOVE() {
    if ((t9 & 0xFFFF) == 0) return;
    uint32_t src = k0 & 0xFFFF, dst = t9 >> 16;
    uint32_t n = Clip(Clip((t9 + 3) & 0xFFFC, BufferRoom(src)), BufferRoom(dst));
    // Word-aligned moves that never read a byte already written are plain memmoves;
    // otherwise copy byte by byte forward, as an overlapping move repeats bytes.
    if (((src | dst) & 3) == 0 && (dst <= src || dst >= src + n)) {
        std::memmove(BufferSpace + dst, BufferSpace + src, n);
        return;
    }
    for (uint32_t i = 0; i < n; i++)
        BufferSpace[(dst + i) ^ 3] = BufferSpace[(src + i) ^ 3];
}

static void LoadCodebookScalar(int16_t *table, const uint8_t *from, uint32_t groups) {
    for (uint32_t g = 0; g < groups; g++)
        for (uint32_t h = 0; h < 8; h++) std::memcpy(&table[8 * g + (h ^ 1)], from + 16 * g + 2 * h, 2);
}

static void LoadCodebookSse2(int16_t *table, const uint8_t *from, uint32_t groups) {
    for (uint32_t g = 0; g < groups; g++) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 16 * g));
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1); // the halves of each word swap
        _mm_storeu_si128(reinterpret_cast<__m128i *>(table + 8 * g), v);
    }
}

void LOADADPCM() {
    uint32_t addr = t9 & 0xFFFFFF;
    uint32_t groups = Clip(Clip((k0 & 0xFFFF) >> 4, AdpcmTableSize / 8), RdramRoom(addr) / 16);
    // The groups lie inside RDRAM (groups is cut to the room): plain reads.
    AudioLanes.LoadCodebook(adpcmtable, RDRAM + addr, groups);
}

// Element-wise, so plain order serves; ranges that lie inside BufferSpace and
// are the same or apart take this loop (the same sums, eight at a time: with
// a gain above -32768 the product's top (x * gain) >> 15 fits 16 bits, rebuilt
// from the two halves of the product, and a saturating add is the clamp).
static uint32_t MixSse2(uint8_t *d, const uint8_t *s, uint32_t n, int32_t gain) {
    uint32_t k = 0;
    if (gain >= -16384 && gain <= 16383) {
        // 2 * gain fits 16 bits: the product's top half is (x * gain) >> 15.
        const __m128i g = _mm_set1_epi16(int16_t(2 * gain));
        for (; k + 8 <= n; k += 8) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 2 * k));
            __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + 2 * k));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 2 * k), _mm_adds_epi16(y, _mm_mulhi_epi16(x, g)));
        }
    } else {
        const __m128i g = _mm_set1_epi16(int16_t(gain));
        for (; k + 8 <= n; k += 8) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 2 * k));
            __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + 2 * k));
            __m128i r = _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(x, g), 1), _mm_srli_epi16(_mm_mullo_epi16(x, g), 15));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 2 * k), _mm_adds_epi16(y, r));
        }
    }
    return k;
}

// Sixteen at a time, then eight.
__attribute__((target("avx2"))) static uint32_t MixAvx2(uint8_t *d, const uint8_t *s, uint32_t n, int32_t gain) {
    uint32_t k = 0;
    auto at = [](const uint8_t *p) { return reinterpret_cast<const __m256i *>(p); };
    if (gain >= -16384 && gain <= 16383) {
        const __m256i g = _mm256_set1_epi16(int16_t(2 * gain));
        for (; k + 16 <= n; k += 16) {
            __m256i x = _mm256_loadu_si256(at(s + 2 * k)), y = _mm256_loadu_si256(at(d + 2 * k));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 2 * k), _mm256_adds_epi16(y, _mm256_mulhi_epi16(x, g)));
        }
    } else {
        const __m256i g = _mm256_set1_epi16(int16_t(gain));
        for (; k + 16 <= n; k += 16) {
            __m256i x = _mm256_loadu_si256(at(s + 2 * k)), y = _mm256_loadu_si256(at(d + 2 * k));
            __m256i r = _mm256_or_si256(_mm256_slli_epi16(_mm256_mulhi_epi16(x, g), 1),
                                        _mm256_srli_epi16(_mm256_mullo_epi16(x, g), 15));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 2 * k), _mm256_adds_epi16(y, r));
        }
    }
    return k + MixSse2(d + 2 * k, s + 2 * k, n - k, gain);
}

bool MixLanes(uint32_t dst, uint32_t src, uint32_t n, int32_t gain) {
    const uint32_t bytes = 2 * n;
    if (!AudioLanes.Mix || gain == -32768 || bytes > BufferRoom(src) || bytes > BufferRoom(dst)) return false;
    if (src != dst && src + bytes > dst && dst + bytes > src) return false;
    uint8_t *d = BufferSpace + dst;
    const uint8_t *s = BufferSpace + src;
    for (uint32_t k = AudioLanes.Mix(d, s, n, gain); k < n; k++) {
        int16_t x, y;
        std::memcpy(&x, s + 2 * k, 2);
        std::memcpy(&y, d + 2 * k, 2);
        int16_t r = clamp16(y + ((x * gain) >> 15));
        std::memcpy(d + 2 * k, &r, 2);
    }
    return true;
}

void MIXER() {
    int32_t gain = int16_t(k0 & 0xFFFF);
    uint32_t src = t9 >> 16, dst = t9 & 0xFFFF;
    if (MixLanes(dst, src, (uint32_t(AudioCount) + 1) / 2, gain)) return;
    for (uint32_t k = 0; 2 * k < AudioCount; k++) {
        int32_t x = BufElem(src + 2 * k);
        SetBufElem(dst + 2 * k, clamp16(BufElem(dst + 2 * k) + ((x * gain) >> 15)));
    }
}

static uint32_t AccumulateSse2(uint8_t *dst, const uint8_t *src, const int16_t *gains, uint32_t n) {
    const __m128i round = _mm_set1_epi32(0x4000);
    uint32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 2 * k));
        __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i *>(gains + k));
        __m128i lo = _mm_mullo_epi16(x, g), hi = _mm_mulhi_epi16(x, g);
        __m128i p0 = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), round), 15);
        __m128i p1 = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), round), 15);
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst + 2 * k));
        __m128i d0 = _mm_srai_epi32(_mm_unpacklo_epi16(d, d), 16), d1 = _mm_srai_epi32(_mm_unpackhi_epi16(d, d), 16);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 2 * k),
                         _mm_packs_epi32(_mm_add_epi32(d0, p0), _mm_add_epi32(d1, p1)));
    }
    return k;
}

// Sixteen at a time (the 128-bit halves unpack and pack alike, so the order
// holds), then eight.
__attribute__((target("avx2"))) static uint32_t AccumulateAvx2(uint8_t *dst, const uint8_t *src, const int16_t *gains,
                                                               uint32_t n) {
    const __m256i round = _mm256_set1_epi32(0x4000);
    uint32_t k = 0;
    for (; k + 16 <= n; k += 16) {
        auto at = [](const uint8_t *p) { return reinterpret_cast<const __m256i *>(p); };
        __m256i x = _mm256_loadu_si256(at(src + 2 * k));
        __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(gains + k));
        __m256i lo = _mm256_mullo_epi16(x, g), hi = _mm256_mulhi_epi16(x, g);
        __m256i p0 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_unpacklo_epi16(lo, hi), round), 15);
        __m256i p1 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_unpackhi_epi16(lo, hi), round), 15);
        __m256i d = _mm256_loadu_si256(at(dst + 2 * k));
        __m256i d0 = _mm256_srai_epi32(_mm256_unpacklo_epi16(d, d), 16);
        __m256i d1 = _mm256_srai_epi32(_mm256_unpackhi_epi16(d, d), 16);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 2 * k),
                            _mm256_packs_epi32(_mm256_add_epi32(d0, p0), _mm256_add_epi32(d1, p1)));
    }
    return k + AccumulateSse2(dst + 2 * k, src + 2 * k, gains + k, n - k);
}

// The scalar level's: the sums one at a time.
static uint32_t AccumulateScalar(uint8_t *dst, const uint8_t *src, const int16_t *gains, uint32_t n) {
    for (uint32_t k = 0; k < n; k++) {
        int16_t x, y;
        std::memcpy(&x, src + 2 * k, 2);
        std::memcpy(&y, dst + 2 * k, 2);
        int16_t r = clamp16(y + ((gains[k] * x + 0x4000) >> 15));
        std::memcpy(dst + 2 * k, &r, 2);
    }
    return n;
}

void AccumulateLanes(uint32_t dst, uint32_t src, const int16_t *gains, uint32_t n) {
    AudioLanes.Accumulate(BufferSpace + dst, BufferSpace + src, gains, n);
}

// Four pairs at a time. In host order the game's L R L R becomes R L R L of
// the inputs' elements in game order.
static uint32_t InterleaveSse2(uint8_t *out, const uint8_t *left, const uint8_t *right, uint32_t pairs) {
    uint32_t p = 0;
    for (; p + 4 <= pairs; p += 4) {
        __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i *>(left + 4 * p));
        __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(right + 4 * p));
        l = _mm_shufflehi_epi16(_mm_shufflelo_epi16(l, 0xB1), 0xB1);
        r = _mm_shufflehi_epi16(_mm_shufflelo_epi16(r, 0xB1), 0xB1);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8 * p), _mm_unpacklo_epi16(r, l));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8 * p + 16), _mm_unpackhi_epi16(r, l));
    }
    return p;
}

// The scalar level's: none in lanes, the command's own loop does them all.
static uint32_t InterleaveScalar(uint8_t *, const uint8_t *, const uint8_t *, uint32_t) {
    return 0;
}

// Each step takes two samples (4 bytes) of each input and writes one 8-byte
// L R L R group, so AudioCount bytes per input become 2 * AudioCount bytes.
void INTERLEAVE() {
    uint32_t left = t9 & 0xFFFF, right = t9 >> 16, out = AudioOutBuffer;
    uint32_t pairs = uint32_t(AudioCount >> 2), p = 0;
    // Inputs and output inside BufferSpace, the output apart from both: the
    // lane form first.
    uint32_t in = 4 * pairs, o = 8 * pairs;
    if (in <= BufferRoom(left) && in <= BufferRoom(right) && o <= BufferRoom(out) &&
        (out + o <= left || left + in <= out) && (out + o <= right || right + in <= out))
        p = AudioLanes.Interleave(BufferSpace + out, BufferSpace + left, BufferSpace + right, pairs);
    for (; p < pairs; p++) {
        int16_t l0 = BufElem(GameElem(left, 2 * p)), l1 = BufElem(GameElem(left, 2 * p + 1));
        int16_t r0 = BufElem(GameElem(right, 2 * p)), r1 = BufElem(GameElem(right, 2 * p + 1));
        SetBufElem(GameElem(out, 4 * p), l0);
        SetBufElem(GameElem(out, 4 * p + 1), r0);
        SetBufElem(GameElem(out, 4 * p + 2), l1);
        SetBufElem(GameElem(out, 4 * p + 3), r1);
    }
}

namespace {
// Frame decoding one sample at a time through the bounded helpers: the
// reference the lane form below is held to.
struct CheckedFrames {
    static uint8_t In(uint32_t o) { return BufByte(o); }
    static void Out(uint32_t o, int16_t v) { SetBufElem(o, v); }
};

template <class Io>
uint32_t DecodeFrames(bool twobit, uint32_t out, uint32_t in, uint32_t pos, int32_t count, int32_t &y1, int32_t &y2) {
    uint32_t n = 0;
    for (int32_t remaining = count; remaining > 0; remaining -= 32) {
        uint8_t h = Io::In(in + pos++);
        uint32_t p = h & 0x0F, s = h >> 4;
        int32_t c1[8], c2[8];
        for (uint32_t i = 0; i < 8; i++) {
            c1[i] = AdpcmCoef(16 * p + i);
            c2[i] = AdpcmCoef(16 * p + 8 + i);
        }
        int32_t e[16];
        if (twobit) {
            for (uint32_t i = 0; i < 4; i++) {
                uint8_t b = Io::In(in + pos++);
                for (uint32_t j = 0; j < 4; j++)
                    e[4 * i + j] = int8_t(uint8_t(b << (2 * j))) >> 6;
            }
            for (int32_t &x : e)
                x = s <= 13 ? ((x * 16384) * int32_t(0x8000 >> (13 - s))) >> 16 : x * 16384;
        } else {
            for (uint32_t i = 0; i < 8; i++) {
                uint8_t b = Io::In(in + pos++);
                e[2 * i] = int8_t(b) >> 4;
                e[2 * i + 1] = int8_t(uint8_t(b << 4)) >> 4;
            }
            for (int32_t &x : e)
                x = s <= 11 ? ((x * 4096) * int32_t(0x8000 >> (11 - s))) >> 16 : x * 4096;
        }
        for (uint32_t half = 0; half < 2; half++) {
            const int32_t *eh = e + 8 * half;
            int32_t y[8];
            for (uint32_t i = 0; i < 8; i++) {
                // 32-bit wrap-around as on the hardware: unsigned sums are
                // the same bits without signed overflow.
                uint32_t acc = uint32_t(c1[i]) * uint32_t(y2) + uint32_t(c2[i]) * uint32_t(y1) + uint32_t(eh[i]) * 2048u;
                for (uint32_t j = 0; j < i; j++)
                    acc += uint32_t(c2[i - 1 - j]) * uint32_t(eh[j]);
                y[i] = clamp16(int32_t(acc) >> 11);
            }
            for (uint32_t i = 0; i < 8; i++)
                Io::Out(GameElem(out + 32, n++), int16_t(y[i]));
            y2 = y[6];
            y1 = y[7];
        }
    }
    return n;
}
} // namespace

namespace {
// Per predictor, the sums' terms {y1, y2, e0 ... e7} taken two at a time
// (pair c), for outputs 0-3 and 4-7: lanes 2r and 2r+1 hold the weights of
// pair c in output 4h+(r^1), so the packed outputs are in the game's order
// already. The weights of output i: c2[i], c1[i], then m(i,j) = c2[i-1-j]
// below the diagonal, 2048 on it (outputs 0-3 have none for e4 ... e7).
// Kept from call to call
// with the coefficients they were built from: a song loads its codebook far
// less often than it decodes.
struct PredictorColumns {
    alignas(16) int16_t cols[16][5][2][8];
    int16_t from[16][16];
    uint16_t valid = 0;
};
PredictorColumns columns;
// Rebuilt when the coefficients change; kept by a seek point all the same.
[[maybe_unused]] const bool columnsRegistered = [] {
    RegisterState(columns);
    return true;
}();

const int16_t *ColumnsFor(uint32_t p) {
    int16_t c[16];
    if (16 * p + 16 <= AdpcmTableSize) {
        // The whole predictor inside the table: two compares of eight.
        auto row = [p](uint32_t h) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i *>(adpcmtable + 16 * p + 8 * h));
        };
        auto kept = [p](uint32_t h) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i *>(columns.from[p] + 8 * h));
        };
        __m128i same = _mm_and_si128(_mm_cmpeq_epi16(row(0), kept(0)), _mm_cmpeq_epi16(row(1), kept(1)));
        if ((columns.valid & (1u << p)) && _mm_movemask_epi8(same) == 0xFFFF) return columns.cols[p][0][0];
        std::memcpy(c, adpcmtable + 16 * p, sizeof c);
    } else {
        for (uint32_t i = 0; i < 16; i++)
            c[i] = AdpcmCoef(16 * p + i);
        if ((columns.valid & (1u << p)) && std::memcmp(columns.from[p], c, sizeof c) == 0)
            return columns.cols[p][0][0];
    }
    std::memcpy(columns.from[p], c, sizeof c);
    columns.valid |= uint16_t(1u << p);
    const int16_t *c1 = c, *c2 = c + 8;
    for (uint32_t i = 0; i < 8; i++) {
        int16_t m[10] = {c2[i], c1[i]};
        for (uint32_t j = 0; j < 8; j++)
            m[2 + j] = j < i ? c2[i - 1 - j] : (j == i ? 2048 : 0);
        for (uint32_t k = 0; k < 5; k++) {
            columns.cols[p][k][i / 4][2 * ((i % 4) ^ 1)] = m[2 * k];
            columns.cols[p][k][i / 4][2 * ((i % 4) ^ 1) + 1] = m[2 * k + 1];
        }
    }
    return columns.cols[p][0][0];
}

// Frames inside BufferSpace, in 16-bit lanes: every value of the sums is a
// 16-bit quantity (the coefficients, the two previous outputs, the scaled
// residuals and 2048), and PMADDWD's products and 32-bit sums wrap as the
// scalar sums do, so the bits are the same. The parts every lane form shares:

// Input apart from the output: its bytes in the game's order first, one word
// at a time, into plain (from the input's first word, base), so each frame's
// eight data bytes are one load. (When they overlap, later frames read what
// earlier ones wrote: byte by byte.) False when they overlap.
bool PlainFrameInput(bool twobit, uint32_t out, uint32_t in, uint32_t pos, int32_t count, uint8_t *plain,
                     uint32_t &base) {
    uint32_t frames = count > 0 ? (uint32_t(count) + 31) / 32 : 0;
    uint32_t inStart = in + pos, inEnd = inStart + frames * (twobit ? 5 : 9), outEnd = out + 32 + 32 * frames;
    base = inStart & ~3u;
    if (!(inEnd <= out + 32 || outEnd <= inStart)) return false;
    uint32_t w = base;
    for (; w + 16 <= inEnd; w += 16) { // the bytes of each word reversed
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(BufferSpace + w));
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(plain + (w - base)), v);
    }
    for (; w < inEnd; w += 4) {
        uint32_t v;
        std::memcpy(&v, BufferSpace + w, 4);
        v = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
        std::memcpy(plain + (w - base), &v, 4);
    }
    return true;
}

// The next frame's header (its predictor's columns in w) and the scaled
// residuals of its two halves; pos moves past the frame.
template <bool TwoBit, bool Apart>
inline __attribute__((always_inline)) void NextFrame(const uint8_t *plain, uint32_t base, uint32_t in, uint32_t &pos,
                                                     const int16_t *(&cols)[16], uint32_t &have,
                                                     const __m128i *&w, __m128i e[2]) {
    auto byteAt = [&](uint32_t o) { return Apart ? plain[o - base] : BufferSpace[o ^ 3]; };
    uint8_t h = byteAt(in + pos++);
    uint32_t p = h & 0x0F, s = h >> 4;
    if (!(have & (1u << p))) {
        have |= 1u << p;
        cols[p] = ColumnsFor(p);
    }
    w = reinterpret_cast<const __m128i *>(cols[p]);
    if constexpr (TwoBit) {
        uint32_t shift = s <= 13 ? s : 14;
        alignas(16) int16_t x[16];
        for (uint32_t i = 0; i < 4; i++) {
            uint8_t b = byteAt(in + pos++);
            for (uint32_t j = 0; j < 4; j++)
                x[4 * i + j] = int16_t((int8_t(uint8_t(b << (2 * j))) >> 6) * (1 << shift));
        }
        e[0] = _mm_load_si128(reinterpret_cast<const __m128i *>(x));
        e[1] = _mm_load_si128(reinterpret_cast<const __m128i *>(x + 8));
    } else {
        // Each byte's nibbles, high first, sign-extended from the top of a
        // 16-bit lane and shifted up by the scale (at most 12: -8 << 12 still
        // fits).
        __m128i bytes;
        if constexpr (Apart) {
            bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(plain + (in + pos - base)));
            pos += 8;
        } else {
            alignas(8) uint8_t raw[8];
            for (uint32_t i = 0; i < 8; i++)
                raw[i] = BufferSpace[(in + pos++) ^ 3];
            bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(raw));
        }
        __m128i v = _mm_unpacklo_epi8(_mm_setzero_si128(), bytes);
        __m128i hi = _mm_srai_epi16(v, 12), lo = _mm_srai_epi16(_mm_slli_epi16(v, 4), 12);
        __m128i count = _mm_cvtsi32_si128(int(s <= 11 ? s : 12));
        e[0] = _mm_sll_epi16(_mm_unpacklo_epi16(hi, lo), count);
        e[1] = _mm_sll_epi16(_mm_unpackhi_epi16(hi, lo), count);
    }
}

// Runs decode(TwoBit, Apart) for this call's kinds of frame and input, so no
// loop tests them per frame.
template <class Decode> inline __attribute__((always_inline)) void ForFrameKinds(bool twobit, bool apart, Decode decode) {
    std::true_type yes;
    std::false_type no;
    if (twobit)
        apart ? decode(yes, yes) : decode(yes, no);
    else
        apart ? decode(no, yes) : decode(no, no);
}

alignas(32) uint8_t plainFrames[BufferSpaceSize + 16];

uint32_t DecodeFramesSse2(bool twobit, uint32_t out, uint32_t in, uint32_t pos, int32_t count, int32_t &y1out,
                          int32_t &y2out) {
    const int16_t *cols[16]; // this call's: checked once each
    uint32_t have = 0, n = 0, base;
    const bool apart = PlainFrameInput(twobit, out, in, pos, count, plainFrames, base);
    // The two previous outputs as one 32-bit lane {y1, y2}, broadcast: after
    // each half it is the half's last word, so it never leaves the register.
    __m128i history = _mm_set1_epi32(int32_t(uint32_t(uint16_t(y1out)) | uint32_t(y2out) << 16));
    ForFrameKinds(twobit, apart, [&](auto twobitKind, auto apartKind) {
        for (int32_t remaining = count; remaining > 0; remaining -= 32) {
            const __m128i *w;
            __m128i e[2];
            NextFrame<decltype(twobitKind)::value, decltype(apartKind)::value>(plainFrames, base, in, pos, cols, have,
                                                                                w, e);
            for (uint32_t half = 0; half < 2; half++) {
                // Pair 0 is {y1, y2}, pairs 1-4 the residuals: only pair 0 waits
                // for the previous half.
                __m128i e01 = _mm_shuffle_epi32(e[half], 0x00), e23 = _mm_shuffle_epi32(e[half], 0x55);
                __m128i e45 = _mm_shuffle_epi32(e[half], 0xAA), e67 = _mm_shuffle_epi32(e[half], 0xFF);
                __m128i lo = _mm_add_epi32(_mm_madd_epi16(e01, _mm_load_si128(w + 2)),
                                           _mm_madd_epi16(e23, _mm_load_si128(w + 4)));
                __m128i hi = _mm_add_epi32(_mm_madd_epi16(e01, _mm_load_si128(w + 3)),
                                           _mm_madd_epi16(e23, _mm_load_si128(w + 5)));
                hi = _mm_add_epi32(hi, _mm_add_epi32(_mm_madd_epi16(e45, _mm_load_si128(w + 7)),
                                                     _mm_madd_epi16(e67, _mm_load_si128(w + 9))));
                lo = _mm_srai_epi32(_mm_add_epi32(lo, _mm_madd_epi16(history, _mm_load_si128(w))), 11);
                hi = _mm_srai_epi32(_mm_add_epi32(hi, _mm_madd_epi16(history, _mm_load_si128(w + 1))), 11);
                __m128i y = _mm_packs_epi32(lo, hi); // saturation is clamp16; game order
                history = _mm_shuffle_epi32(y, 0xFF);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(BufferSpace + out + 32 + 2 * n), y);
                n += 8;
            }
        }
    });
    y1out = int16_t(_mm_extract_epi16(history, 0));
    y2out = int16_t(_mm_extract_epi16(history, 1));
    return n;
}

// The residuals' sums of both halves at once, in the two 128-bit halves of
// each register; only the previous outputs' terms wait, half after half.
// The next half's {y1, y2} come from sums of their own (outputs 7 and 6 in
// every pair of lanes), so one pack makes them broadcast: no shuffle waits
// between the halves.
template <bool TwoBit, bool Apart>
__attribute__((target("avx2"))) uint32_t FramesAvx2(uint32_t out, uint32_t in, uint32_t pos, int32_t count,
                                                    uint32_t base, __m128i &historyOut) {
    const int16_t *cols[16];
    uint32_t have = 0, n = 0;
    __m128i history = historyOut; // a local: the stores to BufferSpace could alias the caller's
    for (int32_t remaining = count; remaining > 0; remaining -= 32) {
        const __m128i *w;
        __m128i e[2];
        NextFrame<TwoBit, Apart>(plainFrames, base, in, pos, cols, have, w, e);
        const __m256i x = _mm256_setr_m128i(e[0], e[1]);
        const __m256i e01 = _mm256_shuffle_epi32(x, 0x00), e23 = _mm256_shuffle_epi32(x, 0x55);
        const __m256i e45 = _mm256_shuffle_epi32(x, 0xAA), e67 = _mm256_shuffle_epi32(x, 0xFF);
        const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(e01, _mm256_broadcastsi128_si256(w[2])),
                                            _mm256_madd_epi16(e23, _mm256_broadcastsi128_si256(w[4])));
        __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(e01, _mm256_broadcastsi128_si256(w[3])),
                                      _mm256_madd_epi16(e23, _mm256_broadcastsi128_si256(w[5])));
        hi = _mm256_add_epi32(hi, _mm256_add_epi32(_mm256_madd_epi16(e45, _mm256_broadcastsi128_si256(w[7])),
                                                   _mm256_madd_epi16(e67, _mm256_broadcastsi128_si256(w[9]))));
        const __m256i last = _mm256_shuffle_epi32(hi, 0xEE); // outputs 7, 6, 7, 6
        const __m128i w0 = w[0], w1 = w[1], w67 = _mm_shuffle_epi32(w1, 0xEE);
        __m128i *to = reinterpret_cast<__m128i *>(BufferSpace + out + 32 + 2 * n);
        // First half.
        __m128i l = _mm_srai_epi32(_mm_add_epi32(_mm256_castsi256_si128(lo), _mm_madd_epi16(history, w0)), 11);
        __m128i h = _mm_srai_epi32(_mm_add_epi32(_mm256_castsi256_si128(hi), _mm_madd_epi16(history, w1)), 11);
        __m128i next =
            _mm_srai_epi32(_mm_add_epi32(_mm256_castsi256_si128(last), _mm_madd_epi16(history, w67)), 11);
        _mm_storeu_si128(to, _mm_packs_epi32(l, h));
        history = _mm_packs_epi32(next, next);
        // Second half.
        l = _mm_srai_epi32(_mm_add_epi32(_mm256_extracti128_si256(lo, 1), _mm_madd_epi16(history, w0)), 11);
        h = _mm_srai_epi32(_mm_add_epi32(_mm256_extracti128_si256(hi, 1), _mm_madd_epi16(history, w1)), 11);
        next = _mm_srai_epi32(_mm_add_epi32(_mm256_extracti128_si256(last, 1), _mm_madd_epi16(history, w67)), 11);
        _mm_storeu_si128(to + 1, _mm_packs_epi32(l, h));
        history = _mm_packs_epi32(next, next);
        n += 16;
    }
    historyOut = history;
    return n;
}

uint32_t DecodeFramesAvx2(bool twobit, uint32_t out, uint32_t in, uint32_t pos, int32_t count, int32_t &y1out,
                          int32_t &y2out) {
    uint32_t base;
    const bool apart = PlainFrameInput(twobit, out, in, pos, count, plainFrames, base);
    __m128i history = _mm_set1_epi32(int32_t(uint32_t(uint16_t(y1out)) | uint32_t(y2out) << 16));
    uint32_t n;
    if (twobit)
        n = apart ? FramesAvx2<true, true>(out, in, pos, count, base, history)
                  : FramesAvx2<true, false>(out, in, pos, count, base, history);
    else
        n = apart ? FramesAvx2<false, true>(out, in, pos, count, base, history)
                  : FramesAvx2<false, false>(out, in, pos, count, base, history);
    y1out = int16_t(_mm_extract_epi16(history, 0));
    y2out = int16_t(_mm_extract_epi16(history, 1));
    return n;
}
} // namespace

void AdpcmDecode(bool start, bool loop, bool twobit, uint32_t out, uint32_t in, uint32_t first, int16_t count,
                 uint32_t state, uint32_t loopaddr) {
    BufferClear(out, 32);
    if (!start) RdramToBuffer(out, loop ? loopaddr : state, 32);
    int32_t y2 = BufElem(GameElem(out, 14)), y1 = BufElem(GameElem(out, 15));

    uint64_t frames = count > 0 ? (uint64_t(count) + 31) / 32 : 0;
    uint64_t inEnd = uint64_t(in) + first + frames * (twobit ? 5 : 9); // one past the last byte read
    uint64_t outEnd = uint64_t(out) + 32 + frames * 32;                 // one past the last byte written
    bool inside = inEnd <= BufferSpaceSize && outEnd <= BufferSpaceSize;
    uint32_t n = (inside ? AudioLanes.DecodeFrames : DecodeFrames<CheckedFrames>)(twobit, out, in, first, count, y1, y2);
    // The last 16 samples written (or the untouched state block) become the state.
    BufferToRdram(state, out + 2 * n, 32);
}

void ADPCM() {
    uint32_t flags = Flags();
    AdpcmDecode(flags & 0x01, flags & 0x02, false, AudioOutBuffer, AudioInBuffer, 0, int16_t(AudioCount),
                t9 & 0xFFFFFF, loopval & 0x7FFFFF);
}

// Game-order element e of the whole BufferSpace; negative indexes are outside.
static inline int16_t Sample(int32_t e) {
    return e < 0 ? 0 : BufElem(2 * (uint32_t(e) ^ 1));
}
static inline void SetSample(int32_t e, int16_t v) {
    if (e >= 0) SetBufElem(2 * (uint32_t(e) ^ 1), v);
}

// Eight outputs at a time (then four, then one) from a plain-order copy of
// the input (elements src ... last, all inside BufferSpace and apart from the
// output): each tap's (x * c) >> 15 is rebuilt exactly from the two halves of
// the 32-bit product, and the taps' sums never wrap before the clamp.
// The run's outputs k, k + 8, ... while eight more fit, at a step other
// than one input per output: straight into BufferSpace when the output is on
// whole words (the halves of each word swapped), into result otherwise;
// returns the next k. The position at moves on.
using ResampleEights = uint32_t (*)(const int16_t *plain, uint32_t &at, uint32_t step, int32_t dst, uint32_t count,
                                    int16_t *result);

static inline void StoreEight(__m128i v, int32_t dst, uint32_t k, int16_t *result) {
    if ((dst & 1) == 0) {
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(BufferSpace + 2 * (uint32_t(dst) + k)), v);
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(result + k), v);
    }
}

// Each tap's (x * c) >> 15 rebuilt exactly from the two halves of the
// 32-bit product.
static inline __attribute__((always_inline)) __m128i ResampleTap(__m128i x, __m128i c) {
    __m128i lo = _mm_mullo_epi16(x, c), hi = _mm_mulhi_epi16(x, c);
    return _mm_or_si128(_mm_slli_epi16(hi, 1), _mm_srli_epi16(lo, 15));
}

// Eight outputs, two at a time: the sums of taps 0 + 1 and 2 + 3 of each fit
// 16 bits (RowsFitLanes), so they pack without saturating, a second PMADDWD
// sums them exactly and the last pack is the clamp.
static uint32_t EightsSse2(const int16_t *plain, uint32_t &atRef, uint32_t step, int32_t dst, uint32_t count,
                           int16_t *result) {
    uint32_t at = atRef, k = 0; // a local: the stores could alias the caller's
    const __m128i ones = _mm_set1_epi16(1);
    auto pairSums = [&]() {
        __m128i x[2], c[2];
        for (uint32_t j = 0; j < 2; j++) {
            x[j] = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(plain + (at >> 16)));
            c[j] = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(ResampleLUT + 4 * ((at >> 10) & 63)));
            at += step;
        }
        return _mm_madd_epi16(ResampleTap(_mm_unpacklo_epi64(x[0], x[1]), _mm_unpacklo_epi64(c[0], c[1])), ones);
    };
    for (; k + 8 <= count; k += 8) {
        __m128i m0 = pairSums();
        __m128i m1 = pairSums();
        __m128i m2 = pairSums();
        __m128i m3 = pairSums();
        StoreEight(_mm_packs_epi32(_mm_madd_epi16(_mm_packs_epi32(m0, m1), ones),
                                   _mm_madd_epi16(_mm_packs_epi32(m2, m3), ones)),
                   dst, k, result);
    }
    atRef = at;
    return k;
}

// The same sums four outputs to a register: outputs 0, 1 | 4, 5 and 2, 3 |
// 6, 7, so the packs leave 0-3 and 4-7 in the two halves.
__attribute__((target("avx2"))) static uint32_t EightsAvx2(const int16_t *plain, uint32_t &atRef, uint32_t step,
                                                           int32_t dst, uint32_t count, int16_t *result) {
    uint32_t at = atRef, k = 0;
    const __m256i ones = _mm256_set1_epi16(1);
    for (; k + 8 <= count; k += 8) {
        __m128i x[8], c[8];
        for (uint32_t j = 0; j < 8; j++) {
            x[j] = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(plain + (at >> 16)));
            c[j] = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(ResampleLUT + 4 * ((at >> 10) & 63)));
            at += step;
        }
        __m256i m[2];
        for (uint32_t h = 0; h < 2; h++) {
            const __m256i xs = _mm256_setr_m128i(_mm_unpacklo_epi64(x[2 * h], x[2 * h + 1]),
                                                 _mm_unpacklo_epi64(x[2 * h + 4], x[2 * h + 5]));
            const __m256i cs = _mm256_setr_m128i(_mm_unpacklo_epi64(c[2 * h], c[2 * h + 1]),
                                                 _mm_unpacklo_epi64(c[2 * h + 4], c[2 * h + 5]));
            const __m256i lo = _mm256_mullo_epi16(xs, cs), hi = _mm256_mulhi_epi16(xs, cs);
            m[h] = _mm256_madd_epi16(_mm256_or_si256(_mm256_slli_epi16(hi, 1), _mm256_srli_epi16(lo, 15)), ones);
        }
        const __m256i sums = _mm256_madd_epi16(_mm256_packs_epi32(m[0], m[1]), ones);
        StoreEight(_mm_packs_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1)), dst, k, result);
    }
    atRef = at;
    return k;
}

static void ResampleInside(ResampleEights eights, int32_t &src, int32_t dst, uint32_t count, uint32_t step,
                           uint32_t &phase, int64_t last) {
    alignas(64) static int16_t plain[BufferSpaceSize / 2 + 16];
    alignas(64) static int16_t result[BufferSpaceSize / 2 + 16];
    uint32_t base = uint32_t(src) & ~1u;
    uint32_t words = (uint32_t(last) - base) / 2 + 1;
    uint32_t w = 0;
    {
        const uint8_t *from = BufferSpace + 2 * base;
        auto swapped = [](const uint8_t *p) { // game order: the halves of each word swap
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
        };
        for (; w + 8 <= words; w += 8) {
            __m128i a = swapped(from + 4 * w), b = swapped(from + 4 * w + 16);
            _mm_store_si128(reinterpret_cast<__m128i *>(plain + 2 * w), a);
            _mm_store_si128(reinterpret_cast<__m128i *>(plain + 2 * w + 8), b);
        }
        for (; w + 4 <= words; w += 4)
            _mm_store_si128(reinterpret_cast<__m128i *>(plain + 2 * w), swapped(from + 4 * w));
    }
    for (; w < words; w++) {
        std::memcpy(&plain[2 * w], BufferSpace + 2 * base + 4 * w + 2, 2);
        std::memcpy(&plain[2 * w + 1], BufferSpace + 2 * base + 4 * w, 2);
    }
    auto tap = [](__m128i x, __m128i c) { return ResampleTap(x, c); };
    const __m128i ones = _mm_set1_epi16(1);
    // Input position and phase as one 16.16 count (the input holds fewer
    // than 2^15 elements).
    uint32_t at = ((uint32_t(src) - base) << 16) | phase, k = 0;
    // The next output's four inputs and four taps; the position moves on.
    auto next = [&](__m128i &x, __m128i &c) {
        x = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(plain + (at >> 16)));
        c = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(ResampleLUT + 4 * ((at >> 10) & 63)));
        at += step;
    };
    // Four outputs: their 32-bit sums.
    auto four = [&]() {
        __m128i x[4], c[4];
        for (uint32_t j = 0; j < 4; j++)
            next(x[j], c[j]);
        __m128i m0 = _mm_madd_epi16(tap(_mm_unpacklo_epi64(x[0], x[1]), _mm_unpacklo_epi64(c[0], c[1])), ones);
        __m128i m1 = _mm_madd_epi16(tap(_mm_unpacklo_epi64(x[2], x[3]), _mm_unpacklo_epi64(c[2], c[3])), ones);
        __m128 a = _mm_castsi128_ps(m0), b = _mm_castsi128_ps(m1);
        return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                             _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
    };
    // At one input sample per output the phase never moves: one row of
    // taps for the whole run, eight outputs from four shifted loads; the
    // pairs of taps add in 16 bits and one saturating add of the pairs is the
    // clamp. The outer taps take one multiply: twice the tap fits 16 bits,
    // and the top half of that product is (x * c) >> 15.
    const int16_t *row = ResampleLUT + 4 * ((at >> 10) & 63);
    const __m128i c0 = _mm_set1_epi16(int16_t(2 * row[0])), c1 = _mm_set1_epi16(row[1]);
    const __m128i c2 = _mm_set1_epi16(row[2]), c3 = _mm_set1_epi16(int16_t(2 * row[3]));
    auto eightAtUnit = [&]() {
        const int16_t *x = plain + (at >> 16);
        auto in = [x](uint32_t j) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + j)); };
        __m128i r0 = _mm_mulhi_epi16(in(0), c0), r1 = tap(in(1), c1);
        __m128i r2 = tap(in(2), c2), r3 = _mm_mulhi_epi16(in(3), c3);
        at += 8 * 0x10000;
        return _mm_adds_epi16(_mm_add_epi16(r0, r1), _mm_add_epi16(r2, r3));
    };
    if (step == 0x10000) {
        for (; k + 8 <= count; k += 8)
            StoreEight(eightAtUnit(), dst, k, result);
    } else {
        k = eights(plain, at, step, dst, count, result);
    }
    uint32_t done = (dst & 1) == 0 ? k : 0;
    for (; k + 4 <= count; k += 4) {
        __m128i sum = four();
        _mm_storel_epi64(reinterpret_cast<__m128i *>(result + k), _mm_packs_epi32(sum, sum));
    }
    for (; k < count; k++) {
        const int16_t *c = ResampleLUT + 4 * ((at >> 10) & 63);
        const int16_t *x = plain + (at >> 16);
        result[k] = clamp16(((x[0] * c[0]) >> 15) + ((x[1] * c[1]) >> 15) + ((x[2] * c[2]) >> 15) +
                            ((x[3] * c[3]) >> 15));
        at += step;
    }
    phase = at & 0xFFFF;
    at >>= 16;
    for (k = done; k < count; k++)
        std::memcpy(BufferSpace + 2 * (uint32_t(dst + int32_t(k)) ^ 1), &result[k], 2);
    src = int32_t(base + at);
}

static void ResampleSse2(int32_t &src, int32_t dst, uint32_t count, uint32_t step, uint32_t &phase, int64_t last) {
    ResampleInside(EightsSse2, src, dst, count, step, phase, last);
}
static void ResampleAvx2(int32_t &src, int32_t dst, uint32_t count, uint32_t step, uint32_t &phase, int64_t last) {
    ResampleInside(EightsAvx2, src, dst, count, step, phase, last);
}

void Resample(bool init, uint32_t pitch, uint32_t state, uint32_t in, uint32_t out, uint32_t count) {
    uint32_t step = (pitch & 0xFFFF) * 2;
    int32_t src = int32_t(in / 2) - 4;
    int32_t dst = int32_t(out / 2);
    uint32_t phase = 0;
    if (init) {
        for (int32_t j = 0; j < 4; j++)
            SetSample(src + j, 0);
    } else {
        for (uint32_t j = 0; j < 4; j++)
            SetSample(src + int32_t(j), RdramElem(GameElem(state, j)));
        phase = uint16_t(RdramElem(GameElem(state, 4)));
    }
    // Every element read (src ... its last value + 3) and written inside
    // BufferSpace, the two ranges apart: no write is read back, so the lane
    // form gives the samples of the checked loop, its reference.
    int64_t last = int64_t(src) + int64_t((uint64_t(phase) + uint64_t(count) * step) >> 16) + 3;
    int64_t dstEnd = int64_t(dst) + count; // one past the last written
    constexpr int64_t Elems = BufferSpaceSize / 2;
    if (AudioLanes.Resample && src >= 0 && last < Elems && dstEnd <= Elems && (last < dst || dstEnd <= src)) {
        AudioLanes.Resample(src, dst, count, step, phase, last);
    } else {
        for (uint32_t k = 0; k < count; k++) {
            const int16_t *c = ResampleLUT + 4 * (phase >> 10);
            int32_t v = 0;
            for (int32_t j = 0; j < 4; j++)
                v += (int32_t(Sample(src + j)) * c[j]) >> 15;
            SetSample(dst + int32_t(k), clamp16(v));
            phase += step;
            src += int32_t(phase >> 16);
            phase &= 0xFFFF;
        }
    }
    for (uint32_t j = 0; j < 4; j++)
        SetRdramElem(GameElem(state, j), Sample(src + int32_t(j)));
    SetRdramElem(GameElem(state, 4), int16_t(uint16_t(phase)));
}

void RESAMPLE() {
    uint32_t flags = Flags();
    if (flags & 0x02) StubTrace("int $3");
    Resample(flags & 0x01, k0 & 0xFFFF, t9 & 0xFFFFFF, AudioInBuffer, AudioOutBuffer,
             ((AudioCount + 15) & 0xFFF0) / 2);
}

static inline int32_t Word(uint32_t i) {
    int32_t v;
    std::memcpy(&v, hleMixerWorkArea + 4 * i, 4);
    return v;
}
static inline void SetWord(uint32_t i, int32_t v) {
    std::memcpy(hleMixerWorkArea + 4 * i, &v, 4);
}
static inline int32_t Wrap(int64_t v) {
    return int32_t(uint32_t(uint64_t(v)));
}

namespace {
struct Side {
    int32_t T, Q, N, C; // target, ramp factor, next point, current point (16.16)
    int32_t A = 0, D = 0;
    void StartGroup() {
        if (C != T) {
            A = C;
            C = N;
            D = Wrap(int64_t(N) - A) >> 3;
            N = Wrap((int64_t(N) * Q) >> 16);
        } else {
            A = T;
            D = 0;
        }
    }
    int32_t Gain(int32_t dry) {
        A = Wrap(int64_t(A) + D);
        if ((D > 0 && A > T) || (D <= 0 && A < T)) {
            A = T;
            C = T;
        }
        return (dry * (A >> 16) + 0x4000) >> 15;
    }
};
} // namespace

void ENVMIXER() {
    StubTrace("ENVMIXER!!");
    uint32_t addr = t9 & 0xFFFFFF;
    int16_t wet, dry;
    Side L, R;
    if (Flags() & 0x01) {
        wet = Env_Wet;
        dry = Env_Dry;
        L.T = VolTrg_Left * 65536;
        R.T = VolTrg_Right * 65536;
        L.C = Vol_Left * 65536;
        R.C = Vol_Right * 65536;
        L.Q = VolRamp_Left;
        R.Q = VolRamp_Right;
        L.N = Wrap(int64_t(Vol_Left) * VolRamp_Left);
        R.N = Wrap(int64_t(Vol_Right) * VolRamp_Right);
    } else {
        RdramRead(hleMixerWorkArea, addr, 80);
        wet = int16_t(Word(0));
        dry = int16_t(Word(1));
        L.T = Word(2);
        R.T = Word(3);
        L.Q = Word(4);
        R.Q = Word(5);
        L.N = Word(6);
        R.N = Word(7);
        L.C = Word(8);
        R.C = Word(9);
    }
    uint32_t in = AudioInBuffer, out = AudioOutBuffer, aux = AudioAuxA;
    // Groups of 8 samples (16 bytes). In lanes when the three buffers lie
    // inside BufferSpace, the input apart from both outputs and these the
    // same or apart: then a sample's sums need only its own gains, so the
    // ramps come first and the sums after, in the host's order of samples
    // (where the gains fit 16 bits; 32768 does not).
    const uint32_t n = 8 * ((uint32_t(AudioCount) + 15) / 16), bytes = 2 * n;
    auto apart = [bytes](uint32_t a, uint32_t b) { return a + bytes <= b || b + bytes <= a; };
    bool lanes = AudioLanes.RampsFirst && bytes <= BufferRoom(in) && bytes <= BufferRoom(out) && bytes <= BufferRoom(aux) &&
                 apart(in, out) && apart(in, aux) && (out == aux || apart(out, aux));
    if (lanes) {
        alignas(16) static int16_t left[BufferSpaceSize / 2], right[BufferSpaceSize / 2];
        const Side l0 = L, r0 = R;
        for (uint32_t k = 0; lanes && k < n;) {
            L.StartGroup();
            R.StartGroup();
            for (uint32_t i = 0; i < 8; i++, k++) {
                int32_t gl = L.Gain(dry), gr = R.Gain(dry);
                left[k ^ 1] = int16_t(gl);
                right[k ^ 1] = int16_t(gr);
                lanes = lanes && gl == int16_t(gl) && gr == int16_t(gr);
            }
        }
        if (lanes) {
            AccumulateLanes(out, in, right, n);
            AccumulateLanes(aux, in, left, n);
        } else { // the ramps again, sample by sample below
            L = l0;
            R = r0;
        }
    }
    for (uint32_t k = 0; !lanes && 2 * k < AudioCount;) {
        L.StartGroup();
        R.StartGroup();
        for (uint32_t i = 0; i < 8; i++, k++) {
            int32_t gl = L.Gain(dry), gr = R.Gain(dry);
            int32_t x = BufElem(GameElem(in, k));
            uint32_t o = GameElem(out, k), a = GameElem(aux, k);
            SetBufElem(o, clamp16(BufElem(o) + ((gr * x + 0x4000) >> 15)));
            SetBufElem(a, clamp16(BufElem(a) + ((gl * x + 0x4000) >> 15)));
        }
    }
    std::memcpy(hleMixerWorkArea, &wet, 2);
    std::memcpy(hleMixerWorkArea + 4, &dry, 2);
    SetWord(2, L.T);
    SetWord(3, R.T);
    SetWord(4, L.Q);
    SetWord(5, R.Q);
    SetWord(6, L.N);
    SetWord(7, R.N);
    SetWord(8, L.C);
    SetWord(9, R.C);
    RdramWrite(addr, hleMixerWorkArea, 80);
}

// ---- The lane forms for each level -------------------------------------------

static AUDIO_LANES LanesFor(AudioSimd level) {
    AUDIO_LANES lanes{nullptr, AccumulateScalar, DecodeFrames<CheckedFrames>, nullptr, InterleaveScalar,
                      LoadCodebookScalar, EnvMixerScalar, false, nullptr, nullptr};
    if (level >= AudioSimd::Sse2)
        lanes = {MixSse2, AccumulateSse2, DecodeFramesSse2, ResampleSse2, InterleaveSse2, LoadCodebookSse2,
                 EnvMixerSse2, true, SwapWordsSse2, FadeRunSse2};
    if (level >= AudioSimd::Avx2) {
        lanes.DecodeFrames = DecodeFramesAvx2;
        lanes.Resample = ResampleAvx2;
        lanes.Mix = MixAvx2;
        lanes.Accumulate = AccumulateAvx2;
    }
    return lanes;
}

AUDIO_LANES AudioLanes = LanesFor(AudioSimdBest());

void SetAudioSimd(AudioSimd level) {
    AudioSimdLevel = level;
    AudioLanes = LanesFor(level);
}
