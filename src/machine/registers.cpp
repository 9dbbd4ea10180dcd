#include "machine/registers.h"

N64_REGISTERS Registers;

uint32_t PROGRAM_COUNTER;
MIPS_DWORD *GPR, *FPR, HI, LO;
uint32_t *CP0, *FPCR;
uint32_t *RegRDRAM, *RegSP, *RegDPC, *RegMI, *RegVI, *RegAI, *RegPI, *RegRI, *RegSI;
uint8_t *PIF_Ram;
uint32_t DMAUsed;

uint32_t LLBit, LLAddr;
uint32_t HalfLine, ViFieldNumber;
uint32_t RegModValue;
uint32_t AudioIntrReg;
void *FPRFloatLocation[32];
void *FPRDoubleLocation[32];

void SetupRegisters(N64_REGISTERS *n64_Registers) {
    PROGRAM_COUNTER = n64_Registers->PROGRAM_COUNTER;
    HI = n64_Registers->HI;
    LO = n64_Registers->LO;
    DMAUsed = n64_Registers->DMAUsed;
    GPR = n64_Registers->GPR;
    FPR = n64_Registers->FPR;
    CP0 = n64_Registers->CP0;
    FPCR = n64_Registers->FPCR;
    RegRDRAM = n64_Registers->RDRAM;
    RegSP = n64_Registers->SP;
    RegDPC = n64_Registers->DPC;
    RegMI = n64_Registers->MI;
    RegVI = n64_Registers->VI;
    RegAI = n64_Registers->AI;
    RegPI = n64_Registers->PI;
    RegRI = n64_Registers->RI;
    RegSI = n64_Registers->SI;
    PIF_Ram = n64_Registers->PIF_Ram;
}

void SetFpuLocations() {
    if ((STATUS_REGISTER & STATUS_FR) == 0) {
        // 32 single registers packed two to a slot, doubles in even/odd pairs.
        for (int i = 0; i < 32; i++) {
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
