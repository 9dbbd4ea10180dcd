// The second audio command set: 2-bit ADPCM, the 8-tap filter, gain and
// duplication commands and the four-output envelope mixer. Two variants of the
// set exist; the first command 7 of a song picks one (SEGMENT2). All buffer
// and RDRAM access goes through the bounded helpers of hle.h.
#include "audio/abi23.h"
#include "audio/hle.h"
#include "cpu/snapshot.h"

#include <emmintrin.h>

namespace abi2 {
uint16_t env[8];
uint32_t s5, s6, t3;
int cnt = 0;
uint32_t lutt6 = NoFilterTable;
} // namespace abi2
using abi2::cnt;
using abi2::env;
using abi2::lutt6;
using abi2::s5;
using abi2::s6;
using abi2::t3;
using alist::k0;
using alist::t9;

namespace {

inline uint32_t Flags() {
    return (k0 >> 16) & 0xFF;
}
// Game-order element k of the buffer at byte offset b.
inline uint32_t GameElem(uint32_t b, uint32_t k) {
    return b + 2 * (k ^ 1);
}
// (v * x) >> 16 for signed x and unsigned v, in 16-bit lanes: the unsigned
// product's top half, less v where x is negative.
inline __m128i MulHiSignedUnsigned(__m128i x, __m128i v) {
    return _mm_sub_epi16(_mm_mulhi_epu16(x, v), _mm_and_si128(_mm_srai_epi16(x, 15), v));
}
inline __m128i LoadAt(uint32_t o) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(BufferSpace + o));
}
inline void AddAt(uint32_t o, __m128i v) { // clamp16(buffer + v)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(BufferSpace + o), _mm_adds_epi16(LoadAt(o), v));
}

// 32-bit two's-complement product, as the hardware forms it.
inline int32_t Mul32(int32_t a, int32_t b) {
    return int32_t(uint32_t(a) * uint32_t(b));
}

} // namespace

void ADPCM2() {
    uint32_t flags = Flags();
    AdpcmDecode(flags & 0x01, flags & 0x02, flags & 0x04, AudioOutBuffer, AudioInBuffer, 0,
                int16_t(AudioCount), t9 & 0xFFFFFF, loopval);
}

void CLEARBUFF2() {
    uint32_t n = t9 & 0xFFFF;
    if (n) BufferClear(k0 & 0xFFFF, n);
}

// The sums are stored into the second buffer: a mixer that throws its sums
// away would drop a voice. Roles as in MIXER2 (t9 >> 16 in, t9 & 0xFFFF out),
// saturated both ways so a large negative sum cannot wrap to positive.
void ADDMIXER() {
    uint32_t count = (k0 >> 12) & 0xFF0;
    uint32_t src = t9 >> 16, dst = t9 & 0xFFFF;
    for (uint32_t i = 0; i < count; i += 2)
        SetBufElem(dst + i, clamp16(int32_t(BufElem(dst + i)) + BufElem(src + i)));
}

void RESAMPLE2() {
    Resample(Flags() & 0x01, k0 & 0xFFFF, t9 & 0xFFFFFF, AudioInBuffer, AudioOutBuffer,
             ((AudioCount + 15) & 0xFFF0) / 2);
}

void SEGMENT2() {
    if (isZeldaABI) {
        FILTER2();
    } else if ((k0 & 0xFFFFFF) == 0) {
        isMKABI = 1;
    } else {
        isMKABI = 0;
        isZeldaABI = 1;
        FILTER2();
    }
}

void SETBUFF2() {
    AudioInBuffer = uint16_t(k0);
    AudioOutBuffer = uint16_t(t9 >> 16);
    AudioCount = uint16_t(t9);
}

void DUPLICATE2() {
    uint32_t copies = (k0 >> 16) & 0xFF, src = k0 & 0xFFFF, dst = t9 >> 16;
    uint8_t block[128] = {};
    std::memcpy(block, BufferSpace + src, Clip(128, BufferRoom(src)));
    for (uint32_t i = 0; i < copies; i++) {
        uint32_t o = (dst + 128 * i) & 0xFFFF;
        std::memcpy(BufferSpace + o, block, Clip(128, BufferRoom(o)));
    }
}

void DMEMMOVE2() {
    DMEMMOVE();
}

void LOADADPCM2() {
    LOADADPCM();
}

void MIXER2() {
    uint32_t count = (k0 >> 12) & 0xFF0;
    int32_t gain2 = int32_t(int16_t(k0 & 0xFFFF)) * 2;
    uint32_t src = t9 >> 16, dst = t9 & 0xFFFF;
    // Without -32768 (then x * gain2 wraps for x = -32768) the sums are MIXER's.
    if (MixLanes(dst, src, count / 2, gain2 / 2)) return;
    for (uint32_t i = 0; i < count; i += 2) {
        int32_t x = BufElem(src + i);
        SetBufElem(dst + i, clamp16(BufElem(dst + i) + (Mul32(x, gain2) >> 16)));
    }
}

void INTERLEAVE2() {
    uint32_t count = (k0 >> 12) & 0xFF0, out = k0 & 0xFFFF;
    if (count == 0) {
        out = AudioOutBuffer;
        count = AudioCount;
    }
    uint32_t a = t9 >> 16, b = t9 & 0xFFFF;
    for (uint32_t p = 0; p < count / 4; p++) {
        int16_t a0 = BufElem(GameElem(a, 2 * p)), a1 = BufElem(GameElem(a, 2 * p + 1));
        int16_t b0 = BufElem(GameElem(b, 2 * p)), b1 = BufElem(GameElem(b, 2 * p + 1));
        SetBufElem(GameElem(out, 4 * p), a0);
        SetBufElem(GameElem(out, 4 * p + 1), b0);
        SetBufElem(GameElem(out, 4 * p + 2), a1);
        SetBufElem(GameElem(out, 4 * p + 3), b1);
    }
}

// A count that is odd would never reach 0 counting down by 2; the last odd
// byte is not a whole sample and is left alone.
void HILOGAIN() {
    int32_t hi = (k0 >> 20) & 0xF;
    int32_t lo = int16_t(uint16_t(((k0 >> 16) & 0xF) << 12));
    uint32_t buf = t9 >> 16;
    for (uint32_t n = k0 & 0xFFFF, o = buf; n >= 2; n -= 2, o += 2) {
        int32_t x = BufElem(o);
        SetBufElem(o, clamp16(x * hi + ((x * lo) >> 16)));
    }
}

void SETLOOP2() {
    loopval = t9 & 0xFFFFFF;
}

void INTERL2() {
    uint32_t count = k0 & 0xFFFF, out = t9 & 0xFFFF, in = t9 >> 16;
    for (uint32_t k = 0; k < count; k++)
        SetBufElem(GameElem(out, k), BufElem(GameElem(in, 2 * k)));
}

void ENVSETUP1() {
    t3 = k0 & 0xFFFF;
    env[4] = uint16_t((k0 >> 8) & 0xFF00);
    env[5] = uint16_t(env[4] + (k0 & 0xFFFF));
    s5 = t9 >> 16;
    s6 = t9 & 0xFFFF;
}

void ENVSETUP2() {
    env[0] = uint16_t(t9 >> 16);
    env[1] = uint16_t(env[0] + s5);
    env[2] = uint16_t(t9 & 0xFFFF);
    env[3] = uint16_t(env[2] + s6);
}

// Every buffer is on a 16-byte line and stays inside BufferSpace (at most
// 0xFF0 + 32 blocks of 16 bytes or 16 blocks of 32). A half block is one
// line of each buffer, its eight samples under one set of volumes, and the
// game's order of samples is the same in every line: the lanes take the
// host's order. Two lines of different buffers are the same or apart, so
// line by line (input, then the outputs in turn) the sums are the ones
// sample by sample.
static void EnvBlockSse2(const ENV_BLOCK &b) {
    const __m128i flipA = _mm_set1_epi16(int16_t(b.flipA)), flipB = _mm_set1_epi16(int16_t(b.flipB));
    const __m128i flipC = _mm_set1_epi16(int16_t(b.flipC)), flipD = _mm_set1_epi16(int16_t(b.flipD));
    for (uint32_t half = 0; half < b.length / 8; half++) {
        const uint32_t o = 16 * half;
        const __m128i x = LoadAt(b.X + o), wet = _mm_set1_epi16(int16_t(b.env[4 + half]));
        const __m128i l = _mm_xor_si128(MulHiSignedUnsigned(x, _mm_set1_epi16(int16_t(b.env[0 + half]))), flipA);
        const __m128i r = _mm_xor_si128(MulHiSignedUnsigned(x, _mm_set1_epi16(int16_t(b.env[2 + half]))), flipB);
        AddAt(b.A + o, l);
        AddAt(b.B + o, r);
        const __m128i wl = _mm_xor_si128(MulHiSignedUnsigned(l, wet), flipD);
        const __m128i wr = _mm_xor_si128(MulHiSignedUnsigned(r, wet), flipC);
        AddAt(b.C + o, b.swapWet ? wr : wl);
        AddAt(b.D + o, b.swapWet ? wl : wr);
    }
}

static void EnvBlockScalar(const ENV_BLOCK &b) {
    for (uint32_t j = 0; j < b.length; j++) {
        uint32_t half = j < 8 ? 0 : 1;
        int32_t lv = b.env[0 + half], rv = b.env[2 + half], wet = b.env[4 + half];
        int32_t x = BufElem(GameElem(b.X, j));
        int32_t l = int16_t(((lv * x) >> 16) ^ b.flipA);
        int32_t r = int16_t(((rv * x) >> 16) ^ b.flipB);
        uint32_t oa = GameElem(b.A, j), ob = GameElem(b.B, j), oc = GameElem(b.C, j), od = GameElem(b.D, j);
        SetBufElem(oa, clamp16(BufElem(oa) + l));
        SetBufElem(ob, clamp16(BufElem(ob) + r));
        int32_t wl = int16_t(((l * wet) >> 16) ^ b.flipD);
        int32_t wr = int16_t(((r * wet) >> 16) ^ b.flipC);
        SetBufElem(oc, clamp16(BufElem(oc) + (b.swapWet ? wr : wl)));
        SetBufElem(od, clamp16(BufElem(od) + (b.swapWet ? wl : wr)));
    }
}

template <void (*Block)(const ENV_BLOCK &)> static void EnvMixer(ENV_BLOCK b, int32_t count) {
    for (; count > 0; count -= int32_t(b.length)) {
        Block(b);
        b.env[0] = uint16_t(b.env[0] + b.s5);
        b.env[1] = uint16_t(b.env[1] + b.s5);
        b.env[2] = uint16_t(b.env[2] + b.s6);
        b.env[3] = uint16_t(b.env[3] + b.s6);
        b.env[4] = uint16_t(b.env[4] + b.t3);
        b.env[5] = uint16_t(b.env[5] + b.t3);
        const uint32_t bytes = 2 * b.length;
        b.X += bytes;
        b.A += bytes;
        b.B += bytes;
        b.C += bytes;
        b.D += bytes;
    }
}
void EnvMixerScalar(ENV_BLOCK b, int32_t count) {
    EnvMixer<EnvBlockScalar>(b, count);
}
void EnvMixerSse2(ENV_BLOCK b, int32_t count) {
    EnvMixer<EnvBlockSse2>(b, count);
}

void ENVMIXER2() {
    uint32_t X = ((k0 >> 16) & 0xFF) * 16;
    uint32_t A = (t9 >> 24) * 16, B = ((t9 >> 16) & 0xFF) * 16;
    uint32_t C = ((t9 >> 8) & 0xFF) * 16, D = (t9 & 0xFF) * 16;
    int32_t c = (k0 >> 8) & 0xFF;
    int32_t mA = (k0 & 0x02) ? 0xFFFF : 0, mB = (k0 & 0x01) ? 0xFFFF : 0;
    int32_t mD = (k0 & 0x08) ? 0xFFFC : 0, mC = (k0 & 0x04) ? 0xFFFE : 0;
    uint32_t block;
    if (!isMKABI) {
        s5 *= 2;
        s6 *= 2;
        t3 *= 2;
        block = 16;
    } else {
        t3 = 0;
        k0 = 0;
        block = 8;
    }
    const bool swapWet = k0 & 0x10;
    AudioLanes.EnvMixer({X, A, B, C, D, block, mA, mB, mC, mD, swapWet, env, s5, s6, t3}, c);
}

void LOADBUFF2() {
    uint32_t n = ((k0 >> 12) + 3) & 0xFFC;
    RdramToBuffer(k0 & 0xFFFC, t9 & 0xFFFFFC, n);
}

void SAVEBUFF2() {
    uint32_t n = ((k0 >> 12) + 3) & 0xFFC;
    BufferToRdram(t9 & 0xFFFFFC, k0 & 0xFFFC, n);
}

void FILTER2() {
    if (((k0 >> 16) & 0xFF) >= 2) { // setup
        cnt = int(k0 & 0xFFFF);
        lutt6 = t9 & 0xFFFFFF;
        return;
    }
    // Without a setup command there are no coefficients to filter with.
    if (lutt6 == NoFilterTable) return;
    const uint32_t p = t9 & 0xFFFFFF;
    for (uint32_t i = 0; i < 8; i++) {
        int16_t vv = int16_t((int32_t(RdramElem(p + 16 + 2 * i)) + RdramElem(lutt6 + 2 * i)) >> 1);
        SetRdramElem(lutt6 + 2 * i, vv);
        SetRdramElem(p + 16 + 2 * i, vv);
    }
    int32_t c[8];
    for (uint32_t k = 0; k < 8; k++)
        c[k] = RdramElem(GameElem(lutt6, k));

    // The work area holds 1920 bytes of output; longer counts are cut short.
    const uint32_t n = Clip(uint32_t(cnt) & 0xFFFF, FilterWorkSize);
    if (n == 0) return;
    const uint32_t buf = k0 & 0xFFFF;
    uint8_t work[FilterWorkSize]; // same layout as BufferSpace
    int32_t hist[16];             // x[n-8] .. x[n+7] for the block being filtered
    for (uint32_t k = 0; k < 8; k++)
        hist[k] = RdramElem(GameElem(p, k));
    uint32_t last = 0;
    for (uint32_t off = 0; off < n; off += 16) {
        for (uint32_t k = 0; k < 8; k++)
            hist[8 + k] = BufElem(GameElem(buf + off, k));
        for (uint32_t m = 0; m < 8; m++) {
            uint32_t acc = 0;
            for (uint32_t k = 0; k < 8; k++)
                acc += uint32_t(c[k]) * uint32_t(hist[8 + m - k]);
            int16_t y = int16_t(int32_t(acc + 0x4000) >> 15);
            std::memcpy(work + GameElem(off, m), &y, 2);
        }
        for (uint32_t k = 0; k < 8; k++)
            hist[k] = hist[8 + k];
        last = off;
    }
    BufferToRdram(p, buf + last, 16);
    std::memcpy(BufferSpace + buf, work, Clip(n, BufferRoom(buf)));
}

p_func ABI2[32] = {
    SPNOOP2,  ADPCM2,     CLEARBUFF2, UNKNOWN,    ADDMIXER,  RESAMPLE2,   UNKNOWN,   SEGMENT2,
    SETBUFF2, DUPLICATE2, DMEMMOVE2,  LOADADPCM2, MIXER2,    INTERLEAVE2, HILOGAIN,  SETLOOP2,
    SPNOOP2,  INTERL2,    ENVSETUP1,  ENVMIXER2,  LOADBUFF2, SAVEBUFF2,   ENVSETUP2, SPNOOP2,
    HILOGAIN, SPNOOP2,    DUPLICATE2, UNKNOWN,    SPNOOP2,   SPNOOP2,     SPNOOP2,   SPNOOP2,
};

[[maybe_unused]] static const bool stateRegistered = [] {
    RegisterState(abi2::env);
    RegisterState(abi2::s5);
    RegisterState(abi2::s6);
    RegisterState(abi2::t3);
    RegisterState(abi2::cnt);
    RegisterState(abi2::lutt6);
    return true;
}();
