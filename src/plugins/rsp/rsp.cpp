// Our RSP library: serves audio tasks through the core's high-level command
// list callback and finishes every task the way the hardware reports it.
#include "plugins/rsp.h"

#include "machine/registers.h" // bit names only; the registers come through RSP_SETUP

#include <cstdio>
#include <cstring>

namespace {

RSP_SETUP Info; // pointers and callbacks of the running song
bool Initiated = false;
int AudioMode = 0;

constexpr uint32_t TaskTypeOffset = 0xFC0; // start of the OS task record in DMEM
constexpr uint32_t M_GFXTASK = 1;
constexpr uint32_t M_AUDTASK = 2;

} // namespace

extern "C" {

RSP_EXPORT void RspGetDllInfo(PLUGIN_INFO *PluginInfo) {
    std::memset(PluginInfo, 0, sizeof *PluginInfo);
    PluginInfo->Version = 0x0101;
    PluginInfo->Type = PLUGIN_TYPE_RSP;
    std::snprintf(PluginInfo->Name, sizeof PluginInfo->Name, "Vellin RSP (high-level audio)");
    PluginInfo->NormalMemory = 0;
    PluginInfo->MemoryBswaped = 1;
}

RSP_EXPORT void RspInitiateRSP(RSP_SETUP Rsp_Info, uint32_t *) {
    Info = Rsp_Info;
    Initiated = Info.DMEM && Info.SP__STATUS_REG && Info.MI__INTR_REG;
}

RSP_EXPORT uint32_t RspDoRspCycles(uint32_t Cycles) {
    if (!Initiated) {
        return 0;
    }
    uint32_t &status = *Info.SP__STATUS_REG;
    if (status & (SP_STATUS_HALT | SP_STATUS_BROKE)) {
        return 0;
    }
    uint32_t type;
    std::memcpy(&type, Info.DMEM + TaskTypeOffset, sizeof type); // host-order word
    if (type == M_AUDTASK && Info.ProcessAlistList) {
        Info.ProcessAlistList();
    } else if (type == M_GFXTASK && Info.ProcessDlistList) {
        Info.ProcessDlistList();
    }
    // The task's microcode ends with BREAK: halt and broke, and the SP
    // interrupt when the game asked for interrupt-on-break.
    status |= SP_STATUS_HALT | SP_STATUS_BROKE;
    if (status & SP_STATUS_INTR_BREAK) {
        *Info.MI__INTR_REG |= MI_INTR_SP;
    }
    if (Info.CheckInterrupts) {
        Info.CheckInterrupts();
    }
    return Cycles;
}

RSP_EXPORT void RspRomClosed() {}

RSP_EXPORT void RspCloseDLL() {
    std::memset(&Info, 0, sizeof Info);
    Initiated = false;
}

RSP_EXPORT void RspDllConfig(void *) {}

RSP_EXPORT void RspAudioHLE(int mode) {
    AudioMode = mode;
}

RSP_EXPORT int RspAudioMode() {
    return AudioMode;
}

} // extern "C"
