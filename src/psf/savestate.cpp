// Machine start: the emulator's options, allocation of the machine, loading
// of the song file and resuming the machine from the song's save state.
#include "host/player.h"
#include "psf/savestate.h"

#include <cstdlib>
#include <cstring>

#include "audio/audio.h"
#include "cpu/cpu.h"
#include "cpu/interpreter.h"
#include "base/console.h"
#include "host/options.h"
#include "base/settings.h"
#include "machine/register_bits.h"
#include "machine/access.h"
#include "machine/dma.h"
#include "machine/memory.h"
#include "machine/registers.h"
#include "machine/tlb.h"
#include "platform/win32.h"
#include "plugins/plugin.h"
#include "psf/usf.h"
#include "recompiler/recompiler.h"

void *hInst = nullptr;

uint8_t RomHeader[64];
char RomName[21];
uint8_t *savestatespace = nullptr;
void (*BeforeEmulationStart)() = nullptr;
int SeekPastEnd = 0;
void (*ResumeAtSeekTarget)(int ms) = nullptr;

namespace {

// Field offsets of the image; RDRAM, DMEM and IMEM follow at 1884.
constexpr size_t OffRdramSize = 4;
constexpr size_t OffHeader = 8;
constexpr size_t OffViTimer = 72;
constexpr size_t OffPC = 76;
constexpr size_t OffGPR = 80;
constexpr size_t OffFPR = 336;
constexpr size_t OffCP0 = 592;
constexpr size_t OffFPCR = 720;
constexpr size_t OffHI = 848;
constexpr size_t OffLO = 856;
constexpr size_t OffRegRDRAM = 864;
constexpr size_t OffRegSP = 904;
constexpr size_t OffRegDPC = 944;
constexpr size_t OffRegMI = 984;
constexpr size_t OffRegVI = 1000;
constexpr size_t OffRegAI = 1056;
constexpr size_t OffRegPI = 1080;
constexpr size_t OffRegRI = 1132;
constexpr size_t OffRegSI = 1164;
constexpr size_t OffTLB = 1180;
constexpr size_t OffPifRam = 1820;
static_assert(OffPifRam + 64 == SaveStateRdramOffset);
constexpr size_t SpMemSize = 0x1000;

uint32_t Word(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

void LoadRomOptions() {
    RdramSize = 0x800000;
    CPU_Type = ((UseRecompiler || forcerecompiler) && !forceinterpreter) ? 1 : 0;
    CountPerOp = 2;
    SelfModCheck = -1;
    UseLinking = 1;
    DisableRegCaching = 0;
    RomReadRomDirect = 0;
    Timer_Initialize(60);
}

int InitalizeApplication(void *instance) {
    hInst = instance;
    CPU_Type = UseRecompiler ? 1 : 0;
    DisableRegCaching = 0;
    LimitFPS = 0;
    IndvidualBlock = 0;
    if (!Allocate_Memory()) {
        DisplayError("Failed to allocate Memory");
        return 0;
    }
    SetupRegisters(&Registers);
    InstallCpuHooks();
    return 1;
}

int LoadSaveStateImage(const uint8_t *image, size_t size) {
    if (image == nullptr || size < SaveStateRdramOffset || Word(image) != SaveStateSignature) {
        DisplayError("Improper save state");
        return 1;
    }
    uint32_t rdram = Word(image + OffRdramSize);
    // The image is outside input: its RDRAM and the two SP memories must lie
    // inside it, and the RDRAM must fit the machine's.
    if (rdram > RdramSize || rdram > size - SaveStateRdramOffset ||
        size - SaveStateRdramOffset - rdram < 2 * SpMemSize) {
        DisplayError("Improper save state");
        return 1;
    }
    uint8_t header[64];
    std::memcpy(header, image + OffHeader, sizeof header);

    if (CPU_Type == 1 && RecompCode != nullptr) {
        ResetRecompCode();
    }

    Timers.CurrentKind = -1;
    Timers.Timer = 0;
    for (int &active : Timers.KindActive) {
        active = 0;
    }
    ChangeTimer(ViTimer, static_cast<int>(Word(image + OffViTimer)));

    PROGRAM_COUNTER = Word(image + OffPC);
    std::memcpy(GPR, image + OffGPR, 32 * sizeof(MIPS_DWORD));
    GPR[0].DW = 0; // wired to zero, whatever the file holds
    std::memcpy(FPR, image + OffFPR, 32 * sizeof(MIPS_DWORD));
    std::memcpy(CP0, image + OffCP0, 32 * sizeof(uint32_t));
    std::memcpy(FPCR, image + OffFPCR, 32 * sizeof(uint32_t));
    if ((STATUS_REGISTER & STATUS_FR) == 0) {
        // The image packs f0-f31 two to a slot (slot k holds the pair f2k,
        // f2k+1), where the console keeps the pair in register 2k; slots
        // 16-31 (unreachable with FR clear) go to the odd registers.
        MIPS_DWORD packed[32];
        std::memcpy(packed, FPR, sizeof packed);
        for (int k = 0; k < 16; k++) {
            FPR[2 * k] = packed[k];
            FPR[2 * k + 1] = packed[16 + k];
        }
    }
    // The FPU follows the loaded Status (FR picks the register layout) and
    // FCSR (the rounding mode) from the first instruction on: the game may
    // never write either again.
    SetFpuLocations();
    RoundingModel = RoundingModelOf(FSTATUS_REGISTER);
    std::memcpy(&HI, image + OffHI, sizeof HI);
    std::memcpy(&LO, image + OffLO, sizeof LO);
    std::memcpy(RegRDRAM, image + OffRegRDRAM, 10 * sizeof(uint32_t));
    std::memcpy(RegSP, image + OffRegSP, 10 * sizeof(uint32_t));
    SpDmaLatchesFromRegisters();
    std::memcpy(RegDPC, image + OffRegDPC, 10 * sizeof(uint32_t));
    std::memcpy(RegMI, image + OffRegMI, 4 * sizeof(uint32_t));
    std::memcpy(RegVI, image + OffRegVI, 14 * sizeof(uint32_t));
    std::memcpy(RegAI, image + OffRegAI, 6 * sizeof(uint32_t));
    std::memcpy(RegPI, image + OffRegPI, 13 * sizeof(uint32_t));
    std::memcpy(RegRI, image + OffRegRI, 8 * sizeof(uint32_t));
    std::memcpy(RegSI, image + OffRegSI, 4 * sizeof(uint32_t));
    for (int i = 0; i < 32; i++) {
        const uint8_t *entry = image + OffTLB + 20 * i;
        tlb[i].Written = Word(entry);
        tlb[i].PageMask = Word(entry + 4);
        tlb[i].EntryHi = Word(entry + 8);
        tlb[i].EntryLo0 = Word(entry + 12);
        tlb[i].EntryLo1 = Word(entry + 16);
    }
    std::memcpy(PIF_Ram, image + OffPifRam, 64);
    // Into cleared RDRAM only the pages that hold something: most of a song's
    // RDRAM is zero, and copying a zero page makes the host fault it in and
    // clear it for nothing.
    ZeroEmulatedMemory(RDRAM, rdram);
    for (size_t page = 0; page < rdram; page += 4096) {
        const uint8_t *from = image + SaveStateRdramOffset + page;
        size_t n = rdram - page < 4096 ? rdram - page : 4096;
        static const uint8_t zero[4096] = {};
        if (std::memcmp(from, zero, n) != 0) std::memcpy(RDRAM + page, from, n);
    }
    std::memcpy(DMEM, image + SaveStateRdramOffset + rdram, SpMemSize);
    std::memcpy(IMEM, image + SaveStateRdramOffset + rdram + SpMemSize, SpMemSize);

    ChangeCompareTimer();
    AiRomClosed();
    if (RSPRomClosed != nullptr) {
        RSPRomClosed();
    }
    DlistCount = 0;
    AlistCount = 0;
    AI_STATUS_REG = 0;
    AiDacrateChanged(0);
    SetupTLB();
    CheckInterrupts();
    DMAUsed = 1;
    return 0;
}

int LoadSaveState() {
    return LoadSaveStateImage(savestatespace, SaveStateSpaceSize);
}

int OpenChosenFile() {
    SeekPastEnd = 0;
    // forceinterpreter comes from the command line and is kept.
    EnableCompare = 0;
    CloseCpu();
    // Room for the largest cartridge while the blocks are read (the pages
    // no block writes are never touched); the image is then sized below.
    RomFileSize = UsfRomImageSize;
    if (!Allocate_ROM()) {
        DisplayError("Not enough memory to load ROM");
        return 1;
    }
    std::free(savestatespace);
    savestatespace = static_cast<uint8_t *>(std::calloc(1, SaveStateSpaceSize));
    if (savestatespace == nullptr) {
        DisplayError("Not enough memory to load save state");
        return 1;
    }
    TrackLength = 0;
    FadeLength = 0;
    relvol = defrelvol;
    if (ReadUSF(CurrentFileName) != 0) {
        std::free(savestatespace);
        savestatespace = nullptr;
        return 1;
    }
    // --loop: no length and no fade; the song plays until a key or silence.
    if (OptLoop) {
        TrackLength = 0;
        FadeLength = 0;
    }
    // A start at or past the end would play nothing and call that a success
    // (an empty render with status 0): refuse it while nothing runs yet.
    if (OptSeekMs > 0 && TrackLength != 0 &&
        static_cast<uint32_t>(OptSeekMs) >= static_cast<uint32_t>(TrackLength)) {
        unsigned s = static_cast<uint32_t>(TrackLength) / 1000;
        DisplayError("Cannot start at %d:%02d: the song is only %u:%02u long", OptSeekMs / 60000,
                     OptSeekMs / 1000 % 60, s / 60, s % 60);
        SeekPastEnd = 1;
        std::free(savestatespace);
        savestatespace = nullptr;
        return 1;
    }
    // The image reaches as far as its highest block, and at least 32 MiB.
    RomFileSize = UsfRomImageEnd > UsfRomImageMinSize ? UsfRomImageEnd : UsfRomImageMinSize;
    std::memcpy(RomHeader, ROM, sizeof RomHeader);
    std::memcpy(RomName, ROM + 32, 20);
    RomName[20] = 0;
    CloseCpu();

    ClearCpuAction();
    CPU_Action.StepEvent = CreateEvent(nullptr, 0, 0, nullptr);

    WrittenToRom = 0;
    InitilizeTLB();
    SetFpuLocations();
    CurrentFrame = 0;
    Timers.CurrentKind = -1;
    Timers.Timer = 0;
    for (int &active : Timers.KindActive) {
        active = 0;
    }
    ChangeTimer(ViTimer, 5000);
    ViFieldNumber = 0;
    DMAUsed = 0;
    CPU_Paused = 0;
    ManualPaused = 0;
    Timer_Start();

    LoadRomOptions();
    // The interpreter's routines are the recompiler's fallbacks too.
    BuildInterpreter();
    if (CPU_Type == 1 && !(RecompilerSupported() && AllocateRecompMemory())) {
        // Said only when asked for: by default the interpreter plays quietly.
        static bool told = false;
        if (!told && forcerecompiler) {
            DisplayError("%s", RecompilerFallbackNotice);
            told = true;
        }
        CPU_Type = 0;
    }
    if (CPU_Type == 0) {
        FreeRecompMemory();
    }
    EmulationFailed = 0;
    int refused = LoadSaveState();
    std::free(savestatespace);
    savestatespace = nullptr;
    // A song without a usable state would run an all-zero machine for seconds
    // and call that its sound; the messages have been shown.
    if (refused || EmulationFailed) return 1;
    // A start at 0 is where the song starts anyway; seeking there would only
    // report "Seeking backwards not supported".
    if (OptSeekMs != OptNoSeek && OptSeekMs > 0) {
        if (ResumeAtSeekTarget != nullptr) ResumeAtSeekTarget(OptSeekMs);
        StartAtSeekPosition(OptSeekMs);
    }
    if (BeforeEmulationStart != nullptr) {
        BeforeEmulationStart();
    }
    StartEmulation();
    return 0;
}
