// The MIPS interface: the mode register and the interrupt lines with their
// mask, which decide when the CPU takes the interrupt.
#include "machine/access.h"
#include "machine/devices.h"
#include "machine/hooks.h"
#include "machine/registers.h"

namespace {
// The low seven bits of the mode are replaced outright, while the other flags change through clear
// and set pairs: writing 0x0100 sets MI_MODE_INIT (0x0080) and zeroes the low seven. With recheck
// false the DP line still drops, but CheckInterrupts is not called here.
void ApplyMiMode(uint32_t value, bool recheck) {
    MI_MODE_REG = (MI_MODE_REG & ~0x7Fu) | (value & 0x7F);
    ClearSet(MI_MODE_REG, value, MI_CLR_INIT, MI_SET_INIT, MI_MODE_INIT);
    ClearSet(MI_MODE_REG, value, MI_CLR_EBUS, MI_SET_EBUS, MI_MODE_EBUS);
    if (value & MI_CLR_DP_INTR) {
        MI_INTR_REG &= ~MI_INTR_DP;
        if (recheck) MachineHooks.CheckInterrupts();
    }
    ClearSet(MI_MODE_REG, value, MI_CLR_RDRAM, MI_SET_RDRAM, MI_MODE_RDRAM);
}

void ApplyMiIntrMask(uint32_t value) {
    // Line k owns bits 2k (clear) and 2k+1 (set) of the written value. For PI, k is 4: 0x0100
    // clears and 0x0200 sets mask bit 0x10.
    for (uint32_t k = 0; k < 6; k++) ClearSet(MI_INTR_MASK_REG, value, 1u << (2 * k), 2u << (2 * k), 1u << k);
}
} // namespace

namespace {
bool WriteMode(uint32_t, uint32_t Value) {
    ApplyMiMode(Value, true);
    return true;
}
bool WriteIntrMask(uint32_t, uint32_t Value) {
    ApplyMiIntrMask(Value);
    return true;
}

constexpr DeviceRegister Table[] = {
    {0x04300000, ReadsAs(MI_MODE_REG), WritesBy(WriteMode)},
    {0x04300004, ReadsAs(MI_VERSION_REG), NoWrite},
    {0x04300008, ReadsAs(MI_INTR_REG), NoWrite},
    {0x0430000C, ReadsAs(MI_INTR_MASK_REG), WritesBy(WriteIntrMask)},
};
} // namespace

constinit const std::span<const DeviceRegister> MiRegisters{Table};

// RegModValue must hold the written value before either of these is called.
void ChangeMiModeReg() { ApplyMiMode(RegModValue, false); }
void ChangeMiIntrMask() { ApplyMiIntrMask(RegModValue); }
