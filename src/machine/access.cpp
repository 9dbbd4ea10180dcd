// Loads and stores by virtual address over the page maps, and the physical
// routines behind them, which find each word's device and register
// (devices.h) and do what the register's declaration says.
#include "machine/access.h"

#include <array>
#include <cstdio>
#include <iterator>
#include <cstring>

#include "machine/devices.h"
#include "machine/hooks.h"
#include "machine/memory.h"
#include "machine/registers.h"
#include "machine/tlb.h"

namespace {

// Both bounds of a row are inclusive, and a gap between rows belongs to no device: 0x04200000,
// between DP and MI, finds none. The megabyte map below stores row numbers in an int8_t, so the
// table must stay under 128 rows.
constexpr DeviceRange Devices[] = {
    {"RDRAM registers", 0x03F00000, 0x03FFFFFF, RdramRegisters},
    {"SP", 0x04000000, 0x040FFFFF, SpRegisters},
    {"DP", 0x04100000, 0x041FFFFF, DpRegisters},
    {"MI", 0x04300000, 0x043FFFFF, MiRegisters},
    {"VI", 0x04400000, 0x044FFFFF, ViRegisters},
    {"AI", 0x04500000, 0x045FFFFF, AiRegisters},
    {"PI", 0x04600000, 0x046FFFFF, PiRegisters},
    {"RI", 0x04700000, 0x047FFFFF, RiRegisters},
    {"SI", 0x04800000, 0x048FFFFF, SiRegisters},
    {"flash", 0x08000000, 0x080FFFFF, FlashRegisters},
    {"cartridge", 0x10000000, 0x15FFFFFF, CartridgeRegisters},
    {"PIF", 0x1FC00000, 0x1FCFFFFF, PifRegisters},
};

// The device of each megabyte of the physical space below 0x20000000 (-1:
// none); every device's range is whole megabytes.
constexpr auto DeviceOfMegabyte = [] {
    std::array<int8_t, 0x200> at{};
    at.fill(-1);
    for (size_t i = 0; i < std::size(Devices); i++) {
        // The last megabyte counts too: the cartridge row fills entries 0x100 to 0x15F, 96 of
        // them.
        for (uint32_t m = Devices[i].First >> 20; m <= Devices[i].Last >> 20; m++)
            at[m] = static_cast<int8_t>(i);
    }
    return at;
}();

const DeviceRange *FindDevice(uint32_t PAddr) {
    // This bound keeps the index inside the map, as 0x20000000 >> 20 is 0x200, one past its last
    // entry.
    if (PAddr >= 0x20000000) return nullptr;
    const int i = DeviceOfMegabyte[PAddr >> 20];
    return i < 0 ? nullptr : &Devices[i];
}

// Pages without host storage in kseg0/kseg1 or in a TLB range over device
// space have empty map entries; their accesses go to the physical routines.
// Such an access always translates: unknown registers read the default value and
// swallow stores.
bool DevicePAddr(uint32_t v, bool write, uint32_t *pa) { return UnmappedPhysicalAddress(v, write, pa); }

// Byte and halfword lanes of a host-order word.
template <class T> constexpr uint32_t Lane = sizeof(T) == 1 ? 3 : sizeof(T) == 2 ? 2 : 0;

// The routines' answered/unanswered results are dropped here: the value they leave (0, or the
// unconnected bus's word) is what the load gives. Narrow loads ask for no sign extension and are
// cut to T.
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

// A store that no register takes is dropped without notice, since the results are ignored.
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
    // Words lie in host order, so a narrow access flips the low address bits to reach its lane:
    // the byte at offset 1 is at host offset 1 ^ 3 = 2, the halfword at offset 2 at 2 ^ 2 = 0. The
    // flip stays inside the word, hence inside the page.
    if (uint8_t *p = PageHost(TLB_ReadMap, VAddr ^ Lane<T>)) {
        if constexpr (sizeof(T) == 8) {
            *Value = (uint64_t(LoadWord(p)) << 32) | LoadWord(p + 4);
        } else {
            std::memcpy(Value, p, sizeof *Value);
        }
        return 1;
    }
    uint32_t pa;
    // On a failed translation *Value keeps what the caller had in it.
    if (!DevicePAddr(VAddr, false, &pa)) return 0;
    PhysicalLoad(pa, Value);
    return 1;
}

template <class T> int StoreVAddr(uint32_t VAddr, T Value) {
    VAddr &= ~uint32_t(sizeof(T) - 1);
    // Stores look up their own map, so whether a page can be written directly is independent of
    // whether it can be read directly.
    if (uint8_t *p = PageHost(TLB_WriteMap, VAddr ^ Lane<T>)) {
        if constexpr (sizeof(T) == 8) {
            StoreWord(p, uint32_t(Value >> 32));
            StoreWord(p + 4, uint32_t(Value));
        } else {
            std::memcpy(p, &Value, sizeof Value);
        }
        // Told after the bytes are in place, with the host address, lane flip included.
        NoteRdramWrite(p, sizeof Value);
        return 1;
    }
    uint32_t pa;
    if (!DevicePAddr(VAddr, true, &pa)) return 0;
    // From here the store counts as done even if no device takes it; 0 is kept for addresses that
    // do not translate.
    PhysicalStore(pa, Value);
    return 1;
}

} // namespace

int r4300i_LB_VAddr(uint32_t VAddr, uint8_t *Value) { return LoadVAddr(VAddr, Value); }
int r4300i_LH_VAddr(uint32_t VAddr, uint16_t *Value) { return LoadVAddr(VAddr, Value); }
int r4300i_LW_VAddr(uint32_t VAddr, uint32_t *Value) { return LoadVAddr(VAddr, Value); }
int r4300i_LD_VAddr(uint32_t VAddr, uint64_t *Value) { return LoadVAddr(VAddr, Value); }
int r4300i_SB_VAddr(uint32_t VAddr, uint8_t Value) { return StoreVAddr(VAddr, Value); }
int r4300i_SH_VAddr(uint32_t VAddr, uint16_t Value) { return StoreVAddr(VAddr, Value); }
int r4300i_SW_VAddr(uint32_t VAddr, uint32_t Value) { return StoreVAddr(VAddr, Value); }
int r4300i_SD_VAddr(uint32_t VAddr, uint64_t Value) { return StoreVAddr(VAddr, Value); }

// Only the rows with byte and halfword routines (the cartridge) answer those
// loads.
int r4300i_LB_NonMemory(uint32_t PAddr, uint32_t *Value, int SignExtend) {
    // The row is found by the word's address, but the routine gets the full address, which it
    // needs to pick the byte.
    const DeviceRegister *r = FindDeviceRegister(PAddr & ~3u);
    if (r == nullptr || r->ReadByte == nullptr) {
        *Value = 0;
        return 0;
    }
    return r->ReadByte(PAddr, Value, SignExtend) ? 1 : 0;
}

int r4300i_LH_NonMemory(uint32_t PAddr, uint32_t *Value, int SignExtend) {
    PAddr &= ~1u;
    const DeviceRegister *r = FindDeviceRegister(PAddr & ~3u);
    if (r == nullptr || r->ReadHalf == nullptr) {
        *Value = 0;
        return 0;
    }
    return r->ReadHalf(PAddr, Value, SignExtend) ? 1 : 0;
}

int r4300i_LW_NonMemory(uint32_t Address, uint32_t *Value) {
    const DeviceRegister *r = FindDeviceRegister(Address & ~3u);
    // The address goes on with its low bits, which show on the unconnected bus: 0x18001234 lies in
    // no device and reads 0x12341234.
    if (r == nullptr) {
        *Value = UnansweredWord(Address);
        return 0;
    }
    return ReadRegister(*r, Address, Value) ? 1 : 0;
}

int r4300i_SB_NonMemory(uint32_t PAddr, uint8_t Value) {
    // Byte stores reach RDRAM only: at 0x800000 and above, device registers included, they are
    // refused. Below that but past RdramSize they are accepted and lost, so with a size of
    // 0x400000 a store to 0x500000 still returns 1.
    if (PAddr >= 0x800000) return 0;
    if (RDRAM != nullptr && PAddr < RdramSize) {
        RDRAM[PAddr ^ 3] = Value;
        // The whole word is reported, because the changed byte's host position differs from its
        // emulated one.
        NoteRdramWrite(RDRAM + (PAddr & ~3u), 4);
    }
    return 1;
}

int r4300i_SH_NonMemory(uint32_t PAddr, uint16_t Value) {
    if (PAddr >= 0x800000) return 0;
    PAddr &= ~1u;
    if (RDRAM != nullptr && PAddr < RdramSize) {
        // Flipping bit 1 selects the halfword's lane in the host-order word; the address must
        // already be even.
        std::memcpy(RDRAM + (PAddr ^ 2), &Value, 2);
        NoteRdramWrite(RDRAM + (PAddr & ~3u), 4);
    }
    return 1;
}

int r4300i_SW_NonMemory(uint32_t PAddr, uint32_t Value) {
    PAddr &= ~3u;
    // Unlike the narrow stores, a word store from 0x800000 up goes on to the device registers.
    if (PAddr < 0x800000) {
        if (RDRAM != nullptr && PAddr < RdramSize) {
            StoreWord(RDRAM + PAddr, Value);
            NoteRdramWrite(RDRAM + PAddr, 4);
        }
        return 1;
    }
    const DeviceRegister *r = FindDeviceRegister(PAddr);
    return r != nullptr && WriteRegister(*r, PAddr, Value) ? 1 : 0;
}

int r4300i_LW_PAddr(uint32_t PAddr, uint32_t *Value) {
    PAddr &= ~3u;
    // With the address aligned first, testing its start is enough as long as RdramSize is a
    // multiple of 4.
    if (RDRAM == nullptr || PAddr >= RdramSize) {
        *Value = 0;
        return 0;
    }
    *Value = LoadWord(RDRAM + PAddr);
    return 1;
}

std::span<const DeviceRange> DeviceSpace() { return Devices; }

const DeviceRegister *FindDeviceRegister(uint32_t PAddr) {
    const DeviceRange *d = FindDevice(PAddr);
    if (d == nullptr) return nullptr;
    for (const DeviceRegister &r : d->Registers) {
        // The unsigned difference tests both ends at once: an address below the row wraps to a
        // huge number and fails. For a 4-byte row at 0x04500004, 0x04500000 gives 0xFFFFFFFC and
        // 0x04500008 gives 4, both outside.
        if (PAddr - r.PAddr < r.Bytes) return &r;
    }
    return nullptr;
}

uint32_t UnansweredWord(uint32_t PAddr) { return FindDevice(PAddr) != nullptr ? 0 : OpenBusWord(PAddr); }

bool ReadRegister(const DeviceRegister &r, uint32_t PAddr, uint32_t *Value) {
    switch (r.Read.kind) {
    case RegisterRead::Constant: *Value = r.Read.value; return true;
    // A row may span several words of an array: 8 bytes into it reads var[2]. For a 4-byte row the
    // index is 0, whatever the low address bits.
    case RegisterRead::Plain: *Value = r.Read.var[(PAddr - r.PAddr) >> 2]; return true;
    case RegisterRead::Routine: return r.Read.routine(PAddr, Value);
    // Leaves the switch for the shared ending, so an unanswered load still gets a defined value of
    // 0.
    case RegisterRead::None: break;
    }
    *Value = 0;
    return false;
}

bool WriteRegister(const DeviceRegister &r, uint32_t PAddr, uint32_t Value) {
    switch (r.Write.kind) {
    case RegisterWrite::Drop: return true;
    // Bits outside the mask become 0 rather than keeping their old value: with mask 1, storing
    // 0xFFFFFFFF leaves 1.
    case RegisterWrite::Plain: r.Write.var[(PAddr - r.PAddr) >> 2] = Value & r.Write.mask; return true;
    case RegisterWrite::Routine: return r.Write.routine(PAddr, Value);
    case RegisterWrite::None: break;
    }
    return false;
}

// Both filters ignore their arguments and answer 0 after printing their own name.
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
