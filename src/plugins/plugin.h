// Binding of the two plug-ins of the core: the built-in audio part and the
// RSP library. Both follow the classic emulator plug-in shape: a version
// record, an initialisation record of pointers into the machine, and a few
// entry points and callbacks.
#pragma once

#include <cstdint>

#include "base/plugin_api.h" // PLUGIN_INFO, AUDIO_SETUP

// Handed by value to the RSP library's RspInitiateRSP.
struct RSP_SETUP {
    void *hInst;
    int32_t MemoryBswaped; // 0
    uint8_t *RDRAM;
    uint8_t *DMEM;
    uint8_t *IMEM;
    uint32_t *MI__INTR_REG;
    uint32_t *SP__MEM_ADDR_REG;
    uint32_t *SP__DRAM_ADDR_REG;
    uint32_t *SP__RD_LEN_REG;
    uint32_t *SP__WR_LEN_REG;
    uint32_t *SP__STATUS_REG;
    uint32_t *SP__DMA_FULL_REG;
    uint32_t *SP__DMA_BUSY_REG;
    uint32_t *SP__PC_REG; // word 8 before word 7, as the interface has it
    uint32_t *SP__SEMAPHORE_REG;
    uint32_t *DPC__START_REG;
    uint32_t *DPC__END_REG;
    uint32_t *DPC__CURRENT_REG;
    uint32_t *DPC__STATUS_REG;
    uint32_t *DPC__CLOCK_REG;
    uint32_t *DPC__BUFBUSY_REG;
    uint32_t *DPC__PIPEBUSY_REG;
    uint32_t *DPC__TMEM_REG;
    int *RSPSections; // &RSPSECTIONS
    void (*CheckInterrupts)();
    void (*ProcessDlistList)(); // null
    void (*ProcessAlistList)(); // ProcessAList
    void (*ProcessRdpList)();   // null
    void (*ShowCFB)();          // null
    int (*IsSeeking)();
    // The machine's SP DMA (SpDmaStore: MTC0 c0-c3 taken as the CPU's
    // stores to the same registers), so the processor's own DMA runs exactly
    // as the CPU's does.
    void (*SpDmaStore)(unsigned reg, uint32_t value);
};

// How audio tasks are served (--rsp): the high-level command sets for the
// microcode the detection knows and the signal processor for the rest
// (auto), the command sets only (hle), or the signal processor for every
// start of the processor, whatever the task (lle).
enum RspPathChoice { RSP_PATH_AUTO = 0, RSP_PATH_HLE = 1, RSP_PATH_LLE = 2 };
extern int RspPath;
// "auto", "hle" or "lle" to its value; -1 for anything else.
int RspPathFromName(const char *name);

// Entry points bound from the RSP library; null until LoadRSPDll binds them.
extern void (*GetDllInfo)(PLUGIN_INFO *);
extern uint32_t (*DoRspCycles)(uint32_t);
extern void (*InitiateRSP_1_0)(RSP_SETUP, uint32_t *);
extern void (*InitiateRSP_1_1)(RSP_SETUP, uint32_t *);
extern void (*RSPRomClosed)();
extern void (*RSPCloseDLL)();
extern void (*RSPDllConfig)(void *);

extern uint16_t RSPVersion;
extern uint32_t RspTaskValue;
extern int RSPSECTIONS;
extern uint32_t AlistCount;
extern uint32_t DlistCount;
extern char RspDLL[256];

// The audio part's entry points, as an audio plug-in library would export
// them. The host binds the built-in audio part here (BindBuiltInAudio in
// host/audiobind.h); until it does, SetupPlugins binds no audio and the RSP
// hands its command lists to nothing.
struct AUDIO_PLUGIN {
    void (*GetDllInfo)(PLUGIN_INFO *);
    int (*Initiate)(AUDIO_SETUP);
    void (*CloseDLL)();
    void (*RomClosed)();
    void (*DacrateChanged)(int SystemType);
    void (*LenChanged)();
    uint32_t (*ReadLength)();
    void (*ProcessAList)();
    int (*IsSeeking)();
    void (*Retrace)(int periodCycles);
    InputModule *Input; // handed on in AUDIO_SETUP
};
extern AUDIO_PLUGIN AudioPlugin;

// The record handed to the RSP library: the machine's memories and SP/DPC
// registers, its callbacks and its SP DMA.
RSP_SETUP MachineRspSetup();
void SetupPlugins();
void ShutdownPlugins();
int LoadRSPDll(char *FileName);
int ValidPluginVersion(PLUGIN_INFO *PluginInfo);
void RunRsp();
void AiCheckInterrupts();
