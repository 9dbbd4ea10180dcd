// Storage of the emulated machine: RDRAM, the SP memories, the cartridge image,
// the PIF ROM and the per-page virtual-to-host maps.
#pragma once

#include <cstddef>
#include <cstdint>

extern uint32_t RdramSize;  // 0x800000
extern uint32_t RomFileSize; // set by the loader before Allocate_ROM
extern uint8_t *N64MEM, *RDRAM, *DMEM, *IMEM, *ROM;
extern uint8_t PifRom[0x7C0];
// One host-address bias per 4 KiB virtual page; 0 when the page has no host storage.
extern intptr_t *TLB_ReadMap, *TLB_WriteMap;

bool Allocate_Memory();
void Release_Memory();
bool Allocate_ROM();
