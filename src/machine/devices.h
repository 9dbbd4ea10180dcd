// The devices behind the register space, one file each (rdram_regs.cpp,
// sp.cpp, dp.cpp, mi.cpp, vi.cpp, ai.cpp, pi.cpp for the parallel interface,
// the cartridge and the flash behind it, ri.cpp, si.cpp for the serial
// interface and the PIF). Each declares its registers once
// (device_registers.h); access.cpp finds the device by address.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "machine/device_registers.h"

extern const std::span<const DeviceRegister> RdramRegisters;
extern const std::span<const DeviceRegister> SpRegisters; // DMEM/IMEM and the SP registers
extern const std::span<const DeviceRegister> DpRegisters;
extern const std::span<const DeviceRegister> MiRegisters;
extern const std::span<const DeviceRegister> ViRegisters;
extern const std::span<const DeviceRegister> AiRegisters;
extern const std::span<const DeviceRegister> PiRegisters;
extern const std::span<const DeviceRegister> RiRegisters;
extern const std::span<const DeviceRegister> SiRegisters;
extern const std::span<const DeviceRegister> CartridgeRegisters;
extern const std::span<const DeviceRegister> FlashRegisters;
extern const std::span<const DeviceRegister> PifRegisters; // the PIF's ROM and RAM

// Image bytes that really exist: the image size, bounded by the allocation.
uint32_t RomBytes();

// Helpers shared by the devices.
// What a word load gets where nothing answers: the low half of the address
// in both halves.
inline uint32_t OpenBusWord(uint32_t pa) { return (pa & 0xFFFF) | ((pa & 0xFFFF) << 16); }
inline bool InRange(uint32_t pa, uint32_t first, uint32_t last) {
    return pa >= first && pa <= last;
}
// Emulated memory is 32-bit words in host order.
inline uint32_t LoadWord(const uint8_t *p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}
inline void StoreWord(uint8_t *p, uint32_t w) {
    std::memcpy(p, &w, 4);
}
// Lengths and ranges are computed in 64 bits: a register near 0xFFFFFFFF plus
// a length must not wrap into range.
bool FitsInRdram(uint32_t addr, uint64_t n);

// A pair of bits in a store: the first clears, the second sets, in that order.
inline void ClearSet(uint32_t &reg, uint32_t value, uint32_t clear, uint32_t set, uint32_t bit) {
    if (value & clear) reg &= ~bit;
    if (value & set) reg |= bit;
}
