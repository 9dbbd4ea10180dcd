// The audio interface's registers. What a block of sound does is the audio
// buffer's business: the length and rate stores and the length read go to it
// through the machine's hooks.
#include "machine/devices.h"
#include "machine/hooks.h"
#include "machine/registers.h"

bool AiRead(uint32_t PAddr, uint32_t *Value) {
    switch (PAddr) {
    case 0x04500004: *Value = MachineHooks.AiReadLength(); return true;
    case 0x0450000C: *Value = AI_STATUS_REG; return true;
    default: return false;
    }
}

bool AiWrite(uint32_t PAddr, uint32_t Value) {
    switch (PAddr) {
    case 0x04500000: AI_DRAM_ADDR_REG = Value; return true;
    case 0x04500004:
        AI_LEN_REG = Value;
        MachineHooks.AiLenChanged();
        return true;
    case 0x04500008: AI_CONTROL_REG = Value & 1; return true;
    case 0x0450000C: // AI_STATUS_REG: a store acknowledges the interrupt
        MI_INTR_REG &= ~MI_INTR_AI;
        AudioIntrReg &= ~AI_INTR_BIT;
        MachineHooks.CheckInterrupts();
        return true;
    case 0x04500010:
        AI_DACRATE_REG = Value;
        MachineHooks.AiDacrateChanged(0);
        return true;
    case 0x04500014: AI_BITRATE_REG = Value; return true;
    default: return false;
    }
}
