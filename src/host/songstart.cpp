#include "host/songstart.h"

#include <cstdlib>
#include <cstring>

#include "audio/audio.h"
#include "base/console.h"
#include "base/settings.h"
#include "cpu/cpu.h"
#include "cpu/interpreter.h"
#include "cpu/state.h"
#include "host/audiobind.h"
#include "host/options.h"
#include "host/player.h"
#include "machine/access.h"
#include "machine/memory.h"
#include "machine/registers.h"
#include "machine/tlb.h"
#include "platform/win32.h"
#include "psf/savestate.h"
#include "psf/usf.h"
#include "recompiler/recompiler.h"

void (*BeforeEmulationStart)() = nullptr;
int SeekPastEnd = 0;
void (*ResumeAtSeekTarget)(int ms) = nullptr;

void LoadRomOptions() {
    RdramSize = 0x800000;
    CPU_Type = ((UseRecompiler || forcerecompiler) && !forceinterpreter) ? 1 : 0;
    CountPerOp = 2;
    SelfModCheck = SelfModTrust;
    Timer_Initialize(60);
}

int InitalizeApplication(void *instance) {
    hInst = instance;
    CPU_Type = UseRecompiler ? 1 : 0;
    LimitFPS = 0;
    if (!Allocate_Memory()) {
        DisplayError("Failed to allocate Memory");
        return 0;
    }
    SetupRegisters(&Registers);
    InstallCpuHooks();
    BindBuiltInAudio();
    return 1;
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
    // The audio buffer's fade and cut follow the song's final length.
    SongLevels = {TrackLength, FadeLength, relvol};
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
