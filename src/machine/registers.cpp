#include "machine/registers.h"

uint32_t HalfLine, ViFieldNumber;
uint32_t RegModValue;
uint32_t AudioIntrReg;

void SetupRegisters(N64_REGISTERS *n64_Registers) {
    if (n64_Registers != &Registers) {
        Registers = *n64_Registers;
    }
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
