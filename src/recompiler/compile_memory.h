// What the memory compilers' files share (compile_memory.cpp: the fast and
// slow paths; compile_unaligned.cpp: the unaligned forms).
#pragma once

#include <cstdint>

#include "cpu/interpreter.h"
#include "recompiler/regcache.h"

namespace memory_compiler {

// Slow-path jumps of the instruction being compiled, patched to its slow
// path; an instruction starts with none.
extern uint8_t *SlowJumps[8];
extern int SlowJumpCount;
// The x86 register holding the address of the instruction being compiled
// (base plus offset), a temporary.
int AddressReg(BLOCK_SECTION *s);
// Host entry of the address's page into map (64-bit); jumps to the slow
// path when there is none.
void PageEntry(int addr, int map, const intptr_t *table);
// After a store through map at addr: the slow path when the page holds
// compiled code (two words: the doubleword's second too).
void CodePageCheck(int map, int addr, bool twoWords);
// Ends the instruction's fast path and records its slow path: the
// interpreter's routine (the instruction's own by default) with the cache as
// it stands; skip is a MIPS register the slow path must not reload, scratch
// an x86 register it may overwrite.
void FinishWithSlowPath(BLOCK_SECTION *s, int skip, int scratch, R4300iOp routine = nullptr);
// The physical address of a constant address of the instruction, when known.
bool ConstAddress(BLOCK_SECTION *s, uint32_t *paddr);
// The host bytes of size bytes at paddr when they are plain memory, else null.
uint8_t *DirectHost(uint32_t paddr, uint32_t size);

void Compile_R4300i_LWL(BLOCK_SECTION *s);
void Compile_R4300i_LWR(BLOCK_SECTION *s);
void Compile_R4300i_SWL(BLOCK_SECTION *s);
void Compile_R4300i_SWR(BLOCK_SECTION *s);
void Compile_R4300i_LDL(BLOCK_SECTION *s);
void Compile_R4300i_LDR(BLOCK_SECTION *s);
void Compile_R4300i_SDL(BLOCK_SECTION *s);
void Compile_R4300i_SDR(BLOCK_SECTION *s);

} // namespace memory_compiler
