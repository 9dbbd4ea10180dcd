// The x86 code emitter: one function per instruction form, each appending one
// instruction at Pass.RecompPos. Encodings come from xbyak; operands that name a
// fixed host address are 32-bit absolute addresses (SIB form, never
// RIP-relative), so everything they name must lie below 2 GiB.
#pragma once

#include <cstddef>
#include <cstdint>

// x86 registers, by the register cache's ids. A type of their own: a
// register cannot be passed where a constant, a stack slot or an address is
// expected, nor the other way round.
enum class X86Reg : uint8_t {
    Unknown = 0,
    EAX = 1,
    EBX = 2,
    ECX = 3,
    EDX = 4,
    ESI = 5,
    EDI = 6,
    EBP = 7,
    ESP = 8,
    R12 = 9,
    R13 = 10,
    R14 = 11,
    R15 = 12,
    R11 = 13,       // never cached: a loop's running timer (see codegen.cpp)
    Any8Bit = 0xFF, // Map_TempReg: any register with a byte form
};
inline constexpr X86Reg x86_Unknown = X86Reg::Unknown;
inline constexpr X86Reg x86_Any = X86Reg::Unknown; // Map_TempReg: any free register
inline constexpr X86Reg x86_EAX = X86Reg::EAX;
inline constexpr X86Reg x86_EBX = X86Reg::EBX;
inline constexpr X86Reg x86_ECX = X86Reg::ECX;
inline constexpr X86Reg x86_EDX = X86Reg::EDX;
inline constexpr X86Reg x86_ESI = X86Reg::ESI;
inline constexpr X86Reg x86_EDI = X86Reg::EDI;
inline constexpr X86Reg x86_EBP = X86Reg::EBP;
inline constexpr X86Reg x86_ESP = X86Reg::ESP;
inline constexpr X86Reg x86_R12 = X86Reg::R12;
inline constexpr X86Reg x86_R13 = X86Reg::R13;
inline constexpr X86Reg x86_R14 = X86Reg::R14;
inline constexpr X86Reg x86_R15 = X86Reg::R15;
inline constexpr X86Reg x86_R11 = X86Reg::R11;
inline constexpr X86Reg x86_Any8Bit = X86Reg::Any8Bit;
inline constexpr int x86_RegCount = 13;     // the cache's ids 1..12; arrays indexed by id
inline constexpr int x86_HostRegCount = 14; // every id the emitters take

// A register's id (an index into the arrays below), and the register of an id.
constexpr int Index(X86Reg reg) {
    return static_cast<int>(reg);
}
constexpr X86Reg X86RegOf(int id) {
    return static_cast<X86Reg>(id);
}
// One entry per cache register id, indexed by register or by id.
template <class T> struct X86RegArray {
    T at[x86_RegCount];
    constexpr T &operator[](X86Reg reg) { return at[Index(reg)]; }
    constexpr const T &operator[](X86Reg reg) const { return at[Index(reg)]; }
    constexpr T &operator[](int id) { return at[id]; }
    constexpr const T &operator[](int id) const { return at[id]; }
    constexpr T *begin() { return at; }
    constexpr T *end() { return at + x86_RegCount; }
    constexpr const T *begin() const { return at; }
    constexpr const T *end() const { return at + x86_RegCount; }
};

// An x87 stack register, ST(i). Its own type, like X86Reg.
enum class X87Reg : int {};
constexpr X87Reg St(int i) {
    return static_cast<X87Reg>(i);
}
constexpr int Index(X87Reg st) {
    return static_cast<int>(st);
}

// The emitters write at the code cursor Pass.RecompPos, or only move it on
// while Pass.SizingPass is set (the compile record, codegen.h).

// Points the emitters at a buffer (the code buffer, or a test's); Pass.RecompPos
// becomes its start.
void SetEmitterBuffer(uint8_t *buffer, size_t size);
// The text of the last invalid-operand report, for tests ("" when none).
const char *LastEmitterError();

// Every emitter names its destination first, as the instruction does: the
// register, the variable (address and name) or the memory operand's parts
// ([reg2 + N64MEM], [reg1 + reg2], [reg2 + d8]), then the source. Compares
// and tests take their operands in the instruction's order too.
//
// Integer operations on registers and variables.
void AddConstToX86Reg(X86Reg reg, uint32_t value);
void AndConstToX86Reg(X86Reg reg, uint32_t value);
void XorConstToX86Reg(X86Reg reg, uint32_t value);
void SubConstFromX86Reg(X86Reg reg, uint32_t value);
void SbbConstFromX86Reg(X86Reg reg, uint32_t value);
void AdcConstToX86Reg(X86Reg reg, uint32_t value);
void CompConstToX86reg(X86Reg reg, uint32_t value);
void OrConstToX86Reg(X86Reg reg, uint32_t value);
void TestConstToX86Reg(X86Reg reg, uint32_t value);
void MoveConstToX86reg(X86Reg reg, uint32_t value);
void AddVariableToX86reg(X86Reg reg, const void *addr, const char *name);
void AdcVariableToX86reg(X86Reg reg, const void *addr, const char *name);
void SubVariableFromX86reg(X86Reg reg, const void *addr, const char *name);
void SbbVariableFromX86reg(X86Reg reg, const void *addr, const char *name);
void CompX86regToVariable(X86Reg reg, const void *addr, const char *name);
void AndVariableToX86Reg(X86Reg reg, const void *addr, const char *name);
void OrVariableToX86Reg(X86Reg reg, const void *addr, const char *name);
void XorVariableToX86reg(X86Reg reg, const void *addr, const char *name);
void MoveVariableToX86reg(X86Reg reg, const void *addr, const char *name);
void AddX86regToVariable(const void *addr, const char *name, X86Reg reg);
void SubX86regFromVariable(const void *addr, const char *name, X86Reg reg);
void MoveX86regToVariable(const void *addr, const char *name, X86Reg reg);
void OrX86RegToVariable(const void *addr, const char *name, X86Reg reg);
void AddConstToVariable(const void *addr, const char *name, uint32_t value);
void SubConstFromVariable(const void *addr, const char *name, uint32_t value);
void AndConstToVariable(const void *addr, const char *name, uint32_t value);
void OrConstToVariable(const void *addr, const char *name, uint32_t value);
void CompConstToVariable(const void *addr, const char *name, uint32_t value);
void MoveConstToVariable(const void *addr, const char *name, uint32_t value);
void TestVariable(const void *addr, const char *name, uint32_t value);
void AdcConstToVariable(const void *addr, const char *name, uint8_t d8);
void AddX86RegToX86Reg(X86Reg dst, X86Reg src);
void AdcX86RegToX86Reg(X86Reg dst, X86Reg src);
void SubX86RegToX86Reg(X86Reg dst, X86Reg src);
void SbbX86RegToX86Reg(X86Reg dst, X86Reg src);
void AndX86RegToX86Reg(X86Reg dst, X86Reg src);
void OrX86RegToX86Reg(X86Reg dst, X86Reg src);
void XorX86RegToX86Reg(X86Reg dst, X86Reg src);
void CompX86RegToX86Reg(X86Reg dst, X86Reg src);
void TestX86RegToX86Reg(X86Reg reg2, X86Reg reg1);
void MoveX86RegToX86Reg(X86Reg dst, X86Reg src);
void MoveVariableDispToX86Reg(X86Reg reg, const void *addr, const char *name, X86Reg reg2, int mult);
void AndVariableDispToX86Reg(X86Reg reg, const void *addr, const char *name, X86Reg reg2, int mult);
void LeaRegReg(X86Reg reg, X86Reg reg2, int mult);
void LeaSourceAndOffset(X86Reg reg, X86Reg reg2, int offset);
void IncX86reg(X86Reg reg);
void DecX86reg(X86Reg reg);
void NotX86Reg(X86Reg reg);
void NegX86Reg(X86Reg reg);
void MulX86reg(X86Reg reg);
void imulX86reg(X86Reg reg);
void DivX86reg(X86Reg reg);
void idivX86reg(X86Reg reg);
void ShiftLeftSign(X86Reg reg);
void ShiftRightSign(X86Reg reg);
void ShiftRightUnsign(X86Reg reg);
void ShiftLeftSignImmed(X86Reg reg, uint8_t d8);
void ShiftRightSignImmed(X86Reg reg, uint8_t d8);
void ShiftRightUnsignImmed(X86Reg reg, uint8_t d8);
void ShiftLeftDouble(X86Reg reg1, X86Reg reg2);
void ShiftRightDouble(X86Reg reg1, X86Reg reg2);
void ShiftLeftDoubleImmed(X86Reg reg1, X86Reg reg2, uint8_t d8);
void ShiftRightDoubleImmed(X86Reg reg1, X86Reg reg2, uint8_t d8);
void Setg(X86Reg reg);
void Setl(X86Reg reg);
void Setz(X86Reg reg);
void Setnz(X86Reg reg);
void Setb(X86Reg reg);
void SetlVariable(const void *addr, const char *name);
void SetgVariable(const void *addr, const char *name);
void SetbVariable(const void *addr, const char *name);
void SetaVariable(const void *addr, const char *name);
void SetzVariable(const void *addr, const char *name);
void SetnzVariable(const void *addr, const char *name);
// 64-bit host forms for the branch conditions: reg's full register.
void ShiftLeftSignImmed64(X86Reg reg, uint8_t d8);
void OrX86RegToX86Reg64(X86Reg dst, X86Reg src);
void CompX86RegToX86Reg64(X86Reg dst, X86Reg src);
void TestX86RegToX86Reg64(X86Reg reg2, X86Reg reg1);
void CmovneX86RegToX86Reg(X86Reg dst, X86Reg src); // dst = src when ZF is clear
// 64-bit forms for the doubleword multiplies and divides (RDX:RAX).
void MoveX86RegToX86Reg64(X86Reg dst, X86Reg src);
void MoveSxX86RegToX86Reg64(X86Reg dst, X86Reg src); // dst = src's low word, sign-extended
void MoveX86regToVariable64(const void *addr, const char *name, X86Reg reg);
// The 64-bit variable = value sign-extended (one store for a whole register
// of the register file holding a 32-bit constant).
void MoveSxConstToVariable64(const void *addr, const char *name, uint32_t value);
void IncX86reg64(X86Reg reg);
void ShiftRightSignImmed64(X86Reg reg, uint8_t d8);
void MulX86reg64(X86Reg reg);
void imulX86reg64(X86Reg reg);
void DivX86reg64(X86Reg reg);
void idivX86reg64(X86Reg reg);
// 64-bit forms for the page-map path of loads and stores.
void MoveVariableDispToX86Reg64(X86Reg reg, const void *addr, const char *name, X86Reg reg2, int mult);
void LeaRegRegReg64(X86Reg dst, X86Reg reg1, X86Reg reg2); // dst = reg1 + reg2
void SubConstFromX86Reg64(X86Reg reg, uint32_t value);     // value below 2^31
void CompConstToX86reg64(X86Reg reg, uint32_t value);      // value below 2^31
void CompConstToVariableDisp(const void *addr, const char *name, X86Reg reg, int mult, uint32_t value);
void BitTestVariable(const void *addr, const char *name, X86Reg reg); // CF = bit reg of the bits at addr
void MoveVariableToX86reg64(X86Reg reg, const void *addr, const char *name); // a pointer variable
void MoveX86regToX86PointerDisp8(X86Reg reg2, uint8_t d8, X86Reg reg);       // [reg2 + d8] = reg
void MoveX86PointerDisp8ToX86reg(X86Reg reg, X86Reg reg2, uint8_t d8);       // reg = [reg2 + d8]
// 64-bit forms for the doubleword merges of LDL, LDR, SDL and SDR.
void AndVariableDispToX86Reg64(X86Reg reg, const void *addr, const char *name, X86Reg reg2, int mult);
void ShiftLeftSign64(X86Reg reg);    // by CL
void ShiftRightUnsign64(X86Reg reg); // by CL
void ShiftRightUnsignImmed64(X86Reg reg, uint8_t d8);

// Memory moves.
void MoveSxVariableToX86regByte(X86Reg reg, const void *addr, const char *name);
void MoveSxVariableToX86regHalf(X86Reg reg, const void *addr, const char *name);
void MoveZxVariableToX86regByte(X86Reg reg, const void *addr, const char *name);
void MoveZxVariableToX86regHalf(X86Reg reg, const void *addr, const char *name);
void MoveX86regHalfToVariable(const void *addr, const char *name, X86Reg reg);
void MoveX86regByteToVariable(const void *addr, const char *name, X86Reg reg);
void MoveConstHalfToVariable(const void *addr, const char *name, uint16_t value);
void MoveConstByteToVariable(const void *addr, const char *name, uint8_t value);
void MoveN64MemToX86reg(X86Reg reg, X86Reg reg2);
void MoveSxN64MemToX86regByte(X86Reg reg, X86Reg reg2);
void MoveSxN64MemToX86regHalf(X86Reg reg, X86Reg reg2);
void MoveZxN64MemToX86regByte(X86Reg reg, X86Reg reg2);
void MoveZxN64MemToX86regHalf(X86Reg reg, X86Reg reg2);
void MoveN64MemDispToX86reg(X86Reg reg, X86Reg reg2, uint8_t d8);
void MoveX86regToN64Mem(X86Reg reg2, X86Reg reg);
void MoveX86regHalfToN64Mem(X86Reg reg2, X86Reg reg);
void MoveX86regByteToN64Mem(X86Reg reg2, X86Reg reg);
void MoveX86regToN64MemDisp(X86Reg reg2, uint8_t d8, X86Reg reg);
void MoveConstToN64Mem(X86Reg reg, uint32_t value);
void MoveConstHalfToN64Mem(X86Reg reg, uint16_t value);
void MoveConstByteToN64Mem(X86Reg reg, uint8_t value);
void MoveConstToN64MemDisp(X86Reg reg, uint8_t d8, uint32_t value);
void MoveX86PointerToX86reg(X86Reg reg, X86Reg reg2);
void MoveX86regToX86Pointer(X86Reg reg2, X86Reg reg);
void MoveConstToX86Pointer(X86Reg reg, uint32_t value);
void MoveX86regPointerToX86reg(X86Reg reg, X86Reg reg1, X86Reg reg2);
void MoveSxByteX86regPointerToX86reg(X86Reg reg, X86Reg reg1, X86Reg reg2);
void MoveSxHalfX86regPointerToX86reg(X86Reg reg, X86Reg reg1, X86Reg reg2);
void MoveZxByteX86regPointerToX86reg(X86Reg reg, X86Reg reg1, X86Reg reg2);
void MoveZxHalfX86regPointerToX86reg(X86Reg reg, X86Reg reg1, X86Reg reg2);
void MoveX86regPointerToX86regDisp8(X86Reg reg, X86Reg reg1, X86Reg reg2, uint8_t d8);
void MoveX86regToX86regPointer(X86Reg reg1, X86Reg reg2, X86Reg reg);
void MoveX86regHalfToX86regPointer(X86Reg reg1, X86Reg reg2, X86Reg reg);
void MoveX86regByteToX86regPointer(X86Reg reg1, X86Reg reg2, X86Reg reg);
void MoveConstToX86regPointer(X86Reg reg1, X86Reg reg2, uint32_t value);
void MoveConstHalfToX86regPointer(X86Reg reg1, X86Reg reg2, uint16_t value);
void MoveConstByteToX86regPointer(X86Reg reg1, X86Reg reg2, uint8_t value);

// Control transfer. The Label forms take the displacement itself (patched
// later by the caller at Pass.RecompPos - 1 or Pass.RecompPos - 4).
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
void JmpDirectReg(X86Reg reg);
void Call_Direct(const void *addr, const char *name);
void Push(X86Reg reg); // the full register
void Pop(X86Reg reg);
void Ret();
void BreakPoint();

// x87 floating point; sp is the caller's stack position.
void fpuLoadDwordFromX86Reg(int *sp, X86Reg reg);
void fpuLoadQwordFromX86Reg(int *sp, X86Reg reg);
void fpuLoadIntegerDwordFromX86Reg(int *sp, X86Reg reg);
void fpuLoadIntegerQwordFromX86Reg(int *sp, X86Reg reg);
void fpuLoadReg(int *sp, X87Reg st);
void fpuStoreDwordFromX86Reg(int *sp, X86Reg reg, int pop);
void fpuStoreQwordFromX86Reg(int *sp, X86Reg reg, int pop);
void fpuStoreIntegerDwordFromX86Reg(int *sp, X86Reg reg, int pop);
void fpuStoreIntegerQwordFromX86Reg(int *sp, X86Reg reg, int pop);
// FISTTP (SSE3): the top truncated to a 32- or 64-bit integer at [reg], popped.
void fpuTruncateIntegerToX86Reg(int *sp, X86Reg reg, bool qword);
void fpuAddDwordRegPointer(X86Reg reg);
void fpuSubDwordRegPointer(X86Reg reg);
void fpuMulDwordRegPointer(X86Reg reg);
void fpuDivDwordRegPointer(X86Reg reg);
void fpuAddQwordRegPointer(X86Reg reg);
void fpuSubQwordRegPointer(X86Reg reg);
void fpuMulQwordRegPointer(X86Reg reg);
void fpuDivQwordRegPointer(X86Reg reg);
void fpuAddReg(X87Reg st);
void fpuSubReg(X87Reg st);
void fpuMulReg(X87Reg st);
void fpuDivReg(X87Reg st);
void fpuComReg(X87Reg st, int pop);
void fpuComDwordRegPointer(X86Reg reg, int pop);
void fpuComQwordRegPointer(X86Reg reg, int pop);
void fpuExchange(X87Reg st);
void fpuFree(X87Reg st);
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

// Indexed accesses, [base + index * scale + disp] with the full 64-bit base
// and index registers (the index a 32-bit value, its upper half clear): the
// fast window's (base FastWindowReg) and the page-map path's (base the
// page's host entry). Any cached register may be a byte store's source.
inline constexpr X86Reg FastWindowReg = x86_R15; // FastWindow in every block (the entry trampoline sets it)
enum class IndexedLoad { Word, SignByte, ZeroByte, SignHalf, ZeroHalf };
void LoadIndexed(IndexedLoad kind, X86Reg dst, X86Reg base, X86Reg index, int scale, uint8_t disp);
void StoreIndexed(int bytes, X86Reg base, X86Reg index, int scale, uint8_t disp, X86Reg src);
void StoreConstIndexed(int bytes, X86Reg base, X86Reg index, int scale, uint8_t disp, uint32_t value);
void RotateRightImmed(X86Reg reg, uint8_t d8);
