/*
 * Moves blocks between RDRAM and the cartridge image or the SP memories, and acts on commands left
 * in PIF RAM. Addresses and lengths come from device registers, which must be stored before a
 * transfer routine is called. PI_DMA_WRITE fills RDRAM from the image, while SP_DMA_READ fills SP
 * memory from RDRAM. A completed PI transfer raises an interrupt; a completed SP one only clears
 * its busy flags.
 */
#include "machine/dma.h"

#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "machine/hooks.h"
#include "machine/memory.h"
#include "machine/registers.h"

CONTROL Controllers[4];
int SaveUsing = 0;

namespace {
// The status changes come before the hook, so that it sees the finished state.
void PiComplete() {
    PI_STATUS_REG &= ~PI_STATUS_DMA_BUSY;
    MI_INTR_REG |= MI_INTR_PI;
    MachineHooks.CheckInterrupts();
}

void SpComplete() {
    SP_DMA_BUSY_REG = 0;
    SP_STATUS_REG &= ~SP_STATUS_DMA_BUSY;
}

// Lengths and ranges are computed in 64 bits: a register near 0xFFFFFFFF plus
// a length must not wrap into range.
bool FitsInRdram(uint32_t addr, uint64_t n) { return RDRAM != nullptr && uint64_t(addr) + n <= RdramSize; }

void Int3Lines(uint32_t mem, uint32_t dram, uint64_t n) {
    if (mem & 3) std::puts("int $3");
    if (dram & 3) std::puts("int $3");
    if (n & 3) std::puts("int $3");
    std::fflush(stdout);
}

uint32_t RomBytes() {
    if (ROM == nullptr) return 0;
    return RomFileSize < RomAllocatedSize ? RomFileSize : RomAllocatedSize;
}
} // namespace

void PI_DMA_WRITE() {
    // The register holds the byte count less one: 0xFFF moves 0x1000 bytes.
    uint64_t n = uint64_t(PI_WR_LEN_REG) + 1;
    PI_STATUS_REG |= PI_STATUS_DMA_BUSY;
    if (!FitsInRdram(PI_DRAM_ADDR_REG, n)) {
        DisplayError("PI_DMA_WRITE not in Memory");
        PiComplete();
        return;
    }
    if (PI_CART_ADDR_REG - 0x08000000 <= 0x10000) {
        DisplayError("Attempted read from save");
        return;
    }
    uint32_t c = PI_CART_ADDR_REG - 0x10000000;
    // The subtraction is unsigned, so a cartridge address below 0x10000000 wraps to a large offset
    // and fails this test too.
    if (c > 0x0FBFFFFF) {
        if (ShowUnhandledMemory) DisplayError("PI_DMA_WRITE not in ROM");
        PiComplete();
        return;
    }
    // Only image bytes that exist are copied; the rest of the range reads 0.
    uint32_t dram = PI_DRAM_ADDR_REG;
    // With 0x2000000 image bytes and c at 0x1FFFFF0, 0x10 are available, so a 0x40-byte transfer
    // copies 16 bytes and clears 48.
    uint32_t available = c < RomBytes() ? RomBytes() - c : 0;
    uint64_t copy = n < available ? n : available;
    // Both blocks keep 32-bit words in host order, so byte address a sits at index a ^ 3; applying
    // the XOR to each side separately allows for addresses that differ in alignment.
    for (uint64_t i = 0; i < copy; i++) RDRAM[(dram + i) ^ 3] = ROM[(c + i) ^ 3];
    for (uint64_t i = copy; i < n; i++) RDRAM[(dram + i) ^ 3] = 0;
    NoteRdramWrite(RDRAM + dram, static_cast<uint32_t>(n));
    // Comes after the copy, which could otherwise overwrite the size word that FirstDMA puts in
    // low RDRAM.
    if (DMAUsed == 0) {
        DMAUsed = 1;
        FirstDMA();
    }
    PiComplete();
    MachineHooks.CheckTimer();
}

void PI_DMA_READ() {
    if (!FitsInRdram(PI_DRAM_ADDR_REG, uint64_t(PI_RD_LEN_REG) + 1)) {
        DisplayError("PI_DMA_READ not in Memory");
        PiComplete();
        return;
    }
    if (PI_DRAM_ADDR_REG <= 0x3FF) return;
    if (PI_CART_ADDR_REG - 0x08000000 <= 0x10000) DisplayError("Attempted save");
    if (SaveUsing == 4) {
        DisplayError("**** FLashRam DMA Read address %X *****", PI_CART_ADDR_REG);
    } else {
        DisplayError("PI_DMA_READ where are you dmaing to ?");
    }
    PiComplete();
}

void SP_DMA_READ() {
    uint64_t n = uint64_t(SP_RD_LEN_REG) + 1;
    // Drops the top three address bits before the range test: 0xA0001000 becomes 0x1000.
    SP_DRAM_ADDR_REG &= 0x1FFFFFFF;
    if (!FitsInRdram(SP_DRAM_ADDR_REG, n)) {
        MessageBox(nullptr, "SP DMA\nSP_DRAM_ADDR_REG not in RDRam space", "Error", 0);
        SpComplete();
        return;
    }
    // The block must end within one 4 KiB half, DMEM or IMEM: offset 0xFF0 takes 0x10 bytes but
    // not 0x11.
    if ((SP_MEM_ADDR_REG & 0xFFF) + n > 0x1000) {
        MessageBox(nullptr, "SP DMA\ncould not fit copy in memory segement", "Error", 0);
        return;
    }
    Int3Lines(SP_MEM_ADDR_REG, SP_DRAM_ADDR_REG, n);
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
    // RDRAM changed, so a core holding compiled code must hear of it; SP_DMA_READ fills SP memory
    // and needs no such call.
    NoteRdramWrite(RDRAM + SP_DRAM_ADDR_REG, static_cast<uint32_t>(n));
    SpComplete();
}

void SI_DMA_READ() {}
void SI_DMA_WRITE() {}

void PifRamWrite() {
    uint8_t &control = PIF_Ram[63];
    if (control > 1) {
        switch (control) {
        case 0x08:
            control = 0;
            MI_INTR_REG |= MI_INTR_SI;
            SI_STATUS_REG |= SI_STATUS_INTERRUPT;
            MachineHooks.CheckInterrupts();
            break;
        case 0x10: std::memset(PifRom, 0, sizeof PifRom); break;
        case 0x30: control = 0x80; break;
        case 0xC0: std::memset(PIF_Ram, 0, 64); break;
        default:
            if (ShowPifRamErrors) DisplayError("Unkown PifRam control: %d", control);
            break;
        }
        return;
    }
    int channel = 0;
    for (int p = 0; p < 64; p++) {
        uint8_t b = PIF_Ram[p];
        if (b == 0x00) {
            if (++channel > 6) break;
            continue;
        }
        if (b == 0xFE) break;
        if (b == 0xB4 || b == 0x56 || b == 0xB8 || b == 0xFF) continue;
        if (b >= 0x40) {
            if (ShowPifRamErrors) DisplayError("Unknown Command in PifRamWrite(%X)", b);
            break;
        }
        if (channel > 4) DisplayError("Command on channel 5?");
        if (p + 1 >= 64) break; // a command cut off by the end of PIF RAM
        // b counts the bytes sent, the next byte's low six bits those received. For 0x01 0x03 at p
        // = 0, p becomes 5 and the loop's increment makes it 6, just past two header, one sent and
        // three received bytes.
        p += b + (PIF_Ram[p + 1] & 0x3F) + 1;
        channel++;
    }
    control = 0;
}

void FirstDMA() {
    // The lockout checksum covers image bytes 0x40-0xFFF.
    int id = ROM != nullptr && RomAllocatedSize >= 0x1000 ? GetCicChipID(ROM) : -1;
    switch (id) {
    case 1: case 2: case 3: case 6: std::memcpy(RDRAM + 0x318, &RdramSize, 4); break;
    case 5: std::memcpy(RDRAM + 0x3F0, &RdramSize, 4); break;
    default: DisplayError("Unhandled CicChip(%d) in first DMA", id); break;
    }
}

// Adds 1008 host-order words in 64 bits, because the sums matched below do not fit in 32; a sum
// not listed gives -1.
int GetCicChipID(uint8_t *RomData) {
    uint64_t sum = 0;
    for (uint32_t offset = 0x40; offset < 0x1000; offset += 4) {
        uint32_t w;
        std::memcpy(&w, RomData + offset, 4);
        sum += w;
    }
    switch (sum) {
    case 0x000000CFFB631223ULL: return 1;
    case 0x000000D0027FDF31ULL: return 1;
    case 0x000000D057C85244ULL: return 2;
    case 0x000000D6497E414BULL: return 3;
    case 0x0000011A49F60E96ULL: return 5;
    case 0x000000D6D5BE5580ULL: return 6;
    default: return -1;
    }
}
