#include "machine/access.h"

#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "machine/dma.h"
#include "machine/hooks.h"
#include "machine/memory.h"
#include "machine/registers.h"
#include "machine/tlb.h"

bool WrittenToRom = false;
uint32_t WroteToRom = 0;

namespace {
// Emulated memory is 32-bit words in host order.
uint32_t LoadWord(const uint8_t *p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}
void StoreWord(uint8_t *p, uint32_t w) { std::memcpy(p, &w, 4); }

bool InRange(uint32_t pa, uint32_t first, uint32_t last) { return pa >= first && pa <= last; }

// Image bytes that really exist: the image size, bounded by the allocation.
uint32_t RomBytes() {
    if (ROM == nullptr) return 0;
    return RomFileSize < RomAllocatedSize ? RomFileSize : RomAllocatedSize;
}

uint32_t DefaultValue(uint32_t pa) { return (pa & 0xFFFF) | ((pa & 0xFFFF) << 16); }

uint32_t ByteSwap(uint32_t w) { return __builtin_bswap32(w); }

// A pair of bits in a store: the first clears, the second sets, in that order.
void ClearSet(uint32_t &reg, uint32_t value, uint32_t clear, uint32_t set, uint32_t bit) {
    if (value & clear) reg &= ~bit;
    if (value & set) reg |= bit;
}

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
        ClearSet(SP_STATUS_REG, value, SP_CLR_SIG0 << (2 * k), SP_SET_SIG0 << (2 * k), SP_STATUS_SIG0 << k);
    }
    MachineHooks.RunRsp();
}

void ApplyMiMode(uint32_t value, bool recheck) {
    MI_MODE_REG = (MI_MODE_REG & ~0x7Fu) | (value & 0x7F);
    ClearSet(MI_MODE_REG, value, MI_CLR_INIT, MI_SET_INIT, MI_MODE_INIT);
    ClearSet(MI_MODE_REG, value, MI_CLR_EBUS, MI_SET_EBUS, MI_MODE_EBUS);
    if (value & MI_CLR_DP_INTR) {
        MI_INTR_REG &= ~MI_INTR_DP;
        if (recheck) MachineHooks.CheckInterrupts();
    }
    ClearSet(MI_MODE_REG, value, MI_CLR_RDRAM, MI_SET_RDRAM, MI_MODE_RDRAM);
}

void ApplyMiIntrMask(uint32_t value) {
    for (uint32_t k = 0; k < 6; k++) ClearSet(MI_INTR_MASK_REG, value, 1u << (2 * k), 2u << (2 * k), 1u << k);
}

// Registers whose megabyte answers 0 for words nobody names.
bool InRegisterMegabyte(uint32_t pa) {
    switch (pa >> 20) {
    case 0x03F: case 0x040: case 0x041: case 0x043: case 0x044:
    case 0x045: case 0x046: case 0x047: case 0x048:
        return true;
    default:
        return false;
    }
}

// Pages without host storage in kseg0/kseg1 or in a TLB range over device
// space have empty map entries; their accesses go to the physical routines.
// Such an access always translates: unknown registers read the default value and
// swallow stores.
bool DevicePAddr(uint32_t v, bool write, uint32_t *pa) { return UnmappedPhysicalAddress(v, write, pa); }
} // namespace

int r4300i_LB_VAddr(uint32_t VAddr, uint8_t *Value) {
    if (uint8_t *p = PageHost(TLB_ReadMap, VAddr ^ 3)) {
        *Value = *p;
        return 1;
    }
    uint32_t pa, w = 0;
    if (!DevicePAddr(VAddr, false, &pa)) return 0;
    r4300i_LB_NonMemory(pa, &w, 0);
    *Value = uint8_t(w);
    return 1;
}

int r4300i_LH_VAddr(uint32_t VAddr, uint16_t *Value) {
    VAddr &= ~1u; // callers check alignment; never straddle a page here
    if (uint8_t *p = PageHost(TLB_ReadMap, VAddr ^ 2)) {
        std::memcpy(Value, p, 2);
        return 1;
    }
    uint32_t pa, w = 0;
    if (!DevicePAddr(VAddr, false, &pa)) return 0;
    r4300i_LH_NonMemory(pa, &w, 0);
    *Value = uint16_t(w);
    return 1;
}

int r4300i_LW_VAddr(uint32_t VAddr, uint32_t *Value) {
    VAddr &= ~3u;
    if (uint8_t *p = PageHost(TLB_ReadMap, VAddr)) {
        *Value = LoadWord(p);
        return 1;
    }
    uint32_t pa;
    if (!DevicePAddr(VAddr, false, &pa)) return 0;
    r4300i_LW_NonMemory(pa, Value);
    return 1;
}

int r4300i_LD_VAddr(uint32_t VAddr, uint64_t *Value) {
    VAddr &= ~7u;
    if (uint8_t *p = PageHost(TLB_ReadMap, VAddr)) {
        *Value = (uint64_t(LoadWord(p)) << 32) | LoadWord(p + 4);
        return 1;
    }
    uint32_t pa, hi = 0, lo = 0;
    if (!DevicePAddr(VAddr, false, &pa)) return 0;
    r4300i_LW_NonMemory(pa, &hi);
    r4300i_LW_NonMemory(pa + 4, &lo);
    *Value = (uint64_t(hi) << 32) | lo;
    return 1;
}

int r4300i_SB_VAddr(uint32_t VAddr, uint8_t Value) {
    if (uint8_t *p = PageHost(TLB_WriteMap, VAddr ^ 3)) {
        *p = Value;
        NoteRdramWrite(p, 1);
        return 1;
    }
    uint32_t pa;
    if (!DevicePAddr(VAddr, true, &pa)) return 0;
    r4300i_SB_NonMemory(pa, Value);
    return 1;
}

int r4300i_SH_VAddr(uint32_t VAddr, uint16_t Value) {
    VAddr &= ~1u;
    if (uint8_t *p = PageHost(TLB_WriteMap, VAddr ^ 2)) {
        std::memcpy(p, &Value, 2);
        NoteRdramWrite(p, 2);
        return 1;
    }
    uint32_t pa;
    if (!DevicePAddr(VAddr, true, &pa)) return 0;
    r4300i_SH_NonMemory(pa, Value);
    return 1;
}

int r4300i_SW_VAddr(uint32_t VAddr, uint32_t Value) {
    VAddr &= ~3u;
    if (uint8_t *p = PageHost(TLB_WriteMap, VAddr)) {
        StoreWord(p, Value);
        NoteRdramWrite(p, 4);
        return 1;
    }
    uint32_t pa;
    if (!DevicePAddr(VAddr, true, &pa)) return 0;
    r4300i_SW_NonMemory(pa, Value);
    return 1;
}

int r4300i_SD_VAddr(uint32_t VAddr, uint64_t Value) {
    VAddr &= ~7u;
    if (uint8_t *p = PageHost(TLB_WriteMap, VAddr)) {
        StoreWord(p, uint32_t(Value >> 32));
        StoreWord(p + 4, uint32_t(Value));
        NoteRdramWrite(p, 8);
        return 1;
    }
    uint32_t pa;
    if (!DevicePAddr(VAddr, true, &pa)) return 0;
    r4300i_SW_NonMemory(pa, uint32_t(Value >> 32));
    r4300i_SW_NonMemory(pa + 4, uint32_t(Value));
    return 1;
}

int r4300i_LB_NonMemory(uint32_t PAddr, uint32_t *Value, int SignExtend) {
    if (!InRange(PAddr, 0x10000000, 0x15FFFFFF)) {
        *Value = 0;
        return 0;
    }
    if (WrittenToRom) return 0;
    uint32_t offset = (PAddr - 0x10000000) ^ 3;
    if (offset >= RomBytes()) {
        *Value = 0;
        return 0;
    }
    uint8_t b = ROM[offset];
    *Value = SignExtend ? uint32_t(int32_t(int8_t(b))) : b;
    return 1;
}

// Halfwords of the cartridge as the byte loads find them: the halfword of
// machine address a lies at offset (a - 0x10000000) XOR 2 of the image.
int r4300i_LH_NonMemory(uint32_t PAddr, uint32_t *Value, int SignExtend) {
    PAddr &= ~1u;
    if (!InRange(PAddr, 0x10000000, 0x15FFFFFF)) {
        *Value = 0;
        return 0;
    }
    if (WrittenToRom) return 0;
    uint32_t offset = (PAddr - 0x10000000) ^ 2;
    if (uint64_t(offset) + 2 > RomBytes()) {
        *Value = 0;
        return 0;
    }
    uint16_t h;
    std::memcpy(&h, ROM + offset, 2);
    *Value = SignExtend ? uint32_t(int32_t(int16_t(h))) : h;
    return 1;
}

int r4300i_LW_NonMemory(uint32_t Address, uint32_t *Value) {
    const uint32_t PAddr = Address & ~3u;
    if (InRange(PAddr, 0x10000000, 0x15FFFFFF)) {
        if (WrittenToRom) {
            WrittenToRom = false;
            *Value = WroteToRom;
            return 1;
        }
        // The image's last word may be partial; the allocation (whole pages)
        // still holds all of it.
        uint32_t offset = PAddr - 0x10000000;
        if (ROM != nullptr && offset < RomFileSize && uint64_t(offset) + 4 <= RomAllocatedSize) {
            *Value = LoadWord(ROM + offset);
            return 1;
        }
        *Value = DefaultValue(Address);
        return 0;
    }
    if (InRange(PAddr, 0x03F00000, 0x03F00024)) {
        *Value = RegRDRAM[(PAddr - 0x03F00000) >> 2];
        return 1;
    }
    if (InRange(PAddr, 0x04000000, 0x04001FFF)) {
        *Value = LoadWord(DMEM + (PAddr & 0x1FFF));
        return 1;
    }
    switch (PAddr) {
    case 0x04040010: *Value = SP_STATUS_REG; return 1;
    case 0x04040014: *Value = SP_DMA_FULL_REG; return 1;
    case 0x04040018: *Value = SP_DMA_BUSY_REG; return 1;
    case 0x04080000: *Value = SP_PC_REG; return 1;
    case 0x04400010:
        UpdateCurrentHalfLine();
        *Value = HalfLine;
        return 1;
    case 0x04500004: *Value = MachineHooks.AiReadLength(); return 1;
    case 0x0450000C: *Value = AI_STATUS_REG; return 1;
    case 0x04800018: *Value = SI_STATUS_REG; return 1;
    default: break;
    }
    if (InRange(PAddr, 0x0410000C, 0x0410001C)) {
        *Value = RegDPC[(PAddr - 0x04100000) >> 2];
        return 1;
    }
    if (InRange(PAddr, 0x04300000, 0x0430000C)) {
        *Value = RegMI[(PAddr - 0x04300000) >> 2];
        return 1;
    }
    if (InRange(PAddr, 0x04400000, 0x04400034)) {
        *Value = RegVI[(PAddr - 0x04400000) >> 2];
        return 1;
    }
    if (InRange(PAddr, 0x04600010, 0x04600030)) {
        *Value = RegPI[(PAddr - 0x04600000) >> 2];
        return 1;
    }
    if (InRange(PAddr, 0x04700000, 0x0470001C)) {
        *Value = RegRI[(PAddr - 0x04700000) >> 2];
        return 1;
    }
    if (InRegisterMegabyte(PAddr)) {
        *Value = 0;
        return 0;
    }
    if (InRange(PAddr, 0x08000000, 0x080FFFFF)) {
        DisplayError("Read from Flash Status");
        return 1;
    }
    if (InRange(PAddr, 0x1FC00000, 0x1FC007BF)) {
        *Value = ByteSwap(LoadWord(PifRom + (PAddr - 0x1FC00000)));
        return 1;
    }
    if (InRange(PAddr, 0x1FC007C0, 0x1FC007FF)) {
        *Value = ByteSwap(LoadWord(PIF_Ram + (PAddr - 0x1FC007C0)));
        return 1;
    }
    if ((PAddr >> 20) == 0x1FC) {
        *Value = 0;
        return 0;
    }
    *Value = DefaultValue(Address);
    return 0;
}

int r4300i_SB_NonMemory(uint32_t PAddr, uint8_t Value) {
    if (PAddr >= 0x800000) return 0;
    if (RDRAM != nullptr && PAddr < RdramSize) RDRAM[PAddr ^ 3] = Value;
    return 1;
}

int r4300i_SH_NonMemory(uint32_t PAddr, uint16_t Value) {
    if (PAddr >= 0x800000) return 0;
    PAddr &= ~1u;
    if (RDRAM != nullptr && PAddr < RdramSize) std::memcpy(RDRAM + (PAddr ^ 2), &Value, 2);
    return 1;
}

int r4300i_SW_NonMemory(uint32_t PAddr, uint32_t Value) {
    PAddr &= ~3u;
    if (InRange(PAddr, 0x10000000, 0x15FFFFFF)) {
        if (PAddr - 0x10000000 < RomFileSize) {
            WrittenToRom = true;
            WroteToRom = Value;
        }
        return 0;
    }
    if (PAddr < 0x800000) {
        if (RDRAM != nullptr && PAddr < RdramSize) {
            StoreWord(RDRAM + PAddr, Value);
            NoteRdramWrite(RDRAM + PAddr, 4);
        }
        return 1;
    }
    if (InRange(PAddr, 0x03F00000, 0x03F00024)) {
        RegRDRAM[(PAddr - 0x03F00000) >> 2] = Value;
        return 1;
    }
    if (InRange(PAddr, 0x04000000, 0x04001FFF)) {
        StoreWord(DMEM + (PAddr & 0x1FFF), Value);
        return 1;
    }
    if (InRange(PAddr, 0x04400014, 0x04400034)) {
        RegVI[(PAddr - 0x04400000) >> 2] = Value;
        return 1;
    }
    if (InRange(PAddr, 0x04700000, 0x0470001C)) {
        RegRI[(PAddr - 0x04700000) >> 2] = Value;
        return 1;
    }
    switch (PAddr) {
    case 0x03F04004: case 0x03F08004: case 0x03F80004:
    case 0x03F80008: case 0x03F8000C: case 0x03F80014:
        return 1;
    case 0x04040000: SP_MEM_ADDR_REG = Value; return 1;
    case 0x04040004: SP_DRAM_ADDR_REG = Value; return 1;
    case 0x04040008:
        SP_RD_LEN_REG = Value;
        SP_DMA_READ();
        return 1;
    case 0x0404000C:
        SP_WR_LEN_REG = Value;
        SP_DMA_WRITE();
        return 1;
    case 0x04040010: ApplySpStatus(Value); return 1;
    case 0x0404001C: SP_SEMAPHORE_REG = 0; return 1;
    case 0x04080000: SP_PC_REG = Value & 0xFFC; return 1;
    case 0x04100000:
        DPC_START_REG = Value;
        DPC_CURRENT_REG = Value;
        return 1;
    case 0x04100004: DPC_END_REG = Value; return 1;
    case 0x0410000C:
        ClearSet(DPC_STATUS_REG, Value, 0x01, 0x02, DPC_STATUS_XBUS_DMEM_DMA);
        ClearSet(DPC_STATUS_REG, Value, 0x04, 0x08, DPC_STATUS_FREEZE);
        ClearSet(DPC_STATUS_REG, Value, 0x10, 0x20, DPC_STATUS_FLUSH);
        return 1;
    case 0x04300000: ApplyMiMode(Value, true); return 1;
    case 0x0430000C: ApplyMiIntrMask(Value); return 1;
    case 0x04400000: VI_STATUS_REG = Value; return 1;
    case 0x04400004: VI_ORIGIN_REG = Value & 0xFFFFFF; return 1;
    case 0x04400008: VI_WIDTH_REG = Value; return 1;
    case 0x0440000C: VI_INTR_REG = Value; return 1;
    case 0x04400010:
        MI_INTR_REG &= ~MI_INTR_VI;
        MachineHooks.CheckInterrupts();
        return 1;
    case 0x04500000: AI_DRAM_ADDR_REG = Value; return 1;
    case 0x04500004:
        AI_LEN_REG = Value;
        MachineHooks.AiLenChanged();
        return 1;
    case 0x04500008: AI_CONTROL_REG = Value & 1; return 1;
    case 0x0450000C:
        MI_INTR_REG &= ~MI_INTR_AI;
        AudioIntrReg &= ~AI_INTR_BIT;
        MachineHooks.CheckInterrupts();
        return 1;
    case 0x04500010:
        AI_DACRATE_REG = Value;
        MachineHooks.AiDacrateChanged(0);
        return 1;
    case 0x04500014: AI_BITRATE_REG = Value; return 1;
    case 0x04600000: PI_DRAM_ADDR_REG = Value; return 1;
    case 0x04600004: PI_CART_ADDR_REG = Value; return 1;
    case 0x04600008:
        PI_RD_LEN_REG = Value;
        PI_DMA_READ();
        return 1;
    case 0x0460000C:
        PI_WR_LEN_REG = Value;
        PI_DMA_WRITE();
        return 1;
    case 0x04600010:
        if (Value & PI_CLR_INTR) {
            MI_INTR_REG &= ~MI_INTR_PI;
            MachineHooks.CheckInterrupts();
        }
        return 1;
    case 0x04600014: case 0x04600018: case 0x0460001C: case 0x04600020:
        RegPI[(PAddr - 0x04600000) >> 2] = Value & 0xFF;
        return 1;
    case 0x04800000: SI_DRAM_ADDR_REG = Value; return 1;
    case 0x04800004:
        SI_PIF_ADDR_RD64B_REG = Value;
        SI_DMA_READ();
        return 1;
    case 0x04800010:
        SI_PIF_ADDR_WR64B_REG = Value;
        SI_DMA_WRITE();
        return 1;
    case 0x04800018:
        MI_INTR_REG &= ~MI_INTR_SI;
        SI_STATUS_REG &= ~SI_STATUS_INTERRUPT;
        MachineHooks.CheckInterrupts();
        return 1;
    case 0x08010000: DisplayError("WriteToFlashCommand"); return 1;
    default: break;
    }
    if (InRange(PAddr, 0x1FC007C0, 0x1FC007FF)) {
        StoreWord(PIF_Ram + (PAddr - 0x1FC007C0), ByteSwap(Value));
        if (PAddr == 0x1FC007FC) PifRamWrite();
        return 1;
    }
    return 0;
}

int r4300i_LW_PAddr(uint32_t PAddr, uint32_t *Value) {
    PAddr &= ~3u;
    if (RDRAM == nullptr || PAddr >= RdramSize) {
        *Value = 0;
        return 0;
    }
    *Value = LoadWord(RDRAM + PAddr);
    return 1;
}

void ChangeSpStatus() { ApplySpStatus(RegModValue); }
void ChangeMiModeReg() { ApplyMiMode(RegModValue, false); }
void ChangeMiIntrMask() { ApplyMiIntrMask(RegModValue); }

int r4300i_CPU_MemoryFilter(uint32_t, void *) {
    std::puts("int r4300i_CPU_MemoryFilter(long unsigned int, void *)");
    std::fflush(stdout);
    return 0;
}

int r4300i_Command_MemoryFilter(uint32_t, void *) {
    std::puts("int r4300i_Command_MemoryFilter(long unsigned int, void *)");
    std::fflush(stdout);
    return 0;
}

void UpdateCurrentHalfLine() {
    if (Timers.Timer < 0) {
        HalfLine = 0;
        return;
    }
    HalfLine = uint32_t((Timers.Timer / 1500) & ~1) + ViFieldNumber;
}
