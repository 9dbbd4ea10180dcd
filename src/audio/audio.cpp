#include "audio/audio.h"
#include "audio/hle.h"
#include "cpu/cpu.h"
#include "cpu/snapshot.h"
#include "base/console.h"
#include "base/settings.h"
#include "machine/memory.h"
#include "platform/win32.h"

#include <cmath>
#include <cstring>

#include <emmintrin.h>

AUDIO_SETUP AudioInfo;
AudioCode snd;
AUDIO_SINK AudioSink{};
SONG_LEVELS SongLevels;
std::atomic<int> silencedetected{0};

uint32_t Dacrate = 0;
std::atomic<int> freqset{0};
std::atomic<uint32_t> SongTimeMs{0};
std::atomic<int> volume{255}; // the host's 0 ... 255: full until it says otherwise
double PlaybackGain = 1.0;
uint32_t silentcount = 0;
alignas(4) uint8_t sample_buffer[4608];
std::atomic<int> OutputFailed{0};

// Kept from one song to the next, like the rest of the buffer's statics.
static int16_t lastsample = 0;
static int seeklast = 0;
std::atomic<int> SeekPointSpacingMs{0};
static double nextSeekPoint = 0; // song time (ms) of the next seek point

// ---- Plug-in entry points ----

int InitiateAudio(AUDIO_SETUP Audio_Info) {
    AiCloseDLL();
    AudioInfo = Audio_Info;
    snd.Initialize(AiCallBack, Audio_Info.hwnd);
    return 1;
}

void AiGetDllInfo(PLUGIN_INFO *PluginInfo) {
    PluginInfo->Version = 0x0101;
    PluginInfo->Type = PLUGIN_TYPE_AUDIO;
    PluginInfo->NormalMemory = 0;
    PluginInfo->MemoryBswaped = 1;
}

void AiCloseDLL() {
    ChangeABI(0);
    snd.DeInitialize();
}

// A driver that never hands the audio interface a block of sound gives
// neither a play time nor silence to count, so the song would never end (a
// render would run forever). Retraces without any block count as silence
// instead, by their time: the video period the game set, at the cycle rate
// of the timers (47.25 M cycles/s: VI_V_SYNC 0x20C retraces at 60 Hz, PAL's
// 0x270 at about 50 Hz).
constexpr int64_t TimerCyclesPerSecond = 47250000;
static int64_t cyclesWithoutSound = 0;

void AudioRetrace(int periodCycles) {
    ResetAudioWatchdog();
    if (!DetectSilence) return;
    cyclesWithoutSound += static_cast<uint32_t>(periodCycles);
    if (cyclesWithoutSound > silencelength * TimerCyclesPerSecond) {
        // The program has stopped handing on sound for good: what the audio
        // interface still holds (the end of its last blocks, short of a
        // whole segment) is played out before the song ends.
        snd.PlayOut();
        silencedetected = 1;
    }
}

void AiRomClosed() {
    cyclesWithoutSound = 0;
    ResetAudioWatchdog();
    ResetHleState();
    snd.StopAudio();
    Dacrate = 0;
}

void AiDacrateChanged(int SystemType) {
    if (AudioInfo.AI__DACRATE_REG == nullptr) return;
    uint32_t v = *AudioInfo.AI__DACRATE_REG;
    if (v == Dacrate) return;
    Dacrate = v;
    uint64_t clock;
    switch (SystemType) {
    case 0:
        clock = 48681812;
        break;
    case 1:
        clock = 49656530;
        break;
    case 2:
        clock = 48628316;
        break;
    default:
        return; // no clock for other systems
    }
    // 64-bit, so a register value of 0xFFFFFFFF does not divide by zero.
    snd.SetFrequency(static_cast<unsigned long>(clock / (uint64_t{v} + 1)));
}

void AiLenChanged() {
    if (AudioInfo.RDRAM == nullptr || AudioInfo.AI__DRAM_ADDR_REG == nullptr ||
        AudioInfo.AI__LEN_REG == nullptr)
        return;
    uint32_t address = *AudioInfo.AI__DRAM_ADDR_REG & 0x00FFFFF8;
    uint32_t length = *AudioInfo.AI__LEN_REG & 0x0003FFF8;
    // The game's address may point past the end of RDRAM: hand on only what
    // lies inside it.
    if (address >= RdramSize) return;
    if (length > RdramSize - address) length = (RdramSize - address) & ~7u;
    // An empty block is no sound, nor one that has no rate to be played at:
    // neither may hold off the end of a song whose driver sends nothing else.
    if (length == 0 || snd.curFrequency == 0) return;
    cyclesWithoutSound = 0;
    snd.AddBuffer(AudioInfo.RDRAM + address, length);
    // The end is checked where the time is counted, not only at the next
    // interrupt: a driver that sends block after block with interrupts off
    // would otherwise render on past its length without bound.
    if (CpuHooks.SongOver()) {
        CpuHooks.SongEnded();
        ExitEmulation();
    }
}

uint32_t AiReadLength() {
    uint32_t status = snd.GetReadStatus();
    if (AudioInfo.AI__LEN_REG != nullptr) *AudioInfo.AI__LEN_REG = status;
    return status;
}

void ProcessAList() {
    // Held until the host resumes (or stops) the song.
    if (snd.inputModule != nullptr) AudioSink.WaitWhilePaused(snd.inputModule);
    if (!IsSeeking()) HLEStart();
}

void AiCallBack(unsigned long) {}

// ---- For the player and the core ----

void SetVolume(int vol) {
    volume = vol;
}
int IsFreqSet() {
    return freqset;
}
void SeekTo(int ms) {
    snd.seekTarget = ms;
}

uint32_t PlayTime() {
    if (!IsFreqSet() || snd.inputModule == nullptr) return 0;
    double x = snd.blockStart + AudioSink.HeldMs(snd.inputModule);
    if (!(x > 0)) return 0;
    if (x >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(x);
}

int IsSeeking() {
    return (FastSeek != 0 && snd.seekTarget > snd.blockStart) ? 1 : 0;
}

// ---- AudioCode ----

int AudioCode::Initialize(void (*)(unsigned long), void *window) {
    return Initialize(window);
}

int AudioCode::Initialize(void *) {
    audioActive = 0;
    freqset = 0;
    endTime = 0;
    blockStart = 0;
    SongTimeMs = 0;
    silentcount = 0;
    DeInitialize();
    inputModule = AudioInfo.inputModule;
    return 1;
}

void AudioCode::DeInitialize() {
    StopAudio();
}

void AudioCode::StartAudio() {
    if (audioActive) return;
    audioActive = 1;
    InitWinampOutput();
    endTime = blockStart = 0;
    SongTimeMs = 0;
    nextSeekPoint = SeekPointSpacingMs.load();
    seekTarget = 0;
    ringWritePos = ringReadPos = ringPending = 0;
}

void AudioCode::StopAudio() {
    if (!audioActive) return;
    audioActive = 0;
    if (inputModule != nullptr) AudioSink.Close(inputModule);
    freqset = 0;
}

void AudioCode::InitWinampOutput() {
    silentcount = 0;
    if (inputModule == nullptr || curFrequency == 0) return;
    if (AudioSink.Open(inputModule, static_cast<int>(curFrequency), volume) < 0) {
        MessageBox(nullptr, "Failed to open output plugin", "Error", 0);
        curFrequency = 0;
        // Nothing can be heard: say why and end the song now rather than run
        // on silently.
        AudioSink.OpenFailed(inputModule);
        OutputFailed = 1;
        AudioSink.EndSong();
        // Stop the emulation at its next jump too: unpaced, it would bury the
        // message under trace lines before the host's next poll.
        CPU_Action.StopCpu = 1;
        CPU_Action.DoSomething = 1;
        return;
    }
    freqset = 1;
}

void AudioCode::SetFrequency(unsigned long hz) {
    curFrequency = static_cast<uint32_t>(((hz + 25) / 50) * 50);
}

uint32_t AudioCode::GetReadStatus() {
    return 0;
}

namespace {
enum Conversion { Plain, Fade, Cut, SilenceWatch };

// Truncates toward zero and keeps the result inside 16 bits: a volume tag
// above 1.0 must clip loud samples, not wrap them to the opposite sign.
int16_t ToSample(double v) {
    if (!(v > -32768.0)) return v != v ? 0 : -32768;
    if (v >= 32767.0) return 32767;
    return static_cast<int16_t>(static_cast<int32_t>(v));
}
} // namespace

// One piece of the ring, from ringReadPos, to the output (a whole segment, or
// the last part of a song's sound).
void AudioCode::HandOn(int bytes) {
    AudioSink.Write(inputModule, sampleRing + ringReadPos, bytes, static_cast<int>(curFrequency));
}

void AudioCode::PlayOut() {
    if (!audioActive || !freqset || inputModule == nullptr) return;
    int bytes = ringPending & ~3;
    if (bytes <= 0 || bytes >= SEGMENT_BYTES) return;
    HandOn(bytes);
    // A later block starts a fresh ring: its segments stay whole.
    ringWritePos = ringReadPos = ringPending = 0;
}

// The silence watch of unscaled samples (game-order elements from ... to of
// data), exactly as the conversion's loop counts: a sample more than 19
// from the last loud one is loud and restarts the count. True when the count
// reached silenceSamples.
//
// A sample more than 38 from the one before it is loud whatever came before
// (the one before was loud, or within 19 of the last loud one): there the
// watch starts afresh. Between the first and the last such jump of a block
// shorter than silenceSamples no count can reach it, so only the samples up
// to the first jump and after the last are watched one by one.
static bool WatchSilence(const unsigned char *data, unsigned long from, unsigned long to,
                         uint32_t silenceSamples) {
    auto sample = [data](unsigned long j) {
        int16_t s;
        std::memcpy(&s, data + 2 * (j ^ 1), 2);
        return s;
    };
    // Eight game-order elements from j (even).
    auto eight = [data](unsigned long j) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 2 * j));
        return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
    };
    // Lanes further than `limit` from the lane of `other` (saturated
    // differences stay beyond it; the 16-bit wrap of +limit puts them above
    // 2 * limit unsigned): the movemask bits, two a lane.
    auto beyond = [](__m128i v, __m128i other, int16_t limit) {
        __m128i d = _mm_add_epi16(_mm_subs_epi16(other, v), _mm_set1_epi16(limit));
        __m128i within =
            _mm_cmpeq_epi16(_mm_subs_epu16(d, _mm_set1_epi16(int16_t(2 * limit))), _mm_setzero_si128());
        return uint32_t(~_mm_movemask_epi8(within) & 0xFFFF);
    };
    // The element before each lane's.
    auto before = [&](__m128i v, unsigned long j) {
        return _mm_insert_epi16(_mm_slli_si128(v, 2), sample(j - 1), 0);
    };

    int32_t last = lastsample;
    uint32_t quiet = silentcount;
    bool silent = false;
    auto one = [&](unsigned long j) {
        const int16_t s = sample(j);
        // Without branches: loud and quiet samples mix unpredictably.
        const bool loud = uint32_t(last - s + 19) > 38;
        quiet = loud ? 0 : quiet + 1;
        last = loud ? s : last;
        silent |= quiet >= silenceSamples;
    };
    auto watch = [&](unsigned long j, unsigned long end) {
        if (j < end && (j & 1)) one(j++);
        // Eight at a time: when each differs by more than 19 from the one
        // before (and the first from the last loud one), every one is loud;
        // when each is within 19 of the last loud one, none is.
        for (; j + 8 <= end; j += 8) {
            const __m128i v = eight(j);
            if (beyond(v, _mm_insert_epi16(_mm_slli_si128(v, 2), last, 0), 19) == 0xFFFF) {
                quiet = 0;
                last = int16_t(_mm_extract_epi16(v, 7));
                continue;
            }
            if (beyond(v, _mm_set1_epi16(int16_t(last)), 19) == 0) {
                quiet += 8; // no wrap: the song ends at silenceSamples
                silent = silent || quiet >= silenceSamples;
                continue;
            }
            for (unsigned long k = j; k < j + 8; k++)
                one(k);
        }
        for (; j < end; j++)
            one(j);
    };

    unsigned long first = to, lastJump = to;
    if (to - from > 64 && silenceSamples > to - from) {
        for (unsigned long j = (from + 2) & ~1ul; j + 8 <= to; j += 8) {
            const __m128i v = eight(j);
            if (uint32_t m = beyond(v, before(v, j), 38)) {
                first = j + unsigned(__builtin_ctz(m)) / 2;
                break;
            }
        }
        for (unsigned long j = (to - 8) & ~1ul; first < to && j >= first; j -= 8) {
            const __m128i v = eight(j);
            if (uint32_t m = beyond(v, before(v, j), 38)) {
                lastJump = j + (31 - unsigned(__builtin_clz(m))) / 2;
                break;
            }
            if (j < first + 8) break;
        }
    }
    if (lastJump < to) {
        watch(from, first);
        silent = silent || quiet >= silenceSamples;
        last = sample(lastJump);
        quiet = 0;
        watch(lastJump + 1, to);
    } else {
        watch(from, to);
    }
    lastsample = int16_t(last);
    silentcount = quiet;
    return silent;
}

// Four words at a time; the caller does the rest.
uint32_t SwapWordsSse2(unsigned char *to, const unsigned char *from, uint32_t words) {
    uint32_t w = 0;
    for (; w + 4 <= words; w += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 4 * w));
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 4 * w), v);
    }
    return w;
}

// Two at a time in double lanes: the same operations in the same order round
// alike, and the clamp to 16 bits is ToSample's (NaN gives 0, MINPD gives its
// second operand for it).
// The run's fields in locals: the ring's stores could alias them.
template <bool Fade> static int FadeRunLanes(const FADE_RUN &r) {
    const unsigned char *const data = r.data;
    unsigned char *const ring = r.ring;
    const unsigned long end = r.end;
    const int ringBytes = r.ringBytes;
    const __m128d scale = _mm_set1_pd(r.vol), rate = _mm_set1_pd(4 * r.frequency), start = _mm_set1_pd(r.blockStart);
    const __m128d fadeAt = _mm_set1_pd(r.fadeStart), endAt = _mm_set1_pd(r.T), fade = _mm_set1_pd(r.F);
    const __m128d top = _mm_set1_pd(32767.0), bottom = _mm_set1_pd(-32768.0);
    int pos = r.pos;
    for (unsigned long i = r.i; i < end; i += 2) {
        uint32_t word; // samples i + 1 and i, in its halves
        std::memcpy(&word, data + 2 * i, 4);
        __m128d x = _mm_set_pd(int16_t(word), int16_t(word >> 16));
        __m128d scaled = _mm_mul_pd(scale, x);
        __m128d at = _mm_set_pd(double(i + 1), double(i));
        __m128d t =
            _mm_add_pd(start, _mm_div_pd(_mm_mul_pd(_mm_mul_pd(_mm_set1_pd(2.0), at), _mm_set1_pd(1000.0)), rate));
        __m128d before = _mm_cmplt_pd(t, fadeAt);
        __m128d v = _mm_and_pd(before, scaled);
        if (Fade) {
            __m128d faded = _mm_div_pd(_mm_mul_pd(scaled, _mm_sub_pd(endAt, t)), fade);
            v = _mm_or_pd(v, _mm_andnot_pd(before, _mm_and_pd(_mm_cmplt_pd(t, endAt), faded)));
        }
        __m128d nan = _mm_cmpunord_pd(v, v);
        v = _mm_andnot_pd(nan, _mm_max_pd(_mm_min_pd(v, top), bottom));
        __m128i q = _mm_cvttpd_epi32(v);
        int32_t pair = _mm_cvtsi128_si32(_mm_packs_epi32(q, q));
        std::memcpy(ring + pos, &pair, 4);
        pos += 4;
        if (pos >= ringBytes) pos = 0;
    }
    return pos;
}

int FadeRunSse2(const FADE_RUN &r) {
    return r.fade ? FadeRunLanes<true>(r) : FadeRunLanes<false>(r);
}

int AudioCode::AddBuffer(unsigned char *data, unsigned long count) {
    if (count == 0 || data == nullptr) return 0;
    // No DAC rate yet: the block has no time and there is no output to take it.
    if (curFrequency == 0) return 0;
    if (!audioActive) StartAudio();
    // The output did not open (the rate may have been set again since).
    if (!freqset || inputModule == nullptr) return 0;
    count &= ~3ul; // whole stereo frames

    const double frequency = curFrequency;
    blockStart = endTime;
    endTime = endTime + count * 1000.0 / (frequency * 4);
    SongTimeMs = blockStart < 4294967295.0 ? static_cast<uint32_t>(blockStart) : 0xFFFFFFFFu;
    if (int spacing = SeekPointSpacingMs.load(); spacing > 0 && endTime >= nextSeekPoint) {
        // Saved at the next jump, once this block is done.
        nextSeekPoint = (std::floor(endTime / spacing) + 1) * spacing;
        CPU_Action.SeekPoint = 1;
        CPU_Action.DoSomething = 1;
    }

    if (endTime < seekTarget) {
        AudioSink.Flush(inputModule, static_cast<int>(blockStart));
        ringWritePos = ringReadPos = ringPending = 0;
        if (seeklast == 0) SetThreadPriority(hCPU, 3);
        seeklast = 1;
        return 0;
    }

    const uint32_t T = static_cast<uint32_t>(SongLevels.Length);
    const uint32_t F = static_cast<uint32_t>(SongLevels.Fade);
    const uint32_t fadeStart = T - F;
    Conversion mode;
    if (F != 0 && fadeStart <= endTime)
        mode = Fade;
    else if (T != 0 && T <= endTime)
        mode = Cut;
    else if (DetectSilence != 0)
        mode = SilenceWatch;
    else
        mode = Plain;

    const double vol = SongLevels.Volume * PlaybackGain;
    const uint32_t silenceSamples = static_cast<uint32_t>(silencelength) * curFrequency * 2;
    const unsigned long n = count / 2;
    unsigned long i = 0;
    while (i < n) {
        // A block larger than the ring's free part is taken in pieces, each
        // handed on before the next is stored. One frame stays free so the
        // pending segments never exceed what canwrite reports.
        unsigned long room = static_cast<unsigned long>(SAMPLE_RING_BYTES - 4 - ringPending) / 2;
        unsigned long take = n - i < room ? n - i : room;
        take &= ~1ul;
        const unsigned long end = i + take;
        // The lane forms first; the loop after them is the reference, one
        // sample at a time (and all there is at AudioSimd::Scalar).
        if (AudioLanes.SwapWords && mode == SilenceWatch && vol == 1.0 && ringWritePos % 4 == 0) {
            // Unscaled: every sample is stored as it is and the silence test
            // is exact in integers. The block holds whole frames in words of
            // two samples (i and the ring position stay even), so the ring
            // gets the words with their halves swapped.
            int pos = ringWritePos; // a local: the ring's stores could alias the member
            for (unsigned long at = i; at < end;) {
                unsigned long words = (end - at) / 2,
                              space = static_cast<unsigned long>(SAMPLE_RING_BYTES - pos) / 4;
                if (space < words) words = space;
                const unsigned char *from = data + 2 * at;
                unsigned char *to = sampleRing + pos;
                unsigned long w = AudioLanes.SwapWords(to, from, uint32_t(words));
                for (; w < words; w++) {
                    uint32_t v;
                    std::memcpy(&v, from + 4 * w, 4);
                    v = v << 16 | v >> 16;
                    std::memcpy(to + 4 * w, &v, 4);
                }
                at += 2 * words;
                pos += static_cast<int>(4 * words);
                if (pos >= SAMPLE_RING_BYTES) pos = 0;
            }
            ringWritePos = pos;
            if (WatchSilence(data, i, end, silenceSamples)) silencedetected = 1;
            i = end;
        }
        if (AudioLanes.FadeRun && (mode == Fade || mode == Cut) && ringWritePos % 4 == 0) {
            ringWritePos = AudioLanes.FadeRun({data, i, end, sampleRing, ringWritePos, SAMPLE_RING_BYTES, vol, frequency,
                                               blockStart, double(fadeStart), double(T), double(F), mode == Fade});
            i = end;
        }
        for (; i < end; i++) {
            int16_t s;
            std::memcpy(&s, data + 2 * (i ^ 1), 2);
            double scaled = vol * s;
            double v = scaled;
            if (mode == Fade || mode == Cut) {
                double t = blockStart + (2.0 * i) * 1000.0 / (4 * frequency);
                if (mode == Cut)
                    v = t < fadeStart ? scaled : 0;
                else if (t < fadeStart)
                    v = scaled;
                else if (t < T)
                    v = scaled * (T - t) / F;
                else
                    v = 0;
            }
            int16_t stored = ToSample(v);
            std::memcpy(sampleRing + ringWritePos, &stored, 2);
            ringWritePos += 2;
            if (ringWritePos >= SAMPLE_RING_BYTES) ringWritePos = 0;
            if (mode == SilenceWatch) {
                double d = std::trunc(lastsample - scaled);
                if (std::fabs(d) > 19) {
                    silentcount = 0;
                    lastsample = stored;
                } else {
                    silentcount++;
                }
                if (silentcount >= silenceSamples) silencedetected = 1;
            }
        }
        ringPending += static_cast<int>(take * 2);

        while (AudioSink.CanWrite(inputModule) < (ringPending / SEGMENT_BYTES) * SEGMENT_BYTES)
            Sleep(50);

        while (ringPending > SEGMENT_BYTES - 1) {
            HandOn(SEGMENT_BYTES);
            ringPending -= SEGMENT_BYTES;
            ringReadPos += SEGMENT_BYTES;
            if (ringReadPos >= SAMPLE_RING_BYTES) ringReadPos = 0;
            // A stop asked for in a long block ends the thread here: the
            // output gives up waiting for room then, and a cancel could not
            // unwind through the recompiler's code below.
            if (CPU_Action.StopCpu) ExitEmulation();
        }
    }

    if (seeklast != 0) {
        SetThreadPriority(hCPU, priarray[CPUPriority]);
        seeklast = 0;
    }
    return 0;
}

// What a seek point keeps of the buffer: everything that shapes the sound
// from there on (the output, the seek target and the host's values are not
// the song's).
[[maybe_unused]] static const bool stateRegistered = [] {
    RegisterState(snd.sampleRing);
    RegisterState(snd.ringReadPos);
    RegisterState(snd.ringWritePos);
    RegisterState(snd.ringPending);
    RegisterState(snd.curFrequency);
    RegisterState(snd.endTime);
    RegisterState(snd.blockStart);
    RegisterState(Dacrate);
    RegisterState(silentcount);
    RegisterState(lastsample);
    RegisterState(seeklast);
    RegisterState(nextSeekPoint);
    RegisterState(cyclesWithoutSound);
    return true;
}();
