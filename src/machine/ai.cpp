// The audio interface's registers. What a block of sound does is the audio
// buffer's business: the length and rate stores and the length read go to it
// through the machine's hooks.
#include "machine/devices.h"
#include "machine/hooks.h"
#include "machine/registers.h"

namespace {
bool ReadLength(uint32_t, uint32_t *Value) {
    *Value = MachineHooks.AiReadLength();
    return true;
}
bool WriteLength(uint32_t, uint32_t Value) {
    AI_LEN_REG = Value;
    MachineHooks.AiLenChanged();
    return true;
}
bool WriteStatus(uint32_t, uint32_t) { // a store acknowledges the interrupt
    MI_INTR_REG &= ~MI_INTR_AI;
    AudioIntrReg &= ~AI_INTR_BIT;
    MachineHooks.CheckInterrupts();
    return true;
}
bool WriteDacrate(uint32_t, uint32_t Value) {
    AI_DACRATE_REG = Value;
    MachineHooks.AiDacrateChanged(0);
    return true;
}

constexpr DeviceRegister Table[] = {
    {0x04500000, NoRead, Keeps(AI_DRAM_ADDR_REG)},
    {0x04500004, ReadsBy(ReadLength), WritesBy(WriteLength)},
    {0x04500008, NoRead, Keeps(AI_CONTROL_REG, 1)},
    {0x0450000C, ReadsAs(AI_STATUS_REG), WritesBy(WriteStatus)},
    {0x04500010, NoRead, WritesBy(WriteDacrate)},
    {0x04500014, NoRead, Keeps(AI_BITRATE_REG)},
};
} // namespace

constinit const std::span<const DeviceRegister> AiRegisters{Table};
