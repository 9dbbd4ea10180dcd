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

uint32_t RdramSize = 0;
uint32_t RomFileSize = 0;
uint32_t RomAllocatedSize = 0;
uint8_t *N64MEM = nullptr, *RDRAM = nullptr, *DMEM = nullptr, *IMEM = nullptr, *ROM = nullptr;
uint8_t RomHeader[64];
char RomName[21];
uint8_t PifRom[0x7C0];
intptr_t *TLB_ReadMap = nullptr, *TLB_WriteMap = nullptr;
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
} // namespace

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
    bool cleared = false;
#if defined(__linux__) && defined(MADV_DONTNEED)
    cleared = ours && inner < innerEnd && madvise(inner, size_t(innerEnd - inner), MADV_DONTNEED) == 0;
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
    N64MEM = static_cast<uint8_t *>(AllocateEmulatedMemory(RdramBlockSize));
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
    DMEM = static_cast<uint8_t *>(AllocateEmulatedMemory(SpBlockSize));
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
    if (N64MEM != nullptr) {
        FreeEmulatedMemory(N64MEM, RdramBlockSize);
        N64MEM = nullptr;
        RDRAM = nullptr;
    }
    if (DMEM != nullptr) {
        FreeEmulatedMemory(DMEM, SpBlockSize);
        DMEM = nullptr;
        IMEM = nullptr;
    }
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
