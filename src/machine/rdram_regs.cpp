// RDRAM's own configuration registers (0x03F00000): kept as written.
#include "machine/devices.h"
#include "machine/registers.h"

namespace {
// In the first ten entries the address offset divided by four is the index into RegRDRAM:
// 0x03F00010 is offset 0x10, so index 4, RDRAM_REF_INTERVAL_REG. An entry that pairs an address
// with another name would break that match.
constexpr DeviceRegister Table[] = {
    {0x03F00000, ReadsAs(RDRAM_CONFIG_REG), Keeps(RDRAM_CONFIG_REG)},
    {0x03F00004, ReadsAs(RDRAM_DEVICE_ID_REG), Keeps(RDRAM_DEVICE_ID_REG)},
    {0x03F00008, ReadsAs(RDRAM_DELAY_REG), Keeps(RDRAM_DELAY_REG)},
    {0x03F0000C, ReadsAs(RDRAM_MODE_REG), Keeps(RDRAM_MODE_REG)},
    {0x03F00010, ReadsAs(RDRAM_REF_INTERVAL_REG), Keeps(RDRAM_REF_INTERVAL_REG)},
    {0x03F00014, ReadsAs(RDRAM_REF_ROW_REG), Keeps(RDRAM_REF_ROW_REG)},
    {0x03F00018, ReadsAs(RDRAM_RAS_INTERVAL_REG), Keeps(RDRAM_RAS_INTERVAL_REG)},
    {0x03F0001C, ReadsAs(RDRAM_MIN_INTERVAL_REG), Keeps(RDRAM_MIN_INTERVAL_REG)},
    {0x03F00020, ReadsAs(RDRAM_ADDR_SELECT_REG), Keeps(RDRAM_ADDR_SELECT_REG)},
    {0x03F00024, ReadsAs(RDRAM_DEVICE_MANUF_REG), Keeps(RDRAM_DEVICE_MANUF_REG)},
    // The other modules' registers: stores are taken and dropped.
    {0x03F04004, NoRead, Drops},
    {0x03F08004, NoRead, Drops},
    {0x03F80004, NoRead, Drops},
    {0x03F80008, NoRead, Drops},
    {0x03F8000C, NoRead, Drops},
    {0x03F80014, NoRead, Drops},
};
} // namespace

// Table has internal linkage, so this span carries it out. With constinit, the build fails if the
// span ever needed run-time initialisation.
constinit const std::span<const DeviceRegister> RdramRegisters{Table};
