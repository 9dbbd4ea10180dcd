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

namespace {
// Ends a transfer. The copy is done in one go, so busy is cleared in both registers that a program
// can poll.
void SpComplete() {
    SP_DMA_BUSY_REG = 0;
    SP_STATUS_REG &= ~SP_STATUS_DMA_BUSY;
}

// Prints one line for each value that is not a multiple of four; the transfer still goes ahead.
void Int3Lines(uint32_t mem, uint32_t dram, uint64_t n) {
    if (mem & 3) std::puts("int $3");
    if (dram & 3) std::puts("int $3");
    if (n & 3) std::puts("int $3");
    std::fflush(stdout);
}

// Takes a command word, not a new status: separate bits ask to clear or to set a flag.
void ApplySpStatus(uint32_t value) {
    ClearSet(SP_STATUS_REG, value, SP_CLR_HALT, SP_SET_HALT, SP_STATUS_HALT);
    if (value & SP_CLR_BROKE) SP_STATUS_REG &= ~SP_STATUS_BROKE;
    if (value & SP_CLR_INTR) {
        MI_INTR_REG &= ~MI_INTR_SP;
        MachineHooks.CheckInterrupts();
    }
    if (value & SP_SET_INTR) DisplayError("SP_SET_INTR");
    ClearSet(SP_STATUS_REG, value, SP_CLR_SSTEP, SP_SET_SSTEP, SP_STATUS_SSTEP);
    ClearSet(SP_STATUS_REG, value, SP_CLR_INTR_BREAK, SP_SET_INTR_BREAK, SP_STATUS_INTR_BREAK);
    for (uint32_t k = 0; k < 8; k++) {
        // Request bits come in clear/set pairs, two places per signal, while the status flags are
        // one place apart: for signal 3 the masks shift by 6 and the flag by 3.
        ClearSet(SP_STATUS_REG, value, SP_CLR_SIG0 << (2 * k), SP_SET_SIG0 << (2 * k), SP_STATUS_SIG0 << k);
    }
    // Comes last, so that it sees the halt and signal flags already updated.
    MachineHooks.RunRsp();
}
} // namespace

bool SpRead(uint32_t PAddr, uint32_t *Value) {
    if (InRange(PAddr, 0x04000000, 0x04001FFF)) {
        *Value = LoadWord(DMEM + (PAddr & 0x1FFF));
        return true;
    }
    switch (PAddr) {
    case 0x04040010: *Value = SP_STATUS_REG; return true;
    case 0x04040014: *Value = SP_DMA_FULL_REG; return true;
    case 0x04040018: *Value = SP_DMA_BUSY_REG; return true;
    case 0x04080000: *Value = SP_PC_REG; return true;
    default: return false;
    }
}

bool SpWrite(uint32_t PAddr, uint32_t Value) {
    if (InRange(PAddr, 0x04000000, 0x04001FFF)) {
        StoreWord(DMEM + (PAddr & 0x1FFF), Value);
        return true;
    }
    switch (PAddr) {
    case 0x04040000: SP_MEM_ADDR_REG = Value; return true;
    case 0x04040004: SP_DRAM_ADDR_REG = Value; return true;
    case 0x04040008:
        SP_RD_LEN_REG = Value;
        SP_DMA_READ();
        return true;
    case 0x0404000C:
        SP_WR_LEN_REG = Value;
        SP_DMA_WRITE();
        return true;
    case 0x04040010: ApplySpStatus(Value); return true;
    case 0x0404001C: SP_SEMAPHORE_REG = 0; return true;
    // Keeps a word-aligned offset within 4 KiB: 0x04001084 becomes 0x084.
    case 0x04080000: SP_PC_REG = Value & 0xFFC; return true;
    default: return false;
    }
}

void ChangeSpStatus() { ApplySpStatus(RegModValue); }

void SP_DMA_READ() {
    // The register holds the length less one. 64 bits keep 0xFFFFFFFF from wrapping to a length of
    // zero.
    uint64_t n = uint64_t(SP_RD_LEN_REG) + 1;
    // Drops the segment bits in the register itself: 0x80200000 becomes 0x00200000.
    SP_DRAM_ADDR_REG &= 0x1FFFFFFF;
    if (!FitsInRdram(SP_DRAM_ADDR_REG, n)) {
        MessageBox(nullptr, "SP DMA\nSP_DRAM_ADDR_REG not in RDRam space", "Error", 0);
        SpComplete();
        return;
    }
    // A transfer must stay within one 4 KiB memory: from offset 0xFF8, 8 bytes end exactly at
    // 0x1000 and pass, 16 are refused.
    if ((SP_MEM_ADDR_REG & 0xFFF) + n > 0x1000) {
        MessageBox(nullptr, "SP DMA\ncould not fit copy in memory segement", "Error", 0);
        return;
    }
    Int3Lines(SP_MEM_ADDR_REG, SP_DRAM_ADDR_REG, n);
    // Bit 12 of the address selects IMEM, which follows DMEM in host memory: 0x1010 is IMEM byte
    // 0x10.
    std::memcpy(DMEM + (SP_MEM_ADDR_REG & 0x1FFF), RDRAM + SP_DRAM_ADDR_REG, n);
    SpComplete();
}

void SP_DMA_WRITE() {
    uint64_t n = uint64_t(SP_WR_LEN_REG) + 1;
    if (!FitsInRdram(SP_DRAM_ADDR_REG, n)) {
        MessageBox(nullptr, "SP DMA WRITE\nSP_DRAM_ADDR_REG not in RDRam space", "Error", 0);
        return;
    }
    if ((SP_MEM_ADDR_REG & 0xFFF) + n > 0x1000) {
        MessageBox(nullptr, "SP DMA WRITE\ncould not fit copy in memory segement", "Error", 0);
        return;
    }
    Int3Lines(SP_MEM_ADDR_REG, SP_DRAM_ADDR_REG, n);
    std::memcpy(RDRAM + SP_DRAM_ADDR_REG, DMEM + (SP_MEM_ADDR_REG & 0x1FFF), n);
    // Of the two directions only this one changes RDRAM, so the written range is reported here,
    // once the bytes are in place.
    NoteRdramWrite(RDRAM + SP_DRAM_ADDR_REG, static_cast<uint32_t>(n));
    SpComplete();
}
