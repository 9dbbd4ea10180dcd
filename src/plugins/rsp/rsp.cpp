// Our RSP library: its entry points and the choice, task by task, between
// the core's high-level command lists and our low-level signal processor.
#include "plugins/rsp.h"

#include "machine/register_bits.h" // the registers themselves come through RSP_SETUP
#include "plugins/rsp/core.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

bool Initiated = false;
int AudioMode = 0;
int Path = RSP_PATH_AUTO;
uint32_t HleTasks = 0, LleTasks = 0;
bool BudgetReported = false;
uint64_t InstructionsBefore = 0; // run before the last reset of the core

constexpr uint32_t TaskTypeOffset = 0xFC0; // start of the OS task record in DMEM
constexpr uint32_t TaskUcodeDataOffset = 0xFD8;
constexpr uint32_t M_GFXTASK = 1;
constexpr uint32_t M_AUDTASK = 2;
constexpr uint32_t RdramBytes = 0x800000;
constexpr uint32_t SkippedMicrocodeMark = 0x0B396696; // at 0x30 of its data

// Real audio and display microcode ends a task well within a video frame
// (about a million cycles); eight frames' worth is generous.
constexpr uint64_t DefaultInstructionBudget = 8u << 20;
uint64_t InstructionBudget = DefaultInstructionBudget;

uint32_t DmemWord(uint32_t offset) {
    uint32_t w;
    std::memcpy(&w, RspCore.Info.DMEM + offset, 4); // host-order word
    return w;
}

// The high-level command sets serve every audio microcode but the one
// whose data carries the skipped microcode's mark (read as their detection
// reads it: the address as it stands, nothing outside RDRAM).
bool HighLevelKnows() {
    uint32_t data = DmemWord(TaskUcodeDataOffset);
    if (!RspCore.Info.RDRAM || data > RdramBytes - 0x34) return true;
    uint32_t w;
    std::memcpy(&w, RspCore.Info.RDRAM + data + 0x30, 4);
    return w != SkippedMicrocodeMark;
}

// The end of a task as the microcode's BREAK reports it: halt and broke,
// and the SP interrupt when the game asked for interrupt-on-break.
void FinishTask() {
    uint32_t &status = *RspCore.Info.SP__STATUS_REG;
    status |= SP_STATUS_HALT | SP_STATUS_BROKE;
    if (status & SP_STATUS_INTR_BREAK) *RspCore.Info.MI__INTR_REG |= MI_INTR_SP;
}

// Returns the instructions it ran, for the core's bound on the work
// between two retraces.
uint64_t RunLowLevel() {
    LleTasks++;
    uint64_t ran = RspRun(InstructionBudget);
    if (!RspCore.Info.IMEM) {
        FinishTask(); // nothing to run
    } else if (RspCore.Running) {
        RspCore.Running = false;
        if (!BudgetReported) {
            BudgetReported = true;
            std::printf("RSP: the program did not halt within %llu instructions (PC 0x%03X); its task is ended\n",
                        static_cast<unsigned long long>(InstructionBudget), RspCore.PC);
            std::fflush(stdout);
        }
        FinishTask();
    }
    if (RspCore.Info.CheckInterrupts) RspCore.Info.CheckInterrupts();
    return ran;
}

} // namespace

extern "C" {

RSP_EXPORT void RspGetDllInfo(PLUGIN_INFO *PluginInfo) {
    std::memset(PluginInfo, 0, sizeof *PluginInfo);
    PluginInfo->Version = 0x0101;
    PluginInfo->Type = PLUGIN_TYPE_RSP;
    std::snprintf(PluginInfo->Name, sizeof PluginInfo->Name, "Vellin RSP (high- and low-level audio)");
    PluginInfo->NormalMemory = 0;
    PluginInfo->MemoryBswaped = 1;
}

RSP_EXPORT void RspInitiateRSP(RSP_SETUP Rsp_Info, uint32_t *) {
    RspCore.Info = Rsp_Info;
    RspCoreReset();
    Initiated = Rsp_Info.DMEM && Rsp_Info.SP__STATUS_REG && Rsp_Info.MI__INTR_REG;
    HleTasks = LleTasks = 0;
    InstructionsBefore = 0;
    BudgetReported = false;
}

RSP_EXPORT uint32_t RspDoRspCycles(uint32_t Cycles) {
    if (!Initiated) {
        return 0;
    }
    RSP_SETUP &info = RspCore.Info;
    uint32_t &status = *info.SP__STATUS_REG;
    if (status & (SP_STATUS_HALT | SP_STATUS_BROKE)) {
        return 0;
    }
    uint32_t type = DmemWord(TaskTypeOffset);
    if (Path == RSP_PATH_LLE || (Path == RSP_PATH_AUTO && type == M_AUDTASK && !HighLevelKnows())) {
        // The core reads the work done: the instructions run (within the
        // task budget, so they fit).
        uint64_t ran = RunLowLevel();
        return ran < 0xFFFFFFFFu ? static_cast<uint32_t>(ran) : 0xFFFFFFFFu;
    }
    if (type == M_AUDTASK) {
        HleTasks++;
        if (info.ProcessAlistList) info.ProcessAlistList();
    } else if (type == M_GFXTASK && info.ProcessDlistList) {
        info.ProcessDlistList();
    }
    FinishTask();
    if (info.CheckInterrupts) {
        info.CheckInterrupts();
    }
    return Cycles;
}

RSP_EXPORT void RspRomClosed() {
    // A new song: the processor starts from power-on, and a runaway program
    // is reported again.
    InstructionsBefore += RspCore.Instructions;
    RspCoreReset();
    BudgetReported = false;
}

RSP_EXPORT void RspCloseDLL() {
    std::memset(&RspCore.Info, 0, sizeof RspCore.Info);
    Initiated = false;
}

RSP_EXPORT void RspDllConfig(void *) {}

RSP_EXPORT void RspAudioHLE(int mode) {
    AudioMode = mode;
}

RSP_EXPORT int RspAudioMode() {
    return AudioMode;
}

RSP_EXPORT void RspSetPath(int path) {
    Path = path;
}

RSP_EXPORT void RspTaskCounts(uint32_t *HighLevel, uint32_t *LowLevel) {
    if (HighLevel) *HighLevel = HleTasks;
    if (LowLevel) *LowLevel = LleTasks;
}

RSP_EXPORT void RspSetInstructionBudget(uint64_t Instructions) {
    InstructionBudget = Instructions ? Instructions : DefaultInstructionBudget;
}

RSP_EXPORT uint64_t RspInstructions() {
    return RspCore.Instructions + InstructionsBefore;
}

RSP_EXPORT void RspStateArea(void **Data, size_t *Size) {
    // Everything after the record of the machine's memories and registers.
    constexpr size_t from = offsetof(RSP_CORE, GPR);
    *Data = reinterpret_cast<char *>(&RspCore) + from;
    *Size = offsetof(RSP_CORE, Instructions) - from;
}

} // extern "C"
