#include "machine/memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "base/console.h"
#include "machine/access.h"
#include "machine/devices.h"
#include "platform/shared_memory.h"

uint32_t RdramSize = 0;
uint32_t RomFileSize = 0;
uint32_t RomAllocatedSize = 0;
uint8_t *N64MEM = nullptr, *RDRAM = nullptr, *DMEM = nullptr, *IMEM = nullptr, *ROM = nullptr;
uint8_t RomHeader[64];
char RomName[21];
uint8_t PifRom[0x7C0];
intptr_t *TLB_ReadMap = nullptr, *TLB_WriteMap = nullptr;
uint8_t *FastWindow = nullptr;
void (*RdramWriteHook)(uint32_t, uint32_t) = nullptr;

namespace {
constexpr size_t RdramBlockSize = 0x800000;
constexpr size_t SpBlockSize = 0x2000;
constexpr size_t GuardBytes = 4096;

size_t RoundToPages(size_t size) {
    return (size + GuardBytes - 1) & ~(GuardBytes - 1);
}

// One inaccessible page on each side of every block, so a stray access just
// past either end faults at once (under AddressSanitizer too) instead of
// reading a neighbour.
// The blocks MapGuarded gave out, so that only they are ever remapped.
std::mutex MappedLock;
std::vector<std::pair<void *, size_t>> Mapped;

void *MapGuarded(size_t size, int prot, int extraFlags) {
    size_t inner = RoundToPages(size);
    void *area = mmap(nullptr, inner + 2 * GuardBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | extraFlags, -1, 0);
    if (area == MAP_FAILED) return nullptr;
    uint8_t *block = static_cast<uint8_t *>(area) + GuardBytes;
    if (mprotect(block, inner, prot) != 0) {
        munmap(area, inner + 2 * GuardBytes);
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(MappedLock);
    Mapped.emplace_back(block, inner);
    return block;
}

// RDRAM, then DMEM and IMEM, in one block of shared memory: RDRAM and DMEM
// point at views of it (guarded, below 2 GiB where the host allows), and the
// fast window holds more.
constexpr size_t SpOffset = RdramBlockSize;
constexpr uint32_t RdramPages = RdramBlockSize >> 12;
constexpr uint32_t WindowPages = RdramPages + 2; // and DMEM, IMEM
constexpr uint32_t Segments[2] = {0x80000000u, 0xA0000000u};
int SharedBlock = -1;
uint8_t *SharedRdram = nullptr, *SharedSp = nullptr;
bool PageHasCode[RdramPages];
bool PageRemapped[2][WindowPages];

void *MapSharedGuarded(size_t offset, size_t size) {
    size_t inner = RoundToPages(size), total = inner + 2 * GuardBytes;
    void *area = ReserveAddressSpace(total, true);
    if (area == nullptr) area = ReserveAddressSpace(total, false);
    if (area == nullptr) return nullptr;
    uint8_t *block = static_cast<uint8_t *>(area) + GuardBytes;
    if (!MapView(SharedBlock, offset, inner, block)) {
        ReleaseAddressSpace(area, total);
        return nullptr;
    }
    return block;
}

void ReleaseShared(uint8_t *block, size_t size) {
    if (block != nullptr) ReleaseAddressSpace(block - GuardBytes, RoundToPages(size) + 2 * GuardBytes);
}

// Window page k: RDRAM's pages, then DMEM's and IMEM's.
uint32_t WindowPhysical(uint32_t k) {
    return k < RdramPages ? k << 12 : 0x04000000u + ((k - RdramPages) << 12);
}

void ProtectWindowPage(int seg, uint32_t k) {
    ViewAccess a = PageRemapped[seg][k]                      ? ViewAccess::None
                   : k < RdramPages && PageHasCode[k]        ? ViewAccess::Read
                                                             : ViewAccess::ReadWrite;
    if (!ProtectView(FastWindow + Segments[seg] + WindowPhysical(k), 0x1000, a)) {
        // Inaccessible is what the fast path can always take.
        ProtectView(FastWindow + Segments[seg] + WindowPhysical(k), 0x1000, ViewAccess::None);
    }
}

void ReleaseFastWindow() {
    ReleaseAddressSpace(FastWindow, FastWindowSize);
    FastWindow = nullptr;
}

// The window with its views, or none (then nothing is lost: the recompiler
// looks pages up as it did).
void MapFastWindow() {
    FastWindow = static_cast<uint8_t *>(ReserveAddressSpace(FastWindowSize, false));
    if (FastWindow == nullptr) return;
    for (uint32_t seg : Segments) {
        if (!MapView(SharedBlock, 0, RdramBlockSize, FastWindow + seg) ||
            !MapView(SharedBlock, SpOffset, SpBlockSize, FastWindow + seg + 0x04000000u)) {
            ReleaseFastWindow();
            return;
        }
    }
    std::memset(PageHasCode, 0, sizeof PageHasCode);
    std::memset(PageRemapped, 0, sizeof PageRemapped);
}

// RDRAM and the SP memories as views of one shared block, with the fast
// window; false when the host has no shared memory (then both are private).
bool AllocateSharedMemory() {
    SharedBlock = CreateSharedMemory("vellin-rdram", RdramBlockSize + SpBlockSize);
    if (SharedBlock < 0) return false;
    SharedRdram = static_cast<uint8_t *>(MapSharedGuarded(0, RdramBlockSize));
    SharedSp = static_cast<uint8_t *>(MapSharedGuarded(SpOffset, SpBlockSize));
    if (SharedRdram == nullptr || SharedSp == nullptr) {
        ReleaseShared(SharedRdram, RdramBlockSize);
        ReleaseShared(SharedSp, SpBlockSize);
        SharedRdram = SharedSp = nullptr;
        CloseSharedMemory(SharedBlock);
        SharedBlock = -1;
        return false;
    }
    MapFastWindow();
    return true;
}

void ReleaseSharedMemory() {
    ReleaseFastWindow();
    ReleaseShared(SharedRdram, RdramBlockSize);
    ReleaseShared(SharedSp, SpBlockSize);
    SharedRdram = SharedSp = nullptr;
    CloseSharedMemory(SharedBlock);
    SharedBlock = -1;
}

// Clears whole pages of the shared block that [start, end) covers, through
// the block (a view's pages are the block's); false when it is not in it.
bool ZeroShared(uint8_t *start, uint8_t *end, uint8_t *inner, uint8_t *innerEnd) {
    size_t offset;
    if (SharedRdram != nullptr && start >= SharedRdram && end <= SharedRdram + RdramBlockSize) {
        offset = size_t(inner - SharedRdram);
    } else if (SharedSp != nullptr && start >= SharedSp && end <= SharedSp + SpBlockSize) {
        offset = SpOffset + size_t(inner - SharedSp);
    } else {
        return false;
    }
    return inner < innerEnd && ZeroSharedMemory(SharedBlock, offset, size_t(innerEnd - inner));
}
} // namespace

void SetFastWindowCode(uint32_t page, bool code) {
    if (FastWindow == nullptr || page >= RdramPages || PageHasCode[page] == code) return;
    PageHasCode[page] = code;
    for (int seg = 0; seg < 2; seg++)
        ProtectWindowPage(seg, page);
}

void FastWindowPageRemapped(uint32_t vaddr) {
    if (FastWindow == nullptr || vaddr - 0x80000000u >= 0x40000000u) return;
    int seg = vaddr >= 0xA0000000u ? 1 : 0;
    uint32_t paddr = vaddr & 0x1FFFF000u, k;
    if (paddr < RdramBlockSize) {
        k = paddr >> 12;
    } else if (paddr - 0x04000000u < SpBlockSize) {
        k = RdramPages + ((paddr - 0x04000000u) >> 12);
    } else {
        return; // no view there
    }
    if (PageRemapped[seg][k]) return;
    PageRemapped[seg][k] = true;
    ProtectWindowPage(seg, k);
}

void ResetFastWindow() {
    if (FastWindow == nullptr) return;
    for (int seg = 0; seg < 2; seg++) {
        for (uint32_t k = 0; k < WindowPages; k++) {
            if (!PageRemapped[seg][k]) continue;
            PageRemapped[seg][k] = false;
            ProtectWindowPage(seg, k);
        }
    }
}

bool BelowTwoGiB(const void *block, size_t size) {
    uintptr_t start = reinterpret_cast<uintptr_t>(block);
    return block != nullptr && start < 0x80000000u && size <= 0x80000000u - start;
}

void *AllocateLowMemory(size_t size, bool executable) {
    if (size == 0) return nullptr;
#if defined(__x86_64__) && defined(MAP_32BIT)
    int prot = PROT_READ | PROT_WRITE | (executable ? PROT_EXEC : 0);
    void *block = MapGuarded(size, prot, MAP_32BIT);
    if (block != nullptr && !BelowTwoGiB(block, RoundToPages(size) + GuardBytes)) {
        FreeEmulatedMemory(block, size);
        block = nullptr;
    }
    return block;
#else
    (void)executable;
    return nullptr;
#endif
}

// Below 2 GiB where the host allows it (the recompiler's code addresses the
// blocks with 32-bit displacements), anywhere else otherwise.
void *AllocateEmulatedMemory(size_t size) {
    if (size == 0) return nullptr;
    void *block = AllocateLowMemory(size, false);
    return block != nullptr ? block : MapGuarded(size, PROT_READ | PROT_WRITE, 0);
}

void ZeroEmulatedMemory(void *block, size_t size) {
    if (block == nullptr || size == 0) return;
    uint8_t *start = static_cast<uint8_t *>(block), *end = start + size;
    bool ours = false;
    {
        std::lock_guard<std::mutex> hold(MappedLock);
        for (const auto &m : Mapped) {
            uint8_t *first = static_cast<uint8_t *>(m.first);
            ours = ours || (first <= start && end <= first + m.second);
        }
    }
    // The whole pages get fresh ones, touched only when used again, where a
    // memset would fault in and clear every page now. Linux gives a private
    // anonymous mapping zero pages after MADV_DONTNEED; where that is not
    // done, the memset clears.
    uint8_t *inner = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(start) + GuardBytes - 1) & ~(GuardBytes - 1));
    uint8_t *innerEnd = reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(end) & ~(GuardBytes - 1));
    bool cleared = !ours && ZeroShared(start, end, inner, innerEnd);
#if defined(__linux__) && defined(MADV_DONTNEED)
    cleared = cleared || (ours && inner < innerEnd && madvise(inner, size_t(innerEnd - inner), MADV_DONTNEED) == 0);
#endif
    if (!cleared) {
        std::memset(start, 0, size);
        return;
    }
    std::memset(start, 0, size_t(inner - start));
    std::memset(innerEnd, 0, size_t(end - innerEnd));
}

void FreeEmulatedMemory(void *block, size_t size) {
    if (block == nullptr) return;
    {
        std::lock_guard<std::mutex> hold(MappedLock);
        for (size_t i = 0; i < Mapped.size(); i++) {
            if (Mapped[i].first == block) {
                Mapped.erase(Mapped.begin() + long(i));
                break;
            }
        }
    }
    munmap(static_cast<uint8_t *>(block) - GuardBytes, RoundToPages(size) + 2 * GuardBytes);
}

bool Allocate_Memory() {
    RdramSize = 0x800000;
    bool shared = AllocateSharedMemory();
    N64MEM = shared ? SharedRdram : static_cast<uint8_t *>(AllocateEmulatedMemory(RdramBlockSize));
    if (N64MEM == nullptr) {
        DisplayError("Not enough memory for N64MEM 1!");
        return false;
    }
    RDRAM = N64MEM;
    TLB_ReadMap = static_cast<intptr_t *>(AllocateEmulatedMemory(PageMapBytes));
    if (TLB_ReadMap == nullptr) {
        DisplayError("Not enough memory for TLB_ReadMap!");
        return false;
    }
    TLB_WriteMap = static_cast<intptr_t *>(AllocateEmulatedMemory(PageMapBytes));
    if (TLB_WriteMap == nullptr) {
        DisplayError("Not enough memory for TLB_ReadMap!");
        return false;
    }
    DMEM = shared ? SharedSp : static_cast<uint8_t *>(AllocateEmulatedMemory(SpBlockSize));
    if (DMEM == nullptr) {
        DisplayError("Not enough memory for IMEM/DMEM!");
        return false;
    }
    IMEM = DMEM + 0x1000;
    ROM = nullptr;
    RomAllocatedSize = 0;
    return true;
}

void Release_Memory() {
    // The recompiler frees its own tables (FreeRecompMemory) when the next song
    // opens on the other core or with new tables.
    if (ROM != nullptr) {
        FreeEmulatedMemory(ROM, RomAllocatedSize);
        ROM = nullptr;
        RomAllocatedSize = 0;
    }
    if (TLB_ReadMap != nullptr) {
        FreeEmulatedMemory(TLB_ReadMap, PageMapBytes);
        TLB_ReadMap = nullptr;
    }
    if (TLB_WriteMap != nullptr) {
        FreeEmulatedMemory(TLB_WriteMap, PageMapBytes);
        TLB_WriteMap = nullptr;
    }
    if (N64MEM != nullptr && N64MEM != SharedRdram) FreeEmulatedMemory(N64MEM, RdramBlockSize);
    if (DMEM != nullptr && DMEM != SharedSp) FreeEmulatedMemory(DMEM, SpBlockSize);
    ReleaseSharedMemory();
    N64MEM = RDRAM = nullptr;
    DMEM = IMEM = nullptr;
}

bool Allocate_ROM() {
    if (ROM != nullptr) {
        FreeEmulatedMemory(ROM, RomAllocatedSize);
        ROM = nullptr;
        RomAllocatedSize = 0;
    }
    WrittenToRom = false;
    uint64_t size = (uint64_t(RomFileSize) + 4095) & ~uint64_t(4095);
    if (size > 0xFFFFF000) return false;
    ROM = static_cast<uint8_t *>(AllocateEmulatedMemory(size));
    if (ROM == nullptr) return false;
    RomAllocatedSize = static_cast<uint32_t>(size);
    return true;
}

bool FitsInRdram(uint32_t addr, uint64_t n) { return RDRAM != nullptr && uint64_t(addr) + n <= RdramSize; }
