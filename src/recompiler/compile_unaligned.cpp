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
    int rt = Pass.CompileOp.rt;
    const uint32_t *mask = left ? LWL_MASK : LWR_MASK;
    const uint32_t *shift = left ? LWL_SHIFT : LWR_SHIFT;
    if (rt == 0) {
        CompileFallback(s, Pass.CompileInDelaySlot, nullptr);
        return;
    }
    uint32_t paddr;
    if (ConstAddress(s, &paddr)) {
        uint32_t o = paddr & 3;
        if (uint8_t *host = DirectHost(paddr & ~3u, 4)) {
            X86Reg w = Map_TempReg(s, x86_Any, -1, false);
            MoveVariableToX86reg(w, host, "N64MEM");
            Map_GPR_32bit(s, rt, true, rt);
            X86Reg lo = MipsRegLo(s, rt);
            AndConstToX86Reg(lo, mask[o]);
            if (shift[o] != 0 && left) ShiftLeftSignImmed(w, static_cast<uint8_t>(shift[o]));
            if (shift[o] != 0 && !left) ShiftRightUnsignImmed(w, static_cast<uint8_t>(shift[o]));
            OrX86RegToX86Reg(lo, w);
            return;
        }
    }
    Pass.SlowJumpCount = 0;
    X86Reg cl = Map_TempReg(s, x86_ECX, -1, false);
    X86Reg addr = AddressReg(s);
    Map_GPR_64bit(s, rt, rt);
    X86Reg map = Map_TempReg(s, x86_Any, -1, false);
    X86Reg lo = MipsRegLo(s, rt), hi = MipsRegHi(s, rt);
    MoveX86RegToX86Reg(cl, addr);
    AndConstToX86Reg(cl, 3);
    AndConstToX86Reg(addr, ~3u);
    PageEntry(addr, map, TLB_ReadMap);
    MoveX86regPointerToX86reg(addr, map, addr);
    AndVariableDispToX86Reg(lo, mask, left ? "LWL_MASK" : "LWR_MASK", cl, 4);
    MoveVariableDispToX86Reg(cl, shift, left ? "LWL_SHIFT" : "LWR_SHIFT", cl, 4);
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
    int rt = Pass.CompileOp.rt;
    const uint32_t *mask = left ? SWL_MASK : SWR_MASK;
    const uint32_t *shift = left ? SWL_SHIFT : SWR_SHIFT;
    Pass.SlowJumpCount = 0;
    X86Reg cl = Map_TempReg(s, x86_ECX, -1, false);
    X86Reg addr = AddressReg(s);
    X86Reg value = Map_TempReg(s, x86_Any, rt, false);
    X86Reg map = Map_TempReg(s, x86_Any, -1, false);
    X86Reg word = Map_TempReg(s, x86_Any, -1, false);
    MoveX86RegToX86Reg(cl, addr);
    AndConstToX86Reg(cl, 3);
    AndConstToX86Reg(addr, ~3u);
    PageEntry(addr, map, TLB_ReadMap);
    MoveX86regPointerToX86reg(word, map, addr);
    PageEntry(addr, map, TLB_WriteMap);
    AndVariableDispToX86Reg(word, mask, left ? "SWL_MASK" : "SWR_MASK", cl, 4);
    MoveVariableDispToX86Reg(cl, shift, left ? "SWL_SHIFT" : "SWR_SHIFT", cl, 4);
    if (left)
        ShiftRightUnsign(value);
    else
        ShiftLeftSign(value);
    OrX86RegToX86Reg(word, value);
    MoveX86regToX86regPointer(map, addr, word);
    CodePageCheck(map, addr, false);
    FinishWithSlowPath(s, -1, word);
}

// LDL, LDR: the aligned doubleword around the address merged into rt (the
// interpreter's masks and shifts by address & 7), in 64-bit host registers.
void CompileLoadUnaligned64(BLOCK_SECTION *s, bool left) {
    int rt = Pass.CompileOp.rt;
    if (rt == 0) {
        CompileFallback(s, Pass.CompileInDelaySlot, nullptr);
        return;
    }
    const uint64_t *mask = left ? LDL_MASK : LDR_MASK;
    const int *shift = left ? LDL_SHIFT : LDR_SHIFT;
    Pass.SlowJumpCount = 0;
    X86Reg cl = Map_TempReg(s, x86_ECX, -1, false);
    X86Reg addr = AddressReg(s);
    Map_GPR_64bit(s, rt, rt);
    X86Reg map = Map_TempReg(s, x86_Any, -1, false);
    X86Reg word = Map_TempReg(s, x86_Any, -1, false);
    X86Reg lo = MipsRegLo(s, rt), hi = MipsRegHi(s, rt);
    MoveX86RegToX86Reg(cl, addr);
    AndConstToX86Reg(cl, 7);
    AndConstToX86Reg(addr, ~7u);
    PageEntry(addr, map, TLB_ReadMap);
    MoveX86regPointerToX86reg(word, map, addr);
    MoveX86regPointerToX86regDisp8(addr, map, addr, 4);
    ShiftLeftSignImmed64(word, 32);
    OrX86RegToX86Reg64(word, addr);
    MoveX86RegToX86Reg(map, hi);
    ShiftLeftSignImmed64(map, 32);
    MoveX86RegToX86Reg(addr, lo);
    OrX86RegToX86Reg64(map, addr);
    AndVariableDispToX86Reg64(map, mask, left ? "LDL_MASK" : "LDR_MASK", cl, 8);
    MoveVariableDispToX86Reg(cl, shift, left ? "LDL_SHIFT" : "LDR_SHIFT", cl, 4);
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
    int rt = Pass.CompileOp.rt;
    const uint64_t *mask = left ? SDL_MASK : SDR_MASK;
    const int *shift = left ? SDL_SHIFT : SDR_SHIFT;
    Pass.SlowJumpCount = 0;
    X86Reg cl = Map_TempReg(s, x86_ECX, -1, false);
    X86Reg addr = AddressReg(s);
    X86Reg value = Map_TempReg(s, x86_Any, rt, true);
    X86Reg word = Map_TempReg(s, x86_Any, rt, false);
    ShiftLeftSignImmed64(value, 32);
    OrX86RegToX86Reg64(value, word); // rt's 64 bits; word is free again
    X86Reg map = Map_TempReg(s, x86_Any, -1, false);
    X86Reg low = Map_TempReg(s, x86_Any, -1, false);
    MoveX86RegToX86Reg(cl, addr);
    AndConstToX86Reg(cl, 7);
    AndConstToX86Reg(addr, ~7u);
    PageEntry(addr, map, TLB_ReadMap);
    MoveX86regPointerToX86reg(word, map, addr);
    MoveX86regPointerToX86regDisp8(low, map, addr, 4);
    ShiftLeftSignImmed64(word, 32);
    OrX86RegToX86Reg64(word, low);
    PageEntry(addr, map, TLB_WriteMap);
    AndVariableDispToX86Reg64(word, mask, left ? "SDL_MASK" : "SDR_MASK", cl, 8);
    MoveVariableDispToX86Reg(cl, shift, left ? "SDL_SHIFT" : "SDR_SHIFT", cl, 4);
    if (left)
        ShiftRightUnsign64(value);
    else
        ShiftLeftSign64(value);
    OrX86RegToX86Reg64(word, value);
    MoveX86RegToX86Reg(low, word);
    ShiftRightUnsignImmed64(word, 32);
    MoveX86regToX86regPointer(map, addr, word);
    AddConstToX86Reg(addr, 4);
    MoveX86regToX86regPointer(map, addr, low);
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
