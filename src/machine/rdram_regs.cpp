// RDRAM's own configuration registers (0x03F00000): kept as written.
#include "machine/devices.h"
#include "machine/registers.h"

bool RdramRegRead(uint32_t PAddr, uint32_t *Value) {
    if (!InRange(PAddr, 0x03F00000, 0x03F00024)) return false;
    *Value = RegRDRAM[(PAddr - 0x03F00000) >> 2];
    return true;
}

bool RdramRegWrite(uint32_t PAddr, uint32_t Value) {
    if (InRange(PAddr, 0x03F00000, 0x03F00024)) {
        RegRDRAM[(PAddr - 0x03F00000) >> 2] = Value;
        return true;
    }
    switch (PAddr) {
    case 0x03F04004: case 0x03F08004: case 0x03F80004:
    case 0x03F80008: case 0x03F8000C: case 0x03F80014:
        return true; // the other modules' registers: taken and dropped
    default:
        return false;
    }
}
