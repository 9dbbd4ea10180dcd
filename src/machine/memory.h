// Storage of the emulated machine: RDRAM, the SP memories, the cartridge image,
// the PIF ROM and the per-page virtual-to-host maps.
#pragma once

#include <cstddef>
#include <cstdint>

extern uint32_t RdramSize;   // 0x800000, set by Allocate_Memory
extern uint32_t RomFileSize; // image size: the highest block, at least 32 MiB (set by the loader)
extern uint8_t *N64MEM, *RDRAM, *DMEM, *IMEM, *ROM;
// The loaded cartridge's header and its name (bytes 32-51), kept for the plug-ins.
extern uint8_t RomHeader[64];
extern char RomName[21];
extern uint8_t PifRom[0x7C0];

// One host-address bias per 4 KiB virtual page (index = address >> 12); the
// host address of v is entry + v, and 0 means the page has no host storage.
// Only pages backed by RDRAM, DMEM or IMEM ever get an entry: every other page
// (device registers, cartridge, PIF) stays empty and the access routines hand
// it to the device routines by physical address.
extern intptr_t *TLB_ReadMap, *TLB_WriteMap;
inline constexpr uint32_t PageMapEntries = 0x100000;

// Host address of virtual address v through a page map, or null when its page
// has no host storage. Every fast path of every core uses this one lookup.
inline uint8_t *PageHost(const intptr_t *map, uint32_t v) {
    intptr_t e = map[v >> 12];
    return e == 0 ? nullptr : reinterpret_cast<uint8_t *>(uintptr_t(e) + v);
}
inline constexpr size_t PageMapBytes = PageMapEntries * sizeof(intptr_t);

// Every block of emulated memory comes from here, so that its placement in the
// host address space can be chosen in one spot. Returns zeroed memory or null.
// Blocks are placed below 2 GiB when the host allows it; FreeEmulatedMemory
// releases both kinds.
void *AllocateEmulatedMemory(size_t size);
void FreeEmulatedMemory(void *block, size_t size);
// The one allocator of memory that generated code addresses with 32-bit
// absolute addresses: zeroed, below 2 GiB, or null when the host cannot give
// that (not x86-64, or the low area is full). Freed with FreeEmulatedMemory.
void *AllocateLowMemory(size_t size, bool executable);
bool BelowTwoGiB(const void *block, size_t size);
// Clears emulated memory in place: the whole pages of a range inside a block
// from AllocateEmulatedMemory get fresh ones, anything else a memset.
void ZeroEmulatedMemory(void *block, size_t size);

bool Allocate_Memory();
void Release_Memory();
bool Allocate_ROM();

// Bytes allocated behind ROM (0 when none): the bound for every image access.
extern uint32_t RomAllocatedSize;

// Installed by a CPU core that keeps code compiled from RDRAM (null
// otherwise): told of every store and DMA into RDRAM, by physical address.
extern void (*RdramWriteHook)(uint32_t PAddr, uint32_t Length);
inline void NoteRdramWrite(const uint8_t *host, uint32_t length) {
    if (RdramWriteHook != nullptr && host >= RDRAM && host < RDRAM + RdramSize) {
        RdramWriteHook(static_cast<uint32_t>(host - RDRAM), length);
    }
}
