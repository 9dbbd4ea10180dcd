// The devices behind the register space, one file each (rdram_regs.cpp,
// sp.cpp, dp.cpp, mi.cpp, vi.cpp, ai.cpp, pi.cpp for the parallel interface
// and the cartridge behind it, ri.cpp, si.cpp for the serial interface and
// the PIF). access.cpp hands each physical word address to its device by
// megabyte.
//
// ...Read(PAddr, Value): true when PAddr is a register the device answers
// (Value set); false leaves the answer to the router (0 in a register
// megabyte). ...Write(PAddr, Value): true when the device took the store.
#pragma once

#include <cstdint>
#include <cstring>

bool RdramRegRead(uint32_t PAddr, uint32_t *Value);
bool RdramRegWrite(uint32_t PAddr, uint32_t Value);
bool SpRead(uint32_t PAddr, uint32_t *Value); // DMEM/IMEM and the SP registers
bool SpWrite(uint32_t PAddr, uint32_t Value);
bool DpRead(uint32_t PAddr, uint32_t *Value);
bool DpWrite(uint32_t PAddr, uint32_t Value);
bool MiRead(uint32_t PAddr, uint32_t *Value);
bool MiWrite(uint32_t PAddr, uint32_t Value);
bool ViRead(uint32_t PAddr, uint32_t *Value);
bool ViWrite(uint32_t PAddr, uint32_t Value);
bool AiRead(uint32_t PAddr, uint32_t *Value);
bool AiWrite(uint32_t PAddr, uint32_t Value);
bool PiRead(uint32_t PAddr, uint32_t *Value);
bool PiWrite(uint32_t PAddr, uint32_t Value);
bool RiRead(uint32_t PAddr, uint32_t *Value);
bool RiWrite(uint32_t PAddr, uint32_t Value);
bool SiRead(uint32_t PAddr, uint32_t *Value);
bool SiWrite(uint32_t PAddr, uint32_t Value);

// The cartridge (pi.cpp), by physical address in 0x10000000-0x15FFFFFF. The
// word routines follow the write latch (a stored word is what the next word
// load returns); each returns whether the image answered.
// Bytes and halfwords come by the bus's lanes: image byte (A & ~1) + (A & 3),
// halfword (A & ~1) + (A & 2).
bool CartridgeReadByte(uint32_t PAddr, uint32_t *Value, int SignExtend);
bool CartridgeReadHalf(uint32_t PAddr, uint32_t *Value, int SignExtend); // PAddr even
bool CartridgeReadWord(uint32_t PAddr, uint32_t Address, uint32_t *Value);
void CartridgeWrite(uint32_t PAddr, uint32_t Value);
// Image bytes that really exist: the image size, bounded by the allocation.
uint32_t RomBytes();

// The PIF's ROM and RAM (si.cpp), 0x1FC00000-0x1FC007FF.
bool PifRead(uint32_t PAddr, uint32_t *Value);
bool PifWrite(uint32_t PAddr, uint32_t Value);

// Helpers shared by the devices.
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
