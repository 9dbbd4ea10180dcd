// The R4300i's 32-entry TLB and its expansion into the page maps.
#pragma once

#include <cstdint>

inline constexpr int UseTlb = 1;

// Layout is part of the save-state image: 20 bytes per entry.
struct TLB_ENTRY {
    uint32_t Written;
    uint32_t PageMask;
    uint32_t EntryHi;
    uint32_t EntryLo0;
    uint32_t EntryLo1;
};
static_assert(sizeof(TLB_ENTRY) == 20);

// Entry 2i is the even page of tlb[i], 2i+1 the odd page.
struct FASTTLB {
    uint32_t VirtStart;
    uint32_t VirtEnd; // inclusive
    uint32_t PhysStart;
    uint32_t ValidBit;
    uint32_t DirtyBit;
    uint32_t GlobalBit;
    uint32_t Defined;
};

extern TLB_ENTRY tlb[32];
extern FASTTLB FastTlb[64];

void InitilizeTLB();
void SetupTLB();
void SetupTLB_Entry(int index);
void WriteTLBEntry(int index);
void TLB_Read();
void TLB_Probe();
// After a write of EntryHi (its old value given): the non-global entries of
// the old and the new ASID change what is mapped.
void TLB_EntryHiChanged(uint32_t before);
bool TranslateVaddr(uint32_t *Addr);
bool AddressDefined(uint32_t VAddr);

// Host address of the 4 KiB page holding physical address PAddr, or null when
// that page has no host storage (anything but RDRAM, DMEM and IMEM).
uint8_t *PhysicalPageHost(uint32_t PAddr);

// For an address whose page-map entry is empty: the physical address when the
// address translates (kseg0/kseg1, or a valid TLB range; a dirty one for
// Write) onto a page without host storage, i.e. device space.
bool UnmappedPhysicalAddress(uint32_t VAddr, bool Write, uint32_t *PAddr);
