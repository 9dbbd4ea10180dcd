// DMA of the peripheral, signal-processor and serial interfaces, PIF RAM
// commands and lockout-chip detection. Each lives with its device: pi.cpp
// (PI DMA, the first DMA's lockout chip), sp.cpp (SP DMA), si.cpp (SI, PIF).
#pragma once

#include <cstdint>

void PI_DMA_READ();
void PI_DMA_WRITE();
void SP_DMA_READ();  // a transfer of the length SP_RD_LEN_REG holds
void SP_DMA_WRITE(); // the same with SP_WR_LEN_REG
void SI_DMA_READ();
void SI_DMA_WRITE();
void PifRamWrite();
void FirstDMA();
int GetCicChipID(uint8_t *RomData); // reads image bytes 0x40-0xFFF

// SP DMA as the console does it. A store to the SP or RDRAM address register
// sets a latch only; a store of L to a length register (reg 2 from RDRAM, 3 to
// RDRAM) moves ((L >> 12) & 0xFF) + 1 rows of ((L & 0xFFF) | 7) + 1 bytes,
// skipping (L >> 20) & 0xFF8 RDRAM bytes between rows, starting from the
// latches. The register words are what reads return: where the counters
// stopped, and the length as it reads after a transfer. The CPU's stores and
// the signal processor's own MTC0 c0-c3 both come here (reg = 0..3).
struct SP_DMA_LATCHES {
    uint32_t Mem;  // SP address and bank, & 0x1FF8
    uint32_t Dram; // RDRAM address, & 0xFFFFF8
};
extern SP_DMA_LATCHES SpDmaLatch;
void SpDmaStore(unsigned reg, uint32_t value);
// The latches of a loaded machine: its address registers.
void SpDmaLatchesFromRegisters();

struct CONTROL {
    int Present;
    int RawData;
    int Plugin;
};
extern CONTROL Controllers[4];

extern int SaveUsing; // 4 = flash
inline constexpr int ShowPifRamErrors = 0;
inline constexpr int ShowUnhandledMemory = 0;
