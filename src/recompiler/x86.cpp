// The emitters over xbyak. One generator spans the whole buffer; each emitter
// moves the generator's cursor to Pass.RecompPos, emits, and moves Pass.RecompPos on.
#include "recompiler/x86.h"

#include <xbyak/xbyak.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/console.h"
#include "machine/memory.h"
#include "recompiler/codegen.h"

namespace {

// Writes x86-64 machine code, one instruction per call, into a buffer handed to SetEmitterBuffer,
// which has to run first because Emit does nothing without a generator. A public function checks
// its operands and passes Emit a lambda; a refused operand goes to Report and leaves both the code
// and Pass.RecompPos as they were. Sizing passes only advance the cursor, except for jumps, whose
// bytes are written by Jump so that SetJump8 and SetJump32 can patch them. The x87 functions that
// push or pop and take an sp argument also update that compile-time stack top.
std::unique_ptr<Xbyak::CodeGenerator> Gen;
// The base from which Emit turns Pass.RecompPos into an offset; it has to be the same buffer Gen
// was built on, so SetEmitterBuffer sets the two together.
uint8_t *BufferStart = nullptr;
// Text of the latest refusal. Nothing resets it, so it still holds an old message after later
// calls have succeeded.
std::string LastError;

using namespace Xbyak::util;

// The register tables share one order, indexed by Index(X86Reg). It is not the hardware's encoding
// order: ECX is entry 3 here but is encoded as 1. Entry 0 is null because 0 names no register, and
// R11 comes last, at 13. A change to the X86Reg numbering has to be made in every table.
const Xbyak::Reg32 *const Reg32Of[x86_HostRegCount] = {nullptr, &eax, &ebx, &ecx,  &edx,  &esi,  &edi,
                                                       &ebp,    &esp, &r12d, &r13d, &r14d, &r15d, &r11d};
const Xbyak::Reg64 *const Reg64Of[x86_HostRegCount] = {nullptr, &rax, &rbx, &rcx, &rdx, &rsi, &rdi,
                                                       &rbp,    &rsp, &r12, &r13, &r14, &r15, &r11};
const Xbyak::Reg16 *const Reg16Of[x86_HostRegCount] = {nullptr, &ax, &bx, &cx,   &dx,   &si,   &di,
                                                       &bp,     &sp, &r12w, &r13w, &r14w, &r15w, &r11w};
// Byte registers exist here for ids 1 to 4 alone, so an index has to pass Valid8, not just Valid,
// before it is used.
const Xbyak::Reg8 *const Reg8Of[5] = {nullptr, &al, &bl, &cl, &dl};

// Shows the message and also keeps it for LastEmitterError. Nothing is thrown: the caller returns
// without emitting, and compilation carries on with that instruction absent.
void Report(const char *emitter, const char *what) {
    LastError = std::string(emitter) + "\n" + what;
    DisplayError("%s\n%s", emitter, what);
}

// Has to come before R, Q or H: id 0 would dereference the null entry and an id of
// x86_HostRegCount or more would read past the table.
bool Valid(const char *emitter, X86Reg reg) {
    if (Index(reg) < 1 || Index(reg) >= x86_HostRegCount) {
        Report(emitter, "Unknown x86 Register");
        return false;
    }
    return true;
}
bool Valid8(const char *emitter, X86Reg reg) {
    if (Index(reg) < 1 || Index(reg) > 4) {
        Report(emitter, "Unknown x86 Register");
        return false;
    }
    return true;
}
// [reg] and [reg1 + reg2] forms refuse ESP as the base (never a cached
// register; it cannot be an index either). xbyak gives RBP and R13 as a base
// their zero displacement and R12 its SIB byte.
bool ValidPointer(const char *emitter, X86Reg reg, const char *what) {
    if (Index(reg) < 1 || Index(reg) >= x86_HostRegCount || reg == x86_ESP) {
        Report(emitter, what);
        return false;
    }
    return true;
}

// Runs f at once, so lambdas may capture the emitter's arguments by reference. In a sizing pass f
// is not run at all: three emitted instructions move the cursor by 3, whatever their real lengths,
// which makes positions in that pass a lower bound.
template <class F> void Emit(F f) {
    // Before SetEmitterBuffer the call is dropped without a message, and the cursor does not move.
    if (!Gen) return;
    if (Pass.SizingPass) {
        Pass.RecompPos += 1; // no longer than the real instruction
        return;
    }
    // The generator's own position is not relied on between calls, because Pass.RecompPos can be
    // moved outside it. setSize takes an offset: a cursor at BufferStart + 0x40 gives 0x40. A
    // cursor below BufferStart would wrap to a huge size.
    Gen->setSize(static_cast<size_t>(Pass.RecompPos - BufferStart));
    f(*Gen);
    // Hands the real length back through the cursor; a 5-byte mov leaves Pass.RecompPos 5 bytes
    // further on, where the next instruction starts.
    Pass.RecompPos = const_cast<uint8_t *>(Gen->getCurr());
}

// The lookups R, Q, H and B do no checking of their own; the caller must have validated the id
// first.
const Xbyak::Reg32 &R(X86Reg reg) {
    return *Reg32Of[Index(reg)];
}
const Xbyak::Reg64 &Q(X86Reg reg) {
    return *Reg64Of[Index(reg)];
}
const Xbyak::Reg16 &H(X86Reg reg) {
    return *Reg16Of[Index(reg)];
}
const Xbyak::Reg8 &B(X86Reg reg) {
    return *Reg8Of[Index(reg)];
}
// An address as an integer, to be added to a register expression as its displacement. x86-64
// encodes that displacement as a signed 32-bit number, so the variable has to lie where such a
// number can reach it.
size_t Abs(const void *addr) {
    return reinterpret_cast<size_t>(addr);
}
// N64MEM is read when the instruction is emitted and becomes a constant inside it. Code emitted
// earlier would keep using the old base if N64MEM were changed afterwards.
size_t Mem() {
    return reinterpret_cast<size_t>(N64MEM);
}

} // namespace

// The generator writes into the caller's memory and does not own it, so the buffer must outlive
// every later emit. Calling this again replaces the generator and rewinds the cursor to the start
// of the new buffer.
void SetEmitterBuffer(uint8_t *buffer, size_t size) {
    Gen = std::make_unique<Xbyak::CodeGenerator>(size, buffer);
    BufferStart = buffer;
    Pass.RecompPos = buffer;
}

// The pointer refers to LastError's own storage, so it holds good only until the next refusal
// rewrites the string. It is an empty string while nothing has been refused.
const char *LastEmitterError() {
    return LastError.c_str();
}

// In these macros #name makes the function's own name the one shown by Report, and op is the xbyak
// method. The logical ones end in an underscore because and, or and xor are reserved words in C++.
#define REG_IMM(name, op)                                                                                    \
    void name(X86Reg reg, uint32_t value) {                                                                  \
        if (Valid(#name, reg)) Emit([&](Xbyak::CodeGenerator &g) { g.op(R(reg), value); });                  \
    }
// xbyak picks a shorter encoding when the constant fits a signed byte, so the instruction's length
// depends on the value. For a 64-bit value in two registers, the add must come before the adc with
// nothing changing the carry between them: low 0xFFFFFFFF plus 1 gives 0 with carry, and adc of 0
// then adds 1 to the high word.
REG_IMM(AddConstToX86Reg, add)
REG_IMM(AndConstToX86Reg, and_)
REG_IMM(XorConstToX86Reg, xor_)
REG_IMM(SubConstFromX86Reg, sub)
REG_IMM(SbbConstFromX86Reg, sbb)
REG_IMM(AdcConstToX86Reg, adc)
REG_IMM(CompConstToX86reg, cmp)

void OrConstToX86Reg(X86Reg reg, uint32_t value) {
    if (Valid("OrConstToX86Reg", reg)) Emit([&](Xbyak::CodeGenerator &g) { g.or_(R(reg), value); });
}
void TestConstToX86Reg(X86Reg reg, uint32_t value) {
    // Sets the flags from reg AND value without changing reg.
    if (Valid("TestConstToX86Reg", reg)) Emit([&](Xbyak::CodeGenerator &g) { g.test(R(reg), value); });
}
void MoveConstToX86reg(X86Reg reg, uint32_t value) {
    // A mov leaves the flags alone, even for the value 0, so it can stand between a compare and
    // the jump that uses it; an xor of the register with itself could not.
    if (Valid("MoveConstToX86reg", reg)) Emit([&](Xbyak::CodeGenerator &g) { g.mov(R(reg), value); });
}

// The unnamed string argument is ignored here. The operand is encoded as an absolute address, so
// addr is bound by the same signed 32-bit reach as Abs.
#define REG_VAR(name, op)                                                                                    \
    void name(X86Reg reg, const void *addr, const char *) {                                                  \
        if (Valid(#name, reg)) Emit([&](Xbyak::CodeGenerator &g) { g.op(R(reg), g.dword[addr]); });          \
    }
// The register is the left operand and the result goes there. In CompX86regToVariable the flags
// therefore describe reg minus the variable, and a following jl is taken when reg is the smaller.
REG_VAR(AddVariableToX86reg, add)
REG_VAR(AdcVariableToX86reg, adc)
REG_VAR(SubVariableFromX86reg, sub)
REG_VAR(SbbVariableFromX86reg, sbb)
REG_VAR(CompX86regToVariable, cmp)

#define VAR_REG_DST(name, op)                                                                                \
    void name(X86Reg reg, const void *addr, const char *) {                                                  \
        if (Valid(#name, reg)) Emit([&](Xbyak::CodeGenerator &g) { g.op(R(reg), g.dword[addr]); });          \
    }
VAR_REG_DST(AndVariableToX86Reg, and_)
VAR_REG_DST(OrVariableToX86Reg, or_)
VAR_REG_DST(XorVariableToX86reg, xor_)
VAR_REG_DST(MoveVariableToX86reg, mov)

void AddX86regToVariable(const void *addr, const char *, X86Reg reg) {
    // Memory is the destination from here on. The read, the add and the write are one instruction,
    // but without a lock prefix, so it is not atomic towards other processors.
    if (Valid("AddX86regToVariable", reg))
        Emit([&](Xbyak::CodeGenerator &g) { g.add(g.dword[addr], R(reg)); });
}
void SubX86regFromVariable(const void *addr, const char *, X86Reg reg) {
    if (Valid("SubX86regFromVariable", reg))
        Emit([&](Xbyak::CodeGenerator &g) { g.sub(g.dword[addr], R(reg)); });
}
void MoveX86regToVariable(const void *addr, const char *, X86Reg reg) {
    if (Valid("MoveX86regToVariable", reg))
        Emit([&](Xbyak::CodeGenerator &g) { g.mov(g.dword[addr], R(reg)); });
}
void OrX86RegToVariable(const void *addr, const char *, X86Reg reg) {
    if (Valid("OrX86RegToVariable", reg))
        Emit([&](Xbyak::CodeGenerator &g) { g.or_(g.dword[addr], R(reg)); });
}

// No register is involved, so there is nothing to validate and these cannot be refused; the dword
// frame gives the operand its size.
#define VAR_IMM(name, op)                                                                                    \
    void name(const void *addr, const char *, uint32_t value) {                                              \
        Emit([&](Xbyak::CodeGenerator &g) { g.op(g.dword[addr], value); });                                  \
    }
// Of this group, CompConstToVariable and TestVariable set flags without writing the variable.
VAR_IMM(AddConstToVariable, add)
VAR_IMM(OrConstToVariable, or_)
VAR_IMM(AndConstToVariable, and_)
VAR_IMM(SubConstFromVariable, sub)
VAR_IMM(CompConstToVariable, cmp)
VAR_IMM(MoveConstToVariable, mov)
VAR_IMM(TestVariable, test)

void AdcConstToVariable(const void *addr, const char *, uint8_t d8) {
    // The byte is sign-extended to 32 bits: 0 adds just the carry from the low word's add, while
    // 0xFF adds -1 plus the carry.
    Emit([&](Xbyak::CodeGenerator &g) { g.adc(g.dword[addr], static_cast<int8_t>(d8)); });
}

// dst is both the left operand and the result, so the sub form computes dst - src and the cmp form
// sets flags for dst against src.
#define REG_REG(name, op)                                                                                    \
    void name(X86Reg dst, X86Reg src) {                                                                      \
        if (Valid(#name, dst) && Valid(#name, src))                                                          \
            Emit([&](Xbyak::CodeGenerator &g) { g.op(R(dst), R(src)); });                                    \
    }
REG_REG(AddX86RegToX86Reg, add)
REG_REG(AdcX86RegToX86Reg, adc)
REG_REG(SubX86RegToX86Reg, sub)
REG_REG(SbbX86RegToX86Reg, sbb)
REG_REG(AndX86RegToX86Reg, and_)
REG_REG(OrX86RegToX86Reg, or_)
REG_REG(XorX86RegToX86Reg, xor_)
REG_REG(CompX86RegToX86Reg, cmp)

void TestX86RegToX86Reg(X86Reg reg2, X86Reg reg1) {
    // With the same register twice this sets the zero flag exactly when the register is 0, and the
    // sign flag from bit 31.
    if (Valid("TestX86RegToX86Reg", reg1) && Valid("TestX86RegToX86Reg", reg2))
        Emit([&](Xbyak::CodeGenerator &g) { g.test(R(reg2), R(reg1)); });
}
void MoveX86RegToX86Reg(X86Reg dst, X86Reg src) {
    // Writing a 32-bit register clears the upper half of its 64-bit one. So a move of a register
    // onto itself is not a no-op: it zero-extends the value, as the forms that use Q(reg) in an
    // address need.
    if (Valid("MoveX86RegToX86Reg", src) && Valid("MoveX86RegToX86Reg", dst))
        Emit([&](Xbyak::CodeGenerator &g) { g.mov(R(dst), R(src)); });
}

namespace {
// The address encoding has two bits for the scale, which allow 1, 2, 4 and 8. allowOne is false
// for callers that refuse a plain unscaled index.
bool ValidMult(const char *emitter, int mult, bool allowOne) {
    if (mult == 2 || mult == 4 || mult == 8 || (allowOne && mult == 1)) return true;
    Report(emitter, "Invalid x86 multiplier");
    return false;
}
} // namespace

void MoveVariableDispToX86Reg(X86Reg reg, const void *addr, const char *, X86Reg reg2, int mult) {
    if (!Valid("Move", reg) || !Valid("Move", reg2) || !ValidMult("Move", mult, true)) return;
    // Loads table entry reg2: with mult 4 and reg2 equal to 3 it reads the dword 12 bytes past
    // addr. All 64 bits of reg2 count, so its upper half has to be clear.
    Emit([&](Xbyak::CodeGenerator &g) { g.mov(R(reg), g.dword[Q(reg2) * mult + Abs(addr)]); });
}
void AndVariableDispToX86Reg(X86Reg reg, const void *addr, const char *, X86Reg reg2, int mult) {
    if (!Valid("And", reg) || !Valid("And", reg2) || !ValidMult("And", mult, false)) return;
    Emit([&](Xbyak::CodeGenerator &g) { g.and_(R(reg), g.dword[Q(reg2) * mult + Abs(addr)]); });
}
void LeaRegReg(X86Reg reg, X86Reg reg2, int mult) {
    if (!Valid("LEA", reg) || !Valid("LEA", reg2) || !ValidMult("LEA", mult, false)) return;
    // The index code that would mean ESP stands for no index in the instruction's encoding, so ESP
    // cannot be scaled. Valid alone would let it through.
    if (reg2 == x86_ESP) {
        Report("LEA", "ESP is invalid");
        return;
    }
    // No base: the SIB form with a zero 32-bit displacement.
    Emit([&](Xbyak::CodeGenerator &g) { g.lea(R(reg), g.ptr[Q(reg2) * mult]); });
}
void LeaSourceAndOffset(X86Reg reg, X86Reg reg2, int offset) {
    if (!Valid("LeaSourceAndOffset", reg) || !Valid("LeaSourceAndOffset", reg2)) return;
    // The address is formed from the 32-bit register, so the sum wraps at 32 bits: 0x10 with
    // offset -0x20 gives 0xFFFFFFF0, zero-extended. Unlike an add, lea keeps the flags and leaves
    // reg2 as it was.
    Emit([&](Xbyak::CodeGenerator &g) { g.lea(R(reg), g.ptr[R(reg2) + offset]); });
}

#define ONE_REG(name, op)                                                                                    \
    void name(X86Reg reg) {                                                                                  \
        if (Valid(#name, reg)) Emit([&](Xbyak::CodeGenerator &g) { g.op(R(reg)); });                         \
    }
// inc and dec do not touch the carry flag, so they cannot start a two-word add or subtract that
// goes on with adc or sbb. The one-operand mul and imul multiply EAX by reg and put the 64-bit
// product in EDX:EAX, so whatever those two held has to be saved before.
ONE_REG(IncX86reg, inc)
ONE_REG(DecX86reg, dec)
ONE_REG(NotX86Reg, not_)
ONE_REG(NegX86Reg, neg)
ONE_REG(MulX86reg, mul)
ONE_REG(imulX86reg, imul)

void DivX86reg(X86Reg reg) {
    // The dividend is EDX:EAX, which is why EAX is no divisor. The quotient goes to EAX and the
    // remainder to EDX. EDX has to be set beforehand, to 0 for a 32-bit dividend, and the CPU
    // raises a divide error on a zero divisor or a quotient over 32 bits, so the emitted code has
    // to test for those first.
    if (reg == x86_EAX) {
        Report("DivX86reg", "Unknown x86 Register");
        return;
    }
    if (Valid("DivX86reg", reg)) Emit([&](Xbyak::CodeGenerator &g) { g.div(R(reg)); });
}
void idivX86reg(X86Reg reg) {
    // As for DivX86reg, but EDX must hold the sign of EAX. Besides a zero divisor, 0x80000000
    // divided by -1 raises the divide error, because +2^31 does not fit in 32 bits.
    if (reg == x86_EAX) {
        Report("idivX86reg", "Unknown x86 Register");
        return;
    }
    if (Valid("idivX86reg", reg)) Emit([&](Xbyak::CodeGenerator &g) { g.idiv(R(reg)); });
}

#define SHIFT_CL(name, op)                                                                                   \
    void name(X86Reg reg) {                                                                                  \
        if (Valid(#name, reg)) Emit([&](Xbyak::CodeGenerator &g) { g.op(R(reg), cl); });                     \
    }
// The count is taken from CL at run time and the CPU uses its low five bits: a count of 33 shifts
// by 1. A shift of a two-register value by 32 or more therefore needs a path of its own.
SHIFT_CL(ShiftLeftSign, shl)
SHIFT_CL(ShiftRightSign, sar)
SHIFT_CL(ShiftRightUnsign, shr)

#define SHIFT_IMM(name, op)                                                                                  \
    void name(X86Reg reg, uint8_t d8) {                                                                      \
        if (Valid(#name, reg)) Emit([&](Xbyak::CodeGenerator &g) { g.op(R(reg), d8); });                     \
    }
SHIFT_IMM(ShiftLeftSignImmed, shl)
SHIFT_IMM(ShiftRightSignImmed, sar)
SHIFT_IMM(ShiftRightUnsignImmed, shr)

void ShiftLeftDouble(X86Reg reg1, X86Reg reg2) {
    // Shifts reg1 left and fills it from the top bits of reg2, which stays unchanged. For a 64-bit
    // left shift do this on high and low first and shift the low word after, or its top bits are
    // lost: by 4, high 1 and low 0xF0000000 become 0x1F and 0.
    if (Valid("ShiftLeftDouble", reg1) && Valid("ShiftLeftDouble", reg2))
        Emit([&](Xbyak::CodeGenerator &g) { g.shld(R(reg1), R(reg2), cl); });
}
void ShiftRightDouble(X86Reg reg1, X86Reg reg2) {
    // The mirror case: reg1 is the low word, filled from the bottom bits of reg2, the high word.
    // Here the high word has to be shifted last.
    if (Valid("ShiftRightDouble", reg1) && Valid("ShiftRightDouble", reg2))
        Emit([&](Xbyak::CodeGenerator &g) { g.shrd(R(reg1), R(reg2), cl); });
}
void ShiftLeftDoubleImmed(X86Reg reg1, X86Reg reg2, uint8_t d8) {
    // The CPU reduces the immediate count modulo 32, in the right shift below too, so 32 would
    // change nothing. Longer shifts have to be built from a word move and a shift of the
    // remainder.
    if (Valid("ShiftLeftDoubleImmed", reg1) && Valid("ShiftLeftDoubleImmed", reg2))
        Emit([&](Xbyak::CodeGenerator &g) { g.shld(R(reg1), R(reg2), d8); });
}
void ShiftRightDoubleImmed(X86Reg reg1, X86Reg reg2, uint8_t d8) {
    if (Valid("ShiftRightDoubleImmed", reg1) && Valid("ShiftRightDoubleImmed", reg2))
        Emit([&](Xbyak::CodeGenerator &g) { g.shrd(R(reg1), R(reg2), d8); });
}

#define SET_REG(name, op)                                                                                    \
    void name(X86Reg reg) {                                                                                  \
        if (Valid8(#name, reg)) Emit([&](Xbyak::CodeGenerator &g) { g.op(B(reg)); });                        \
    }
// A setcc writes one byte, 0 or 1, and leaves the other 24 bits of the register as they were.
// Clear the register before the compare, since an xor after it would destroy the flags. setg and
// setl read a signed comparison, setb an unsigned one. The Variable forms below likewise write a
// single byte of memory.
SET_REG(Setg, setg)
SET_REG(Setl, setl)
SET_REG(Setz, setz)
SET_REG(Setnz, setnz)
SET_REG(Setb, setb)

#define SET_VAR(name, op)                                                                                    \
    void name(const void *addr, const char *) {                                                              \
        Emit([&](Xbyak::CodeGenerator &g) { g.op(g.byte[addr]); });                                          \
    }
SET_VAR(SetlVariable, setl)
SET_VAR(SetgVariable, setg)
SET_VAR(SetbVariable, setb)
SET_VAR(SetaVariable, seta)
SET_VAR(SetzVariable, setz)
SET_VAR(SetnzVariable, setnz)

void ShiftLeftSignImmed64(X86Reg reg, uint8_t d8) {
    // The count is taken modulo 64 here. Shifting by 32 puts a low word in the high half, ready
    // for OrX86RegToX86Reg64 to join the other word.
    if (Valid("ShiftLeftSignImmed64", reg)) Emit([&](Xbyak::CodeGenerator &g) { g.shl(Q(reg), d8); });
}
void OrX86RegToX86Reg64(X86Reg reg1, X86Reg reg2) {
    // Joining two words needs the low one zero-extended, or its upper bits spoil the high word: 1
    // shifted left by 32, or 2, gives 0x0000000100000002.
    if (Valid("OrX86RegToX86Reg64", reg1) && Valid("OrX86RegToX86Reg64", reg2))
        Emit([&](Xbyak::CodeGenerator &g) { g.or_(Q(reg1), Q(reg2)); });
}
void CompX86RegToX86Reg64(X86Reg reg1, X86Reg reg2) {
    // Compares all 64 bits, so both registers must hold full values; a 32-bit one has to be sign-
    // or zero-extended first, to suit the comparison.
    if (Valid("CompX86RegToX86Reg64", reg1) && Valid("CompX86RegToX86Reg64", reg2))
        Emit([&](Xbyak::CodeGenerator &g) { g.cmp(Q(reg1), Q(reg2)); });
}
void TestX86RegToX86Reg64(X86Reg reg2, X86Reg reg1) {
    if (Valid("TestX86RegToX86Reg64", reg1) && Valid("TestX86RegToX86Reg64", reg2))
        Emit([&](Xbyak::CodeGenerator &g) { g.test(Q(reg2), Q(reg1)); });
}
void CmovneX86RegToX86Reg(X86Reg dst, X86Reg src) {
    // Copies when the zero flag is clear, so the test that decides has to come just before. Being
    // a 32-bit form, it clears dst's upper half even when nothing is copied.
    if (Valid("CmovneX86RegToX86Reg", src) && Valid("CmovneX86RegToX86Reg", dst))
        Emit([&](Xbyak::CodeGenerator &g) { g.cmovne(R(dst), R(src)); });
}

void MoveX86RegToX86Reg64(X86Reg dst, X86Reg src) {
    if (Valid("MoveX86RegToX86Reg64", src) && Valid("MoveX86RegToX86Reg64", dst))
        Emit([&](Xbyak::CodeGenerator &g) { g.mov(Q(dst), Q(src)); });
}
void MoveSxX86RegToX86Reg64(X86Reg dst, X86Reg src) {
    // Reads the low word of src and repeats its bit 31 through the upper half: 0x80000000 becomes
    // 0xFFFFFFFF80000000. dst and src may be the same register.
    if (Valid("MoveSxX86RegToX86Reg64", src) && Valid("MoveSxX86RegToX86Reg64", dst))
        Emit([&](Xbyak::CodeGenerator &g) { g.movsxd(Q(dst), R(src)); });
}
void MoveX86regToVariable64(const void *addr, const char *, X86Reg reg) {
    // Writes eight bytes, the low word at addr and the high word at addr + 4, so both halves of a
    // value are stored at once.
    if (Valid("MoveX86regToVariable64", reg)) Emit([&](Xbyak::CodeGenerator &g) { g.mov(g.qword[addr], Q(reg)); });
}
void MoveSxConstToVariable64(const void *addr, const char *, uint32_t value) {
    // The step through int32_t makes the extension signed: 0x80000000 becomes 0xFFFFFFFF80000000,
    // where a direct widening would give a zero high word. The result also fits the sign-extended
    // 32-bit immediate, the widest a store to memory can carry.
    const auto sx = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
    Emit([&](Xbyak::CodeGenerator &g) { g.mov(g.qword[addr], sx); });
}
void IncX86reg64(X86Reg reg) {
    if (Valid("IncX86reg64", reg)) Emit([&](Xbyak::CodeGenerator &g) { g.inc(Q(reg)); });
}
void ShiftRightSignImmed64(X86Reg reg, uint8_t d8) {
    // A count of 32 brings the high word down and fills above it with the sign; a count of 63
    // leaves 0 or -1, the sign extension a signed division needs in RDX.
    if (Valid("ShiftRightSignImmed64", reg)) Emit([&](Xbyak::CodeGenerator &g) { g.sar(Q(reg), d8); });
}
void MulX86reg64(X86Reg reg) {
    // The 128-bit product of RAX and reg goes to RDX:RAX, so both are overwritten whatever reg is.
    // imulX86reg64 does the same for signed operands.
    if (Valid("MulX86reg64", reg)) Emit([&](Xbyak::CodeGenerator &g) { g.mul(Q(reg)); });
}
void imulX86reg64(X86Reg reg) {
    if (Valid("imulX86reg64", reg)) Emit([&](Xbyak::CodeGenerator &g) { g.imul(Q(reg)); });
}
// The divisor cannot be RAX or RDX: they hold the dividend.
void DivX86reg64(X86Reg reg) {
    if (reg == x86_EAX || reg == x86_EDX) {
        Report("DivX86reg64", "Unknown x86 Register");
        return;
    }
    // Divides RDX:RAX, leaving the quotient in RAX and the remainder in RDX. RDX must be 0 for a
    // plain 64-bit dividend; a zero divisor, or a quotient over 64 bits, raises a divide error
    // when the code runs.
    if (Valid("DivX86reg64", reg)) Emit([&](Xbyak::CodeGenerator &g) { g.div(Q(reg)); });
}
void idivX86reg64(X86Reg reg) {
    if (reg == x86_EAX || reg == x86_EDX) {
        Report("idivX86reg64", "Unknown x86 Register");
        return;
    }
    // RDX must hold the sign of RAX beforehand. The most negative 64-bit value divided by -1
    // raises the divide error just as a zero divisor does, so the emitted code has to keep both
    // away from here.
    if (Valid("idivX86reg64", reg)) Emit([&](Xbyak::CodeGenerator &g) { g.idiv(Q(reg)); });
}

void MoveVariableDispToX86Reg64(X86Reg reg, const void *addr, const char *, X86Reg reg2, int mult) {
    if (!Valid("Move", reg) || !Valid("Move", reg2) || !ValidMult("Move", mult, true)) return;
    // Reads eight bytes; mult is still the byte step, so a table of 64-bit entries needs 8 here.
    Emit([&](Xbyak::CodeGenerator &g) { g.mov(Q(reg), g.qword[Q(reg2) * mult + Abs(addr)]); });
}
void AndVariableDispToX86Reg64(X86Reg reg, const void *addr, const char *, X86Reg reg2, int mult) {
    if (!Valid("And", reg) || !Valid("And", reg2) || !ValidMult("And", mult, true)) return;
    Emit([&](Xbyak::CodeGenerator &g) { g.and_(Q(reg), g.qword[Q(reg2) * mult + Abs(addr)]); });
}
void ShiftLeftSign64(X86Reg reg) {
    // In the 64-bit forms the CPU uses the low six bits of CL, so counts up to 63 need no
    // splitting: 33 shifts by 33, where the 32-bit form would shift by 1.
    if (Valid("ShiftLeftSign64", reg)) Emit([&](Xbyak::CodeGenerator &g) { g.shl(Q(reg), cl); });
}
void ShiftRightUnsign64(X86Reg reg) {
    if (Valid("ShiftRightUnsign64", reg)) Emit([&](Xbyak::CodeGenerator &g) { g.shr(Q(reg), cl); });
}
void ShiftRightUnsignImmed64(X86Reg reg, uint8_t d8) {
    if (Valid("ShiftRightUnsignImmed64", reg)) Emit([&](Xbyak::CodeGenerator &g) { g.shr(Q(reg), d8); });
}
void LeaRegRegReg64(X86Reg dst, X86Reg reg1, X86Reg reg2) {
    if (!Valid("Lea", dst) || !Valid("Lea", reg1) || !Valid("Lea", reg2)) return;
    // A three-operand 64-bit add: both sources survive unless dst is one of them, and the flags
    // stay as they were.
    Emit([&](Xbyak::CodeGenerator &g) { g.lea(Q(dst), g.ptr[Q(reg1) + Q(reg2)]); });
}
void SubConstFromX86Reg64(X86Reg reg, uint32_t value) {
    if (!Valid("Sub", reg)) return;
    // The 64-bit instruction sign-extends its 32-bit immediate. From 0x80000000 up, the constant
    // would turn into a negative 64-bit number, so such values are refused rather than encoded
    // with another meaning. CompConstToX86reg64 has the same limit.
    if (value > 0x7FFFFFFFu) {
        Report("SubConstFromX86Reg64", "Constant out of range");
        return;
    }
    Emit([&](Xbyak::CodeGenerator &g) { g.sub(Q(reg), value); });
}
void CompConstToX86reg64(X86Reg reg, uint32_t value) {
    if (!Valid("Comp", reg)) return;
    if (value > 0x7FFFFFFFu) {
        Report("CompConstToX86reg64", "Constant out of range");
        return;
    }
    Emit([&](Xbyak::CodeGenerator &g) { g.cmp(Q(reg), value); });
}
void CompConstToVariableDisp(const void *addr, const char *, X86Reg reg, int mult, uint32_t value) {
    if (!Valid("Comp", reg) || !ValidMult("Comp", mult, true)) return;
    // Compares a table entry with the constant without loading it, so no second register is
    // needed; reg is a full 64-bit index.
    Emit([&](Xbyak::CodeGenerator &g) { g.cmp(g.dword[Q(reg) * mult + Abs(addr)], value); });
}
void BitTestVariable(const void *addr, const char *, X86Reg reg) {
    if (!Valid("BitTestVariable", reg)) return;
    // With a memory operand the bit number is not cut to 32: addr is the start of a bit array. Bit
    // 37 is bit 5 of the dword at addr + 4. The bit goes to the carry flag, and the number is
    // signed, so a negative one reads below addr.
    Emit([&](Xbyak::CodeGenerator &g) { g.bt(g.dword[addr], R(reg)); });
}
void MoveVariableToX86reg64(X86Reg reg, const void *addr, const char *) {
    if (!Valid("Move", reg)) return;
    Emit([&](Xbyak::CodeGenerator &g) { g.mov(Q(reg), g.qword[addr]); });
}
void MoveX86regToX86PointerDisp8(X86Reg reg2, uint8_t d8, X86Reg reg) {
    if (!Valid("MoveX86regToX86PointerDisp8", reg) ||
        !ValidPointer("MoveX86regToX86PointerDisp8", reg2, "Unknown x86 Register"))
        return;
    // The displacement is signed: 0xFC means 4 bytes below reg2. The base is a full 64-bit host
    // pointer, not an offset into N64MEM.
    Emit([&](Xbyak::CodeGenerator &g) { g.mov(g.dword[Q(reg2) + static_cast<int8_t>(d8)], R(reg)); });
}
void MoveX86PointerDisp8ToX86reg(X86Reg reg, X86Reg reg2, uint8_t d8) {
    if (!Valid("MoveX86PointerDisp8ToX86reg", reg) ||
        !ValidPointer("MoveX86PointerDisp8ToX86reg", reg2, "Unknown x86 Register"))
        return;
    Emit([&](Xbyak::CodeGenerator &g) { g.mov(R(reg), g.dword[Q(reg2) + static_cast<int8_t>(d8)]); });
}

// Memory moves.
void MoveSxVariableToX86regByte(X86Reg reg, const void *addr, const char *) {
    // The sign fills the 32-bit register and no further: byte 0x80 gives 0xFFFFFF80, and the upper
    // half of the 64-bit register is cleared.
    if (Valid("MoveSxVariableToX86regByte", reg))
        Emit([&](Xbyak::CodeGenerator &g) { g.movsx(R(reg), g.byte[addr]); });
}
void MoveSxVariableToX86regHalf(X86Reg reg, const void *addr, const char *) {
    if (Valid("MoveSxVariableToX86regHalf", reg))
        Emit([&](Xbyak::CodeGenerator &g) { g.movsx(R(reg), g.word[addr]); });
}
void MoveZxVariableToX86regByte(X86Reg reg, const void *addr, const char *) {
    if (Valid("MoveZxVariableToX86regByte", reg))
        Emit([&](Xbyak::CodeGenerator &g) { g.movzx(R(reg), g.byte[addr]); });
}
void MoveZxVariableToX86regHalf(X86Reg reg, const void *addr, const char *) {
    if (Valid("MoveZxVariableToX86regHalf", reg))
        Emit([&](Xbyak::CodeGenerator &g) { g.movzx(R(reg), g.word[addr]); });
}
void MoveX86regHalfToVariable(const void *addr, const char *, X86Reg reg) {
    if (Valid("MoveX86regHalfToVariable", reg))
        Emit([&](Xbyak::CodeGenerator &g) { g.mov(g.word[addr], H(reg)); });
}
void MoveX86regByteToVariable(const void *addr, const char *, X86Reg reg) {
    // The stored value has to be in one of the registers Valid8 accepts, so a caller may first
    // have to move it there.
    if (Valid8("MoveX86regByteToVariable", reg))
        Emit([&](Xbyak::CodeGenerator &g) { g.mov(g.byte[addr], B(reg)); });
}
void MoveConstHalfToVariable(const void *addr, const char *, uint16_t value) {
    Emit([&](Xbyak::CodeGenerator &g) { g.mov(g.word[addr], value); });
}
void MoveConstByteToVariable(const void *addr, const char *, uint8_t value) {
    Emit([&](Xbyak::CodeGenerator &g) { g.mov(g.byte[addr], value); });
}

// [reg2 + N64MEM]: the register holds a physical offset (zero-extended).
#define N64_LOAD(name, op, frame)                                                                            \
    void name(X86Reg reg, X86Reg reg2) {                                                                     \
        if (Valid(#name, reg) && Valid(#name, reg2))                                                         \
            Emit([&](Xbyak::CodeGenerator &g) { g.op(R(reg), g.frame[Q(reg2) + Mem()]); });                  \
    }
// The base of emulated memory is the displacement and the register is the index into it: offset
// 0x1000 reads at N64MEM + 0x1000. Q(reg2) uses all 64 bits, so leftovers in the upper half would
// address far outside that memory.
N64_LOAD(MoveN64MemToX86reg, mov, dword)
N64_LOAD(MoveSxN64MemToX86regByte, movsx, byte)
N64_LOAD(MoveSxN64MemToX86regHalf, movsx, word)
N64_LOAD(MoveZxN64MemToX86regByte, movzx, byte)
N64_LOAD(MoveZxN64MemToX86regHalf, movzx, word)

void MoveN64MemDispToX86reg(X86Reg reg, X86Reg reg2, uint8_t d8) {
    // Here d8 is added unsigned: 0xFC means 252 bytes further on, not 4 back as in the X86Pointer
    // Disp8 forms. The N64MemDisp stores below treat it in the same way.
    if (Valid("MoveN64MemDispToX86reg", reg) && Valid("MoveN64MemDispToX86reg", reg2))
        Emit([&](Xbyak::CodeGenerator &g) { g.mov(R(reg), g.dword[Q(reg2) + (Mem() + d8)]); });
}
void MoveX86regToN64Mem(X86Reg reg2, X86Reg reg) {
    // In the stores the address register is the first argument and the value the second, the
    // reverse of the loads.
    if (Valid("MoveX86regToN64Mem", reg) && Valid("MoveX86regToN64Mem", reg2))
        Emit([&](Xbyak::CodeGenerator &g) { g.mov(g.dword[Q(reg2) + Mem()], R(reg)); });
}
void MoveX86regHalfToN64Mem(X86Reg reg2, X86Reg reg) {
    if (Valid("MoveX86regHalfToN64Mem", reg) && Valid("MoveX86regHalfToN64Mem", reg2))
        Emit([&](Xbyak::CodeGenerator &g) { g.mov(g.word[Q(reg2) + Mem()], H(reg)); });
}
void MoveX86regByteToN64Mem(X86Reg reg2, X86Reg reg) {
    if (Valid8("MoveX86regByteToN64Mem", reg) && Valid("MoveX86regByteToN64Mem", reg2))
        Emit([&](Xbyak::CodeGenerator &g) { g.mov(g.byte[Q(reg2) + Mem()], B(reg)); });
}
void MoveX86regToN64MemDisp(X86Reg reg2, uint8_t d8, X86Reg reg) {
    if (Valid("MoveX86regToN64MemDisp", reg) && Valid("MoveX86regToN64MemDisp", reg2))
        Emit([&](Xbyak::CodeGenerator &g) { g.mov(g.dword[Q(reg2) + (Mem() + d8)], R(reg)); });
}
void MoveConstToN64Mem(X86Reg reg, uint32_t value) {
    if (Valid("MoveConstToN64Mem", reg))
        Emit([&](Xbyak::CodeGenerator &g) { g.mov(g.dword[Q(reg) + Mem()], value); });
}
void MoveConstHalfToN64Mem(X86Reg reg, uint16_t value) {
    if (Valid("MoveConstHalfToN64Mem", reg))
        Emit([&](Xbyak::CodeGenerator &g) { g.mov(g.word[Q(reg) + Mem()], value); });
}
void MoveConstByteToN64Mem(X86Reg reg, uint8_t value) {
    if (Valid("MoveConstByteToN64Mem", reg))
        Emit([&](Xbyak::CodeGenerator &g) { g.mov(g.byte[Q(reg) + Mem()], value); });
}
void MoveConstToN64MemDisp(X86Reg reg, uint8_t d8, uint32_t value) {
    if (Valid("MoveConstToN64MemDisp", reg))
        Emit([&](Xbyak::CodeGenerator &g) { g.mov(g.dword[Q(reg) + (Mem() + d8)], value); });
}

void MoveX86PointerToX86reg(X86Reg reg, X86Reg reg2) {
    // reg2 is a host address, used without any base, and may be the same register as reg, since
    // the address is read before the result is written.
    if (Valid("MoveX86PointerToX86reg", reg) &&
        ValidPointer("MoveX86PointerToX86reg", reg2, "Unknown x86 Register"))
        Emit([&](Xbyak::CodeGenerator &g) { g.mov(R(reg), g.dword[Q(reg2)]); });
}
void MoveX86regToX86Pointer(X86Reg reg2, X86Reg reg) {
    if (Valid("MoveX86regToX86Pointer", reg) &&
        ValidPointer("MoveX86regToX86Pointer", reg2, "Unknown x86 Register"))
        Emit([&](Xbyak::CodeGenerator &g) { g.mov(g.dword[Q(reg2)], R(reg)); });
}
void MoveConstToX86Pointer(X86Reg reg, uint32_t value) {
    if (ValidPointer("MoveConstToX86Pointer", reg, "Unknown x86 Register"))
        Emit([&](Xbyak::CodeGenerator &g) { g.mov(g.dword[Q(reg)], value); });
}

#define PTR_LOAD(name, op, frame)                                                                            \
    void name(X86Reg reg, X86Reg reg1, X86Reg reg2) {                                                        \
        if (!ValidPointer(#name, reg1, "Unhandled x86 Register") || !Valid(#name, reg2) ||                   \
            !Valid(#name, reg))                                                                              \
            return;                                                                                          \
        Emit([&](Xbyak::CodeGenerator &g) { g.op(R(reg), g.frame[Q(reg1) + Q(reg2)]); });                    \
    }
// reg1 is the base and reg2 an offset added to it, both taken as 64 bits. reg may be either of
// them, because the address is formed before the register is written.
PTR_LOAD(MoveX86regPointerToX86reg, mov, dword)
PTR_LOAD(MoveSxByteX86regPointerToX86reg, movsx, byte)
PTR_LOAD(MoveSxHalfX86regPointerToX86reg, movsx, word)
PTR_LOAD(MoveZxByteX86regPointerToX86reg, movzx, byte)
PTR_LOAD(MoveZxHalfX86regPointerToX86reg, movzx, word)

void MoveX86regPointerToX86regDisp8(X86Reg reg, X86Reg reg1, X86Reg reg2, uint8_t d8) {
    if (!ValidPointer("MoveX86regPointerToX86regDisp8", reg1, "Unhandled x86 Register") ||
        !Valid("MoveX86regPointerToX86regDisp8", reg2) || !Valid("MoveX86regPointerToX86regDisp8", reg))
        return;
    Emit([&](Xbyak::CodeGenerator &g) {
        // The displacement is signed, so 4 reaches the word after the addressed one and 0xFC the
        // word before it.
        g.mov(R(reg), g.dword[Q(reg1) + Q(reg2) + static_cast<int8_t>(d8)]);
    });
}
void MoveX86regToX86regPointer(X86Reg reg1, X86Reg reg2, X86Reg reg) {
    if (!ValidPointer("MoveX86regToX86regPointer", reg1, "Unhandled x86 Register") ||
        !Valid("MoveX86regToX86regPointer", reg2) || !Valid("MoveX86regToX86regPointer", reg))
        return;
    Emit([&](Xbyak::CodeGenerator &g) { g.mov(g.dword[Q(reg1) + Q(reg2)], R(reg)); });
}
void MoveX86regHalfToX86regPointer(X86Reg reg1, X86Reg reg2, X86Reg reg) {
    if (!ValidPointer("MoveX86regHalfToX86regPointer", reg1, "Unhandled x86 Register") ||
        !Valid("MoveX86regHalfToX86regPointer", reg2) || !Valid("MoveX86regHalfToX86regPointer", reg))
        return;
    Emit([&](Xbyak::CodeGenerator &g) { g.mov(g.word[Q(reg1) + Q(reg2)], H(reg)); });
}
void MoveX86regByteToX86regPointer(X86Reg reg1, X86Reg reg2, X86Reg reg) {
    // Only the register holding the value is limited to the byte registers; the two address
    // registers may be others.
    if (!ValidPointer("MoveX86regByteToX86regPointer", reg1, "Unhandled x86 Register") ||
        !Valid("MoveX86regByteToX86regPointer", reg2) || !Valid8("MoveX86regByteToX86regPointer", reg))
        return;
    Emit([&](Xbyak::CodeGenerator &g) { g.mov(g.byte[Q(reg1) + Q(reg2)], B(reg)); });
}
void MoveConstToX86regPointer(X86Reg reg1, X86Reg reg2, uint32_t value) {
    if (!ValidPointer("MoveConstToX86regPointer", reg1, "Unhandled x86 Register") ||
        !Valid("MoveConstToX86regPointer", reg2))
        return;
    Emit([&](Xbyak::CodeGenerator &g) { g.mov(g.dword[Q(reg1) + Q(reg2)], value); });
}
void MoveConstHalfToX86regPointer(X86Reg reg1, X86Reg reg2, uint16_t value) {
    if (!ValidPointer("MoveConstHalfToX86regPointer", reg1, "Unhandled x86 Register") ||
        !Valid("MoveConstHalfToX86regPointer", reg2))
        return;
    Emit([&](Xbyak::CodeGenerator &g) { g.mov(g.word[Q(reg1) + Q(reg2)], value); });
}
void MoveConstByteToX86regPointer(X86Reg reg1, X86Reg reg2, uint8_t value) {
    if (!ValidPointer("MoveConstByteToX86regPointer", reg1, "Unhandled x86 Register") ||
        !Valid("MoveConstByteToX86regPointer", reg2))
        return;
    Emit([&](Xbyak::CodeGenerator &g) { g.mov(g.byte[Q(reg1) + Q(reg2)], value); });
}

// Control transfer: a jump whose displacement is given keeps the long (or
// short) form whatever the value, so the caller can patch it in place.
namespace {
// The enumerators index ShortOpcode in Jump, so both lists have to keep the same order, and a new
// kind also needs its case in the switch.
enum JumpKind { Jmp, Je, Jne, Jl, Jle, Jg, Jge, Jae, Jns, Jo, Js };
// disp counts from the end of the jump, as the CPU does: 0 goes on to the next instruction.
void Jump(JumpKind kind, int64_t disp, bool shortForm) {
    static const uint8_t ShortOpcode[] = {0xEB, 0x74, 0x75, 0x7C, 0x7E, 0x7F, 0x7D, 0x73, 0x79, 0x70, 0x78};
    // Jumps do not use Emit's one-byte count. Without a generator this test fails and Emit below
    // drops the jump.
    if (Pass.SizingPass && Gen) {
        // Its real length and opcode: jumps are patched and recognized.
        if (shortForm) {
            *Pass.RecompPos++ = ShortOpcode[kind];
            *Pass.RecompPos++ = static_cast<uint8_t>(disp);
            return;
        }
        // The long conditional form is 0x0F and the short opcode plus 0x10: je is 0x74 short and
        // 0x0F 0x84 long. A long jmp is one byte shorter than the conditional ones, 5 against 6.
        if (kind == Jmp) {
            *Pass.RecompPos++ = 0xE9;
        } else {
            *Pass.RecompPos++ = 0x0F;
            *Pass.RecompPos++ = static_cast<uint8_t>(ShortOpcode[kind] + 0x10);
        }
        int32_t d = static_cast<int32_t>(disp);
        // Copied with memcpy because the displacement can fall on any byte address, where a store
        // through an int32_t pointer would need alignment.
        std::memcpy(Pass.RecompPos, &d, 4);
        Pass.RecompPos += 4;
        return;
    }
    Emit([&](Xbyak::CodeGenerator &g) {
        if (shortForm) {
            // xbyak has no short jump to a given address: the two bytes here.
            g.db(ShortOpcode[kind]);
            g.db(static_cast<uint8_t>(disp));
            return;
        }
        // xbyak takes a target address, so the jump's own length (5 for jmp, 6 for the others) is
        // added to the displacement; xbyak subtracts it again and the given value ends up in the
        // instruction.
        const void *target = g.getCurr() + (kind == Jmp ? 5 : 6) + disp;
        switch (kind) {
        case Jmp:
            // T_NEAR forces the 5-byte form. Left to itself xbyak would take the 2-byte one for a
            // close target, and a four-byte patch would overwrite the code after it.
            g.jmp(target, Xbyak::CodeGenerator::T_NEAR);
            break;
        case Je:
            g.je(target);
            break;
        case Jne:
            g.jne(target);
            break;
        case Jl:
            g.jl(target);
            break;
        case Jle:
            g.jle(target);
            break;
        case Jg:
            g.jg(target);
            break;
        case Jge:
            g.jge(target);
            break;
        case Jae:
            g.jae(target);
            break;
        case Jns:
            g.jns(target);
            break;
        case Jo:
            g.jo(target);
            break;
        case Js:
            g.js(target);
            break;
        }
    });
}
// The cast makes the byte signed: 0xFE is -2, which sends a two-byte jump back to its own start.
int64_t D8(uint8_t d8) {
    return static_cast<int8_t>(d8);
}
int64_t D32(uint32_t value) {
    return static_cast<int32_t>(value);
}
} // namespace

// With a placeholder of 0 the byte to patch is the last one emitted, at Pass.RecompPos - 1; that
// is the loc SetJump8 takes. The other short jumps made by Jump are laid out alike.
void JmpLabel8(const char *, uint8_t d8) {
    Jump(Jmp, D8(d8), true);
}
void JeLabel8(const char *, uint8_t d8) {
    Jump(Je, D8(d8), true);
}
void JneLabel8(const char *, uint8_t d8) {
    Jump(Jne, D8(d8), true);
}
void JlLabel8(const char *, uint8_t d8) {
    Jump(Jl, D8(d8), true);
}
void JgLabel8(const char *, uint8_t d8) {
    Jump(Jg, D8(d8), true);
}
// Taken when the carry is clear, that is for an unsigned greater or equal; jge and jg go by the
// signed comparison.
void JaeLabel8(const char *, uint8_t d8) {
    Jump(Jae, D8(d8), true);
}
void JleLabel8(const char *, uint8_t d8) {
    Jump(Jle, D8(d8), true);
}
void JgeLabel8(const char *, uint8_t d8) {
    Jump(Jge, D8(d8), true);
}
void JoLabel8(const char *, uint8_t d8) {
    Jump(Jo, D8(d8), true);
}
void JecxzLabel8(const char *, uint8_t d8) {
    // jecxz tests ECX in 64-bit mode with the address-size prefix.
    Emit([&](Xbyak::CodeGenerator &g) {
        // Without the 0x67 prefix the instruction would test all of RCX. It reads no flags and
        // changes none, and it has just this short form. It goes through Emit, so a sizing pass
        // counts it as one byte.
        g.db(0x67);
        g.db(0xE3);
        g.db(d8);
    });
}
// The four displacement bytes end the instruction, so after this call they are at Pass.RecompPos -
// 4, the loc SetJump32 takes. That holds for the conditional long jumps too, although they are a
// byte longer.
void JmpLabel32(const char *, uint32_t value) {
    Jump(Jmp, D32(value), false);
}
void JeLabel32(const char *, uint32_t value) {
    Jump(Je, D32(value), false);
}
void JneLabel32(const char *, uint32_t value) {
    Jump(Jne, D32(value), false);
}
void JlLabel32(const char *, uint32_t value) {
    Jump(Jl, D32(value), false);
}
void JleLabel32(const char *, uint32_t value) {
    Jump(Jle, D32(value), false);
}
void JgLabel32(const char *, uint32_t value) {
    Jump(Jg, D32(value), false);
}
void JgeLabel32(const char *, uint32_t value) {
    Jump(Jge, D32(value), false);
}
void JnsLabel32(const char *, uint32_t value) {
    Jump(Jns, D32(value), false);
}
void JaeLabel32(const char *, uint32_t value) {
    Jump(Jae, D32(value), false);
}
void JsLabel32(const char *, uint32_t value) {
    Jump(Js, D32(value), false);
}

void JmpDirectReg(X86Reg reg) {
    if (!ValidPointer("JmpDirectReg", reg, "Unknown x86 Register")) return;
    // The jump takes the full 64-bit register as an absolute host address.
    Emit([&](Xbyak::CodeGenerator &g) { g.jmp(Q(reg)); });
}
void Call_Direct(const void *addr, const char *) {
    // Encoded relative to the call itself, so addr has to be within 2 GB of the emitted code, and
    // the code cannot be copied elsewhere without adjusting the call.
    Emit([&](Xbyak::CodeGenerator &g) { g.call(addr); });
}
void Push(X86Reg reg) {
    // Pushes all eight bytes whatever width the value has. Each push moves RSP by 8, which counts
    // towards the stack alignment a later call needs, and the pops have to come in reverse order.
    if (Valid("Push", reg)) Emit([&](Xbyak::CodeGenerator &g) { g.push(Q(reg)); });
}
void Pop(X86Reg reg) {
    if (Valid("Pop", reg)) Emit([&](Xbyak::CodeGenerator &g) { g.pop(Q(reg)); });
}
void Ret() {
    Emit([&](Xbyak::CodeGenerator &g) { g.ret(); });
}
void BreakPoint() {
    Emit([&](Xbyak::CodeGenerator &g) { g.int3(); });
}

// x87.
namespace {
// Follows the x87 top-of-stack field at compile time. A push moves it down modulo 8: from 0 to 7,
// and PopStack takes it from 7 back to 0.
void PushStack(int *sp) {
    *sp = (*sp - 1) & 7;
}
void PopStack(int *sp) {
    *sp = (*sp + 1) & 7;
}
// x87 registers are numbered from 0, unlike X86Reg, so 0 is valid and means the top of the stack.
bool ValidSt(const char *emitter, X87Reg st) {
    if (Index(st) < 0 || Index(st) > 7) {
        char text[64];
        std::snprintf(text, sizeof text, "Unknown x86 Register %i", Index(st));
        Report(emitter, text);
        return false;
    }
    return true;
}
} // namespace

#define FPU_LOAD(name, op, frame)                                                                            \
    void name(int *sp, X86Reg reg) {                                                                         \
        if (!ValidPointer(#name, reg, "Unknown x86 Register")) return;                                       \
        Emit([&](Xbyak::CodeGenerator &g) { g.op(g.frame[Q(reg)]); });                                       \
        PushStack(sp);                                                                                       \
    }
// PushStack stands outside the emitted lambda, so the count also moves in a sizing pass. A refused
// pointer skips the load and the count together, which keeps the two in step. The fild forms
// convert an integer, which the 80-bit format holds exactly even at 64 bits.
FPU_LOAD(fpuLoadDwordFromX86Reg, fld, dword)
FPU_LOAD(fpuLoadQwordFromX86Reg, fld, qword)
FPU_LOAD(fpuLoadIntegerDwordFromX86Reg, fild, dword)
FPU_LOAD(fpuLoadIntegerQwordFromX86Reg, fild, qword)

void fpuLoadReg(int *sp, X87Reg st) {
    if (!ValidSt("fpuLoadReg", st)) return;
    // st is counted before the push: ST(0) duplicates the top, and the source is one position
    // deeper afterwards.
    Emit([&](Xbyak::CodeGenerator &g) { g.fld(Xbyak::Fpu(Index(st))); });
    PushStack(sp);
}

#define FPU_STORE(name, op, popop, frame)                                                                    \
    void name(int *sp, X86Reg reg, int pop) {                                                                \
        if (!ValidPointer(#name, reg, "Unknown x86 Register")) return;                                       \
        Emit([&](Xbyak::CodeGenerator &g) {                                                                  \
            if (pop)                                                                                         \
                g.popop(g.frame[Q(reg)]);                                                                    \
            else                                                                                             \
                g.op(g.frame[Q(reg)]);                                                                       \
        });                                                                                                  \
        if (pop) PopStack(sp);                                                                               \
    }
// pop is decided when the code is emitted: it selects the instruction and whether the stack top
// moves. The value is rounded to the memory format by the current control word, the integer form
// included, so the wanted rounding must be loaded before.
FPU_STORE(fpuStoreDwordFromX86Reg, fst, fstp, dword)
FPU_STORE(fpuStoreQwordFromX86Reg, fst, fstp, qword)
FPU_STORE(fpuStoreIntegerDwordFromX86Reg, fist, fistp, dword)

void fpuTruncateIntegerToX86Reg(int *sp, X86Reg reg, bool qword) {
    if (!ValidPointer("fpuTruncateIntegerToX86Reg", reg, "Unknown x86 Register")) return;
    Emit([&](Xbyak::CodeGenerator &g) {
        // fisttp cuts towards zero whatever the control word says, so no change of rounding is
        // needed around it. It pops in both sizes, hence the unconditional PopStack.
        if (qword)
            g.fisttp(g.qword[Q(reg)]);
        else
            g.fisttp(g.dword[Q(reg)]);
    });
    PopStack(sp);
}

void fpuStoreIntegerQwordFromX86Reg(int *sp, X86Reg reg, int) {
    // Only the popping form exists.
    if (!ValidPointer("fpuStoreIntegerQwordFromX86Reg", reg, "Unknown x86 Register")) return;
    // The last argument is ignored: even with 0 the value leaves the stack. A caller who still
    // needs it has to duplicate it first, for instance with fpuLoadReg.
    Emit([&](Xbyak::CodeGenerator &g) { g.fistp(g.qword[Q(reg)]); });
    PopStack(sp);
}

#define FPU_MEM(name, op, frame)                                                                             \
    void name(X86Reg reg) {                                                                                  \
        if (!ValidPointer(#name, reg, "Unknown x86 Register")) return;                                       \
        Emit([&](Xbyak::CodeGenerator &g) { g.op(g.frame[Q(reg)]); });                                       \
    }
// ST(0) is the left operand and receives the result, so fsub gives ST(0) minus memory and fdiv
// gives ST(0) over memory. The stack depth does not change. The register forms below work the same
// way with ST(st) on the right.
FPU_MEM(fpuAddDwordRegPointer, fadd, dword)
FPU_MEM(fpuSubDwordRegPointer, fsub, dword)
FPU_MEM(fpuMulDwordRegPointer, fmul, dword)
FPU_MEM(fpuDivDwordRegPointer, fdiv, dword)
FPU_MEM(fpuAddQwordRegPointer, fadd, qword)
FPU_MEM(fpuSubQwordRegPointer, fsub, qword)
FPU_MEM(fpuMulQwordRegPointer, fmul, qword)
FPU_MEM(fpuDivQwordRegPointer, fdiv, qword)

#define FPU_ST(name, op)                                                                                     \
    void name(X87Reg st) {                                                                                   \
        if (!ValidSt(#name, st)) return;                                                                     \
        Emit([&](Xbyak::CodeGenerator &g) { g.op(st0, Xbyak::Fpu(Index(st))); });                            \
    }
FPU_ST(fpuAddReg, fadd)
FPU_ST(fpuSubReg, fsub)
FPU_ST(fpuMulReg, fmul)
FPU_ST(fpuDivReg, fdiv)

void fpuComReg(X87Reg st, int pop) {
    if (!ValidSt("fpuComReg", st)) return;
    Emit([&](Xbyak::CodeGenerator &g) {
        // The popping form takes no sp argument, so the caller has to account for the pop itself.
        // The outcome goes to the x87 status word, not the CPU flags; fpuStoreStatus brings it to
        // AX.
        if (pop)
            g.fcomp(Xbyak::Fpu(Index(st)));
        else
            g.fcom(Xbyak::Fpu(Index(st)));
    });
}
void fpuComDwordRegPointer(X86Reg reg, int pop) {
    if (!ValidPointer("fpuComDwordRegPointer", reg, "Unknown x86 Register")) return;
    Emit([&](Xbyak::CodeGenerator &g) {
        // The operand is a single-precision value in memory, and a double in the next function. As
        // with fpuComReg, the pop is left for the caller to record.
        if (pop)
            g.fcomp(g.dword[Q(reg)]);
        else
            g.fcom(g.dword[Q(reg)]);
    });
}
void fpuComQwordRegPointer(X86Reg reg, int pop) {
    if (!ValidPointer("fpuComQwordRegPointer", reg, "Unknown x86 Register")) return;
    Emit([&](Xbyak::CodeGenerator &g) {
        if (pop)
            g.fcomp(g.qword[Q(reg)]);
        else
            g.fcom(g.qword[Q(reg)]);
    });
}
void fpuExchange(X87Reg st) {
    if (!ValidSt("fpuExchange", st)) return;
    // Swaps the contents of ST(0) and ST(st) without moving the stack top, so the caller's record
    // of which value is in which slot has to be swapped too.
    Emit([&](Xbyak::CodeGenerator &g) { g.fxch(Xbyak::Fpu(Index(st))); });
}
void fpuFree(X87Reg st) {
    if (!ValidSt("fpuFree", st)) return;
    // Marks the register empty but leaves the stack top where it is. To drop the top value without
    // storing it, free ST(0) first and then call fpuIncStack.
    Emit([&](Xbyak::CodeGenerator &g) { g.ffree(Xbyak::Fpu(Index(st))); });
}
void fpuIncStack(int *sp) {
    // Moves the top without marking the old one empty. If it has not been freed, a later push that
    // comes round to it overflows the x87 stack.
    Emit([&](Xbyak::CodeGenerator &g) { g.fincstp(); });
    PopStack(sp);
}
void fpuAbs() {
    // fabs and fchs change only the sign bit of ST(0), so no rounding takes place.
    Emit([&](Xbyak::CodeGenerator &g) { g.fabs(); });
}
void fpuNeg() {
    Emit([&](Xbyak::CodeGenerator &g) { g.fchs(); });
}
void fpuSqrt() {
    Emit([&](Xbyak::CodeGenerator &g) { g.fsqrt(); });
}
void fpuStoreStatus() {
    // Overwrites AX, so EAX must not hold a live value. The compare result is in bits 8, 10 and
    // 14: equal operands set bit 14 alone, 0x4000, and unordered ones (a NaN) set all three.
    Emit([&](Xbyak::CodeGenerator &g) { g.fnstsw(ax); });
}
void fpuLoadControl(const void *addr, const char *) {
    // The word is read from addr when the code runs, not when it is emitted, so a later change of
    // the variable takes effect without recompiling.
    Emit([&](Xbyak::CodeGenerator &g) { g.fldcw(g.word[addr]); });
}
void fpuStoreControl(const void *addr, const char *) {
    Emit([&](Xbyak::CodeGenerator &g) { g.fnstcw(g.word[addr]); });
}

// loc is the displacement byte, not the opcode, and the distance counts from the byte after it:
// loc 0x100 and target 0x110 give 0x0F. The cast keeps the low eight bits, so the caller has to
// make sure the distance lies within -128 to 127.
void SetJump8(uint8_t *loc, const uint8_t *target) {
    *loc = static_cast<uint8_t>(target - (loc + 1));
}
void SetJump32(uint8_t *loc, const uint8_t *target) {
    // The same rule with a four-byte field: loc 0x100 and target 0x200 give 0xFC.
    int32_t d = static_cast<int32_t>(target - (loc + 4));
    std::memcpy(loc, &d, 4);
}

namespace {
bool ValidIndexed(const char *emitter, X86Reg base, X86Reg index, int scale) {
    // The index goes through ValidPointer as well, because ESP can serve as neither base nor
    // scaled index here. The register that holds the value is left to the caller to check.
    if (!ValidPointer(emitter, base, "Unknown x86 Register") || !ValidPointer(emitter, index, "Unknown x86 Register"))
        return false;
    if (scale != 1 && scale != 2 && scale != 4 && scale != 8) {
        Report(emitter, "Invalid scale");
        return false;
    }
    return true;
}
Xbyak::RegExp Indexed(X86Reg base, X86Reg index, int scale, uint8_t disp) {
    // disp is added unsigned, so 0xFC means 252 bytes further on. Base and index are taken as 64
    // bits; base B, index 3, scale 4 and disp 4 address B + 16.
    return Q(base) + Q(index) * scale + disp;
}
} // namespace

void LoadIndexed(IndexedLoad kind, X86Reg dst, X86Reg base, X86Reg index, int scale, uint8_t disp) {
    if (!Valid("LoadIndexed", dst) || !ValidIndexed("LoadIndexed", base, index, scale)) return;
    Emit([&](Xbyak::CodeGenerator &g) {
        Xbyak::RegExp at = Indexed(base, index, scale, disp);
        switch (kind) {
        case IndexedLoad::Word:
            g.mov(R(dst), g.dword[at]);
            break;
        // The signed kinds extend to 32 bits and no further: byte 0x80 loads as 0xFFFFFF80 with
        // the upper half of the 64-bit register clear. dst may be the base or the index, as the
        // address is read first.
        case IndexedLoad::SignByte:
            g.movsx(R(dst), g.byte[at]);
            break;
        case IndexedLoad::ZeroByte:
            g.movzx(R(dst), g.byte[at]);
            break;
        case IndexedLoad::SignHalf:
            g.movsx(R(dst), g.word[at]);
            break;
        case IndexedLoad::ZeroHalf:
            g.movzx(R(dst), g.word[at]);
            break;
        }
    });
}

void StoreIndexed(int bytes, X86Reg base, X86Reg index, int scale, uint8_t disp, X86Reg src) {
    if (!Valid("StoreIndexed", src) || !ValidIndexed("StoreIndexed", base, index, scale)) return;
    Emit([&](Xbyak::CodeGenerator &g) {
        Xbyak::RegExp at = Indexed(base, index, scale, disp);
        // cvt8 finds the low byte of any register, including SIL or R12B, so src needs only Valid
        // here and not the narrower Valid8. Any size other than 1 or 2 is stored as a dword.
        if (bytes == 1)
            g.mov(g.byte[at], R(src).cvt8());
        else if (bytes == 2)
            g.mov(g.word[at], H(src));
        else
            g.mov(g.dword[at], R(src));
    });
}

void StoreConstIndexed(int bytes, X86Reg base, X86Reg index, int scale, uint8_t disp, uint32_t value) {
    if (!ValidIndexed("StoreConstIndexed", base, index, scale)) return;
    Emit([&](Xbyak::CodeGenerator &g) {
        Xbyak::RegExp at = Indexed(base, index, scale, disp);
        // The constant is cut to the operand's width before it reaches xbyak: 0x1234 with bytes 1
        // stores 0x34. Any size other than 1 or 2 stores all 32 bits.
        if (bytes == 1)
            g.mov(g.byte[at], value & 0xFF);
        else if (bytes == 2)
            g.mov(g.word[at], value & 0xFFFF);
        else
            g.mov(g.dword[at], value);
    });
}

void RotateRightImmed(X86Reg reg, uint8_t d8) {
    // Bits leaving at the bottom come back at the top: 0x12345678 rotated by 8 gives 0x78123456.
    // The count is taken modulo 32.
    if (Valid("RotateRightImmed", reg)) Emit([&](Xbyak::CodeGenerator &g) { g.ror(R(reg), d8); });
}
