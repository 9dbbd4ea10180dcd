// The display processor's command registers: kept, nothing is drawn.
#include "machine/devices.h"
#include "machine/registers.h"

namespace {
// A new start also moves the current position there, so the two registers agree after each such
// store.
bool WriteStart(uint32_t, uint32_t Value) {
    DPC_START_REG = Value;
    DPC_CURRENT_REG = Value;
    return true;
}
bool WriteStatus(uint32_t, uint32_t Value) {
    // Bits left 0 change nothing, and with both of a pair set the bit ends up set. Storing 0x06
    // sets XBUS_DMEM_DMA and clears FREEZE.
    ClearSet(DPC_STATUS_REG, Value, 0x01, 0x02, DPC_STATUS_XBUS_DMEM_DMA);
    ClearSet(DPC_STATUS_REG, Value, 0x04, 0x08, DPC_STATUS_FREEZE);
    ClearSet(DPC_STATUS_REG, Value, 0x10, 0x20, DPC_STATUS_FLUSH);
    return true;
}

// No row names 0x04100008, so it reads 0 although WriteStart updates DPC_CURRENT_REG.
constexpr DeviceRegister Table[] = {
    {0x04100000, NoRead, WritesBy(WriteStart)},
    {0x04100004, NoRead, Keeps(DPC_END_REG)},
    {0x0410000C, ReadsAs(DPC_STATUS_REG), WritesBy(WriteStatus)},
    {0x04100010, ReadsAs(DPC_CLOCK_REG), NoWrite},
    {0x04100014, ReadsAs(DPC_BUFBUSY_REG), NoWrite},
    {0x04100018, ReadsAs(DPC_PIPEBUSY_REG), NoWrite},
    {0x0410001C, ReadsAs(DPC_TMEM_REG), NoWrite},
};
} // namespace

constinit const std::span<const DeviceRegister> DpRegisters{Table};
