// The video interface: its registers, and the current half-line worked out
// from the countdown to the next retrace (the retrace itself is a timer event
// of the CPU core, RefreshScreen).
#include "machine/access.h"
#include "machine/devices.h"
#include "machine/hooks.h"
#include "machine/registers.h"

bool ViRead(uint32_t PAddr, uint32_t *Value) {
    if (PAddr == 0x04400010) {
        UpdateCurrentHalfLine();
        *Value = HalfLine;
        return true;
    }
    if (!InRange(PAddr, 0x04400000, 0x04400034)) return false;
    *Value = RegVI[(PAddr - 0x04400000) >> 2];
    return true;
}

uint32_t ViRegisterBits(uint32_t PAddr) {
    // STATUS, ORIGIN, WIDTH, INTR, (CURRENT), BURST, V_SYNC, H_SYNC, LEAP,
    // H_START, V_START, V_BURST, X_SCALE, Y_SCALE. V_SYNC's ten bits keep
    // the retrace period from wrapping to no time.
    static constexpr uint32_t Bits[14] = {0xFFFFFFFF, 0x00FFFFFF, 0x00000FFF, 0x000003FF, 0xFFFFFFFF,
                                          0x3FFFFFFF, 0x000003FF, 0x001F0FFF, 0x0FFF0FFF, 0x03FF03FF,
                                          0x03FF03FF, 0x03FF03FF, 0x0FFF0FFF, 0x0FFF0FFF};
    return InRange(PAddr, 0x04400000, 0x04400037) ? Bits[(PAddr - 0x04400000) >> 2] : 0xFFFFFFFF;
}

bool ViWrite(uint32_t PAddr, uint32_t Value) {
    if (InRange(PAddr, 0x04400014, 0x04400034)) {
        RegVI[(PAddr - 0x04400000) >> 2] = Value & ViRegisterBits(PAddr);
        return true;
    }
    switch (PAddr) {
    case 0x04400000: VI_STATUS_REG = Value; return true;
    case 0x04400004: VI_ORIGIN_REG = Value & ViRegisterBits(PAddr); return true;
    case 0x04400008: VI_WIDTH_REG = Value & ViRegisterBits(PAddr); return true;
    case 0x0440000C: VI_INTR_REG = Value & ViRegisterBits(PAddr); return true;
    case 0x04400010: // VI_CURRENT_REG: a store acknowledges the interrupt
        MI_INTR_REG &= ~MI_INTR_VI;
        MachineHooks.CheckInterrupts();
        return true;
    default: return false;
    }
}

void UpdateCurrentHalfLine() {
    int countdown = MachineHooks.TimerCountdown();
    if (countdown < 0) {
        HalfLine = 0;
        return;
    }
    HalfLine = uint32_t((countdown / 1500) & ~1) + ViFieldNumber;
}
