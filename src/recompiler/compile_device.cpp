// Loads and stores at device addresses known while compiling: what a word
// read gives there (a register as it stands, a fixed value or the machine's
// routine), the stores without side effects, and the calls of the machine's
// routines from compiled code.
#include "recompiler/compile_memory.h"

#include <cstdint>
#include <exception>

#include "cpu/state.h"
#include "machine/access.h"
#include "machine/memory.h"
#include "machine/registers.h"
#include "recompiler/codegen.h"
#include "recompiler/internal.h"
#include "recompiler/recompiler.h"
#include "recompiler/x86.h"

namespace memory_compiler {

bool InCartridgeSpace(uint32_t paddr) {
    return paddr - 0x10000000 <= 0x05FFFFFF;
}
bool InSpMemory(uint32_t paddr) {
    return paddr - 0x04000000 < 0x2000;
}

// The value of a register store on its way to the machine's routine.
uint32_t DeviceValue;

WORD_READ DeviceWordRead(uint32_t paddr) {
    auto reg = [](const uint32_t *block, uint32_t base, uint32_t last, uint32_t pa) {
        return pa >= base && pa <= last ? WORD_READ{WORD_READ::Variable, block + ((pa - base) >> 2), 0}
                                        : WORD_READ{WORD_READ::Fixed, nullptr, 0};
    };
    if (InCartridgeSpace(paddr)) return {WORD_READ::Routine, nullptr, 0};
    switch (paddr >> 20) {
    case 0x03F:
        return reg(RegRDRAM, 0x03F00000, 0x03F00024, paddr);
    case 0x040:
        switch (paddr) {
        case 0x04040000:
        case 0x04040004:
        case 0x04040008:
        case 0x0404000C:
        case 0x04040010:
        case 0x04040014:
        case 0x04040018:
            return {WORD_READ::Variable, &RegSP[(paddr - 0x04040000) >> 2], 0};
        case 0x04080000:
            return {WORD_READ::Variable, &SP_PC_REG, 0};
        default:
            return {WORD_READ::Fixed, nullptr, 0};
        }
    case 0x041:
        return reg(RegDPC + 3, 0x0410000C, 0x0410001C, paddr);
    case 0x043:
        return reg(RegMI, 0x04300000, 0x0430000C, paddr);
    case 0x044:
        if (paddr == 0x04400010) return {WORD_READ::Routine, nullptr, 0};
        return reg(RegVI, 0x04400000, 0x04400034, paddr);
    case 0x045:
        if (paddr == 0x04500004) return {WORD_READ::Routine, nullptr, 0};
        if (paddr == 0x0450000C) return {WORD_READ::Variable, &AI_STATUS_REG, 0};
        return {WORD_READ::Fixed, nullptr, 0};
    case 0x046:
        return reg(RegPI, 0x04600000, 0x04600030, paddr);
    case 0x047:
        return reg(RegRI, 0x04700000, 0x0470001C, paddr);
    case 0x048:
        if (paddr == 0x04800018) return {WORD_READ::Variable, &SI_STATUS_REG, 0};
        return {WORD_READ::Fixed, nullptr, 0};
    case 0x1FC:
        return {WORD_READ::Routine, nullptr, 0};
    case 0x080:
        return {WORD_READ::Runtime, nullptr, 0};
    default:
        // No device: the low half of the address in both halves.
        return {WORD_READ::Fixed, nullptr, (paddr & 0xFFFF) * 0x10001};
    }
}

// A word store to a device register without side effects: the register and
// the bits kept of the value (null: dropped). False when the machine's
// routine must run.
bool PlainDeviceStore(uint32_t paddr, uint32_t **var, uint32_t *mask) {
    *mask = 0xFFFFFFFF;
    auto in = [&](uint32_t *block, uint32_t base, uint32_t last) {
        if (paddr < base || paddr > last) return false;
        *var = block + ((paddr - base) >> 2);
        return true;
    };
    switch (paddr) {
    case 0x03F04004:
    case 0x03F08004:
    case 0x03F80004:
    case 0x03F80008:
    case 0x03F8000C:
    case 0x03F80014:
        *var = nullptr;
        return true;
    case 0x0404001C:
        *var = &SP_SEMAPHORE_REG;
        *mask = 0;
        return true;
    case 0x04080000:
        *var = &SP_PC_REG;
        *mask = 0xFFC;
        return true;
    case 0x04100004:
        *var = &DPC_END_REG;
        return true;
    case 0x04500000:
        *var = &AI_DRAM_ADDR_REG;
        return true;
    case 0x04500008:
        *var = &AI_CONTROL_REG;
        *mask = 1;
        return true;
    case 0x04500014:
        *var = &AI_BITRATE_REG;
        return true;
    case 0x04600014:
    case 0x04600018:
    case 0x0460001C:
    case 0x04600020:
        *var = &RegPI[(paddr - 0x04600000) >> 2];
        *mask = 0xFF;
        return true;
    case 0x04800000:
        *var = &SI_DRAM_ADDR_REG;
        return true;
    default:
        break;
    }
    if (in(RegRDRAM, 0x03F00000, 0x03F00024)) return true;
    if (paddr != 0x04400010 && in(RegVI, 0x04400000, 0x04400034)) {
        *mask = ViRegisterBits(paddr);
        return true;
    }
    if (in(RegRI, 0x04700000, 0x0470001C)) return true;
    return false;
}

// The machine's routines for a word at a device address, called from
// compiled code. A C++ exception must not unwind through generated code.
uint32_t RecompDeviceRead(uint32_t paddr) {
    uint32_t value = 0;
    NoUnwind([&] {
        r4300i_LW_NonMemory(paddr, &value);
    });
    return value;
}

// Returns nonzero when the store (a DMA, a signal-processor task) rewrote
// compiled code.
uint32_t RecompDeviceWrite(uint32_t paddr, uint32_t value) {
    RecompCodeChanged = 0;
    NoUnwind([&] {
        r4300i_SW_NonMemory(paddr, value);
    });
    return static_cast<uint32_t>(RecompCodeChanged);
}

// Calls routine(EDI, ESI) with the register file complete and every count
// charged (the routine may read the time or end the emulation); the cached
// registers come back from the register file afterwards. A load's result
// goes to GPR[dest] (dest > 0, left in the register file), sign-extended or
// not; for a store, a nonzero result (code rewritten) leaves the block.
void EmitDeviceCall(BLOCK_SECTION *s, const void *routine, uint32_t paddr, int valueReg, uint32_t value,
                    int dest, bool sign) {
    if (dest > 0 && IsKnown(s, dest)) UnMap_GPR(s, dest, true);
    int scratch = Map_TempReg(s, 0, -1, false);
    SyncRegisters(s, -1, scratch);
    if (valueReg > 0) MoveX86regToVariable(valueReg, &DeviceValue, "DeviceValue");
    EmitCharge(s);
    s->WorkRegs.CalledSinceCheck = 1;
    MoveConstToX86reg(x86_EDI, paddr);
    if (valueReg > 0)
        MoveVariableToX86reg(&DeviceValue, "DeviceValue", x86_ESI);
    else
        MoveConstToX86reg(x86_ESI, value);
    Call_Direct(routine, "device");
    if (dest > 0) {
        MoveX86regToVariable(x86_EAX, GprLoAddr(dest), "GPR lo");
        if (sign) {
            ShiftRightSignImmed(x86_EAX, 31);
            MoveX86regToVariable(x86_EAX, GprHiAddr(dest), "GPR hi");
        } else {
            MoveConstToVariable(0, GprHiAddr(dest), "GPR hi");
        }
    } else if (!CompileInDelaySlot) {
        TestX86RegToX86Reg(x86_EAX, x86_EAX);
        JeLabel8("Continue", 0);
        uint8_t *cont = RecompPos - 1;
        MoveConstToVariable(s->CompilePC + 4, &PROGRAM_COUNTER, "PROGRAM_COUNTER");
        JmpLabel32("stub", 0);
        SetJump32(RecompPos - 4, RecompStubs.NoCheckExit);
        SetJump8(cont, RecompPos);
    }
    ReloadRegisters(s);
}

} // namespace memory_compiler
