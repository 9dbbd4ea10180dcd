/*
 * Defines the machine's one register record and copies a caller's record into it.
 */
#include "machine/registers.h"

N64_REGISTERS Registers;
uint32_t HalfLine, ViFieldNumber;
uint32_t RegModValue;
uint32_t AudioIntrReg;

void SetupRegisters(N64_REGISTERS *n64_Registers) {
    if (n64_Registers != &Registers) {
        Registers = *n64_Registers;
    }
}
