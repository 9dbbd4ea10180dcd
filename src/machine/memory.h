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

// The fast window: address space in which kseg0's and kseg1's views of RDRAM,
// DMEM and IMEM lie at FastWindow + the virtual address, the very pages that
// RDRAM and DMEM point at. Every other byte of it is inaccessible, so an
// access through it that no view serves faults (the recompiler's fast path).
// It spans every address [FastWindow + index * 8 + 4] that a 32-bit index
// can form. Null when the host gave none (the recompiler then looks pages up).
extern uint8_t *FastWindow;
inline constexpr uint64_t FastWindowSize = uint64_t(32) << 30;
// Whether RDRAM page `page` holds compiled code: its views become read-only,
// so that a store through the window faults.
void SetFastWindowCode(uint32_t page, bool code);
// The page maps of kseg0/kseg1 page vaddr changed (a TLB entry reaching into
// kseg0 or kseg1): the page's view goes inaccessible until ResetFastWindow.
void FastWindowPageRemapped(uint32_t vaddr);
// Every view accessible again, as the page maps' kseg0 and kseg1 are first
// set up (no code marked).
void ResetFastWindow();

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
