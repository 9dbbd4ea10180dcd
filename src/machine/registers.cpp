/*
 * Copies a caller's register record into the live one and points the FPU access tables at the FPR
 * slots that suit the FR bit of Status.
 */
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
        // 32 single registers packed two to a slot, doubles in even/odd pairs.
        for (int i = 0; i < 32; i++) {
            // Single 5 is FPR[2].W[1], the high half of slot 2.
            FPRFloatLocation[i] = &FPR[i >> 1].W[i & 1];
            FPRDoubleLocation[i] = &FPR[i >> 1].DW;
        }
    } else {
        for (int i = 0; i < 32; i++) {
            FPRFloatLocation[i] = &FPR[i].W[0];
            FPRDoubleLocation[i] = &FPR[i].DW;
        }
    }
}
