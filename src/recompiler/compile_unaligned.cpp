// The unaligned loads and stores (LWL, LWR, SWL, SWR, LDL, LDR, SDL, SDR):
// the aligned word or doubleword around the address merged with the
// register as the interpreter's masks and shifts do it.
#include "recompiler/compile_memory.h"

#include <cstdint>

#include "cpu/interpreter.h"
#include "cpu/state.h"
#include "machine/memory.h"
#include "machine/registers.h"
#include "recompiler/codegen.h"
#include "recompiler/internal.h"
#include "recompiler/regcache.h"
#include "recompiler/x86.h"

namespace memory_compiler {

// LWL, LWR: the aligned word around the address merged into rt's low word
// (the interpreter's masks and shifts by address & 3), sign-extended. rt is
// mapped 64-bit from itself first: where the word cannot be read the slow
// path leaves rt as it was, all 64 bits of it.
void CompileLoadUnaligned(BLOCK_SECTION *s, bool left) {
    int rt = CompileOp.rt;
    const uint32_t *mask = left ? LWL_MASK : LWR_MASK;
    const uint32_t *shift = left ? LWL_SHIFT : LWR_SHIFT;
    if (rt == 0) {
        CompileFallback(s, CompileInDelaySlot, nullptr);
        return;
    }
    uint32_t paddr;
    if (ConstAddress(s, &paddr)) {
        uint32_t o = paddr & 3;
        if (uint8_t *host = DirectHost(paddr & ~3u, 4)) {
            int w = Map_TempReg(s, 0, -1, false);
            MoveVariableToX86reg(host, "N64MEM", w);
            Map_GPR_32bit(s, rt, true, rt);
            int lo = MipsRegLo(s, rt);
            AndConstToX86Reg(lo, mask[o]);
            if (shift[o] != 0 && left) ShiftLeftSignImmed(w, static_cast<uint8_t>(shift[o]));
            if (shift[o] != 0 && !left) ShiftRightUnsignImmed(w, static_cast<uint8_t>(shift[o]));
            OrX86RegToX86Reg(lo, w);
            return;
        }
    }
    SlowJumpCount = 0;
    int cl = Map_TempReg(s, x86_ECX, -1, false);
    int addr = AddressReg(s);
    Map_GPR_64bit(s, rt, rt);
    int map = Map_TempReg(s, 0, -1, false);
    int lo = MipsRegLo(s, rt), hi = MipsRegHi(s, rt);
    MoveX86RegToX86Reg(cl, addr);
    AndConstToX86Reg(cl, 3);
    AndConstToX86Reg(addr, ~3u);
    PageEntry(addr, map, TLB_ReadMap);
    MoveX86regPointerToX86reg(map, addr, addr);
    AndVariableDispToX86Reg(mask, left ? "LWL_MASK" : "LWR_MASK", lo, cl, 4);
    MoveVariableDispToX86Reg(shift, left ? "LWL_SHIFT" : "LWR_SHIFT", cl, cl, 4);
    if (left)
        ShiftLeftSign(addr);
    else
        ShiftRightUnsign(addr);
    OrX86RegToX86Reg(lo, addr);
    MoveX86RegToX86Reg(hi, lo);
    ShiftRightSignImmed(hi, 31);
    FinishWithSlowPath(s, -1, map);
}

// SWL, SWR: rt's low word merged into the aligned word around the address,
// which is read through the read map and written through the write map.
void CompileStoreUnaligned(BLOCK_SECTION *s, bool left) {
    int rt = CompileOp.rt;
    const uint32_t *mask = left ? SWL_MASK : SWR_MASK;
    const uint32_t *shift = left ? SWL_SHIFT : SWR_SHIFT;
    SlowJumpCount = 0;
    int cl = Map_TempReg(s, x86_ECX, -1, false);
    int addr = AddressReg(s);
    int value = Map_TempReg(s, 0, rt, false);
    int map = Map_TempReg(s, 0, -1, false);
    int word = Map_TempReg(s, 0, -1, false);
    MoveX86RegToX86Reg(cl, addr);
    AndConstToX86Reg(cl, 3);
    AndConstToX86Reg(addr, ~3u);
    PageEntry(addr, map, TLB_ReadMap);
    MoveX86regPointerToX86reg(map, addr, word);
    PageEntry(addr, map, TLB_WriteMap);
    AndVariableDispToX86Reg(mask, left ? "SWL_MASK" : "SWR_MASK", word, cl, 4);
    MoveVariableDispToX86Reg(shift, left ? "SWL_SHIFT" : "SWR_SHIFT", cl, cl, 4);
    if (left)
        ShiftRightUnsign(value);
    else
        ShiftLeftSign(value);
    OrX86RegToX86Reg(word, value);
    MoveX86regToX86regPointer(word, map, addr);
    CodePageCheck(map, addr, false);
    FinishWithSlowPath(s, -1, word);
}

// LDL, LDR: the aligned doubleword around the address merged into rt (the
// interpreter's masks and shifts by address & 7), in 64-bit host registers.
void CompileLoadUnaligned64(BLOCK_SECTION *s, bool left) {
    int rt = CompileOp.rt;
    if (rt == 0) {
        CompileFallback(s, CompileInDelaySlot, nullptr);
        return;
    }
    const uint64_t *mask = left ? LDL_MASK : LDR_MASK;
    const int *shift = left ? LDL_SHIFT : LDR_SHIFT;
    SlowJumpCount = 0;
    int cl = Map_TempReg(s, x86_ECX, -1, false);
    int addr = AddressReg(s);
    Map_GPR_64bit(s, rt, rt);
    int map = Map_TempReg(s, 0, -1, false);
    int word = Map_TempReg(s, 0, -1, false);
    int lo = MipsRegLo(s, rt), hi = MipsRegHi(s, rt);
    MoveX86RegToX86Reg(cl, addr);
    AndConstToX86Reg(cl, 7);
    AndConstToX86Reg(addr, ~7u);
    PageEntry(addr, map, TLB_ReadMap);
    MoveX86regPointerToX86reg(map, addr, word);
    MoveX86regPointerToX86regDisp8(map, addr, addr, 4);
    ShiftLeftSignImmed64(word, 32);
    OrX86RegToX86Reg64(word, addr);
    MoveX86RegToX86Reg(map, hi);
    ShiftLeftSignImmed64(map, 32);
    MoveX86RegToX86Reg(addr, lo);
    OrX86RegToX86Reg64(map, addr);
    AndVariableDispToX86Reg64(mask, left ? "LDL_MASK" : "LDR_MASK", map, cl, 8);
    MoveVariableDispToX86Reg(shift, left ? "LDL_SHIFT" : "LDR_SHIFT", cl, cl, 4);
    if (left)
        ShiftLeftSign64(word);
    else
        ShiftRightUnsign64(word);
    OrX86RegToX86Reg64(map, word);
    MoveX86RegToX86Reg(lo, map);
    ShiftRightUnsignImmed64(map, 32);
    MoveX86RegToX86Reg(hi, map);
    FinishWithSlowPath(s, -1, word);
}

// SDL, SDR: rt merged into the aligned doubleword around the address.
void CompileStoreUnaligned64(BLOCK_SECTION *s, bool left) {
    int rt = CompileOp.rt;
    const uint64_t *mask = left ? SDL_MASK : SDR_MASK;
    const int *shift = left ? SDL_SHIFT : SDR_SHIFT;
    SlowJumpCount = 0;
    int cl = Map_TempReg(s, x86_ECX, -1, false);
    int addr = AddressReg(s);
    int value = Map_TempReg(s, 0, rt, true);
    int word = Map_TempReg(s, 0, rt, false);
    ShiftLeftSignImmed64(value, 32);
    OrX86RegToX86Reg64(value, word); // rt's 64 bits; word is free again
    int map = Map_TempReg(s, 0, -1, false);
    int low = Map_TempReg(s, 0, -1, false);
    MoveX86RegToX86Reg(cl, addr);
    AndConstToX86Reg(cl, 7);
    AndConstToX86Reg(addr, ~7u);
    PageEntry(addr, map, TLB_ReadMap);
    MoveX86regPointerToX86reg(map, addr, word);
    MoveX86regPointerToX86regDisp8(map, addr, low, 4);
    ShiftLeftSignImmed64(word, 32);
    OrX86RegToX86Reg64(word, low);
    PageEntry(addr, map, TLB_WriteMap);
    AndVariableDispToX86Reg64(mask, left ? "SDL_MASK" : "SDR_MASK", word, cl, 8);
    MoveVariableDispToX86Reg(shift, left ? "SDL_SHIFT" : "SDR_SHIFT", cl, cl, 4);
    if (left)
        ShiftRightUnsign64(value);
    else
        ShiftLeftSign64(value);
    OrX86RegToX86Reg64(word, value);
    MoveX86RegToX86Reg(low, word);
    ShiftRightUnsignImmed64(word, 32);
    MoveX86regToX86regPointer(word, map, addr);
    AddConstToX86Reg(addr, 4);
    MoveX86regToX86regPointer(low, map, addr);
    CodePageCheck(map, addr, true);
    FinishWithSlowPath(s, -1, low);
}

void Compile_R4300i_LDL(BLOCK_SECTION *s) {
    CompileLoadUnaligned64(s, true);
}
void Compile_R4300i_LDR(BLOCK_SECTION *s) {
    CompileLoadUnaligned64(s, false);
}
void Compile_R4300i_SDL(BLOCK_SECTION *s) {
    CompileStoreUnaligned64(s, true);
}
void Compile_R4300i_SDR(BLOCK_SECTION *s) {
    CompileStoreUnaligned64(s, false);
}


void Compile_R4300i_LWL(BLOCK_SECTION *s) {
    CompileLoadUnaligned(s, true);
}
void Compile_R4300i_LWR(BLOCK_SECTION *s) {
    CompileLoadUnaligned(s, false);
}
void Compile_R4300i_SWL(BLOCK_SECTION *s) {
    CompileStoreUnaligned(s, true);
}
void Compile_R4300i_SWR(BLOCK_SECTION *s) {
    CompileStoreUnaligned(s, false);
}

} // namespace memory_compiler
