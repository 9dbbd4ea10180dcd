// Loads and stores of the emulated CPU: virtual-address routines over the page
// maps, and the physical routines behind the device registers.
#pragma once

#include <cstdint>

// Virtual-address routines: 1 on success, 0 when the address does not
// translate (nothing is read or written then).
int r4300i_LB_VAddr(uint32_t VAddr, uint8_t *Value);
int r4300i_LH_VAddr(uint32_t VAddr, uint16_t *Value);
int r4300i_LW_VAddr(uint32_t VAddr, uint32_t *Value);
int r4300i_LD_VAddr(uint32_t VAddr, uint64_t *Value);
int r4300i_SB_VAddr(uint32_t VAddr, uint8_t Value);
int r4300i_SH_VAddr(uint32_t VAddr, uint16_t Value);
int r4300i_SW_VAddr(uint32_t VAddr, uint32_t Value);
int r4300i_SD_VAddr(uint32_t VAddr, uint64_t Value);

// Physical routines: 1 when the address was handled, 0 otherwise.
int r4300i_LB_NonMemory(uint32_t PAddr, uint32_t *Value, int SignExtend);
int r4300i_LH_NonMemory(uint32_t PAddr, uint32_t *Value, int SignExtend);
int r4300i_LW_NonMemory(uint32_t PAddr, uint32_t *Value);
int r4300i_SB_NonMemory(uint32_t PAddr, uint8_t Value);
int r4300i_SH_NonMemory(uint32_t PAddr, uint16_t Value);
int r4300i_SW_NonMemory(uint32_t PAddr, uint32_t Value);
int r4300i_LW_PAddr(uint32_t PAddr, uint32_t *Value); // RDRAM only; 0 outside it

// Register changes for generated code: apply RegModValue as a store.
void ChangeSpStatus();
void ChangeMiModeReg();
void ChangeMiIntrMask();

// Hooks of a fault-driven access scheme; unused here.
int r4300i_CPU_MemoryFilter(uint32_t dwExptCode, void *lpEP);
int r4300i_Command_MemoryFilter(uint32_t dwExptCode, void *lpEP);

void UpdateCurrentHalfLine();

// Cartridge write latch: the next word load from the cartridge window returns
// the last word stored into it.
extern bool WrittenToRom;
extern uint32_t WroteToRom;
