// What the memory compilers' files share (compile_memory.cpp: the fast and
// slow paths; compile_unaligned.cpp: the unaligned forms).
#pragma once

#include <cstdint>

#include "cpu/interpreter.h"
#include "recompiler/regcache.h"

namespace memory_compiler {

// The slow-path jumps of the instruction being compiled are in
// Pass.SlowJumps (codegen.h).
// The x86 register holding the address of the instruction being compiled
// (base plus offset), a temporary.
X86Reg AddressReg(BLOCK_SECTION *s);
// Host entry of the address's page into map (64-bit); jumps to the slow
// path when there is none.
void PageEntry(X86Reg addr, X86Reg map, const intptr_t *table);
// After a store through map at addr: the slow path when the page holds
// compiled code (two words: the doubleword's second too).
void CodePageCheck(X86Reg map, X86Reg addr, bool twoWords);
// Ends the instruction's fast path and records its slow path: the
// interpreter's routine (the instruction's own by default) with the cache as
// it stands; skip is a MIPS register the slow path must not reload, scratch
// an x86 register it may overwrite.
void FinishWithSlowPath(BLOCK_SECTION *s, int skip, X86Reg scratch, R4300iOp routine = nullptr);
// The physical address of a constant address of the instruction, when known.
bool ConstAddress(BLOCK_SECTION *s, uint32_t *paddr);
// The host bytes of size bytes at paddr when they are plain memory, else null.
uint8_t *DirectHost(uint32_t paddr, uint32_t size);

// The cached registers written to the register file (but skip; scratch may
// be overwritten) before a call, and loaded again after it.
void SyncRegisters(BLOCK_SECTION *s, int skip, X86Reg scratch);
void ReloadRegisters(BLOCK_SECTION *s);

// Device addresses (compile_device.cpp), from the devices' declarations.
// A device's memory (the signal processor's, the cartridge): accesses of
// every width reach it, and they are left to the run-time path.
bool InDeviceMemory(uint32_t paddr);
// What a word load from a device address gives, decided while compiling:
// a register read as it stands, a fixed value, the machine's routine
// called at run time (reads with effects or state: the VI line and the
// audio length, the PIF), or the run-time path (a memory).
struct WORD_READ {
    enum Kind { Variable, Fixed, Routine, Runtime } kind;
    const uint32_t *var;
    uint32_t value;
};
WORD_READ DeviceWordRead(uint32_t paddr);
// A word store to a device address without side effects: the register and
// the bits kept of the value (null: dropped, or nothing takes it). False
// when the machine's routine must run.
bool PlainDeviceStore(uint32_t paddr, uint32_t **var, uint32_t *mask);
// The machine's routines for a word at a device address, called from
// compiled code; the write returns nonzero when it rewrote compiled code.
uint32_t RecompDeviceRead(uint32_t paddr);
uint32_t RecompDeviceWrite(uint32_t paddr, uint32_t value);
// Calls routine(paddr, the value in valueReg or value) with the register file
// complete and every count charged; a load's result goes to GPR[dest].
void EmitDeviceCall(BLOCK_SECTION *s, const void *routine, uint32_t paddr, X86Reg valueReg, uint32_t value,
                    int dest, bool sign);

void Compile_R4300i_LWL(BLOCK_SECTION *s);
void Compile_R4300i_LWR(BLOCK_SECTION *s);
void Compile_R4300i_SWL(BLOCK_SECTION *s);
void Compile_R4300i_SWR(BLOCK_SECTION *s);
void Compile_R4300i_LDL(BLOCK_SECTION *s);
void Compile_R4300i_LDR(BLOCK_SECTION *s);
void Compile_R4300i_SDL(BLOCK_SECTION *s);
void Compile_R4300i_SDR(BLOCK_SECTION *s);

} // namespace memory_compiler
