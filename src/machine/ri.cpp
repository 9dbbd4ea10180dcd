// The RDRAM interface's registers: kept as written.
#include "machine/devices.h"
#include "machine/registers.h"

namespace {
// Both sides of a row name the same register, so a load returns what the last store left, and no
// row calls a handler.
constexpr DeviceRegister Table[] = {
    {0x04700000, ReadsAs(RI_MODE_REG), Keeps(RI_MODE_REG)},
    {0x04700004, ReadsAs(RI_CONFIG_REG), Keeps(RI_CONFIG_REG)},
    {0x04700008, ReadsAs(RI_CURRENT_LOAD_REG), Keeps(RI_CURRENT_LOAD_REG)},
    {0x0470000C, ReadsAs(RI_SELECT_REG), Keeps(RI_SELECT_REG)},
    {0x04700010, ReadsAs(RI_REFRESH_REG), Keeps(RI_REFRESH_REG)},
    {0x04700014, ReadsAs(RI_LATENCY_REG), Keeps(RI_LATENCY_REG)},
    {0x04700018, ReadsAs(RI_RERROR_REG), Keeps(RI_RERROR_REG)},
    {0x0470001C, ReadsAs(RI_WERROR_REG), Keeps(RI_WERROR_REG)},
};
} // namespace

// Built at compile time, so the view is ready before any dynamic initializer runs.
constinit const std::span<const DeviceRegister> RiRegisters{Table};
