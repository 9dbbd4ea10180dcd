// Loads and stores at device addresses known while compiling, specialised
// from the devices' own declarations of their registers
// (machine/device_registers.h): what a word read gives there (a register as
// it stands, a fixed value or the machine's routine), the stores without side
// effects, and the calls of the machine's routines from compiled code.
#include "recompiler/compile_memory.h"

#include <cstdint>
#include <exception>

#include "cpu/state.h"
#include "machine/access.h"
#include "machine/device_registers.h"
#include "machine/memory.h"
#include "machine/registers.h"
#include "recompiler/codegen.h"
#include "recompiler/internal.h"
#include "recompiler/recompiler.h"
#include "recompiler/x86.h"

namespace memory_compiler {

bool InDeviceMemory(uint32_t paddr) {
    const DeviceRegister *r = FindDeviceRegister(paddr);
    return r != nullptr && r->Memory;
}

// The value of a register store on its way to the machine's routine.
uint32_t DeviceValue;

WORD_READ DeviceWordRead(uint32_t paddr) {
    const DeviceRegister *r = FindDeviceRegister(paddr);
    if (r == nullptr) return {WORD_READ::Fixed, nullptr, UnansweredWord(paddr)};
    if (r->Memory) return {WORD_READ::Runtime, nullptr, 0};
    switch (r->Read.kind) {
    case RegisterRead::Constant: return {WORD_READ::Fixed, nullptr, r->Read.value};
    case RegisterRead::Plain: return {WORD_READ::Variable, r->Read.var + ((paddr - r->PAddr) >> 2), 0};
    case RegisterRead::Routine: return {WORD_READ::Routine, nullptr, 0};
    case RegisterRead::None: break;
    }
    return {WORD_READ::Fixed, nullptr, 0};
}

bool PlainDeviceStore(uint32_t paddr, uint32_t **var, uint32_t *mask) {
    const DeviceRegister *r = FindDeviceRegister(paddr);
    *var = nullptr;
    *mask = 0xFFFFFFFF;
    // A store nothing takes, or one dropped, needs no code.
    if (r == nullptr) return true;
    switch (r->Write.kind) {
    case RegisterWrite::Plain:
        *var = r->Write.var + ((paddr - r->PAddr) >> 2);
        *mask = r->Write.mask;
        return true;
    case RegisterWrite::Routine: return false;
    case RegisterWrite::None:
    case RegisterWrite::Drop: break;
    }
    return true;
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
void EmitDeviceCall(BLOCK_SECTION *s, const void *routine, uint32_t paddr, X86Reg valueReg, uint32_t value,
                    int dest, bool sign) {
    if (dest > 0 && IsKnown(s, dest)) UnMap_GPR(s, dest, true);
    X86Reg scratch = Map_TempReg(s, x86_Any, -1, false);
    SyncRegisters(s, -1, scratch);
    if (valueReg != x86_Unknown) MoveX86regToVariable(&DeviceValue, "DeviceValue", valueReg);
    EmitCharge(s);
    s->WorkRegs.CalledSinceCheck = 1;
    MoveConstToX86reg(x86_EDI, paddr);
    if (valueReg != x86_Unknown)
        MoveVariableToX86reg(x86_ESI, &DeviceValue, "DeviceValue");
    else
        MoveConstToX86reg(x86_ESI, value);
    Call_Direct(routine, "device");
    if (dest > 0) {
        MoveX86regToVariable(GprLoAddr(dest), "GPR lo", x86_EAX);
        if (sign) {
            ShiftRightSignImmed(x86_EAX, 31);
            MoveX86regToVariable(GprHiAddr(dest), "GPR hi", x86_EAX);
        } else {
            MoveConstToVariable(GprHiAddr(dest), "GPR hi", 0);
        }
    } else if (!Pass.CompileInDelaySlot) {
        TestX86RegToX86Reg(x86_EAX, x86_EAX);
        JeLabel8("Continue", 0);
        uint8_t *cont = Pass.RecompPos - 1;
        MoveConstToVariable(&PROGRAM_COUNTER, "PROGRAM_COUNTER", s->CompilePC + 4);
        JmpLabel32("stub", 0);
        SetJump32(Pass.RecompPos - 4, RecompStubs.NoCheckExit);
        SetJump8(cont, Pass.RecompPos);
    }
    ReloadRegisters(s);
}

} // namespace memory_compiler
