// High-level audio: the command-list dispatcher, the handler tables and the
// state that the three command sets share.
//
// Command lists come from the song (outside input), so every handler reaches
// RDRAM, BufferSpace and adpcmtable only through the bounded helpers at the end
// of this file: copies are cut short at the end of the block they touch, reads
// past the end give 0 and writes past the end are dropped. ABI 2/3 and MP3
// handlers use the same helpers; see docs/audio-commands.md for the command
// encodings.
#pragma once

#include <cstdint>
#include <cstring>

#include "machine/memory.h"

typedef void (*p_func)();

// Current command: first and second word of the 64-bit command (named after
// the registers the microcode keeps them in; files that use them bring the
// names in with using-declarations).
namespace alist {
extern uint32_t k0, t9;
}

// Active table and the fixed tables ChangeABI copies from.
extern p_func ABI[32];
extern p_func SafeABI[32];    // smDetect everywhere
extern p_func ABI1[32];       // hle.cpp
extern p_func ABI2[32];       // abi2.cpp
extern p_func ABI3[32];       // abi3.cpp
extern p_func ABIUnknown[32]; // SPU everywhere

void HLEStart();
void ChangeABI(unsigned n);

// High-level audio takes no emulated time, so a song whose tasks never end
// (a list over all of RDRAM, started again and again) would keep the machine
// from ever reaching its next retrace. Real songs run a few thousand commands
// a retrace; past this many, the song is stopped as broken.
inline constexpr uint32_t MaxAudioCommandsPerRetrace = 1u << 20;
extern uint32_t AudioCommandsSinceRetrace;
void ResetAudioWatchdog(); // at every retrace and machine start
// The command sets' state back to power-on, at every song's end: the next
// song (or a seek back, which starts the song again) must not inherit it.
void ResetHleState();
void smDetect();

// Shared do-nothing handlers (hle.cpp). SPNOOP2/SPNOOP3 are the reporting
// no-ops of ABI 2 and ABI 3: they show "Audio HLE Error" with the command
// number and return.
void SPNOOP();
void UNKNOWN();
void SPU();
void SPNOOP2();
void SPNOOP3();

// ABI 1 handlers (abi1.cpp). ABI 2 may put DMEMMOVE and LOADADPCM straight into
// its table (they are identical there).
void ADPCM();
void CLEARBUFF();
void ENVMIXER();
void LOADBUFF();
void RESAMPLE();
void SAVEBUFF();
void SETBUFF();
void SETVOL();
void DMEMMOVE();
void LOADADPCM();
void MIXER();
void INTERLEAVE();
void SETLOOP();

// The 4-tap resampler shared by RESAMPLE, RESAMPLE2 and RESAMPLE3 (abi1.cpp).
// init: start from zero history instead of the state block at RDRAM + state.
// pitch: 16-bit pitch (0x8000 = one input sample per output sample).
// in/out: byte offsets into BufferSpace; count: output samples.
void Resample(bool init, uint32_t pitch, uint32_t state, uint32_t in, uint32_t out, uint32_t count);

// dst[k] = clamp16(dst[k] + ((src[k] * gain) >> 15)) for n plain elements at
// byte offsets dst and src, in lanes (abi1.cpp): false, doing nothing, when
// the lanes do not apply (the scalar level, a gain of -32768, ranges outside
// BufferSpace or overlapping without being the same); the caller's loop then
// does the work.
bool MixLanes(uint32_t dst, uint32_t src, uint32_t n, int32_t gain);

// The envelope mixers' sums in lanes (abi1.cpp): for the n plain elements
// (n a multiple of 8) at byte offsets dst and src, both inside BufferSpace,
// dst[k] = clamp16(dst[k] + ((gains[k] * src[k] + 0x4000) >> 15)). The two
// ranges are the same or apart.
void AccumulateLanes(uint32_t dst, uint32_t src, const int16_t *gains, uint32_t n);

// The 4-bit / 2-bit ADPCM decoder shared by ADPCM, ADPCM2 and ADPCM3 (abi1.cpp).
// out: 32-byte state area, then the samples; in/first: input base and first
// byte; count: bytes of output wanted (signed 16-bit); state: RDRAM address of
// the state block; loopaddr: RDRAM address of the loop state.
void AdpcmDecode(bool start, bool loop, bool twobit, uint32_t out, uint32_t in, uint32_t first, int16_t count,
                 uint32_t state, uint32_t loopaddr);

// The instruction sets the command sets' inner loops (and the audio buffer's
// conversion) may use: the best this processor has, chosen at start. The
// scalar forms stay as the reference the others are tested against.
enum class AudioSimd : uint8_t { Scalar, Sse2, Avx2 };
extern AudioSimd AudioSimdLevel; // set through SetAudioSimd
AudioSimd AudioSimdBest();

// ENVMIXER2's blocks: the input X, the dry outputs A B and wet C D (offsets
// on 16-byte lines inside BufferSpace), `length` samples a block, the
// volumes env[0..5] (a pair for each half block, stepped after each block by
// s5, s6 and t3) and the sign flips.
struct ENV_BLOCK {
    uint32_t X, A, B, C, D, length;
    int32_t flipA, flipB, flipC, flipD;
    bool swapWet;
    uint16_t *env;
    uint32_t s5, s6, t3;
};
void EnvMixerScalar(ENV_BLOCK b, int32_t count); // abi2.cpp
void EnvMixerSse2(ENV_BLOCK b, int32_t count);

// The output conversion's run of a faded or cut block: samples [i, end) of
// data (an even count, in words of two) scaled by vol, faded after fadeStart
// to nothing at T (over F ms, or cut at fadeStart) and stored in the ring
// from pos (on a word; ringBytes a multiple of 4) on (audio.cpp).
struct FADE_RUN {
    const unsigned char *data;
    unsigned long i, end;
    unsigned char *ring;
    int pos, ringBytes;
    double vol, frequency, blockStart, fadeStart, T, F;
    bool fade;
};
uint32_t SwapWordsSse2(unsigned char *to, const unsigned char *from, uint32_t words); // audio.cpp
int FadeRunSse2(const FADE_RUN &r);

// The inner loops that have a form for more than one instruction set, one
// entry each, filled for a level by SetAudioSimd (at start: the best this
// processor has). Each lane form returns how many elements it did; the
// caller's loop does the rest. A null entry: no lane form at this level.
struct AUDIO_LANES {
    // dst[k] = sat16(dst[k] + ((src[k] * gain) >> 15)), gain above -32768;
    // the two ranges the same or apart (abi1.cpp).
    uint32_t (*Mix)(uint8_t *dst, const uint8_t *src, uint32_t n, int32_t gain);
    // AccumulateLanes' sums (abi1.cpp).
    uint32_t (*Accumulate)(uint8_t *dst, const uint8_t *src, const int16_t *gains, uint32_t n);
    // Whole ADPCM frames inside BufferSpace; the scalar level's is the
    // checked reference (abi1.cpp).
    uint32_t (*DecodeFrames)(bool twobit, uint32_t out, uint32_t in, uint32_t pos, int32_t count, int32_t &y1,
                             int32_t &y2);
    // The resampler's run over an input and output inside BufferSpace and
    // apart (abi1.cpp).
    void (*Resample)(int32_t &src, int32_t dst, uint32_t count, uint32_t step, uint32_t &phase, int64_t last);
    // INTERLEAVE's pairs of samples, the inputs and output inside BufferSpace
    // and the output apart from both (abi1.cpp).
    uint32_t (*Interleave)(uint8_t *out, const uint8_t *left, const uint8_t *right, uint32_t pairs);
    // LOADADPCM's groups of eight coefficients, the groups inside RDRAM
    // (abi1.cpp).
    void (*LoadCodebook)(int16_t *table, const uint8_t *from, uint32_t groups);
    // ENVMIXER2's blocks, for count samples (abi2.cpp).
    void (*EnvMixer)(ENV_BLOCK b, int32_t count);
    // The ramped envelope mixers (ENVMIXER, ENVMIXER3) take all their ramps
    // first and the sums after through Accumulate; without, the reference
    // order, sample by sample.
    bool RampsFirst;
    // The output conversion: words of two samples stored with their halves
    // swapped (returns the words done), and a faded or cut run (returns the
    // ring position after it) (audio.cpp).
    uint32_t (*SwapWords)(unsigned char *to, const unsigned char *from, uint32_t words);
    int (*FadeRun)(const FADE_RUN &r);
};
extern AUDIO_LANES AudioLanes;
void SetAudioSimd(AudioSimd level);

constexpr uint32_t BufferSpaceSize = 0x10000;
constexpr uint32_t AdpcmTableSize = 136; // coefficients (272 bytes)

extern uint8_t BufferSpace[BufferSpaceSize];
extern uint16_t AudioInBuffer, AudioOutBuffer, AudioCount;
extern uint16_t AudioAuxA, AudioAuxC, AudioAuxE; // ABI 1 only
extern int16_t adpcmtable[AdpcmTableSize];       // game's order: element j is coefficient j
extern uint32_t loopval;
extern int16_t Vol_Left, Vol_Right, VolTrg_Left, VolTrg_Right, Env_Dry, Env_Wet;
extern int32_t VolRamp_Left, VolRamp_Right;
extern uint8_t hleMixerWorkArea[512]; // 8-byte aligned
extern uint8_t isMKABI, isZeldaABI;
extern uint32_t UCData;
extern const int16_t ResampleLUT[512]; // rows 0..63 in entries 0..255; the rest is 0

// ---- Bounded access -------------------------------------------------------
// Offsets are unsigned 32-bit; a "negative" offset wraps to a huge value and is
// therefore outside too. Nothing here can overflow: counts are compared with
// the room left, never added to the offset.

inline int16_t clamp16(int32_t x) {
    return static_cast<int16_t>(x < -32768 ? -32768 : (x > 32767 ? 32767 : x));
}

// Bytes from off to the end of a block of size bytes (0 when off is outside).
inline uint32_t RoomAt(uint32_t off, uint32_t size) {
    return off < size ? size - off : 0;
}
inline uint32_t Clip(uint32_t n, uint32_t room) {
    return n < room ? n : room;
}
inline uint32_t BufferRoom(uint32_t off) {
    return RoomAt(off, BufferSpaceSize);
}
inline uint32_t RdramRoom(uint32_t addr) {
    return RDRAM ? RoomAt(addr, RdramSize) : 0;
}

// Plain byte copies; each returns the number of bytes actually moved. Every
// write into RDRAM is told to the recompiler (NoteRdramWrite): a task may
// copy code over compiled code.
inline uint32_t RdramToBuffer(uint32_t off, uint32_t addr, uint32_t n) {
    n = Clip(Clip(n, BufferRoom(off)), RdramRoom(addr));
    if (n) std::memmove(BufferSpace + off, RDRAM + addr, n);
    return n;
}
inline uint32_t BufferToRdram(uint32_t addr, uint32_t off, uint32_t n) {
    n = Clip(Clip(n, BufferRoom(off)), RdramRoom(addr));
    if (n) {
        std::memmove(RDRAM + addr, BufferSpace + off, n);
        NoteRdramWrite(RDRAM + addr, n);
    }
    return n;
}
inline uint32_t RdramRead(void *dst, uint32_t addr, uint32_t n) {
    n = Clip(n, RdramRoom(addr));
    if (n) std::memcpy(dst, RDRAM + addr, n);
    return n;
}
inline uint32_t RdramWrite(uint32_t addr, const void *src, uint32_t n) {
    n = Clip(n, RdramRoom(addr));
    if (n) {
        std::memcpy(RDRAM + addr, src, n);
        NoteRdramWrite(RDRAM + addr, n);
    }
    return n;
}
inline uint32_t BufferClear(uint32_t off, uint32_t n) {
    n = Clip(n, BufferRoom(off));
    if (n) std::memset(BufferSpace + off, 0, n);
    return n;
}
inline uint32_t BufferCopy(uint32_t dst, uint32_t src, uint32_t n) { // as memmove
    n = Clip(Clip(n, BufferRoom(dst)), BufferRoom(src));
    if (n) std::memmove(BufferSpace + dst, BufferSpace + src, n);
    return n;
}

// Bytes in the game's view (host byte o XOR 3).
inline uint8_t BufByte(uint32_t o) {
    return o < BufferSpaceSize ? BufferSpace[o ^ 3] : 0;
}
inline void SetBufByte(uint32_t o, uint8_t v) {
    if (o < BufferSpaceSize) BufferSpace[o ^ 3] = v;
}

// Host 16-bit value at byte offset o (o may be odd). For element k of a buffer
// at b: plain order is o = b + 2k, the game's order is o = b + 2 * (k ^ 1).
inline int16_t BufElem(uint32_t o) {
    int16_t v = 0;
    if (o < BufferSpaceSize - 1) std::memcpy(&v, BufferSpace + o, 2);
    return v;
}
inline void SetBufElem(uint32_t o, int16_t v) {
    if (o < BufferSpaceSize - 1) std::memcpy(BufferSpace + o, &v, 2);
}

// Host-order 16-bit and 32-bit values in RDRAM.
inline int16_t RdramElem(uint32_t a) {
    int16_t v = 0;
    if (RdramRoom(a) >= 2) std::memcpy(&v, RDRAM + a, 2);
    return v;
}
inline void SetRdramElem(uint32_t a, int16_t v) {
    if (RdramRoom(a) >= 2) {
        std::memcpy(RDRAM + a, &v, 2);
        NoteRdramWrite(RDRAM + a, 2);
    }
}
inline uint32_t RdramWord(uint32_t a) {
    uint32_t v = 0;
    if (RdramRoom(a) >= 4) std::memcpy(&v, RDRAM + a, 4);
    return v;
}
inline void SetRdramWord(uint32_t a, uint32_t v) {
    if (RdramRoom(a) >= 4) {
        std::memcpy(RDRAM + a, &v, 4);
        NoteRdramWrite(RDRAM + a, 4);
    }
}

// Codebook coefficient j (game's order); 0 past the table's 136 entries.
inline int16_t AdpcmCoef(uint32_t j) {
    return j < AdpcmTableSize ? adpcmtable[j] : 0;
}
