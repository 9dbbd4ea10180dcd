// The signal processor's interface: its memories (DMEM, IMEM) as the CPU sees
// them, its DMA (with RDRAM) and status registers, and its program counter. A status
// store that leaves the processor running starts a task (MachineHooks.RunRsp).
#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "machine/access.h"
#include "machine/devices.h"
#include "machine/dma.h"
#include "machine/hooks.h"
#include "machine/memory.h"
#include "machine/registers.h"

SP_DMA_LATCHES SpDmaLatch;

namespace {
// Ends a transfer. The copy is done in one go, so busy is cleared in both registers that a program
// can poll.
void SpComplete() {
    SP_DMA_BUSY_REG = 0;
    SP_STATUS_REG &= ~SP_STATUS_DMA_BUSY;
}

// One transfer of `rows` rows of `length` bytes, from the latches: the SP
// address wraps inside its 4 KiB bank, the RDRAM address counts up (24 bits)
// and jumps by the skip between rows. Afterwards the address registers hold
// where the counters stopped and both length registers what they read after
// any transfer.
void SpTransfer(uint32_t len, bool toRdram) {
    if (DMEM == nullptr) return;
    const uint32_t length = ((len & 0xFFF) | 7) + 1;
    const uint32_t rows = ((len >> 12) & 0xFF) + 1;
    const uint32_t skip = (len >> 20) & 0xFF8;
    const uint32_t bank = SpDmaLatch.Mem & 0x1000;
    uint8_t *sp = DMEM + bank; // IMEM follows DMEM in one block
    uint32_t mem = SpDmaLatch.Mem & 0xFF8;
    uint32_t dram = SpDmaLatch.Dram & 0xFFFFF8;
    for (uint32_t row = 0; row < rows; row++) {
        if (row != 0) dram = (dram + skip) & 0xFFFFF8;
        const uint32_t first = dram;
        if (RDRAM != nullptr && uint64_t(dram) + length <= RdramSize && mem + length <= 0x1000) {
            // Whole doublewords on both sides: the host-order words copy as they lie.
            if (toRdram) {
                std::memcpy(RDRAM + dram, sp + mem, length);
                NoteRdramWrite(RDRAM + dram, length);
            } else {
                std::memcpy(sp + mem, RDRAM + dram, length);
            }
            mem = (mem + length) & 0xFFF;
            dram = (dram + length) & 0xFFFFFF;
            continue;
        }
        for (uint32_t i = 0; i < length; i++) {
            // Memory beyond what is installed reads 0 and takes no writes.
            const bool installed = RDRAM != nullptr && dram < RdramSize;
            if (toRdram) {
                if (installed) RDRAM[dram ^ 3] = sp[mem ^ 3];
            } else {
                sp[mem ^ 3] = installed ? RDRAM[dram ^ 3] : 0;
            }
            mem = (mem + 1) & 0xFFF;
            dram = (dram + 1) & 0xFFFFFF;
        }
        if (toRdram && RDRAM != nullptr) {
            // The row may wrap past the 24-bit end to RDRAM's start: both
            // parts that reach memory are written code the recompiler must see.
            const uint32_t end = first + length, wrapped = end > 0x1000000 ? end - 0x1000000 : 0;
            if (first < RdramSize) NoteRdramWrite(RDRAM + first, (end < RdramSize ? end : RdramSize) - first);
            if (wrapped != 0) NoteRdramWrite(RDRAM, wrapped < RdramSize ? wrapped : RdramSize);
        }
    }
    SP_MEM_ADDR_REG = bank | mem;
    SP_DRAM_ADDR_REG = dram;
    SP_RD_LEN_REG = SP_WR_LEN_REG = (len & 0xFFF00000) | 0xFF8;
    SpComplete();
}

void ApplySpStatus(uint32_t value) {
    ClearSet(SP_STATUS_REG, value, SP_CLR_HALT, SP_SET_HALT, SP_STATUS_HALT);
    if (value & SP_CLR_BROKE) SP_STATUS_REG &= ~SP_STATUS_BROKE;
    if (value & SP_CLR_INTR) {
        MI_INTR_REG &= ~MI_INTR_SP;
        MachineHooks.CheckInterrupts();
    }
    if ((value & SP_SET_INTR) && !(value & SP_CLR_INTR)) {
        MI_INTR_REG |= MI_INTR_SP;
        MachineHooks.CheckInterrupts();
    }
    ClearSet(SP_STATUS_REG, value, SP_CLR_SSTEP, SP_SET_SSTEP, SP_STATUS_SSTEP);
    ClearSet(SP_STATUS_REG, value, SP_CLR_INTR_BREAK, SP_SET_INTR_BREAK, SP_STATUS_INTR_BREAK);
    for (uint32_t k = 0; k < 8; k++) {
        ClearSet(SP_STATUS_REG, value, SP_CLR_SIG0 << (2 * k), SP_SET_SIG0 << (2 * k), SP_STATUS_SIG0 << k);
    }
    MachineHooks.RunRsp();
}
} // namespace

namespace {
// DMEM and IMEM in one block, as the CPU sees them.
bool ReadSpMemory(uint32_t PAddr, uint32_t *Value) {
    *Value = LoadWord(DMEM + (PAddr & 0x1FFC));
    return true;
}
bool WriteSpMemory(uint32_t PAddr, uint32_t Value) {
    StoreWord(DMEM + (PAddr & 0x1FFF), Value);
    return true;
}
bool WriteDma(uint32_t PAddr, uint32_t Value) {
    SpDmaStore((PAddr - 0x04040000) >> 2, Value);
    return true;
}
bool WriteStatus(uint32_t, uint32_t Value) {
    ApplySpStatus(Value);
    return true;
}

constexpr DeviceRegister Table[] = {
    {0x04000000, ReadsBy(ReadSpMemory), WritesBy(WriteSpMemory), 0x2000, true},
    {0x04040000, ReadsAs(SP_MEM_ADDR_REG), WritesBy(WriteDma)},
    {0x04040004, ReadsAs(SP_DRAM_ADDR_REG), WritesBy(WriteDma)},
    {0x04040008, ReadsAs(SP_RD_LEN_REG), WritesBy(WriteDma)},
    {0x0404000C, ReadsAs(SP_WR_LEN_REG), WritesBy(WriteDma)},
    {0x04040010, ReadsAs(SP_STATUS_REG), WritesBy(WriteStatus)},
    {0x04040014, ReadsAs(SP_DMA_FULL_REG), NoWrite},
    {0x04040018, ReadsAs(SP_DMA_BUSY_REG), NoWrite},
    {0x0404001C, NoRead, Keeps(SP_SEMAPHORE_REG, 0)}, // a store releases it
    {0x04080000, ReadsAs(SP_PC_REG), Keeps(SP_PC_REG, 0xFFC)},
};
} // namespace

constinit const std::span<const DeviceRegister> SpRegisters{Table};

void ChangeSpStatus() { ApplySpStatus(RegModValue); }

void SpDmaStore(unsigned reg, uint32_t value) {
    switch (reg & 3) {
    case 0: SpDmaLatch.Mem = value & 0x1FF8; break;
    case 1: SpDmaLatch.Dram = value & 0xFFFFF8; break;
    case 2: SpTransfer(value, false); break;
    case 3: SpTransfer(value, true); break;
    }
}

void SpDmaLatchesFromRegisters() {
    SpDmaLatch.Mem = SP_MEM_ADDR_REG & 0x1FF8;
    SpDmaLatch.Dram = SP_DRAM_ADDR_REG & 0xFFFFF8;
}

void SP_DMA_READ() { SpTransfer(SP_RD_LEN_REG, false); }

void SP_DMA_WRITE() { SpTransfer(SP_WR_LEN_REG, true); }
