// Binding of the two plug-ins of the core: the built-in audio part and the
// RSP library. Both follow the classic emulator plug-in shape: a version
// record, an initialisation record of pointers into the machine, and a few
// entry points and callbacks.
#pragma once

#include <cstdint>

struct InputModule;

// Version record each plug-in fills in on request (112 bytes).
struct PLUGIN_INFO {
    uint16_t Version;      // interface version, e.g. 0x0101
    uint16_t Type;         // 1 = RSP, 3 = audio
    char Name[100];        // never read
    int32_t NormalMemory;  // never read (the audio part writes 0)
    int32_t MemoryBswaped; // must be nonzero for the plug-in to be accepted
};
static_assert(sizeof(PLUGIN_INFO) == 112);

enum { PLUGIN_TYPE_RSP = 1, PLUGIN_TYPE_AUDIO = 3 };

// Handed by value to InitiateAudio. The register fields carry double
// underscores because the plain names are the register macros.
struct AUDIO_SETUP {
    void *hwnd;            // 0
    void *hinst;           // hInst
    int32_t MemoryBswaped; // 1: memory is held as host-order words
    uint8_t *HEADER;       // RomHeader
    uint8_t *RDRAM;
    uint8_t *DMEM;
    uint8_t *IMEM;
    uint32_t *MI__INTR_REG; // &AudioIntrReg, not MI_INTR_REG
    uint32_t *AI__DRAM_ADDR_REG;
    uint32_t *AI__LEN_REG;
    uint32_t *AI__CONTROL_REG;
    uint32_t *AI__STATUS_REG;
    uint32_t *AI__DACRATE_REG;
    uint32_t *AI__BITRATE_REG;
    InputModule *inputModule;  // &mod
    void (*CheckInterrupts)(); // AiCheckInterrupts
};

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

// The record handed to the RSP library: the machine's memories and SP/DPC
// registers, its callbacks and its SP DMA.
RSP_SETUP MachineRspSetup();
void SetupPlugins();
void ShutdownPlugins();
int LoadRSPDll(char *FileName);
int ValidPluginVersion(PLUGIN_INFO *PluginInfo);
void RunRsp();
void AiCheckInterrupts();
