#include "machine/memory.h"

#include <sys/mman.h>

#include <cstdlib>

#include "host/console.h"
#include "machine/access.h"

uint32_t RdramSize = 0;
uint32_t RomFileSize = 0;
uint32_t RomAllocatedSize = 0;
uint8_t *N64MEM = nullptr, *RDRAM = nullptr, *DMEM = nullptr, *IMEM = nullptr, *ROM = nullptr;
uint8_t PifRom[0x7C0];
intptr_t *TLB_ReadMap = nullptr, *TLB_WriteMap = nullptr;

namespace {
constexpr size_t RdramBlockSize = 0x800000;
constexpr size_t SpBlockSize = 0x2000;

#if defined(__SANITIZE_ADDRESS__)
#define VELLIN_HEAP_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELLIN_HEAP_MEMORY 1
#endif
#endif
} // namespace

// Anonymous mappings by default (page aligned, zeroed, lazily committed); under
// AddressSanitizer plain heap blocks, so that any stray access is caught.
void *AllocateEmulatedMemory(size_t size) {
    if (size == 0) return nullptr;
#ifdef VELLIN_HEAP_MEMORY
    return std::calloc(1, size);
#else
    void *block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
#endif
}

void FreeEmulatedMemory(void *block, size_t size) {
    if (block == nullptr) return;
#ifdef VELLIN_HEAP_MEMORY
    (void)size;
    std::free(block);
#else
    munmap(block, size);
#endif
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
    // The interpreter is the only core: no recompiler tables exist to free.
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
