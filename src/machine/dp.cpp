// The display processor's command registers: kept, nothing is drawn.
#include "machine/devices.h"
#include "machine/registers.h"

// The range test also bounds the index: 0x0410000C gives 3 and 0x0410001C gives 7.
bool DpRead(uint32_t PAddr, uint32_t *Value) {
    if (!InRange(PAddr, 0x0410000C, 0x0410001C)) return false;
    *Value = RegDPC[(PAddr - 0x04100000) >> 2];
    return true;
}

bool DpWrite(uint32_t PAddr, uint32_t Value) {
    switch (PAddr) {
    case 0x04100000:
        DPC_START_REG = Value;
        DPC_CURRENT_REG = Value;
        return true;
    case 0x04100004: DPC_END_REG = Value; return true;
    case 0x0410000C:
        // A store here is a set of commands, not the new register value: 0x09 clears the XBUS bit,
        // sets FREEZE and leaves FLUSH as it was.
        ClearSet(DPC_STATUS_REG, Value, 0x01, 0x02, DPC_STATUS_XBUS_DMEM_DMA);
        ClearSet(DPC_STATUS_REG, Value, 0x04, 0x08, DPC_STATUS_FREEZE);
        ClearSet(DPC_STATUS_REG, Value, 0x10, 0x20, DPC_STATUS_FLUSH);
        return true;
    default: return false;
    }
}
