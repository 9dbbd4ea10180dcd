// Binding of the built-in audio part and of the RSP library, and the hand-off
// of each RSP task the game starts.
#include "plugins/plugin.h"

#include <cstring>

#include "cpu/cpu.h"
#include "cpu/snapshot.h"
#include "base/console.h"
#include "machine/dma.h"
#include "machine/hooks.h"
#include "machine/memory.h"
#include "machine/registers.h"
#include "platform/win32.h"
#include "plugins/rsp.h"

// Connects the core to its audio part and its RSP library, and passes started RSP tasks on to that
// library. SetupPlugins closes what was bound before, fills the hook tables of the machine and the
// CPU, initialises audio, binds the RSP entry points through LoadRSPDll and hands over the
// pointers collected by MachineRspSetup. After that, the RunRsp hook looks at the task type in
// DMEM and calls DoRspCycles. The entry points are shared globals that start as null, so
// ShutdownPlugins and RunRsp test them and can run before anything is bound.
void (*GetDllInfo)(PLUGIN_INFO *) = nullptr;
uint32_t (*DoRspCycles)(uint32_t) = nullptr;
void (*InitiateRSP_1_0)(RSP_SETUP, uint32_t *) = nullptr;
void (*InitiateRSP_1_1)(RSP_SETUP, uint32_t *) = nullptr;
void (*RSPRomClosed)() = nullptr;
void (*RSPCloseDLL)() = nullptr;
void (*RSPDllConfig)(void *) = nullptr;

uint16_t RSPVersion = 0;
uint32_t RspTaskValue = 0;
int RSPSECTIONS = 0;
uint32_t AlistCount = 0;
uint32_t DlistCount = 0;
char RspDLL[256] = "librsp.so";
int RspPath = RSP_PATH_AUTO;
AUDIO_PLUGIN AudioPlugin{};

// The match is exact and case-sensitive, so "HLE" gives -1. The name must not be null.
int RspPathFromName(const char *name) {
    if (!std::strcmp(name, "auto")) return RSP_PATH_AUTO;
    if (!std::strcmp(name, "hle")) return RSP_PATH_HLE;
    if (!std::strcmp(name, "lle")) return RSP_PATH_LLE;
    return -1;
}

// Each plug-in type has its own accepted versions: 0x0100 passes for type 1, but audio needs
// 0x0101. A type outside the switch yields 0, which the callers treat as a refusal.
int ValidPluginVersion(PLUGIN_INFO *PluginInfo) {
    switch (PluginInfo->Type) {
    case PLUGIN_TYPE_RSP:
        return PluginInfo->Version == 0x0001 || PluginInfo->Version == 0x0100 ||
               PluginInfo->Version == 0x0101;
    case 2:
        return PluginInfo->Version == 0x0102 || PluginInfo->Version == 0x0103;
    case PLUGIN_TYPE_AUDIO:
        return PluginInfo->Version == 0x0101;
    case 4:
        return PluginInfo->Version == 0x0100;
    }
    return 0;
}

// The file name is not consulted: the library is linked when the program loads.
int LoadRSPDll(char *) {
    GetDllInfo = RspGetDllInfo;
    if (GetDllInfo == nullptr) {
        return 0;
    }
    PLUGIN_INFO info;
    // A field the library leaves unset then reads as 0, and a zero Type or MemoryBswaped is
    // refused below.
    std::memset(&info, 0, sizeof info);
    GetDllInfo(&info);
    if (!ValidPluginVersion(&info) || info.MemoryBswaped == 0) {
        return 0;
    }
    // Version 1 is folded into 0x0100, so the tests here and in SetupPlugins have one value to
    // compare per interface.
    RSPVersion = info.Version == 1 ? 0x0100 : info.Version;
    DoRspCycles = RspDoRspCycles;
    if (DoRspCycles == nullptr) {
        return 0;
    }
    // Both are cleared first, so an entry from an earlier binding cannot survive into this one.
    InitiateRSP_1_0 = nullptr;
    InitiateRSP_1_1 = nullptr;
    if (RSPVersion == 0x0100) {
        DisplayError("Bad RSP lib!");
    }
    if (RSPVersion == 0x0101) {
        InitiateRSP_1_1 = RspInitiateRSP;
        if (InitiateRSP_1_1 == nullptr) {
            return 0;
        }
    }
    RSPRomClosed = RspRomClosed;
    RSPCloseDLL = RspCloseDLL;
    if (RSPRomClosed == nullptr || RSPCloseDLL == nullptr) {
        return 0;
    }
    RSPDllConfig = RspDllConfig;
    return 1;
}

void ShutdownPlugins() {
    if (RSPCloseDLL != nullptr) {
        RSPCloseDLL();
    }
    if (AudioPlugin.CloseDLL != nullptr) AudioPlugin.CloseDLL();
}

RSP_SETUP MachineRspSetup() {
    RSP_SETUP rsp{};
    rsp.hInst = hInst;
    rsp.MemoryBswaped = 0;
    rsp.RDRAM = RDRAM;
    rsp.DMEM = DMEM;
    rsp.IMEM = IMEM;
    rsp.MI__INTR_REG = &MI_INTR_REG;
    rsp.SP__MEM_ADDR_REG = &SP_MEM_ADDR_REG;
    rsp.SP__DRAM_ADDR_REG = &SP_DRAM_ADDR_REG;
    rsp.SP__RD_LEN_REG = &SP_RD_LEN_REG;
    rsp.SP__WR_LEN_REG = &SP_WR_LEN_REG;
    rsp.SP__STATUS_REG = &SP_STATUS_REG;
    rsp.SP__DMA_FULL_REG = &SP_DMA_FULL_REG;
    rsp.SP__DMA_BUSY_REG = &SP_DMA_BUSY_REG;
    rsp.SP__PC_REG = &SP_PC_REG;
    rsp.SP__SEMAPHORE_REG = &SP_SEMAPHORE_REG;
    rsp.DPC__START_REG = &DPC_START_REG;
    rsp.DPC__END_REG = &DPC_END_REG;
    rsp.DPC__CURRENT_REG = &DPC_CURRENT_REG;
    rsp.DPC__STATUS_REG = &DPC_STATUS_REG;
    rsp.DPC__CLOCK_REG = &DPC_CLOCK_REG;
    rsp.DPC__BUFBUSY_REG = &DPC_BUFBUSY_REG;
    rsp.DPC__PIPEBUSY_REG = &DPC_PIPEBUSY_REG;
    rsp.DPC__TMEM_REG = &DPC_TMEM_REG;
    rsp.RSPSections = &RSPSECTIONS;
    rsp.CheckInterrupts = CheckInterrupts;
    rsp.ProcessDlistList = nullptr;
    rsp.ProcessAlistList = AudioPlugin.ProcessAList;
    rsp.ProcessRdpList = nullptr;
    rsp.ShowCFB = nullptr;
    rsp.IsSeeking = AudioPlugin.IsSeeking;
    rsp.SpDmaStore = SpDmaStore;
    return rsp;
}

namespace {
// The signal processor's work between two retraces, as its library reports
// it (instructions of low-level runs). A game that starts a runaway task
// again and again would have each start run to the library's task budget
// (8 Mi instructions) with nothing bounding the starts: a frame could take
// minutes. Real microcode runs well under a million instructions a frame.
constexpr uint64_t MaxRspWorkPerRetrace = uint64_t{64} << 20;
uint64_t RspWorkSinceRetrace = 0;
// Part of a seek point, so a replay from one stops where the song would.
[[maybe_unused]] const bool RspWorkRegistered = [] {
    RegisterState(RspWorkSinceRetrace);
    return true;
}();

void StopEndlessRsp() {
    DisplayError("Audio tasks without end: the signal processor ran more than %llu instructions since the "
                 "last retrace\nEmulation stopped",
                 static_cast<unsigned long long>(MaxRspWorkPerRetrace));
    // Off the emulation thread (tests run tasks on the main thread) there is
    // no thread to end: the failure is only recorded.
    if (IsProcessMainThread()) {
        EmulationFailed = 1;
        return;
    }
    StopEmulationOnError();
}

void PluginsRetrace(int periodCycles) {
    RspWorkSinceRetrace = 0;
    if (AudioPlugin.Retrace != nullptr) AudioPlugin.Retrace(periodCycles);
}

void PluginsRomClosed() {
    RspWorkSinceRetrace = 0;
    if (AudioPlugin.RomClosed != nullptr) AudioPlugin.RomClosed();
    if (RSPRomClosed != nullptr) {
        RSPRomClosed();
    }
    DlistCount = 0;
    AlistCount = 0;
}
} // namespace

void SetupPlugins() {
    ShutdownPlugins();
    // The machine's and the CPU core's calls into the two plug-ins.
    MachineHooks.RunRsp = RunRsp;
    if (AudioPlugin.GetDllInfo != nullptr) {
        MachineHooks.AiLenChanged = AudioPlugin.LenChanged;
        MachineHooks.AiDacrateChanged = AudioPlugin.DacrateChanged;
        MachineHooks.AiReadLength = AudioPlugin.ReadLength;
    }
    CpuHooks.Retrace = PluginsRetrace;
    CpuHooks.RomClosed = PluginsRomClosed;

    PLUGIN_INFO audioInfo;
    std::memset(&audioInfo, 0, sizeof audioInfo);
    if (AudioPlugin.GetDllInfo != nullptr) AudioPlugin.GetDllInfo(&audioInfo);
    if (!ValidPluginVersion(&audioInfo) || audioInfo.MemoryBswaped == 0) {
        DisplayError("Could Not load Audio plugin ...");
    } else {
        AUDIO_SETUP audio{};
        audio.hwnd = nullptr;
        audio.hinst = hInst;
        audio.MemoryBswaped = 1;
        audio.HEADER = RomHeader;
        audio.RDRAM = RDRAM;
        audio.DMEM = DMEM;
        audio.IMEM = IMEM;
        audio.MI__INTR_REG = &AudioIntrReg;
        audio.AI__DRAM_ADDR_REG = &AI_DRAM_ADDR_REG;
        audio.AI__LEN_REG = &AI_LEN_REG;
        audio.AI__CONTROL_REG = &AI_CONTROL_REG;
        audio.AI__STATUS_REG = &AI_STATUS_REG;
        audio.AI__DACRATE_REG = &AI_DACRATE_REG;
        audio.AI__BITRATE_REG = &AI_BITRATE_REG;
        audio.inputModule = AudioPlugin.Input;
        audio.CheckInterrupts = AiCheckInterrupts;
        if (AudioPlugin.Initiate(audio) == 0) {
            DisplayError("Failed to Initilize Audio");
        }
    }

    if (!LoadRSPDll(RspDLL)) {
        DisplayError("Could Not load RSP plugin ...");
        return;
    }
    RSP_SETUP rsp = MachineRspSetup();
    // A version-1.0 library has no initialisation entry here; it is used as is.
    if (RSPVersion == 0x0101 && InitiateRSP_1_1 != nullptr) {
        InitiateRSP_1_1(rsp, &RspTaskValue);
    }
    RspSetPath(RspPath);

    for (auto &controller : Controllers) {
        controller.Present = 0;
        controller.RawData = 0;
        controller.Plugin = 1;
    }
}

void RunRsp() {
    if (SP_STATUS_REG & (SP_STATUS_HALT | SP_STATUS_BROKE)) {
        return;
    }
    if (DMEM == nullptr || DoRspCycles == nullptr) {
        return;
    }
    uint32_t type;
    std::memcpy(&type, DMEM + 0xFC0, sizeof type);
    uint32_t work = 0;
    if (RspPath == RSP_PATH_LLE) {
        // As on the console: the processor runs whatever was started.
        if (type == 2) AlistCount += 1;
        work = DoRspCycles(100);
    } else if (type == 1) {
        work = DoRspCycles(100);
    } else if (type == 2) {
        AlistCount += 1;
        work = DoRspCycles(100);
    }
    RspWorkSinceRetrace += work;
    if (RspWorkSinceRetrace > MaxRspWorkPerRetrace) {
        RspWorkSinceRetrace = 0;
        StopEndlessRsp();
    }
}

// The audio part must be given a callback, but its interrupt bits go to AudioIntrReg, so there is
// nothing to check here.
void AiCheckInterrupts() {}

// The task bookkeeping and the signal processor's registers live on from
// task to task: a seek point keeps them.
[[maybe_unused]] static const bool stateRegistered = [] {
    RegisterState(RspTaskValue);
    RegisterState(RSPSECTIONS);
    RegisterState(AlistCount);
    RegisterState(DlistCount);
    RegisterState(RspWorkSinceRetrace);
    void *data = nullptr;
    size_t size = 0;
    RspStateArea(&data, &size);
    if (data != nullptr) RegisterStateArea(data, size);
    return true;
}();
