// The x86 code emitter: one function per instruction form, each appending one
// instruction at RecompPos. Encodings come from xbyak; operands that name a
// fixed host address are 32-bit absolute addresses (SIB form, never
// RIP-relative), so everything they name must lie below 2 GiB.
#pragma once

#include <cstddef>
#include <cstdint>

// x86 register ids of the register cache.
enum x86RegValues {
    x86_Unknown = 0,
    x86_EAX = 1,
    x86_EBX = 2,
    x86_ECX = 3,
    x86_EDX = 4,
    x86_ESI = 5,
    x86_EDI = 6,
    x86_EBP = 7,
    x86_ESP = 8,
    x86_R12 = 9,
    x86_R13 = 10,
    x86_R14 = 11,
    x86_R15 = 12,
    x86_R11 = 13, // never cached: a loop's running timer (see codegen.cpp)
};
inline constexpr int x86_RegCount = 13;     // the cache's ids 1..12; arrays indexed by id
inline constexpr int x86_HostRegCount = 14; // every id the emitters take

extern uint8_t *RecompPos; // the code cursor
// While set, the emitters only move RecompPos on, by at most the length of
// what they stand for (jumps by theirs, their opcode and displacement
// written, so they can be patched and recognized): for a pass whose
// decisions are wanted and not its code.
extern bool SizingPass;

// Points the emitters at a buffer (the code buffer, or a test's); RecompPos
// becomes its start.
void SetEmitterBuffer(uint8_t *buffer, size_t size);
// The text of the last invalid-operand report, for tests ("" when none).
const char *LastEmitterError();

// Integer operations on registers and variables. Between two registers, and
// a constant with a register, the destination comes first.
void AddConstToX86Reg(int reg, uint32_t value);
void AndConstToX86Reg(int reg, uint32_t value);
void XorConstToX86Reg(int reg, uint32_t value);
void SubConstFromX86Reg(int reg, uint32_t value);
void SbbConstFromX86Reg(int reg, uint32_t value);
void AdcConstToX86Reg(int reg, uint32_t value);
void CompConstToX86reg(int reg, uint32_t value);
void OrConstToX86Reg(int reg, uint32_t value);
void TestConstToX86Reg(int reg, uint32_t value);
void MoveConstToX86reg(int reg, uint32_t value);
void AddVariableToX86reg(int reg, const void *addr, const char *name);
void AdcVariableToX86reg(int reg, const void *addr, const char *name);
void SubVariableFromX86reg(int reg, const void *addr, const char *name);
void SbbVariableFromX86reg(int reg, const void *addr, const char *name);
void CompX86regToVariable(int reg, const void *addr, const char *name);
void AndVariableToX86Reg(const void *addr, const char *name, int reg);
void OrVariableToX86Reg(const void *addr, const char *name, int reg);
void XorVariableToX86reg(const void *addr, const char *name, int reg);
void MoveVariableToX86reg(const void *addr, const char *name, int reg);
void AddX86regToVariable(int reg, const void *addr, const char *name);
void SubX86regFromVariable(int reg, const void *addr, const char *name);
void MoveX86regToVariable(int reg, const void *addr, const char *name);
void OrX86RegToVariable(const void *addr, const char *name, int reg);
void AddConstToVariable(uint32_t value, const void *addr, const char *name);
void SubConstFromVariable(uint32_t value, const void *addr, const char *name);
void AndConstToVariable(uint32_t value, const void *addr, const char *name);
void OrConstToVariable(uint32_t value, const void *addr, const char *name);
void CompConstToVariable(uint32_t value, const void *addr, const char *name);
void MoveConstToVariable(uint32_t value, const void *addr, const char *name);
void TestVariable(uint32_t value, const void *addr, const char *name);
void AdcConstToVariable(const void *addr, const char *name, uint8_t d8);
void AddX86RegToX86Reg(int dst, int src);
void AdcX86RegToX86Reg(int dst, int src);
void SubX86RegToX86Reg(int dst, int src);
void SbbX86RegToX86Reg(int dst, int src);
void AndX86RegToX86Reg(int dst, int src);
void OrX86RegToX86Reg(int dst, int src);
void XorX86RegToX86Reg(int dst, int src);
void CompX86RegToX86Reg(int dst, int src);
void TestX86RegToX86Reg(int reg1, int reg2);
void MoveX86RegToX86Reg(int dst, int src);
void MoveVariableDispToX86Reg(const void *addr, const char *name, int reg, int reg2, int mult);
void AndVariableDispToX86Reg(const void *addr, const char *name, int reg, int reg2, int mult);
void LeaRegReg(int reg, int reg2, int mult);
void LeaSourceAndOffset(int reg, int reg2, int offset);
void IncX86reg(int reg);
void DecX86reg(int reg);
void NotX86Reg(int reg);
void NegX86Reg(int reg);
void MulX86reg(int reg);
void imulX86reg(int reg);
void DivX86reg(int reg);
void idivX86reg(int reg);
void ShiftLeftSign(int reg);
void ShiftRightSign(int reg);
void ShiftRightUnsign(int reg);
void ShiftLeftSignImmed(int reg, uint8_t d8);
void ShiftRightSignImmed(int reg, uint8_t d8);
void ShiftRightUnsignImmed(int reg, uint8_t d8);
void ShiftLeftDouble(int reg1, int reg2);
void ShiftRightDouble(int reg1, int reg2);
void ShiftLeftDoubleImmed(int reg1, int reg2, uint8_t d8);
void ShiftRightDoubleImmed(int reg1, int reg2, uint8_t d8);
void Setg(int reg);
void Setl(int reg);
void Setz(int reg);
void Setnz(int reg);
void Setb(int reg);
void SetlVariable(const void *addr, const char *name);
void SetgVariable(const void *addr, const char *name);
void SetbVariable(const void *addr, const char *name);
void SetaVariable(const void *addr, const char *name);
void SetzVariable(const void *addr, const char *name);
void SetnzVariable(const void *addr, const char *name);
// 64-bit host forms for the branch conditions: reg's full register.
void ShiftLeftSignImmed64(int reg, uint8_t d8);
void OrX86RegToX86Reg64(int dst, int src);
void CompX86RegToX86Reg64(int dst, int src);
void TestX86RegToX86Reg64(int reg1, int reg2);
void CmovneX86RegToX86Reg(int dst, int src); // dst = src when ZF is clear
// 64-bit forms for the doubleword multiplies and divides (RDX:RAX).
void MoveX86RegToX86Reg64(int dst, int src);
void MoveSxX86RegToX86Reg64(int dst, int src); // dst = src's low word, sign-extended
void MoveX86regToVariable64(int reg, const void *addr, const char *name);
void IncX86reg64(int reg);
void ShiftRightSignImmed64(int reg, uint8_t d8);
void MulX86reg64(int reg);
void imulX86reg64(int reg);
void DivX86reg64(int reg);
void idivX86reg64(int reg);
// 64-bit forms for the page-map path of loads and stores.
void MoveVariableDispToX86Reg64(const void *addr, const char *name, int reg, int reg2, int mult);
void LeaRegRegReg64(int dst, int reg1, int reg2); // dst = reg1 + reg2
void SubConstFromX86Reg64(int reg, uint32_t value); // value below 2^31
void CompConstToX86reg64(int reg, uint32_t value); // value below 2^31
void CompConstToVariableDisp(uint32_t value, const void *addr, const char *name, int reg, int mult);
void BitTestVariable(const void *addr, const char *name, int reg); // CF = bit reg of the bits at addr
void MoveVariableToX86reg64(const void *addr, const char *name, int reg); // a pointer variable
void MoveX86regToX86PointerDisp8(int reg, int reg2, uint8_t d8);          // [reg2 + d8] = reg
void MoveX86PointerDisp8ToX86reg(int reg, int reg2, uint8_t d8);          // reg = [reg2 + d8]
// 64-bit forms for the doubleword merges of LDL, LDR, SDL and SDR.
void AndVariableDispToX86Reg64(const void *addr, const char *name, int reg, int reg2, int mult);
void ShiftLeftSign64(int reg);                      // by CL
void ShiftRightUnsign64(int reg);                   // by CL
void ShiftRightUnsignImmed64(int reg, uint8_t d8);

// Memory moves.
void MoveSxVariableToX86regByte(const void *addr, const char *name, int reg);
void MoveSxVariableToX86regHalf(const void *addr, const char *name, int reg);
void MoveZxVariableToX86regByte(const void *addr, const char *name, int reg);
void MoveZxVariableToX86regHalf(const void *addr, const char *name, int reg);
void MoveX86regHalfToVariable(int reg, const void *addr, const char *name);
void MoveX86regByteToVariable(int reg, const void *addr, const char *name);
void MoveConstHalfToVariable(uint16_t value, const void *addr, const char *name);
void MoveConstByteToVariable(uint8_t value, const void *addr, const char *name);
void MoveN64MemToX86reg(int reg, int reg2);
void MoveSxN64MemToX86regByte(int reg, int reg2);
void MoveSxN64MemToX86regHalf(int reg, int reg2);
void MoveZxN64MemToX86regByte(int reg, int reg2);
void MoveZxN64MemToX86regHalf(int reg, int reg2);
void MoveN64MemDispToX86reg(int reg, int reg2, uint8_t d8);
void MoveX86regToN64Mem(int reg, int reg2);
void MoveX86regHalfToN64Mem(int reg, int reg2);
void MoveX86regByteToN64Mem(int reg, int reg2);
void MoveX86regToN64MemDisp(int reg, int reg2, uint8_t d8);
void MoveConstToN64Mem(uint32_t value, int reg);
void MoveConstHalfToN64Mem(uint16_t value, int reg);
void MoveConstByteToN64Mem(uint8_t value, int reg);
void MoveConstToN64MemDisp(uint32_t value, int reg, uint8_t d8);
void MoveX86PointerToX86reg(int reg, int reg2);
void MoveX86regToX86Pointer(int reg, int reg2);
void MoveConstToX86Pointer(uint32_t value, int reg);
void MoveX86regPointerToX86reg(int reg1, int reg2, int reg);
void MoveSxByteX86regPointerToX86reg(int reg1, int reg2, int reg);
void MoveSxHalfX86regPointerToX86reg(int reg1, int reg2, int reg);
void MoveZxByteX86regPointerToX86reg(int reg1, int reg2, int reg);
void MoveZxHalfX86regPointerToX86reg(int reg1, int reg2, int reg);
void MoveX86regPointerToX86regDisp8(int reg1, int reg2, int reg, uint8_t d8);
void MoveX86regToX86regPointer(int reg, int reg1, int reg2);
void MoveX86regHalfToX86regPointer(int reg, int reg1, int reg2);
void MoveX86regByteToX86regPointer(int reg, int reg1, int reg2);
void MoveConstToX86regPointer(uint32_t value, int reg1, int reg2);
void MoveConstHalfToX86regPointer(uint16_t value, int reg1, int reg2);
void MoveConstByteToX86regPointer(uint8_t value, int reg1, int reg2);

// Control transfer. The Label forms take the displacement itself (patched
// later by the caller at RecompPos - 1 or RecompPos - 4).
void JmpLabel8(const char *name, uint8_t d8);
void JeLabel8(const char *name, uint8_t d8);
void JneLabel8(const char *name, uint8_t d8);
void JlLabel8(const char *name, uint8_t d8);
void JgLabel8(const char *name, uint8_t d8);
void JaeLabel8(const char *name, uint8_t d8);
void JleLabel8(const char *name, uint8_t d8);
void JgeLabel8(const char *name, uint8_t d8);
void JoLabel8(const char *name, uint8_t d8);
void JecxzLabel8(const char *name, uint8_t d8);
void JmpLabel32(const char *name, uint32_t value);
void JeLabel32(const char *name, uint32_t value);
void JneLabel32(const char *name, uint32_t value);
void JlLabel32(const char *name, uint32_t value);
void JleLabel32(const char *name, uint32_t value);
void JgLabel32(const char *name, uint32_t value);
void JgeLabel32(const char *name, uint32_t value);
void JnsLabel32(const char *name, uint32_t value);
void JaeLabel32(const char *name, uint32_t value);
void JsLabel32(const char *name, uint32_t value);
void JmpDirectReg(int reg);
void Call_Direct(const void *addr, const char *name);
void Push(int reg); // the full register
void Pop(int reg);
void Ret();
void BreakPoint();

// x87 floating point; sp is the caller's stack position.
void fpuLoadDwordFromX86Reg(int *sp, int reg);
void fpuLoadQwordFromX86Reg(int *sp, int reg);
void fpuLoadIntegerDwordFromX86Reg(int *sp, int reg);
void fpuLoadIntegerQwordFromX86Reg(int *sp, int reg);
void fpuLoadReg(int *sp, int st);
void fpuStoreDwordFromX86Reg(int *sp, int reg, int pop);
void fpuStoreQwordFromX86Reg(int *sp, int reg, int pop);
void fpuStoreIntegerDwordFromX86Reg(int *sp, int reg, int pop);
void fpuStoreIntegerQwordFromX86Reg(int *sp, int reg, int pop);
void fpuAddDwordRegPointer(int reg);
void fpuSubDwordRegPointer(int reg);
void fpuMulDwordRegPointer(int reg);
void fpuDivDwordRegPointer(int reg);
void fpuAddQwordRegPointer(int reg);
void fpuSubQwordRegPointer(int reg);
void fpuMulQwordRegPointer(int reg);
void fpuDivQwordRegPointer(int reg);
void fpuAddReg(int st);
void fpuSubReg(int st);
void fpuMulReg(int st);
void fpuDivReg(int st);
void fpuComReg(int st, int pop);
void fpuComDwordRegPointer(int reg, int pop);
void fpuComQwordRegPointer(int reg, int pop);
void fpuExchange(int st);
void fpuFree(int st);
void fpuIncStack(int *sp);
void fpuAbs();
void fpuNeg();
void fpuSqrt();
void fpuStoreStatus();
void fpuLoadControl(const void *addr, const char *name);
void fpuStoreControl(const void *addr, const char *name);

// Patching of a jump emitted with a zero displacement.
void SetJump8(uint8_t *loc, const uint8_t *target);
void SetJump32(uint8_t *loc, const uint8_t *target);
