// Loads and stores by virtual address over the page maps, and the physical
// routines behind them, which hand each address to its device by megabyte
// (devices.h).
#include "machine/access.h"

#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "machine/devices.h"
#include "machine/hooks.h"
#include "machine/memory.h"
#include "machine/registers.h"
#include "machine/tlb.h"

namespace {

uint32_t DefaultValue(uint32_t pa) { return (pa & 0xFFFF) | ((pa & 0xFFFF) << 16); }

// Pages without host storage in kseg0/kseg1 or in a TLB range over device
// space have empty map entries; their accesses go to the physical routines.
// Such an access always translates: unknown registers read the default value and
// swallow stores.
bool DevicePAddr(uint32_t v, bool write, uint32_t *pa) { return UnmappedPhysicalAddress(v, write, pa); }

// Byte and halfword lanes of a host-order word.
template <class T> constexpr uint32_t Lane = sizeof(T) == 1 ? 3 : sizeof(T) == 2 ? 2 : 0;

template <class T> void PhysicalLoad(uint32_t pa, T *Value) {
    if constexpr (sizeof(T) == 8) {
        uint32_t hi = 0, lo = 0;
        r4300i_LW_NonMemory(pa, &hi);
        r4300i_LW_NonMemory(pa + 4, &lo);
        *Value = (uint64_t(hi) << 32) | lo;
    } else if constexpr (sizeof(T) == 4) {
        r4300i_LW_NonMemory(pa, Value);
    } else {
        uint32_t w = 0;
        if constexpr (sizeof(T) == 2) {
            r4300i_LH_NonMemory(pa, &w, 0);
        } else {
            r4300i_LB_NonMemory(pa, &w, 0);
        }
        *Value = T(w);
    }
}

template <class T> void PhysicalStore(uint32_t pa, T Value) {
    if constexpr (sizeof(T) == 8) {
        r4300i_SW_NonMemory(pa, uint32_t(Value >> 32));
        r4300i_SW_NonMemory(pa + 4, uint32_t(Value));
    } else if constexpr (sizeof(T) == 4) {
        r4300i_SW_NonMemory(pa, Value);
    } else if constexpr (sizeof(T) == 2) {
        r4300i_SH_NonMemory(pa, Value);
    } else {
        r4300i_SB_NonMemory(pa, Value);
    }
}

// Callers check alignment; the address is aligned down here so that an
// access never straddles a page. A doubleword is two words, the high one first.
template <class T> int LoadVAddr(uint32_t VAddr, T *Value) {
    VAddr &= ~uint32_t(sizeof(T) - 1);
    if (uint8_t *p = PageHost(TLB_ReadMap, VAddr ^ Lane<T>)) {
        if constexpr (sizeof(T) == 8) {
            *Value = (uint64_t(LoadWord(p)) << 32) | LoadWord(p + 4);
        } else {
            std::memcpy(Value, p, sizeof *Value);
        }
        return 1;
    }
    uint32_t pa;
    if (!DevicePAddr(VAddr, false, &pa)) return 0;
    PhysicalLoad(pa, Value);
    return 1;
}

template <class T> int StoreVAddr(uint32_t VAddr, T Value) {
    VAddr &= ~uint32_t(sizeof(T) - 1);
    if (uint8_t *p = PageHost(TLB_WriteMap, VAddr ^ Lane<T>)) {
        if constexpr (sizeof(T) == 8) {
            StoreWord(p, uint32_t(Value >> 32));
            StoreWord(p + 4, uint32_t(Value));
        } else {
            std::memcpy(p, &Value, sizeof Value);
        }
        NoteRdramWrite(p, sizeof Value);
        return 1;
    }
    uint32_t pa;
    if (!DevicePAddr(VAddr, true, &pa)) return 0;
    PhysicalStore(pa, Value);
    return 1;
}

bool InCartridge(uint32_t pa) { return InRange(pa, 0x10000000, 0x15FFFFFF); }

} // namespace

int r4300i_LB_VAddr(uint32_t VAddr, uint8_t *Value) { return LoadVAddr(VAddr, Value); }
int r4300i_LH_VAddr(uint32_t VAddr, uint16_t *Value) { return LoadVAddr(VAddr, Value); }
int r4300i_LW_VAddr(uint32_t VAddr, uint32_t *Value) { return LoadVAddr(VAddr, Value); }
int r4300i_LD_VAddr(uint32_t VAddr, uint64_t *Value) { return LoadVAddr(VAddr, Value); }
int r4300i_SB_VAddr(uint32_t VAddr, uint8_t Value) { return StoreVAddr(VAddr, Value); }
int r4300i_SH_VAddr(uint32_t VAddr, uint16_t Value) { return StoreVAddr(VAddr, Value); }
int r4300i_SW_VAddr(uint32_t VAddr, uint32_t Value) { return StoreVAddr(VAddr, Value); }
int r4300i_SD_VAddr(uint32_t VAddr, uint64_t Value) { return StoreVAddr(VAddr, Value); }

// Only the cartridge answers byte and halfword loads.
int r4300i_LB_NonMemory(uint32_t PAddr, uint32_t *Value, int SignExtend) {
    if (!InCartridge(PAddr)) {
        *Value = 0;
        return 0;
    }
    return CartridgeReadByte(PAddr, Value, SignExtend) ? 1 : 0;
}

int r4300i_LH_NonMemory(uint32_t PAddr, uint32_t *Value, int SignExtend) {
    PAddr &= ~1u;
    if (!InCartridge(PAddr)) {
        *Value = 0;
        return 0;
    }
    return CartridgeReadHalf(PAddr, Value, SignExtend) ? 1 : 0;
}

int r4300i_LW_NonMemory(uint32_t Address, uint32_t *Value) {
    const uint32_t PAddr = Address & ~3u;
    if (InCartridge(PAddr)) return CartridgeReadWord(PAddr, Address, Value) ? 1 : 0;
    bool answered;
    switch (PAddr >> 20) {
    case 0x03F: answered = RdramRegRead(PAddr, Value); break;
    case 0x040: answered = SpRead(PAddr, Value); break;
    case 0x041: answered = DpRead(PAddr, Value); break;
    case 0x043: answered = MiRead(PAddr, Value); break;
    case 0x044: answered = ViRead(PAddr, Value); break;
    case 0x045: answered = AiRead(PAddr, Value); break;
    case 0x046: answered = PiRead(PAddr, Value); break;
    case 0x047: answered = RiRead(PAddr, Value); break;
    case 0x048: answered = SiRead(PAddr, Value); break;
    case 0x080:
        // No flash is connected: the word is the unconnected bus's, as past
        // the cartridge image (a fetch from here gets it too).
        DisplayError("Read from Flash Status");
        *Value = DefaultValue(Address);
        return 1;
    case 0x1FC: answered = PifRead(PAddr, Value); break;
    default:
        *Value = DefaultValue(Address);
        return 0;
    }
    if (answered) return 1;
    // A register megabyte answers 0 for words nobody names.
    *Value = 0;
    return 0;
}

int r4300i_SB_NonMemory(uint32_t PAddr, uint8_t Value) {
    if (PAddr >= 0x800000) return 0;
    if (RDRAM != nullptr && PAddr < RdramSize) {
        RDRAM[PAddr ^ 3] = Value;
        NoteRdramWrite(RDRAM + (PAddr & ~3u), 4);
    }
    return 1;
}

int r4300i_SH_NonMemory(uint32_t PAddr, uint16_t Value) {
    if (PAddr >= 0x800000) return 0;
    PAddr &= ~1u;
    if (RDRAM != nullptr && PAddr < RdramSize) {
        std::memcpy(RDRAM + (PAddr ^ 2), &Value, 2);
        NoteRdramWrite(RDRAM + (PAddr & ~3u), 4);
    }
    return 1;
}

int r4300i_SW_NonMemory(uint32_t PAddr, uint32_t Value) {
    PAddr &= ~3u;
    if (InCartridge(PAddr)) {
        CartridgeWrite(PAddr, Value);
        return 0;
    }
    if (PAddr < 0x800000) {
        if (RDRAM != nullptr && PAddr < RdramSize) {
            StoreWord(RDRAM + PAddr, Value);
            NoteRdramWrite(RDRAM + PAddr, 4);
        }
        return 1;
    }
    bool taken;
    switch (PAddr >> 20) {
    case 0x03F: taken = RdramRegWrite(PAddr, Value); break;
    case 0x040: taken = SpWrite(PAddr, Value); break;
    case 0x041: taken = DpWrite(PAddr, Value); break;
    case 0x043: taken = MiWrite(PAddr, Value); break;
    case 0x044: taken = ViWrite(PAddr, Value); break;
    case 0x045: taken = AiWrite(PAddr, Value); break;
    case 0x046: taken = PiWrite(PAddr, Value); break;
    case 0x047: taken = RiWrite(PAddr, Value); break;
    case 0x048: taken = SiWrite(PAddr, Value); break;
    case 0x080:
        taken = PAddr == 0x08010000;
        if (taken) DisplayError("WriteToFlashCommand");
        break;
    case 0x1FC: taken = PifWrite(PAddr, Value); break;
    default: taken = false; break;
    }
    return taken ? 1 : 0;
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
