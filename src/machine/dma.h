// DMA of the peripheral, signal-processor and serial interfaces, PIF RAM
// commands and lockout-chip detection. Each lives with its device: pi.cpp
// (PI DMA, the first DMA's lockout chip), sp.cpp (SP DMA), si.cpp (SI, PIF).
#pragma once

#include <cstdint>

void PI_DMA_READ();
void PI_DMA_WRITE();
void SP_DMA_READ();
void SP_DMA_WRITE();
void SI_DMA_READ();
void SI_DMA_WRITE();
void PifRamWrite();
void FirstDMA();
int GetCicChipID(uint8_t *RomData); // reads image bytes 0x40-0xFFF

struct CONTROL {
    int Present;
    int RawData;
    int Plugin;
};
extern CONTROL Controllers[4];

extern int SaveUsing; // 4 = flash
inline constexpr int ShowPifRamErrors = 0;
inline constexpr int ShowUnhandledMemory = 0;
