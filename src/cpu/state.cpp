#include "cpu/state.h"

#include <cstring>

#include "cpu/cpu.h"
#include "cpu/interpreter.h"
#include "machine/access.h"
#include "machine/dma.h"
#include "machine/memory.h"
#include "machine/tlb.h"

CPU_STATE CpuState;

int CPU_Type = 0;
int CountPerOp = 2;
int SelfModCheck = SelfModTrust;
int EnableCompare = 0;

bool ResetMachine() {
    if (RDRAM == nullptr && !Allocate_Memory()) {
        return false;
    }
    CpuState = CPU_STATE{};
    Registers = N64_REGISTERS{};
    Timers.CurrentKind = -1;
    NextInstruction = STEP_NORMAL;
    SetFpuLocations();
    ClearCpuAction(); // StepEvent belongs to the machine start and is kept
    std::memset(RDRAM, 0, RdramSize);
    std::memset(DMEM, 0, 0x1000);
    std::memset(IMEM, 0, 0x1000);
    HalfLine = 0;
    ViFieldNumber = 0;
    RegModValue = 0;
    AudioIntrReg = 0;
    WrittenToRom = false;
    WroteToRom = 0;
    SpDmaLatch = {};
    std::memset(tlb, 0, sizeof tlb);
    std::memset(FastTlb, 0, sizeof FastTlb);
    InitilizeTLB();
    return true;
}

void SetFpuLocations() {
    if ((STATUS_REGISTER & STATUS_FR) == 0) {
        // FR only changes how instructions name the 32 registers: fN is
        // register N AND ~1, its low half when N is even, its high half when
        // odd; a double is the whole register.
        for (int i = 0; i < 32; i++) {
            FPRFloatLocation[i] = &FPR[i & ~1].W[i & 1];
            FPRDoubleLocation[i] = &FPR[i & ~1].DW;
        }
    } else {
        for (int i = 0; i < 32; i++) {
            FPRFloatLocation[i] = &FPR[i].W[0];
            FPRDoubleLocation[i] = &FPR[i].DW;
        }
    }
}
