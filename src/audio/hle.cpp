// Command-list dispatch: reads the task record at the end of DMEM, runs the
// game's list through the active handler table and detects the command set on
// the first command after a reset.
#include "audio/hle.h"

#include <cstdio>
#include <cstring>

#include "audio/abi23.h"
#include "base/console.h"
#include "cpu/cpu.h"
#include "cpu/snapshot.h"
#include "platform/win32.h"

namespace alist {
uint32_t k0, t9;
}
using alist::k0;
using alist::t9;

uint8_t BufferSpace[BufferSpaceSize];

// Asked of the processor once: every user at start (the level, the lane
// table, the runner's --simd check) gets the same answer.
AudioSimd AudioSimdBest() {
    static const AudioSimd best =
        __builtin_cpu_supports("avx2") ? AudioSimd::Avx2 : AudioSimd::Sse2; // SSE2: the x86-64 baseline
    return best;
}
AudioSimd AudioSimdLevel = AudioSimdBest();
uint16_t AudioInBuffer, AudioOutBuffer, AudioCount;
uint16_t AudioAuxA, AudioAuxC, AudioAuxE;
int16_t adpcmtable[AdpcmTableSize];
uint32_t loopval;
int16_t Vol_Left, Vol_Right, VolTrg_Left, VolTrg_Right, Env_Dry, Env_Wet;
int32_t VolRamp_Left, VolRamp_Right;
alignas(8) uint8_t hleMixerWorkArea[512];
uint8_t isMKABI, isZeldaABI;
uint32_t UCData;

void SPNOOP() {}
void UNKNOWN() {}
void SPU() {}

// Command numbers already reported in the current list. A corrupt task can
// name megabytes of RDRAM as its list: one line per command would flood the
// terminal for minutes on every task, so each number is reported once a list.
static uint32_t reportedUnknown;

static void ReportUnknown(int abi) {
    uint32_t bit = 1u << ((k0 >> 24) & 31);
    if (reportedUnknown & bit) return;
    reportedUnknown |= bit;
    DisplayError("Unknown/Unimplemented Audio Command %i in ABI %i", int(k0 >> 24), abi);
}
void SPNOOP2() {
    ReportUnknown(2);
}
void SPNOOP3() {
    ReportUnknown(3);
}

#define DETECT8 smDetect, smDetect, smDetect, smDetect, smDetect, smDetect, smDetect, smDetect
p_func SafeABI[32] = {DETECT8, DETECT8, DETECT8, DETECT8};
p_func ABI[32] = {DETECT8, DETECT8, DETECT8, DETECT8}; // a fresh start detects, as after ChangeABI(0)
#undef DETECT8

p_func ABI1[32] = {
    SPNOOP,    ADPCM,  CLEARBUFF,  ENVMIXER, LOADBUFF, RESAMPLE, SAVEBUFF, UNKNOWN, SETBUFF, SETVOL, DMEMMOVE,
    LOADADPCM, MIXER,  INTERLEAVE, UNKNOWN,  SETLOOP,  SPNOOP,   SPNOOP,   SPNOOP,  SPNOOP,  SPNOOP, SPNOOP,
    SPNOOP,    SPNOOP, SPNOOP,     SPNOOP,   SPNOOP,   SPNOOP,   SPNOOP,   SPNOOP,  SPNOOP,  SPNOOP,
};

p_func ABIUnknown[32] = {
    SPU, SPU, SPU, SPU, SPU, SPU, SPU, SPU, SPU, SPU, SPU, SPU, SPU, SPU, SPU, SPU,
    SPU, SPU, SPU, SPU, SPU, SPU, SPU, SPU, SPU, SPU, SPU, SPU, SPU, SPU, SPU, SPU,
};

void ChangeABI(unsigned n) {
    const p_func *table = n == 0 ? SafeABI : n == 1 ? ABI1 : n == 2 ? ABI2 : n == 3 ? ABI3 : ABIUnknown;
    std::memcpy(ABI, table, sizeof ABI);
}

static void RunCommand() {
    uint32_t cmd = k0 >> 24;
    if (cmd < 32 && ABI[cmd]) ABI[cmd](); // 32-255 have no handler: ignored
}

static uint32_t DmemWord(uint32_t off) {
    uint32_t v;
    std::memcpy(&v, DMEM + off, 4);
    return v;
}

// Word of the microcode data block; a block outside RDRAM reads as zeros.
static uint32_t UcWord(uint32_t off) {
    return RdramRoom(UCData) > off ? RdramWord(UCData + off) : 0;
}

void smDetect() {
    isZeldaABI = 0;
    isMKABI = 0;
    unsigned n;
    if (UcWord(0) == 1)
        n = UcWord(0x30) == 0xF0000F00 ? 1 : 2;
    else
        n = UcWord(0x30) == 0x0B396696 ? 5 : 3;
    ChangeABI(n);
    RunCommand();
}

uint32_t AudioCommandsSinceRetrace = 0;

void ResetHleState() {
    alist::k0 = alist::t9 = 0;
    std::memset(BufferSpace, 0, sizeof BufferSpace);
    AudioInBuffer = AudioOutBuffer = AudioCount = 0;
    AudioAuxA = AudioAuxC = AudioAuxE = 0;
    std::memset(adpcmtable, 0, sizeof adpcmtable);
    loopval = 0;
    Vol_Left = Vol_Right = VolTrg_Left = VolTrg_Right = Env_Dry = Env_Wet = 0;
    VolRamp_Left = VolRamp_Right = 0;
    std::memset(hleMixerWorkArea, 0, sizeof hleMixerWorkArea);
    isMKABI = isZeldaABI = 0;
    UCData = 0;
    std::memset(abi2::env, 0, sizeof abi2::env);
    abi2::s5 = abi2::s6 = abi2::t3 = 0;
    abi2::cnt = 0;
    abi2::lutt6 = 0;
    setaddr = 0;
    std::memset(mp3data, 0, sizeof mp3data);
    mp3::t4 = mp3::t5 = mp3::t6 = mp3::inPtr = mp3::outPtr = 0;
    std::memset(mp3::v, 0, sizeof mp3::v);
    ChangeABI(0);
}

void ResetAudioWatchdog() {
    AudioCommandsSinceRetrace = 0;
}

static void StopEndlessAudio() {
    DisplayError("Audio tasks without end: more than %u audio commands since the last retrace\n"
                 "Emulation stopped",
                 MaxAudioCommandsPerRetrace);
    // Off the emulation thread (tests and fuzzing run lists on the main
    // thread) there is no thread to end: the failure is only recorded.
    if (IsProcessMainThread()) {
        EmulationFailed = 1;
        return;
    }
    StopEmulationOnError();
}

void HLEStart() {
    if (!RDRAM || !DMEM) return;
    uint32_t list = DmemWord(0xFF0);
    uint32_t size = DmemWord(0xFF4);
    UCData = DmemWord(0xFD8);
    loopval = 0;
    reportedUnknown = 0;
    if (UcWord(0x30) == 0x0B396696) {
        ChangeABI(5);
        return;
    }
    // The list is cut at the end of RDRAM; a command needs both of its words.
    uint32_t words = size / 4;
    uint32_t room = RdramRoom(list) / 4;
    for (uint32_t i = 0; i < words && room >= 2 && i <= room - 2; i += 2) {
        if (++AudioCommandsSinceRetrace > MaxAudioCommandsPerRetrace) {
            StopEndlessAudio();
            return;
        }
        k0 = RdramWord(list + i * 4);
        t9 = RdramWord(list + i * 4 + 4);
        RunCommand();
    }
}

// The command sets' state lives on from list to list: a seek point keeps it.
[[maybe_unused]] static const bool stateRegistered = [] {
    RegisterState(k0);
    RegisterState(t9);
    RegisterState(BufferSpace);
    RegisterState(AudioInBuffer);
    RegisterState(AudioOutBuffer);
    RegisterState(AudioCount);
    RegisterState(AudioAuxA);
    RegisterState(AudioAuxC);
    RegisterState(AudioAuxE);
    RegisterState(adpcmtable);
    RegisterState(loopval);
    for (int16_t *v : {&Vol_Left, &Vol_Right, &VolTrg_Left, &VolTrg_Right, &Env_Dry, &Env_Wet})
        RegisterState(*v);
    RegisterState(VolRamp_Left);
    RegisterState(VolRamp_Right);
    RegisterState(hleMixerWorkArea);
    RegisterState(isMKABI);
    RegisterState(isZeldaABI);
    RegisterState(UCData);
    RegisterState(reportedUnknown);
    RegisterState(ABI);
    RegisterState(AudioCommandsSinceRetrace);
    return true;
}();
