// The serial interface's registers and the PIF behind it: its boot ROM and
// the 64 bytes of RAM through which the game talks to the controllers.
#include "machine/devices.h"

#include <cstring>

#include "base/console.h"
#include "machine/dma.h"
#include "machine/hooks.h"
#include "machine/memory.h"
#include "machine/registers.h"

CONTROL Controllers[4];

namespace {
uint32_t ByteSwap(uint32_t w) { return __builtin_bswap32(w); }
} // namespace

namespace {
bool WriteRd64b(uint32_t, uint32_t Value) {
    SI_PIF_ADDR_RD64B_REG = Value;
    SI_DMA_READ();
    return true;
}
bool WriteWr64b(uint32_t, uint32_t Value) {
    SI_PIF_ADDR_WR64B_REG = Value;
    SI_DMA_WRITE();
    return true;
}
bool WriteStatus(uint32_t, uint32_t) { // a store acknowledges the interrupt
    MI_INTR_REG &= ~MI_INTR_SI;
    SI_STATUS_REG &= ~SI_STATUS_INTERRUPT;
    MachineHooks.CheckInterrupts();
    return true;
}

// PIF ROM and RAM hold bytes in machine order.
bool ReadPifRom(uint32_t PAddr, uint32_t *Value) {
    *Value = ByteSwap(LoadWord(PifRom + ((PAddr & ~3u) - 0x1FC00000)));
    return true;
}
bool ReadPifRam(uint32_t PAddr, uint32_t *Value) {
    *Value = ByteSwap(LoadWord(PIF_Ram + ((PAddr & ~3u) - 0x1FC007C0)));
    return true;
}
bool WritePifRam(uint32_t PAddr, uint32_t Value) {
    StoreWord(PIF_Ram + (PAddr - 0x1FC007C0), ByteSwap(Value));
    if (PAddr == 0x1FC007FC) PifRamWrite();
    return true;
}

constexpr DeviceRegister Table[] = {
    {0x04800000, NoRead, Keeps(SI_DRAM_ADDR_REG)},
    {0x04800004, NoRead, WritesBy(WriteRd64b)},
    {0x04800010, NoRead, WritesBy(WriteWr64b)},
    {0x04800018, ReadsAs(SI_STATUS_REG), WritesBy(WriteStatus)},
};
constexpr DeviceRegister Pif[] = {
    {0x1FC00000, ReadsBy(ReadPifRom), NoWrite, 0x7C0},
    {0x1FC007C0, ReadsBy(ReadPifRam), WritesBy(WritePifRam), 0x40},
};
} // namespace

constinit const std::span<const DeviceRegister> SiRegisters{Table};
constinit const std::span<const DeviceRegister> PifRegisters{Pif};

// The serial DMA moves nothing: the PIF RAM is reached by word stores.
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
        p += b + (PIF_Ram[p + 1] & 0x3F) + 1;
        channel++;
    }
    control = 0;
}
