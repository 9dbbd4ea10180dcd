// The RDRAM interface's registers: kept as written.
#include "machine/devices.h"
#include "machine/registers.h"

bool RiRead(uint32_t PAddr, uint32_t *Value) {
    // An address outside the range leaves Value untouched and returns false. The last one,
    // 0x0470001C, gives index 7, RI_WERROR_REG.
    if (!InRange(PAddr, 0x04700000, 0x0470001C)) return false;
    *Value = RegRI[(PAddr - 0x04700000) >> 2];
    return true;
}

bool RiWrite(uint32_t PAddr, uint32_t Value) {
    if (!InRange(PAddr, 0x04700000, 0x0470001C)) return false;
    RegRI[(PAddr - 0x04700000) >> 2] = Value;
    return true;
}
