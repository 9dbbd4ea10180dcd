// The records of the classic emulator plug-in interface that the plug-in
// binding and the plug-ins (the built-in audio part, the RSP library) share.
#pragma once

#include <cstdint>

struct InputModule; // the host's, handed through without being looked into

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
