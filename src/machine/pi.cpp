// The parallel interface's registers and the cartridge behind it: the image
// read by bytes and words, and the write latch (a word stored into the
// cartridge window is what the next word load from it returns), the DMA
// between cartridge and RDRAM, and the lockout chip found by the first DMA.
#include "machine/access.h"

#include <cstring>

#include "base/console.h"
#include "machine/devices.h"
#include "machine/dma.h"
#include "machine/hooks.h"
#include "machine/memory.h"
#include "machine/registers.h"

bool WrittenToRom = false;
uint32_t WroteToRom = 0;
int SaveUsing = 0;

namespace {
void PiComplete() {
    PI_STATUS_REG = (PI_STATUS_REG & ~PI_STATUS_DMA_BUSY) | PI_STATUS_INTR;
    MI_INTR_REG |= MI_INTR_PI;
    MachineHooks.CheckInterrupts();
}
} // namespace

uint32_t RomBytes() {
    if (ROM == nullptr) return 0;
    return RomFileSize < RomAllocatedSize ? RomFileSize : RomAllocatedSize;
}

namespace {
// The cartridge bus answers a byte or halfword load with the word at the
// address with its low bit cleared, and the CPU takes its lane of that word
// by the address's low two bits: a byte load of A gets image byte
// (A & ~1) + (A & 3), a halfword load (A & ~1) + (A & 2).
bool ReadCartridgeByte(uint32_t PAddr, uint32_t *Value, int SignExtend) {
    if (WrittenToRom) return false;
    uint32_t a = PAddr - 0x10000000;
    uint64_t at = uint64_t(a & ~1u) + (a & 3);
    if (at >= RomBytes()) {
        *Value = 0;
        return false;
    }
    uint8_t b = ROM[at ^ 3];
    *Value = SignExtend ? uint32_t(int32_t(int8_t(b))) : b;
    return true;
}

bool ReadCartridgeHalf(uint32_t PAddr, uint32_t *Value, int SignExtend) {
    if (WrittenToRom) return false;
    uint32_t a = PAddr - 0x10000000;
    uint64_t at = uint64_t(a & ~1u) + (a & 2);
    if (at + 2 > RomBytes()) {
        *Value = 0;
        return false;
    }
    uint16_t h;
    std::memcpy(&h, ROM + (at ^ 2), 2);
    *Value = SignExtend ? uint32_t(int32_t(int16_t(h))) : h;
    return true;
}

bool ReadCartridgeWord(uint32_t PAddr, uint32_t *Value) {
    if (WrittenToRom) {
        WrittenToRom = false;
        *Value = WroteToRom;
        return true;
    }
    // The image's last word may be partial; the allocation (whole pages)
    // still holds all of it.
    uint32_t offset = (PAddr & ~3u) - 0x10000000;
    if (ROM != nullptr && offset < RomFileSize && uint64_t(offset) + 4 <= RomAllocatedSize) {
        *Value = LoadWord(ROM + offset);
        return true;
    }
    *Value = OpenBusWord(PAddr);
    return false;
}

// A store into the image sets the latch; none is taken.
bool WriteCartridgeWord(uint32_t PAddr, uint32_t Value) {
    if (PAddr - 0x10000000 < RomFileSize) {
        WrittenToRom = true;
        WroteToRom = Value;
    }
    return false;
}

// No flash is connected: its words are the unconnected bus's, as past the
// cartridge image (a fetch from here gets them too).
bool ReadFlash(uint32_t PAddr, uint32_t *Value) {
    DisplayError("Read from Flash Status");
    *Value = OpenBusWord(PAddr);
    return true;
}
bool WriteFlash(uint32_t PAddr, uint32_t) {
    if (PAddr != 0x08010000) return false;
    DisplayError("WriteToFlashCommand");
    return true;
}

bool WriteRdLen(uint32_t, uint32_t Value) {
    PI_RD_LEN_REG = Value;
    PI_DMA_READ();
    return true;
}
bool WriteWrLen(uint32_t, uint32_t Value) {
    PI_WR_LEN_REG = Value;
    PI_DMA_WRITE();
    return true;
}
bool WriteStatus(uint32_t, uint32_t Value) {
    if (Value & PI_CLR_INTR) {
        PI_STATUS_REG &= ~PI_STATUS_INTR;
        MI_INTR_REG &= ~MI_INTR_PI;
        MachineHooks.CheckInterrupts();
    }
    return true;
}

constexpr DeviceRegister Table[] = {
    {0x04600000, ReadsAs(PI_DRAM_ADDR_REG), Keeps(PI_DRAM_ADDR_REG, 0x00FFFFFE)},
    {0x04600004, ReadsAs(PI_CART_ADDR_REG), Keeps(PI_CART_ADDR_REG, 0xFFFFFFFE)},
    {0x04600008, ReadsAs(PI_RD_LEN_REG), WritesBy(WriteRdLen)},
    {0x0460000C, ReadsAs(PI_WR_LEN_REG), WritesBy(WriteWrLen)},
    {0x04600010, ReadsAs(PI_STATUS_REG), WritesBy(WriteStatus)},
    {0x04600014, ReadsAs(PI_DOMAIN1_REG), Keeps(PI_DOMAIN1_REG, 0xFF)},
    {0x04600018, ReadsAs(PI_BSD_DOM1_PWD_REG), Keeps(PI_BSD_DOM1_PWD_REG, 0xFF)},
    {0x0460001C, ReadsAs(PI_BSD_DOM1_PGS_REG), Keeps(PI_BSD_DOM1_PGS_REG, 0xFF)},
    {0x04600020, ReadsAs(PI_BSD_DOM1_RLS_REG), Keeps(PI_BSD_DOM1_RLS_REG, 0xFF)},
    {0x04600024, ReadsAs(PI_DOMAIN2_REG), NoWrite},
    {0x04600028, ReadsAs(PI_BSD_DOM2_PWD_REG), NoWrite},
    {0x0460002C, ReadsAs(PI_BSD_DOM2_PGS_REG), NoWrite},
    {0x04600030, ReadsAs(PI_BSD_DOM2_RLS_REG), NoWrite},
};
constexpr DeviceRegister Cartridge[] = {
    {0x10000000, ReadsBy(ReadCartridgeWord), WritesBy(WriteCartridgeWord), 0x06000000, true, ReadCartridgeByte,
     ReadCartridgeHalf},
};
constexpr DeviceRegister Flash[] = {
    {0x08000000, ReadsBy(ReadFlash), WritesBy(WriteFlash), 0x00100000},
};
} // namespace

constinit const std::span<const DeviceRegister> PiRegisters{Table};
constinit const std::span<const DeviceRegister> CartridgeRegisters{Cartridge};
constinit const std::span<const DeviceRegister> FlashRegisters{Flash};

void PI_DMA_WRITE() {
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
    if (c > 0x0FBFFFFF) {
        if (ShowUnhandledMemory) DisplayError("PI_DMA_WRITE not in ROM");
        PiComplete();
        return;
    }
    // The transfer goes in blocks of 128 bytes, the first one short by the
    // RDRAM address's place in its doubleword (m), and the first block's last
    // m bytes never reach RDRAM. Image bytes that do not exist read 0.
    const uint32_t dram = PI_DRAM_ADDR_REG;
    const uint32_t m = dram & 7;
    const uint64_t first = n < 128 - m ? n : 128 - m;
    const uint32_t available = c < RomBytes() ? RomBytes() - c : 0;
    for (uint64_t i = 0; i < n; i++) {
        if (i >= first - (first < m ? first : m) && i < first) continue;
        RDRAM[(dram + i) ^ 3] = i < available ? ROM[(c + i) ^ 3] : 0;
    }
    NoteRdramWrite(RDRAM + dram, static_cast<uint32_t>(n));
    // The registers where the transfer ended: RDRAM rounded up to a
    // doubleword, the cartridge to a halfword, so a length alone continues.
    PI_DRAM_ADDR_REG = uint32_t((dram + n + 7) & 0x00FFFFF8);
    PI_CART_ADDR_REG = uint32_t((PI_CART_ADDR_REG + n + 1) & 0xFFFFFFFE);
    PI_RD_LEN_REG = PI_WR_LEN_REG = 0x7F;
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

void FirstDMA() {
    // The lockout checksum covers image bytes 0x40-0xFFF.
    int id = ROM != nullptr && RomAllocatedSize >= 0x1000 ? GetCicChipID(ROM) : -1;
    switch (id) {
    case 1: case 2: case 3: case 6: std::memcpy(RDRAM + 0x318, &RdramSize, 4); break;
    case 5: std::memcpy(RDRAM + 0x3F0, &RdramSize, 4); break;
    default: DisplayError("Unhandled CicChip(%d) in first DMA", id); break;
    }
}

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
