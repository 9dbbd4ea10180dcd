// The third audio command set: frames of 184 samples in fixed buffers, every
// buffer offset relative to BufferSpace + 0x4F0, plus the MP3 synthesis
// command (mp3.cpp). All buffer and RDRAM access goes through the bounded
// helpers of hle.h.
#include "audio/abi23.h"
#include "audio/hle.h"
#include "cpu/snapshot.h"

using alist::k0;
using alist::t9;

uint32_t setaddr;

namespace {

// These offsets already include Abi3Base, unlike the ones commands carry. They lie 0x170 = 368
// bytes apart, exactly 184 samples, so a longer frame would run into the next buffer.
constexpr uint32_t DryLeft = 0x9D0, DryRight = 0xB40, WetLeft = 0xCB0, WetRight = 0xE20;

inline uint32_t Flags() {
    return (k0 >> 16) & 0xFF;
}
// Flipping the low bit of k swaps the two halves of each 32-bit word: k = 0 gives b + 2 and k = 1
// gives b.
inline uint32_t GameElem(uint32_t b, uint32_t k) {
    return b + 2 * (k ^ 1);
}
// Going through unsigned types keeps the low 32 bits without signed overflow.
inline int32_t Wrap(int64_t x) {
    return int32_t(uint32_t(uint64_t(x)));
}

// e counts 16-bit units while Word counts 32-bit ones, so Half(20) starts at the same byte, 40, as
// Word(10) would.
inline int16_t Half(uint32_t e) {
    int16_t x;
    std::memcpy(&x, hleMixerWorkArea + 2 * e, 2);
    return x;
}
inline void SetHalf(uint32_t e, int16_t x) {
    std::memcpy(hleMixerWorkArea + 2 * e, &x, 2);
}
inline int32_t Word(uint32_t i) {
    int32_t x;
    std::memcpy(&x, hleMixerWorkArea + 4 * i, 4);
    return x;
}
inline void SetWord(uint32_t i, int32_t x) {
    std::memcpy(hleMixerWorkArea + 4 * i, &x, 4);
}

// One side of ENVMIXER3's ramp: adder, fraction, volume, direction, target.
struct Ramp {
    int32_t A, F, V;
    int16_t S, T;
    // F gathers 1/65536ths and hands its whole part to V. With A = 0x18000 and F = 0, the first
    // step adds 1 to V and leaves 0x8000, the second adds 2 and leaves 0. S, not A, decides on
    // which side of T the volume is held.
    void Step() {
        F = Wrap(int64_t(F) + A);
        V = Wrap(int64_t(V) + (F >> 16));
        F &= 0xFFFF;
        if ((S >= 0 && V > T) || (S < 0 && V < T)) V = T;
    }
};

// (g * x + 0x4000) >> 15 in 32-bit arithmetic; g may come from a saved state.
inline int32_t Q15(int32_t g, int32_t x) {
    return Wrap(int64_t(g) * x + 0x4000) >> 15;
}

inline void Accumulate(uint32_t buf, uint32_t k, int32_t gain, int32_t x) {
    uint32_t o = GameElem(buf, k);
    SetBufElem(o, clamp16(BufElem(o) + Q15(gain, x)));
}

} // namespace

void DISABLE() {}
void WHATISTHIS() {}

void ADPCM3() {
    uint32_t flags = t9 >> 28;
    // The count has 12 bits, so the cast to int16_t cannot turn it negative.
    AdpcmDecode(flags & 0x01, flags & 0x02, false, Abi3Base + (t9 & 0xFFF), Abi3Base, (t9 >> 12) & 0xF,
                int16_t((t9 >> 16) & 0xFFF), k0 & 0xFFFFFF, loopval);
}

void CLEARBUFF3() {
    BufferClear(Abi3Base + (k0 & 0xFFFF), t9 & 0xFFFF);
}

void ENVMIXER3() {
    Vol_Right = int16_t(k0 & 0xFFFF);
    const uint32_t addr = t9 & 0xFFFFFF;
    int16_t wet, dry;
    Ramp L, R;
    if (Flags() & 0x01) {
        wet = Env_Wet;
        dry = Env_Dry;
        L.T = VolTrg_Left;
        R.T = VolTrg_Right;
        L.A = VolRamp_Left / 8;
        R.A = VolRamp_Right / 8;
        L.F = R.F = 0;
        L.V = Vol_Left;
        R.V = Vol_Right;
        L.S = int16_t(VolRamp_Left >> 16);
        R.S = int16_t(VolRamp_Right >> 16);
    } else {
        RdramRead(hleMixerWorkArea, addr, 80);
        wet = Half(0);
        dry = Half(2);
        L.T = Half(4);
        R.T = Half(6);
        L.A = Word(4);
        R.A = Word(5);
        L.F = Word(6);
        R.F = Word(7);
        L.V = Word(8);
        R.V = Word(9);
        L.S = Half(20);
        R.S = Half(22);
    }
    const uint32_t outs[4] = {DryLeft, DryRight, WetLeft, WetRight};
    auto gainsAt = [&](int32_t g[4]) { // the next sample's four gains
        L.Step();
        R.Step();
        g[0] = Q15(dry, L.V);
        g[1] = Q15(dry, R.V);
        g[2] = Q15(wet, L.V);
        g[3] = Q15(wet, R.V);
    };
    auto sums = [&](uint32_t i, const int32_t g[4]) {
        int32_t x = BufElem(GameElem(Abi3Base, i));
        for (uint32_t b = 0; b < 4; b++) Accumulate(outs[b], i, g[b], x);
    };
    if (!AudioLanes.RampsFirst) {
        for (uint32_t i = 0; i < Abi3Samples; i++) {
            int32_t g[4];
            gainsAt(g);
            sums(i, g);
        }
    } else {
        // The fixed buffers are apart and inside BufferSpace, and a sample's
        // sums need only its own gains: the ramps first, then the sums in
        // lanes in the host's order of samples, where the gains fit 16 bits
        // (they do unless a saved state holds a volume beyond 16 bits).
        static int32_t wide[Abi3Samples][4];
        alignas(16) static int16_t gains[4][Abi3Samples];
        bool fit = true;
        for (uint32_t i = 0; i < Abi3Samples; i++) {
            gainsAt(wide[i]);
            for (uint32_t b = 0; b < 4; b++) {
                gains[b][i ^ 1] = int16_t(wide[i][b]);
                fit = fit && wide[i][b] == int16_t(wide[i][b]);
            }
        }
        for (uint32_t b = 0; fit && b < 4; b++) AccumulateLanes(outs[b], Abi3Base, gains[b], Abi3Samples);
        for (uint32_t i = 0; !fit && i < Abi3Samples; i++) sums(i, wide[i]);
    }
    SetHalf(0, wet);
    SetHalf(2, dry);
    SetHalf(4, L.T);
    SetHalf(6, R.T);
    SetWord(4, L.A);
    SetWord(5, R.A);
    SetWord(6, L.F);
    SetWord(7, R.F);
    SetWord(8, L.V);
    SetWord(9, R.V);
    SetHalf(20, L.S);
    SetHalf(22, R.S);
    RdramWrite(addr, hleMixerWorkArea, 80);
}

void LOADBUFF3() {
    // The byte count is rounded up to whole words: 5 becomes 8.
    uint32_t n = ((k0 >> 12) + 3) & 0xFFC;
    RdramToBuffer(Abi3Base + (k0 & 0xFFC), t9 & 0xFFFFFC, n);
}

void SAVEBUFF3() {
    uint32_t n = ((k0 >> 12) + 3) & 0xFFC;
    BufferToRdram(t9 & 0xFFFFFC, Abi3Base + (k0 & 0xFFC), n);
}

void RESAMPLE3() {
    // 0x660 is Abi3Base + 0x170, the first byte after one frame at the base.
    Resample(t9 & 0x40000000, (t9 >> 14) & 0xFFFF, k0 & 0xFFFFFF, Abi3Base + ((t9 >> 2) & 0xFFF),
             (t9 & 3) ? 0x660 : Abi3Base, Abi3Samples);
}

void MP3ADDY() {
    setaddr = t9 & 0xFFFFFF;
}

void SETVOL3() {
    uint32_t flags = Flags();
    int16_t vol = int16_t(k0 & 0xFFFF);
    // Both bits must be tested first, or the 0x04 branch would take this case too.
    if ((flags & 0x06) == 0x06) {
        Vol_Left = vol;
        Env_Dry = int16_t(t9 >> 16);
        Env_Wet = int16_t(t9 & 0xFFFF);
    } else if (flags & 0x04) {
        VolTrg_Right = vol;
        VolRamp_Right = int32_t(t9);
    } else {
        VolTrg_Left = vol;
        VolRamp_Left = int32_t(t9);
    }
}

void DMEMMOVE3() {
    if ((t9 & 0xFFFF) == 0) return;
    uint32_t src = Abi3Base + (k0 & 0xFFFF), dst = Abi3Base + (t9 >> 16);
    // Clipping against both offsets keeps the loop inside the buffer at either end.
    uint32_t n = Clip(Clip((t9 + 3) & 0xFFFC, BufferRoom(src)), BufferRoom(dst));
    // Forward, byte by byte: an overlapping move to a higher offset repeats bytes.
    for (uint32_t i = 0; i < n; i++)
        SetBufByte(dst + i, BufByte(src + i));
}

void LOADADPCM3() {
    LOADADPCM();
}

void MIXER3() {
    int32_t gain2 = int32_t(int16_t(k0 & 0xFFFF)) * 2;
    uint32_t src = (Abi3Base + (t9 >> 16)) & 0xFFFF, dst = (Abi3Base + (t9 & 0xFFFF)) & 0xFFFF;
    // Without -32768 (then x * gain2 wraps for x = -32768) the sums are MIXER's.
    if (MixLanes(dst, src, Abi3Samples, gain2 / 2)) return;
    for (uint32_t i = 0; i < 2 * Abi3Samples; i += 2) {
        int32_t x = BufElem(src + i);
        SetBufElem(dst + i, clamp16(BufElem(dst + i) + (Wrap(int64_t(x) * gain2) >> 16)));
    }
}

// The output ends at 0x7D0, below DryLeft, so writing it cannot disturb samples still to be read.
void INTERLEAVE3() {
    for (uint32_t k = 0; k < Abi3Samples; k++) {
        SetBufElem(GameElem(Abi3Base, 2 * k), BufElem(GameElem(DryLeft, k)));
        SetBufElem(GameElem(Abi3Base, 2 * k + 1), BufElem(GameElem(DryRight, k)));
    }
}

void SETLOOP3() {
    loopval = t9 & 0xFFFFFF;
}

// The position in the table is the command number, so entries must keep their places.
p_func ABI3[32] = {
    DISABLE, ADPCM3,  CLEARBUFF3, ENVMIXER3,  LOADBUFF3, RESAMPLE3,   SAVEBUFF3,  MP3,
    MP3ADDY, SETVOL3, DMEMMOVE3,  LOADADPCM3, MIXER3,    INTERLEAVE3, WHATISTHIS, SETLOOP3,
    SPNOOP3, SPNOOP3, SPNOOP3,    SPNOOP3,    SPNOOP3,   SPNOOP3,     SPNOOP3,    SPNOOP3,
    SPNOOP3, SPNOOP3, SPNOOP3,    SPNOOP3,    SPNOOP3,   SPNOOP3,     SPNOOP3,    SPNOOP3,
};

[[maybe_unused]] static const bool stateRegistered = [] {
    RegisterState(setaddr);
    return true;
}();
