#include "machine/tlb.h"

#include <bit>
#include <cstring>
#include <initializer_list>

#include "base/console.h"
#include "machine/memory.h"
#include "machine/registers.h"

TLB_ENTRY tlb[32];
FASTTLB FastTlb[64];

namespace {
constexpr uint32_t KsegStart = 0x80000000, KsegEnd = 0xBFFFFFFF;

bool InKseg(uint32_t v) { return v >= KsegStart && v <= KsegEnd; }

// Bit k: FastTlb[k] is defined and valid. Every device access that misses the
// page maps asks for a TLB range over device space; most songs have none.
uint64_t LiveRanges = 0;
void NoteRanges() {
    LiveRanges = 0;
    for (int k = 0; k < 64; k++)
        if (FastTlb[k].Defined && FastTlb[k].ValidBit) LiveRanges |= uint64_t(1) << k;
}

// A non-global entry maps only while EntryHi holds its ASID.
bool Matches(const TLB_ENTRY &e) {
    return (e.EntryLo0 & e.EntryLo1 & 1) != 0 || ((e.EntryHi ^ ENTRYHI_REGISTER) & 0xFF) == 0;
}

// The pages an entry's ranges put into the page maps go.
void UnmapEntry(int index) {
    if (!tlb[index].Written || TLB_ReadMap == nullptr || TLB_WriteMap == nullptr) return;
    for (int k = index * 2; k <= index * 2 + 1; k++) {
        const FASTTLB &r = FastTlb[k];
        if (!r.Defined || !r.ValidBit) continue;
        for (uint64_t v = r.VirtStart; v < r.VirtEnd; v += 0x1000) {
            TLB_ReadMap[v >> 12] = 0;
            TLB_WriteMap[v >> 12] = 0;
            FastWindowPageRemapped(uint32_t(v));
        }
    }
}

// The entry is biased by the page address, so adding the full virtual address gives the host byte:
// with vpage 0x80001000 and host H, 0x80001234 leads to H + 0x234.
void SetPage(intptr_t *map, uint32_t vpage, uint8_t *host) {
    // host == null leaves the page empty: the access routines then reach the
    // device routines by physical address.
    map[vpage >> 12] = host == nullptr ? 0 : intptr_t(uintptr_t(host) - vpage);
}
} // namespace

uint8_t *PhysicalPageHost(uint32_t PAddr) {
    uint32_t page = PAddr & ~0xFFFu;
    if (N64MEM != nullptr && page < RdramSize) return N64MEM + page;
    if (DMEM != nullptr && page == 0x04000000) return DMEM;
    if (DMEM != nullptr && page == 0x04001000) return DMEM + 0x1000;
    return nullptr;
}

void InitilizeTLB() {
    for (int i = 0; i < 32; i++) tlb[i].Written = 0;
    for (int i = 0; i < 64; i++) FastTlb[i].Defined = 0;
    // Needed here because SetupTLB returns early while the page maps do not exist.
    NoteRanges();
    SetupTLB();
}

void SetupTLB() {
    if (TLB_ReadMap == nullptr || TLB_WriteMap == nullptr) return;
    ZeroEmulatedMemory(TLB_ReadMap, PageMapBytes);
    ZeroEmulatedMemory(TLB_WriteMap, PageMapBytes);
    ResetFastWindow();
    // kseg0 and kseg1 map straight onto the physical space, where only RDRAM,
    // DMEM and IMEM have host storage.
    for (uint32_t seg : {0x80000000u, 0xA0000000u}) {
        for (uint32_t p = 0; N64MEM != nullptr && p < RdramSize; p += 0x1000) {
            SetPage(TLB_ReadMap, seg + p, N64MEM + p);
            SetPage(TLB_WriteMap, seg + p, N64MEM + p);
        }
        for (uint32_t p = 0x04000000; DMEM != nullptr && p < 0x04002000; p += 0x1000) {
            SetPage(TLB_ReadMap, seg + p, PhysicalPageHost(p));
            SetPage(TLB_WriteMap, seg + p, PhysicalPageHost(p));
        }
    }
    for (int i = 0; i < 32; i++) {
        if (!tlb[i].Written) FastTlb[i * 2].Defined = FastTlb[i * 2 + 1].Defined = 0; // no stale ranges
        SetupTLB_Entry(i);
    }
    NoteRanges();
}

void SetupTLB_Entry(int index) {
    if (index < 0 || index > 31 || !tlb[index].Written) return;
    const TLB_ENTRY &e = tlb[index];
    uint32_t size = ((e.PageMask >> 1) & 0x00FFF000) + 0x1000;
    uint32_t global = e.EntryLo0 & e.EntryLo1 & 1;

    FASTTLB &even = FastTlb[index * 2];
    even.VirtStart = e.EntryHi & 0xFFFFE000;
    even.VirtEnd = even.VirtStart + size - 1;
    even.PhysStart = (e.EntryLo0 >> 6) << 12; // 32-bit physical space
    even.ValidBit = (e.EntryLo0 >> 1) & 1;
    even.DirtyBit = (e.EntryLo0 >> 2) & 1;
    even.GlobalBit = global;
    even.Defined = 0;

    FASTTLB &odd = FastTlb[index * 2 + 1];
    odd.VirtStart = (e.EntryHi & 0xFFFFE000) + size;
    odd.VirtEnd = (odd.VirtStart + size - 0x1000) | 0xFFF;
    odd.PhysStart = (e.EntryLo1 >> 6) << 12;
    odd.ValidBit = (e.EntryLo1 >> 1) & 1;
    odd.DirtyBit = (e.EntryLo1 >> 2) & 1;
    odd.GlobalBit = global;
    odd.Defined = 0;
    if (!Matches(e)) {
        // Another address space's: as if absent (a miss takes the refill vector).
        NoteRanges();
        return;
    }

    for (FASTTLB *r : {&even, &odd}) {
        if (!r->ValidBit) {
            r->Defined = 1;
            continue;
        }
        if (r->VirtStart >= r->VirtEnd) {
            DisplayError("Vstart = Vend for tlb mapping");
            continue;
        }
        if ((r->VirtStart >= KsegStart && r->VirtEnd <= KsegEnd) || r->PhysStart > 0x1FFFFFFF) continue;
        r->Defined = 1;
        if (TLB_ReadMap == nullptr || TLB_WriteMap == nullptr) continue;
        // 64-bit counter: a range may end at 0xFFFFFFFF.
        for (uint64_t v = r->VirtStart; v < r->VirtEnd; v += 0x1000) {
            uint8_t *host = PhysicalPageHost(r->PhysStart + uint32_t(v - r->VirtStart));
            SetPage(TLB_ReadMap, uint32_t(v), host);
            if (r->DirtyBit) SetPage(TLB_WriteMap, uint32_t(v), host);
            FastWindowPageRemapped(uint32_t(v)); // the fast window serves only kseg0's and kseg1's own pages
        }
    }
    NoteRanges();
}

void WriteTLBEntry(int index) {
    if (index < 0 || index > 31) return;
    UnmapEntry(index);
    tlb[index].Written = 1;
    tlb[index].PageMask = PAGE_MASK_REGISTER;
    tlb[index].EntryHi = ENTRYHI_REGISTER;
    tlb[index].EntryLo0 = ENTRYLO0_REGISTER;
    tlb[index].EntryLo1 = ENTRYLO1_REGISTER;
    SetupTLB_Entry(index);
}

void TLB_Read() {
    uint32_t i = INDEX_REGISTER & 31;
    uint32_t before = ENTRYHI_REGISTER;
    PAGE_MASK_REGISTER = tlb[i].PageMask;
    ENTRYHI_REGISTER = tlb[i].EntryHi & ~tlb[i].PageMask;
    ENTRYLO0_REGISTER = tlb[i].EntryLo0;
    ENTRYLO1_REGISTER = tlb[i].EntryLo1;
    TLB_EntryHiChanged(before);
}

void TLB_EntryHiChanged(uint32_t before) {
    if (((before ^ ENTRYHI_REGISTER) & 0xFF) == 0) return;
    for (int i = 0; i < 32; i++) {
        const TLB_ENTRY &e = tlb[i];
        if (!e.Written || (e.EntryLo0 & e.EntryLo1 & 1) != 0) continue;
        bool was = ((e.EntryHi ^ before) & 0xFF) == 0;
        if (was == Matches(e)) continue;
        UnmapEntry(i);
        SetupTLB_Entry(i);
    }
}

void TLB_Probe() {
    // Assumes failure: bit 31 stays set unless a match below replaces the whole register with the
    // entry number.
    INDEX_REGISTER |= 0x80000000;
    for (uint32_t i = 0; i < 32; i++) {
        // Only the VPN2 bits take part; the ASID is matched separately below.
        uint32_t mask = ~(((tlb[i].PageMask >> 13) & 0xFFF) << 13) & 0xFFFFE000;
        // With PageMask 0x6000 the mask is 0xFFFF8000, so bits 13 and 14 are ignored.
        if ((tlb[i].EntryHi & mask) != (ENTRYHI_REGISTER & mask)) continue;
        // A global entry (G set in both EntryLos, as TLBWI stored them)
        // matches any ASID.
        bool global = (tlb[i].EntryLo0 & tlb[i].EntryLo1 & 1) != 0;
        if (global || (tlb[i].EntryHi & 0xFF) == (ENTRYHI_REGISTER & 0xFF)) {
            INDEX_REGISTER = i;
            return;
        }
    }
}

bool UnmappedPhysicalAddress(uint32_t VAddr, bool Write, uint32_t *PAddr) {
    // A TLB range over device space: its pages were left empty on purpose.
    for (uint64_t live = LiveRanges; live != 0; live &= ~(uint64_t(1) << (63 - std::countl_zero(live)))) {
        // Highest set bit first: for live = 5 the ranges tried are 2, then 0.
        const FASTTLB &r = FastTlb[63 - std::countl_zero(live)];
        if (!r.Defined || !r.ValidBit || VAddr < r.VirtStart || VAddr > r.VirtEnd) continue;
        if (Write && !r.DirtyBit) continue;
        uint32_t pa = r.PhysStart + (VAddr - r.VirtStart);
        if (PhysicalPageHost(pa) != nullptr) continue;
        *PAddr = pa;
        return true;
    }
    if (InKseg(VAddr) && PhysicalPageHost(VAddr & 0x1FFFFFFF) == nullptr) {
        *PAddr = VAddr & 0x1FFFFFFF;
        return true;
    }
    return false;
}

// Replaces Addr with its physical address by finding the host page and working back from the host
// pointer. When it returns false, Addr is unchanged.
bool TranslateVaddr(uint32_t *Addr) {
    if (TLB_ReadMap == nullptr) return false;
    const uint8_t *p = PageHost(TLB_ReadMap, *Addr);
    // Pages without host storage still translate when they reach device space.
    if (p == nullptr) return UnmappedPhysicalAddress(*Addr, false, Addr);
    uintptr_t host = uintptr_t(p);
    // Unsigned difference: a pointer below N64MEM wraps to a huge value and fails the same test.
    if (N64MEM != nullptr && host - uintptr_t(N64MEM) < RdramSize) {
        *Addr = uint32_t(host - uintptr_t(N64MEM));
        return true;
    }
    if (DMEM != nullptr && host - uintptr_t(DMEM) < 0x2000) {
        *Addr = 0x04000000 + uint32_t(host - uintptr_t(DMEM));
        return true;
    }
    return false;
}

// Looks only at the ranges, not at the page maps, so it also answers before the maps exist.
bool AddressDefined(uint32_t VAddr) {
    if (InKseg(VAddr)) return true;
    for (int k = 0; k < 64; k++) {
        if (FastTlb[k].Defined && FastTlb[k].VirtStart <= VAddr && VAddr <= FastTlb[k].VirtEnd) return true;
    }
    return false;
}
