// The video interface: its registers, and the current half-line worked out
// from the countdown to the next retrace (the retrace itself is a timer event
// of the CPU core, RefreshScreen).
#include "machine/access.h"
#include "machine/devices.h"
#include "machine/hooks.h"
#include "machine/registers.h"

namespace {
bool ReadCurrent(uint32_t, uint32_t *Value) {
    UpdateCurrentHalfLine();
    *Value = HalfLine;
    return true;
}
bool WriteCurrent(uint32_t, uint32_t) { // a store acknowledges the interrupt
    MI_INTR_REG &= ~MI_INTR_VI;
    MachineHooks.CheckInterrupts();
    return true;
}

// A store keeps the hardware's widths; V_SYNC's ten bits keep the retrace
// period from wrapping to no time.
constexpr DeviceRegister Table[] = {
    {0x04400000, ReadsAs(VI_STATUS_REG), Keeps(VI_STATUS_REG)},
    {0x04400004, ReadsAs(VI_ORIGIN_REG), Keeps(VI_ORIGIN_REG, 0x00FFFFFF)},
    {0x04400008, ReadsAs(VI_WIDTH_REG), Keeps(VI_WIDTH_REG, 0x00000FFF)},
    {0x0440000C, ReadsAs(VI_INTR_REG), Keeps(VI_INTR_REG, 0x000003FF)},
    {0x04400010, ReadsBy(ReadCurrent), WritesBy(WriteCurrent)},
    {0x04400014, ReadsAs(VI_BURST_REG), Keeps(VI_BURST_REG, 0x3FFFFFFF)},
    {0x04400018, ReadsAs(VI_V_SYNC_REG), Keeps(VI_V_SYNC_REG, 0x000003FF)},
    {0x0440001C, ReadsAs(VI_H_SYNC_REG), Keeps(VI_H_SYNC_REG, 0x001F0FFF)},
    {0x04400020, ReadsAs(VI_LEAP_REG), Keeps(VI_LEAP_REG, 0x0FFF0FFF)},
    {0x04400024, ReadsAs(VI_H_START_REG), Keeps(VI_H_START_REG, 0x03FF03FF)},
    {0x04400028, ReadsAs(VI_V_START_REG), Keeps(VI_V_START_REG, 0x03FF03FF)},
    {0x0440002C, ReadsAs(VI_V_BURST_REG), Keeps(VI_V_BURST_REG, 0x03FF03FF)},
    {0x04400030, ReadsAs(VI_X_SCALE_REG), Keeps(VI_X_SCALE_REG, 0x0FFF0FFF)},
    {0x04400034, ReadsAs(VI_Y_SCALE_REG), Keeps(VI_Y_SCALE_REG, 0x0FFF0FFF)},
};
} // namespace

constinit const std::span<const DeviceRegister> ViRegisters{Table};

void UpdateCurrentHalfLine() {
    int countdown = MachineHooks.TimerCountdown();
    if (countdown < 0) {
        HalfLine = 0;
        return;
    }
    HalfLine = uint32_t((countdown / 1500) & ~1) + ViFieldNumber;
}
