// Integer instruction compilers. Each folds constants at compile time when it
// can, else maps its destination through the register cache and applies the
// x86 operation with the other operand from a register, an immediate or the
// register file. Results match the interpreter's routines bit for bit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "cpu/cpu.h"
#include "machine/registers.h"
#include "recompiler/codegen.h"
#include "recompiler/regcache.h"
#include "recompiler/x86.h"

// Turns the integer instructions of the guest processor into x86 code and keeps the tables that
// say which compiler handles which instruction. The tables are filled once by the install
// functions, then CompilerFor picks a slot from the opcode fields, and the chosen compiler reads
// its operands from Pass.CompileOp and emits code at Pass.RecompPos. What is known of each
// register while compiling (constant, mapped, sign- or zero-extended) lives in the section's
// WorkRegs, so one compiler's result steers the next one's choices. BranchCompare is a run-time
// cell: the set-on-less-than code parks its flag there between the compare and the mapping of the
// destination.
uint32_t BranchCompare = 0;

namespace {
// Compilers by opcode; an empty slot compiles a call of the interpreter.
R4300iCompiler CompOpcode[64], CompSpecial[64], CompRegimm[32];
} // namespace

namespace {
// Fills an empty slot and aborts the program when the slot is taken, so two compilers for one
// instruction show up at installation and not as a silent override.
void Install(R4300iCompiler &slot, R4300iCompiler c, const char *family, uint32_t index) {
    if (slot != nullptr) {
        std::fprintf(stderr, "Two compilers installed for %s %u\n", family, index);
        std::abort();
    }
    slot = c;
}
} // namespace

// The index is masked to the table size, so 64 would land in slot 0, while the message of Install
// prints the number as it was given. The two installers below mask the same way, to 6 and 5 bits.
void InstallOpCompiler(uint32_t op, R4300iCompiler c) {
    Install(CompOpcode[op & 63], c, "opcode", op);
}
void InstallSpecialCompiler(uint32_t funct, R4300iCompiler c) {
    Install(CompSpecial[funct & 63], c, "SPECIAL function", funct);
}
void InstallRegimmCompiler(uint32_t rt, R4300iCompiler c) {
    Install(CompRegimm[rt & 31], c, "REGIMM", rt);
}
// Has to run before a second round of installing, since Install aborts on a slot that is still
// filled.
void ClearCompilerTables() {
    for (R4300iCompiler &c : CompOpcode) c = nullptr;
    for (R4300iCompiler &c : CompSpecial) c = nullptr;
    for (R4300iCompiler &c : CompRegimm) c = nullptr;
}

// Opcodes 0 and 1 are only prefixes: the instruction proper is in funct or in rt, so slots 0 and 1
// of CompOpcode are not looked at here. The result may be null, and the caller has to handle that.
R4300iCompiler CompilerFor(OPCODE op) {
    switch (op.op) {
    case 0:
        return CompSpecial[op.funct];
    case 1:
        return CompRegimm[op.rt];
    default:
        return CompOpcode[op.op];
    }
}

namespace {

// Adc and Sbb take the carry left by the Add or Sub on the low words. Between the two, no emitted
// instruction may change the flags.
enum class Alu { Add, Adc, Sub, Sbb, And, Or, Xor };

// The 16-bit immediate with its sign: 0xFFFF gives -1 and 0x7FFF gives 32767. The logical
// immediates do not use this, they take the field zero-extended.
int32_t SImm() {
    return static_cast<int16_t>(Pass.CompileOp.immediate);
}
// Gives a 32-bit result the 64-bit form the guest register must hold: 0x80000000 becomes
// 0xFFFFFFFF80000000.
int64_t SX(uint32_t v) {
    return static_cast<int32_t>(v);
}
// Joins both words of a constant register. Callers check IsConst first, as the words mean nothing
// for another state.
int64_t Value(BLOCK_SECTION *s, int r) {
    return static_cast<int64_t>((static_cast<uint64_t>(ConstHi(s, r)) << 32) | ConstLo(s, r));
}
// True only when the high word is known to repeat bit 31 of the low word. A register whose value
// is just in the register file counts as false, even if it happens to hold such a value.
bool Sign32(BLOCK_SECTION *s, int r) {
    int st = s->WorkRegs.GprState[r];
    return st == STATE_CONST_32 || st == STATE_MAPPED_32_SIGN;
}

void AluRegReg(Alu op, X86Reg dst, X86Reg src) {
    switch (op) {
    case Alu::Add:
        AddX86RegToX86Reg(dst, src);
        break;
    case Alu::Adc:
        AdcX86RegToX86Reg(dst, src);
        break;
    case Alu::Sub:
        SubX86RegToX86Reg(dst, src);
        break;
    case Alu::Sbb:
        SbbX86RegToX86Reg(dst, src);
        break;
    case Alu::And:
        AndX86RegToX86Reg(dst, src);
        break;
    case Alu::Or:
        OrX86RegToX86Reg(dst, src);
        break;
    case Alu::Xor:
        XorX86RegToX86Reg(dst, src);
        break;
    }
}
// No code where the logic operation changes nothing (OR r0 as a move); the
// arithmetic ones stay, a carry may follow them.
void AluRegImm(Alu op, X86Reg dst, uint32_t v) {
    // Skipping an operation also leaves the flags as they were, so callers must not count on flags
    // after Or, Xor or And.
    if ((v == 0 && (op == Alu::Or || op == Alu::Xor)) || (v == 0xFFFFFFFF && op == Alu::And)) return;
    switch (op) {
    case Alu::Add:
        AddConstToX86Reg(dst, v);
        break;
    case Alu::Adc:
        AdcConstToX86Reg(dst, v);
        break;
    case Alu::Sub:
        SubConstFromX86Reg(dst, v);
        break;
    case Alu::Sbb:
        SbbConstFromX86Reg(dst, v);
        break;
    case Alu::And:
        AndConstToX86Reg(dst, v);
        break;
    case Alu::Or:
        OrConstToX86Reg(dst, v);
        break;
    case Alu::Xor:
        XorConstToX86Reg(dst, v);
        break;
    }
}
void AluRegMem(Alu op, X86Reg dst, void *addr) {
    switch (op) {
    case Alu::Add:
        AddVariableToX86reg(dst, addr, "GPR");
        break;
    case Alu::Adc:
        AdcVariableToX86reg(dst, addr, "GPR");
        break;
    case Alu::Sub:
        SubVariableFromX86reg(dst, addr, "GPR");
        break;
    case Alu::Sbb:
        SbbVariableFromX86reg(dst, addr, "GPR");
        break;
    case Alu::And:
        AndVariableToX86Reg(dst, addr, "GPR");
        break;
    case Alu::Or:
        OrVariableToX86Reg(dst, addr, "GPR");
        break;
    case Alu::Xor:
        XorVariableToX86reg(dst, addr, "GPR");
        break;
    }
}

// dst op= low word of MIPS register src.
void OpLo(BLOCK_SECTION *s, Alu op, X86Reg dst, int src) {
    // The state of src is looked up at this point, after the caller has mapped its destination, so
    // a source that lost its host register meanwhile is read from the register file.
    if (IsMapped(s, src))
        AluRegReg(op, dst, MipsRegLo(s, src));
    else if (IsConst(s, src))
        AluRegImm(op, dst, ConstLo(s, src));
    else
        AluRegMem(op, dst, GprLoAddr(src));
}
// dst op= high word of MIPS register src.
void OpHi(BLOCK_SECTION *s, Alu op, X86Reg dst, int src) {
    // The high word has four sources: its own host register, copies of the sign bit built in a
    // temporary, plain zero, or a constant or memory word. Building the sign copy can emit a
    // shift, which destroys the carry, so AddSub64 deals with that state itself before its low
    // operation. For Adc and Sbb the zero case still emits code, because the carry has to go in.
    int st = s->WorkRegs.GprState[src];
    if (st == STATE_MAPPED_64)
        AluRegReg(op, dst, MipsRegHi(s, src));
    else if (st == STATE_MAPPED_32_SIGN)
        AluRegReg(op, dst, Map_TempReg(s, x86_Any, src, true));
    else if (st == STATE_MAPPED_32_ZERO)
        AluRegImm(op, dst, 0);
    else if (IsConst(s, src))
        AluRegImm(op, dst, ConstHi(s, src));
    else
        AluRegMem(op, dst, GprHiAddr(src));
}

void Compile_ADDU_like(BLOCK_SECTION *s, int rd, int rs, int rt) {
    // Register 0 always reads as zero, so a result meant for it needs no code. The other compilers
    // with a destination register start with the same test.
    if (rd == 0) return;
    if (IsConst(s, rs) && IsConst(s, rt)) {
        // The sum is taken on unsigned words and wraps before the sign extension: 0x7FFFFFFF + 1
        // gives 0x80000000, stored as 0xFFFFFFFF80000000.
        SetConst(s, rd, SX(ConstLo(s, rs) + ConstLo(s, rt)));
        return;
    }
    // Mapping rd loads rs into it, which would destroy rt when both are the same register.
    // Addition commutes, so for ADDU r2, r3, r2 the operands change places: r2 stays in its
    // register and r3 is added to it. With all three equal no swap is needed, the register is
    // added to itself.
    if (rd == rt && rd != rs) std::swap(rs, rt);
    Map_GPR_32bit(s, rd, true, rs);
    OpLo(s, Alu::Add, MipsRegLo(s, rd), rt);
}

void Compile_R4300i_SPECIAL_ADDU(BLOCK_SECTION *s) {
    Compile_ADDU_like(s, Pass.CompileOp.rd, Pass.CompileOp.rs, Pass.CompileOp.rt);
}

void Compile_R4300i_SPECIAL_SUBU(BLOCK_SECTION *s) {
    int rd = Pass.CompileOp.rd, rs = Pass.CompileOp.rs, rt = Pass.CompileOp.rt;
    if (rd == 0) return;
    if (IsConst(s, rs) && IsConst(s, rt)) {
        SetConst(s, rd, SX(ConstLo(s, rs) - ConstLo(s, rt)));
        return;
    }
    // Subtraction cannot swap its operands as the addition does, so the old rt is copied to a
    // temporary before rd is loaded with rs over it.
    if (rd == rt && rs != rt) {
        X86Reg t = Map_TempReg(s, x86_Any, rt, false);
        Map_GPR_32bit(s, rd, true, rs);
        SubX86RegToX86Reg(MipsRegLo(s, rd), t);
        return;
    }
    Map_GPR_32bit(s, rd, true, rs);
    OpLo(s, Alu::Sub, MipsRegLo(s, rd), rt);
}

void Compile_R4300i_ADDIU(BLOCK_SECTION *s) {
    int rt = Pass.CompileOp.rt, rs = Pass.CompileOp.rs;
    if (rt == 0) return;
    if (IsConst(s, rs)) {
        // The typical end of an address built by LUI: 0x80000000 with immediate -4 adds 0xFFFFFFFC
        // and wraps to 0x7FFFFFFC, known without emitting code.
        SetConst(s, rt, SX(ConstLo(s, rs) + static_cast<uint32_t>(SImm())));
        return;
    }
    Map_GPR_32bit(s, rt, true, rs);
    if (SImm() != 0) AddConstToX86Reg(MipsRegLo(s, rt), static_cast<uint32_t>(SImm()));
}

// DADDI and DADDIU (DADDI raises no overflow exception, as on the
// interpreter): all 64 bits, the immediate sign-extended into the high word.
void Compile_R4300i_DADDIU(BLOCK_SECTION *s) {
    int rt = Pass.CompileOp.rt, rs = Pass.CompileOp.rs;
    if (rt == 0) return;
    int64_t imm = SImm();
    if (IsConst(s, rs)) {
        SetConst(s, rt, static_cast<int64_t>(static_cast<uint64_t>(Value(s, rs)) + static_cast<uint64_t>(imm)));
        return;
    }
    Map_GPR_64bit(s, rt, rs);
    // With a zero immediate the mapping above already made the copy, so this is a 64-bit move.
    if (imm == 0) return;
    AddConstToX86Reg(MipsRegLo(s, rt), static_cast<uint32_t>(imm));
    // The high word of the immediate is its sign, added with the carry of the low words. For
    // 0x0000000100000000 plus -1 the low word becomes 0xFFFFFFFF without a carry, and the high
    // word is 1 + 0xFFFFFFFF + 0 = 0.
    AdcConstToX86Reg(MipsRegHi(s, rt), imm < 0 ? 0xFFFFFFFF : 0);
}

// AND, OR, XOR, NOR on all 64 bits.
void Logic(BLOCK_SECTION *s, Alu op, bool invert) {
    int rd = Pass.CompileOp.rd, rs = Pass.CompileOp.rs, rt = Pass.CompileOp.rt;
    if (rd == 0) return;
    if (IsConst(s, rs) && IsConst(s, rt)) {
        int64_t a = Value(s, rs), b = Value(s, rt), r = 0;
        r = op == Alu::And ? (a & b) : op == Alu::Or ? (a | b) : (a ^ b);
        SetConst(s, rd, invert ? ~r : r);
        return;
    }
    // As in the addition: rd is loaded with rs first, so an rt that is also rd must become the
    // operand loaded. The three operations commute.
    if (rd == rt && rd != rs) std::swap(rs, rt);
    if (Sign32(s, rs) && Sign32(s, rt)) {
        // Sign-extended operands give a sign-extended result.
        Map_GPR_32bit(s, rd, true, rs);
        OpLo(s, op, MipsRegLo(s, rd), rt);
        if (invert) NotX86Reg(MipsRegLo(s, rd));
        return;
    }
    // rt must keep its host registers while rd takes up to two, as both of its words are still to
    // be read.
    ProtectGPR(s, rt);
    Map_GPR_64bit(s, rd, rs);
    OpLo(s, op, MipsRegLo(s, rd), rt);
    OpHi(s, op, MipsRegHi(s, rd), rt);
    if (invert) {
        NotX86Reg(MipsRegLo(s, rd));
        NotX86Reg(MipsRegHi(s, rd));
    }
}
void Compile_R4300i_SPECIAL_AND(BLOCK_SECTION *s) {
    Logic(s, Alu::And, false);
}
void Compile_R4300i_SPECIAL_OR(BLOCK_SECTION *s) {
    Logic(s, Alu::Or, false);
}
void Compile_R4300i_SPECIAL_XOR(BLOCK_SECTION *s) {
    Logic(s, Alu::Xor, false);
}
void Compile_R4300i_SPECIAL_NOR(BLOCK_SECTION *s) {
    Logic(s, Alu::Or, true);
}

// The immediate is zero-extended, so bits 16 to 63 of the result are zero whatever rs holds. Only
// the low word of rs is needed, and rd is mapped as a zero-extended word.
void Compile_R4300i_ANDI(BLOCK_SECTION *s) {
    int rt = Pass.CompileOp.rt, rs = Pass.CompileOp.rs;
    if (rt == 0) return;
    if (IsConst(s, rs)) {
        SetConst(s, rt, ConstLo(s, rs) & Pass.CompileOp.immediate);
        return;
    }
    Map_GPR_32bit(s, rt, false, rs);
    AndConstToX86Reg(MipsRegLo(s, rt), Pass.CompileOp.immediate);
}

void OrXorImmediate(BLOCK_SECTION *s, Alu op) {
    int rt = Pass.CompileOp.rt, rs = Pass.CompileOp.rs;
    if (rt == 0) return;
    if (IsConst(s, rs)) {
        int64_t v = Value(s, rs);
        SetConst(s, rt, op == Alu::Or ? (v | Pass.CompileOp.immediate) : (v ^ Pass.CompileOp.immediate));
        return;
    }
    int st = s->WorkRegs.GprState[rs];
    // The immediate reaches only bits 0 to 15, so neither the high word nor bit 31 changes, and a
    // 32-bit source keeps its kind of extension. Any other source needs both words copied.
    if (st == STATE_MAPPED_32_SIGN || st == STATE_MAPPED_32_ZERO) {
        Map_GPR_32bit(s, rt, st == STATE_MAPPED_32_SIGN, rs);
    } else {
        Map_GPR_64bit(s, rt, rs);
    }
    if (Pass.CompileOp.immediate != 0) AluRegImm(op, MipsRegLo(s, rt), Pass.CompileOp.immediate);
}
void Compile_R4300i_ORI(BLOCK_SECTION *s) {
    OrXorImmediate(s, Alu::Or);
}
void Compile_R4300i_XORI(BLOCK_SECTION *s) {
    OrXorImmediate(s, Alu::Xor);
}

void Compile_R4300i_LUI(BLOCK_SECTION *s) {
    if (Pass.CompileOp.rt == 0) return;
    // No code is emitted, only the constant is recorded, so later instructions can fold it. An
    // immediate of 0x8000 gives 0xFFFFFFFF80000000.
    SetConst(s, Pass.CompileOp.rt, SX(static_cast<uint32_t>(Pass.CompileOp.immediate) << 16));
}

// The full 64-bit value of a register, or of a constant, in one host register.
X86Reg Full64(BLOCK_SECTION *s, int reg) {
    X86Reg hi = Map_TempReg(s, x86_Any, reg, true);
    X86Reg lo = Map_TempReg(s, x86_Any, reg, false);
    // The high word moves to the upper half and the low word is merged in. The merge needs the
    // upper half of lo to be zero, which a 32-bit write to an x86-64 register brings about. With
    // hi = 1 and lo = 2 the result is 0x0000000100000002.
    ShiftLeftSignImmed64(hi, 32);
    OrX86RegToX86Reg64(hi, lo);
    return hi;
}
X86Reg Full64Const(BLOCK_SECTION *s, int64_t v) {
    X86Reg hi = Map_TempReg(s, x86_Any, -1, false);
    X86Reg lo = Map_TempReg(s, x86_Any, -1, false);
    MoveConstToX86reg(hi, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
    MoveConstToX86reg(lo, static_cast<uint32_t>(v));
    ShiftLeftSignImmed64(hi, 32);
    OrX86RegToX86Reg64(hi, lo);
    return hi;
}

// Set on less than, 64-bit signed or unsigned.
void SetLess(BLOCK_SECTION *s, int rd, int a, int b, bool bIsImm, int64_t imm, bool isSigned) {
    if (rd == 0) return;
    if (IsConst(s, a) && (bIsImm || IsConst(s, b))) {
        int64_t x = Value(s, a), y = bIsImm ? imm : Value(s, b);
        bool less = isSigned ? x < y : static_cast<uint64_t>(x) < static_cast<uint64_t>(y);
        SetConst(s, rd, less ? 1 : 0);
        return;
    }
    auto sign32 = [&](int r) { return Is32Bit(s, r) && IsSigned(s, r); };
    // An unsigned compare works on the low words as well: 0xFFFFFFFFFFFFFFFF against 1 gives the
    // same order as 0xFFFFFFFF against 1. A zero-extended word does not qualify, since its high
    // word differs from the sign.
    if (sign32(a) && (bIsImm || sign32(b))) {
        // Sign-extended words compare as their doublewords do, signed or not.
        if (IsMapped(s, a)) ProtectGPR(s, a);
        X86Reg x = IsMapped(s, a) ? MipsRegLo(s, a) : Map_TempReg(s, x86_Any, a, false);
        // Held so that a temporary taken for b cannot land in the same host register.
        s->WorkRegs.X86Protected[x] = 1;
        if (bIsImm || IsConst(s, b)) {
            CompConstToX86reg(x, bIsImm ? static_cast<uint32_t>(imm) : ConstLo(s, b));
        } else {
            CompX86RegToX86Reg(x, IsMapped(s, b) ? MipsRegLo(s, b) : Map_TempReg(s, x86_Any, b, false));
        }
    } else {
        X86Reg x = Full64(s, a);
        X86Reg y = bIsImm ? Full64Const(s, imm) : Full64(s, b);
        CompX86RegToX86Reg64(x, y);
    }
    // Through memory: mapping rd may write back (and change the flags). A
    // byte loaded from the byte stored forwards at once.
    if (isSigned)
        SetlVariable(&BranchCompare, "BranchCompare");
    else
        SetbVariable(&BranchCompare, "BranchCompare");
    // rd is mapped without loading its old value, and only now: it may be the same register as a
    // or b, which the compare had to read first.
    Map_GPR_32bit(s, rd, true, -1);
    // The set instruction writes one byte, so just that byte is read and widened with zeros. The
    // result is 0 or 1, for which the sign-extended mapping holds.
    MoveZxVariableToX86regByte(MipsRegLo(s, rd), &BranchCompare, "BranchCompare");
}
void Compile_R4300i_SPECIAL_SLT(BLOCK_SECTION *s) {
    SetLess(s, Pass.CompileOp.rd, Pass.CompileOp.rs, Pass.CompileOp.rt, false, 0, true);
}
void Compile_R4300i_SPECIAL_SLTU(BLOCK_SECTION *s) {
    SetLess(s, Pass.CompileOp.rd, Pass.CompileOp.rs, Pass.CompileOp.rt, false, 0, false);
}
void Compile_R4300i_SLTI(BLOCK_SECTION *s) {
    SetLess(s, Pass.CompileOp.rt, Pass.CompileOp.rs, 0, true, SImm(), true);
}
// The immediate is sign-extended first and then compared as unsigned, so -1 stands for
// 0xFFFFFFFFFFFFFFFF and every other value is less than it.
void Compile_R4300i_SLTIU(BLOCK_SECTION *s) {
    SetLess(s, Pass.CompileOp.rt, Pass.CompileOp.rs, 0, true, SImm(), false);
}

// Shifts by sa of the low word, sign-extended.
enum class Shift { Left, RightLogical, RightArith };
void ShiftImm(Shift k, X86Reg reg, uint8_t n) {
    if (n == 0) return;
    switch (k) {
    case Shift::Left:
        ShiftLeftSignImmed(reg, n);
        break;
    case Shift::RightLogical:
        ShiftRightUnsignImmed(reg, n);
        break;
    case Shift::RightArith:
        ShiftRightSignImmed(reg, n);
        break;
    }
}
// The compile-time twin of the emitted shifts. n must be 0 to 31, as a C++ shift by 32 or more is
// undefined; callers pass the 5-bit sa field or a masked count. An arithmetic right shift of
// 0x80000000 by 4 gives 0xF8000000.
uint32_t FoldShift(Shift k, uint32_t v, uint32_t n) {
    switch (k) {
    case Shift::Left:
        return v << n;
    case Shift::RightLogical:
        return v >> n;
    case Shift::RightArith:
        return static_cast<uint32_t>(static_cast<int32_t>(v) >> n);
    }
    return 0;
}
void ShiftSa(BLOCK_SECTION *s, Shift k) {
    int rd = Pass.CompileOp.rd, rt = Pass.CompileOp.rt;
    if (rd == 0) return;
    if (IsConst(s, rt)) {
        SetConst(s, rd, SX(FoldShift(k, ConstLo(s, rt), Pass.CompileOp.sa)));
        return;
    }
    // The result is marked sign-extended for the logical right shift too. With sa = 0 bit 31
    // survives and must be copied upward, and with any other count it is zero, so both extensions
    // agree.
    Map_GPR_32bit(s, rd, true, rt);
    ShiftImm(k, MipsRegLo(s, rd), static_cast<uint8_t>(Pass.CompileOp.sa));
}
void Compile_R4300i_SPECIAL_SLL(BLOCK_SECTION *s) {
    ShiftSa(s, Shift::Left);
}
void Compile_R4300i_SPECIAL_SRL(BLOCK_SECTION *s) {
    ShiftSa(s, Shift::RightLogical);
}
void Compile_R4300i_SPECIAL_SRA(BLOCK_SECTION *s) {
    ShiftSa(s, Shift::RightArith);
}

void ShiftVariable(BLOCK_SECTION *s, Shift k) {
    int rd = Pass.CompileOp.rd, rt = Pass.CompileOp.rt, rs = Pass.CompileOp.rs;
    if (rd == 0) return;
    if (IsConst(s, rs)) {
        // Only the low five bits of the count matter: a register holding 33 shifts by 1.
        uint32_t n = ConstLo(s, rs) & 31;
        if (IsConst(s, rt)) {
            SetConst(s, rd, SX(FoldShift(k, ConstLo(s, rt), n)));
            return;
        }
        Map_GPR_32bit(s, rd, true, rt);
        ShiftImm(k, MipsRegLo(s, rd), static_cast<uint8_t>(n));
        return;
    }
    // The count is fetched before rd is mapped, since rd may be the register that holds it.
    Map_TempReg(s, x86_ECX, rs, false); // the x86 shift masks CL to 5 bits itself
    Map_GPR_32bit(s, rd, true, rt);
    X86Reg r = MipsRegLo(s, rd);
    switch (k) {
    case Shift::Left:
        ShiftLeftSign(r);
        break;
    case Shift::RightLogical:
        ShiftRightUnsign(r);
        break;
    case Shift::RightArith:
        ShiftRightSign(r);
        break;
    }
}
void Compile_R4300i_SPECIAL_SLLV(BLOCK_SECTION *s) {
    ShiftVariable(s, Shift::Left);
}
void Compile_R4300i_SPECIAL_SRLV(BLOCK_SECTION *s) {
    ShiftVariable(s, Shift::RightLogical);
}
void Compile_R4300i_SPECIAL_SRAV(BLOCK_SECTION *s) {
    ShiftVariable(s, Shift::RightArith);
}

// Picks the cheapest source for LO or HI: the host registers the multiply left them in, one word
// when both are known to be sign-extended, or else both words from memory.
void MoveFrom(BLOCK_SECTION *s, MIPS_DWORD *from) {
    int rd = Pass.CompileOp.rd;
    if (rd == 0) return;
    if (s->WorkRegs.LoHiInRegs) {
        // Straight from the multiply's result: no reload of what it stored.
        s->WorkRegs.X86Protected[x86_EAX] = 1;
        s->WorkRegs.X86Protected[x86_EDX] = 1;
        Map_GPR_32bit(s, rd, true, -1);
        MoveX86RegToX86Reg(MipsRegLo(s, rd), from == &LO ? x86_EAX : x86_EDX);
        return;
    }
    if (s->WorkRegs.LoHiSign32) {
        Map_GPR_32bit(s, rd, true, -1);
        MoveVariableToX86reg(MipsRegLo(s, rd), &from->UW[0], "LO/HI");
        return;
    }
    Map_GPR_64bit(s, rd, -1);
    MoveVariableToX86reg(MipsRegLo(s, rd), &from->UW[0], "LO/HI");
    MoveVariableToX86reg(MipsRegHi(s, rd), &from->UW[1], "LO/HI");
}
void MoveTo(BLOCK_SECTION *s, MIPS_DWORD *to) {
    int rs = Pass.CompileOp.rs;
    if (IsConst(s, rs)) {
        MoveConstToVariable(&to->UW[0], "LO/HI", ConstLo(s, rs));
        MoveConstToVariable(&to->UW[1], "LO/HI", ConstHi(s, rs));
        return;
    }
    // The words go one after the other, so the low one is stored before a temporary for the high
    // one is asked for.
    X86Reg lo = Map_TempReg(s, x86_Any, rs, false);
    MoveX86regToVariable(&to->UW[0], "LO/HI", lo);
    X86Reg hi = Map_TempReg(s, x86_Any, rs, true);
    MoveX86regToVariable(&to->UW[1], "LO/HI", hi);
}
void Compile_R4300i_SPECIAL_MFHI(BLOCK_SECTION *s) {
    MoveFrom(s, &HI);
}
void Compile_R4300i_SPECIAL_MFLO(BLOCK_SECTION *s) {
    MoveFrom(s, &LO);
}
void Compile_R4300i_SPECIAL_MTHI(BLOCK_SECTION *s) {
    MoveTo(s, &HI);
}
void Compile_R4300i_SPECIAL_MTLO(BLOCK_SECTION *s) {
    MoveTo(s, &LO);
}

// LO from EAX and HI from EDX, each sign-extended and stored with one store
// (the little-endian doubleword).
void StoreLoHi() {
    MoveSxX86RegToX86Reg64(x86_EAX, x86_EAX);
    MoveSxX86RegToX86Reg64(x86_EDX, x86_EDX);
    MoveX86regToVariable64(&LO.UDW, "LO", x86_EAX);
    MoveX86regToVariable64(&HI.UDW, "HI", x86_EDX);
}

// The one-operand x86 multiply takes EAX and leaves the 64-bit product in EDX:EAX, so rt can sit
// in EDX and be overwritten. For 0xFFFFFFFF times 2 the unsigned form gives LO =
// 0xFFFFFFFFFFFFFFFE and HI = 1, the signed form the same LO and HI = -1.
void Multiply(BLOCK_SECTION *s, bool isSigned) {
    Map_TempReg(s, x86_EAX, Pass.CompileOp.rs, false);
    Map_TempReg(s, x86_EDX, Pass.CompileOp.rt, false);
    if (isSigned)
        imulX86reg(x86_EDX);
    else
        MulX86reg(x86_EDX);
    StoreLoHi();
    // Notes for MoveFrom: the first lets it load a single word, the second lets it skip memory and
    // copy EAX or EDX.
    s->WorkRegs.LoHiSign32 = 1;
    s->WorkRegs.LoHiInRegs = 1;
}
void Compile_R4300i_SPECIAL_MULT(BLOCK_SECTION *s) {
    Multiply(s, true);
}
void Compile_R4300i_SPECIAL_MULTU(BLOCK_SECTION *s) {
    Multiply(s, false);
}

// DIV and DIVU: the division on the host, the register cache kept; a zero
// divisor and the one quotient that does not fit take a slow path that runs
// the interpreter's routine, so whatever it does there is what compiled code
// does.
void Divide(BLOCK_SECTION *s, bool isSigned) {
    int rs = Pass.CompileOp.rs, rt = Pass.CompileOp.rt;
    uint8_t *slow[2];
    int slowCount = 0;
    Map_TempReg(s, x86_ECX, rt, false);
    Map_TempReg(s, x86_EAX, rs, false);
    // EDX is claimed without loading a value, because the division reads its upper half from it
    // and writes the remainder to it.
    Map_TempReg(s, x86_EDX, -1, false);
    TestX86RegToX86Reg(x86_ECX, x86_ECX);
    JeLabel32("Interpreter", 0);
    // The jump's 32-bit displacement is the last four bytes emitted. Its place is kept so that the
    // slow path can be filled in as the target.
    slow[slowCount++] = Pass.RecompPos - 4;
    if (isSigned) {
        // 0x80000000 divided by -1 would be 2^31, which does not fit in 32 bits and makes the x86
        // division trap. Both values must match for the slow path, and any other divisor jumps
        // over the second test.
        CompConstToX86reg(x86_ECX, 0xFFFFFFFF);
        JneLabel8("Divide", 0);
        uint8_t *fine = Pass.RecompPos - 1;
        CompConstToX86reg(x86_EAX, 0x80000000);
        JeLabel32("Interpreter", 0);
        slow[slowCount++] = Pass.RecompPos - 4;
        SetJump8(fine, Pass.RecompPos);
        // The signed division takes EDX:EAX, so EDX is filled with copies of the dividend's sign.
        // For -7 by 2 the quotient -3 goes to LO and the remainder -1 to HI.
        MoveX86RegToX86Reg(x86_EDX, x86_EAX);
        ShiftRightSignImmed(x86_EDX, 31);
        idivX86reg(x86_ECX);
    } else {
        // The unsigned dividend is widened with zeros. A stale EDX would change the quotient or
        // make the division trap.
        MoveConstToX86reg(x86_EDX, 0);
        DivX86reg(x86_ECX);
    }
    StoreLoHi();
    CompileRoutineSlowPath(s, slow, slowCount, x86_ECX);
    // The interpreter's routine leaves sign-extended words too, whatever the
    // divisor.
    s->WorkRegs.LoHiSign32 = 1;
}
void Compile_R4300i_SPECIAL_DIV(BLOCK_SECTION *s) { Divide(s, true); }
void Compile_R4300i_SPECIAL_DIVU(BLOCK_SECTION *s) { Divide(s, false); }

// DMULT, DMULTU, DDIV, DDIVU on the host's 64-bit RDX:RAX. The full values
// of the operands are read from the register file, after a mapped or known
// operand's value has been stored there (its mapping kept): two 32-bit
// halves in registers would need more temporaries than there are. A zero
// divisor and a signed divisor of -1 (whose one overflowing quotient would
// trap on the host) give the interpreter's results without a division.
void StoreValue(BLOCK_SECTION *s, int reg, X86Reg scratch) {
    int state = s->WorkRegs.GprState[reg];
    // In these cases nothing has to be written, as the register file is where the value is read
    // from anyway.
    if (reg == 0 || state == STATE_UNKNOWN) return;
    if (IsConst(s, reg)) {
        MoveConstToVariable(GprLoAddr(reg), "GPR lo", ConstLo(s, reg));
        MoveConstToVariable(GprHiAddr(reg), "GPR hi", ConstHi(s, reg));
        return;
    }
    X86Reg lo = MipsRegLo(s, reg);
    MoveX86regToVariable(GprLoAddr(reg), "GPR lo", lo);
    if (state == STATE_MAPPED_64) {
        MoveX86regToVariable(GprHiAddr(reg), "GPR hi", MipsRegHi(s, reg));
    } else if (state == STATE_MAPPED_32_SIGN) {
        // Only this state uses the scratch register: the high word is made from the sign of the
        // low one without disturbing the mapped register.
        MoveX86RegToX86Reg(scratch, lo);
        ShiftRightSignImmed(scratch, 31);
        MoveX86regToVariable(GprHiAddr(reg), "GPR hi", scratch);
    } else {
        MoveConstToVariable(GprHiAddr(reg), "GPR hi", 0);
    }
}

// RAX = rs, RDX held; returns the register holding rt.
X86Reg Operands64(BLOCK_SECTION *s) {
    // EDX and EAX are claimed by name first, so the free choice for the third register cannot be
    // one of them.
    Map_TempReg(s, x86_EDX, -1, false);
    Map_TempReg(s, x86_EAX, -1, false);
    X86Reg other = Map_TempReg(s, x86_Any, -1, false);
    // Both values are stored before either is loaded. The scratch registers are the ones the loads
    // below fill, so nothing of use is lost in them.
    StoreValue(s, Pass.CompileOp.rs, x86_EAX);
    StoreValue(s, Pass.CompileOp.rt, other);
    MoveVariableToX86reg64(x86_EAX, &GPR[Pass.CompileOp.rs].DW, "GPR");
    MoveVariableToX86reg64(other, &GPR[Pass.CompileOp.rt].DW, "GPR");
    return other;
}

void Multiply64(BLOCK_SECTION *s, bool isSigned) {
    X86Reg other = Operands64(s);
    if (isSigned)
        imulX86reg64(other);
    else
        MulX86reg64(other);
    // The low half of the 128-bit product goes to LO and the high half to HI. For all ones times
    // all ones the signed form gives LO = 1 and HI = 0, the unsigned form LO = 1 and HI =
    // 0xFFFFFFFFFFFFFFFE.
    MoveX86regToVariable64(&LO.UDW, "LO", x86_EAX);
    MoveX86regToVariable64(&HI.UDW, "HI", x86_EDX);
}
void Compile_R4300i_SPECIAL_DMULT(BLOCK_SECTION *s) {
    Multiply64(s, true);
}
void Compile_R4300i_SPECIAL_DMULTU(BLOCK_SECTION *s) {
    Multiply64(s, false);
}

void Divide64(BLOCK_SECTION *s, bool isSigned) {
    X86Reg divisor = Operands64(s);
    // All temporaries are taken before the first jump. The register cache is tracked while
    // compiling, so a mapping made on one branch only would not hold where the paths meet.
    X86Reg scratch = isSigned ? Map_TempReg(s, x86_Any, -1, false) : x86_Unknown;
    TestX86RegToX86Reg64(divisor, divisor);
    JeLabel32("Zero", 0);
    uint8_t *zero = Pass.RecompPos - 4;
    uint8_t *minusOne = nullptr;
    if (isSigned) {
        // Adding 1 gives zero for -1 alone, so the increment sets the flag for the jump. It is
        // done on a copy because the divisor is needed afterwards on both paths.
        MoveX86RegToX86Reg64(scratch, divisor);
        IncX86reg64(scratch);
        JeLabel32("MinusOne", 0);
        minusOne = Pass.RecompPos - 4;
        // RDX is filled with the dividend's sign, as the 64-bit division takes its dividend from
        // RDX:RAX.
        MoveX86RegToX86Reg64(x86_EDX, x86_EAX);
        ShiftRightSignImmed64(x86_EDX, 63);
        idivX86reg64(divisor);
    } else {
        MoveConstToX86reg(x86_EDX, 0);
        DivX86reg64(divisor);
    }
    MoveX86regToVariable64(&LO.UDW, "LO", x86_EAX);
    MoveX86regToVariable64(&HI.UDW, "HI", x86_EDX);
    JmpLabel32("End", 0);
    uint8_t *end1 = Pass.RecompPos - 4;
    uint8_t *end2 = nullptr;
    if (isSigned) {
        // By -1: the negated dividend (wrapping), nothing left over.
        SetJump32(minusOne, Pass.RecompPos);
        // RAX still holds the dividend and the divisor is -1, so the product is the negated value.
        // The most negative doubleword wraps to itself, where a host division would trap.
        imulX86reg64(divisor);
        MoveX86regToVariable64(&LO.UDW, "LO", x86_EAX);
        MoveConstToVariable(&HI.UW[0], "HI.UW[0]", 0);
        MoveConstToVariable(&HI.UW[1], "HI.UW[1]", 0);
        JmpLabel32("End", 0);
        end2 = Pass.RecompPos - 4;
    }
    // By zero: HI = the dividend; LO = -1 (signed: 1 for a negative dividend).
    SetJump32(zero, Pass.RecompPos);
    // The jump was taken before RAX was changed, so it still holds the dividend.
    MoveX86regToVariable64(&HI.UDW, "HI", x86_EAX);
    if (isSigned) {
        // Builds LO from the dividend's sign without a branch. The shift gives all ones for a
        // negative dividend and 0 otherwise, and the inversion turns that into the high word.
        // Setting bit 0 then yields the low word: 0 becomes 1 for LO = 1, and all ones stay for LO
        // = -1.
        MoveVariableToX86reg(x86_EDX, &HI.UW[1], "HI.UW[1]");
        ShiftRightSignImmed(x86_EDX, 31);
        NotX86Reg(x86_EDX);
        MoveX86regToVariable(&LO.UW[1], "LO.UW[1]", x86_EDX);
        OrConstToX86Reg(x86_EDX, 1);
        MoveX86regToVariable(&LO.UW[0], "LO.UW[0]", x86_EDX);
    } else {
        MoveConstToVariable(&LO.UW[0], "LO.UW[0]", 0xFFFFFFFF);
        MoveConstToVariable(&LO.UW[1], "LO.UW[1]", 0xFFFFFFFF);
    }
    // The paths meet here. The second jump exists only in the signed form.
    SetJump32(end1, Pass.RecompPos);
    if (end2 != nullptr) SetJump32(end2, Pass.RecompPos);
}
void Compile_R4300i_SPECIAL_DDIV(BLOCK_SECTION *s) {
    Divide64(s, true);
}
void Compile_R4300i_SPECIAL_DDIVU(BLOCK_SECTION *s) {
    Divide64(s, false);
}

// Emits nothing, but it has to be installed: an empty slot would compile a call of the
// interpreter.
void Compile_R4300i_SPECIAL_SYNC(BLOCK_SECTION *) {}

// BREAK: the countdown expires at once from the next instruction on (the
// block ends after it, see EndsBlock).
void Compile_R4300i_SPECIAL_BREAK(BLOCK_SECTION *) {
    MoveConstToVariable(&WaitMode, "WaitMode", 1);
}

// 64-bit add and subtract: low words, then the high words with the carry.
void AddSub64(BLOCK_SECTION *s, bool subtract) {
    int rd = Pass.CompileOp.rd, rs = Pass.CompileOp.rs, rt = Pass.CompileOp.rt;
    if (rd == 0) return;
    if (IsConst(s, rs) && IsConst(s, rt)) {
        uint64_t a = static_cast<uint64_t>(Value(s, rs)), b = static_cast<uint64_t>(Value(s, rt));
        SetConst(s, rd, static_cast<int64_t>(subtract ? a - b : a + b));
        return;
    }
    if (rd == rt && rd != rs) {
        if (!subtract) {
            std::swap(rs, rt);
        } else {
            // Both words of the old rt are saved, since loading rs into rd overwrites them and the
            // subtraction cannot swap its operands.
            X86Reg lo = Map_TempReg(s, x86_Any, rt, false);
            X86Reg hi = Map_TempReg(s, x86_Any, rt, true);
            Map_GPR_64bit(s, rd, rs);
            SubX86RegToX86Reg(MipsRegLo(s, rd), lo);
            SbbX86RegToX86Reg(MipsRegHi(s, rd), hi);
            return;
        }
    }
    ProtectGPR(s, rt);
    Map_GPR_64bit(s, rd, rs);
    // A high word that needs a temporary must be loaded before the low
    // operation, whose carry the high operation uses.
    int st = s->WorkRegs.GprState[rt];
    X86Reg hiTemp = (st == STATE_MAPPED_32_SIGN) ? Map_TempReg(s, x86_Any, rt, true) : x86_Unknown;
    // For 0x00000000FFFFFFFF plus 1 the low words give 0 with a carry, which the next operation
    // adds to the high word, giving 0x0000000100000000.
    OpLo(s, subtract ? Alu::Sub : Alu::Add, MipsRegLo(s, rd), rt);
    if (hiTemp != x86_Unknown)
        AluRegReg(subtract ? Alu::Sbb : Alu::Adc, MipsRegHi(s, rd), hiTemp);
    else
        OpHi(s, subtract ? Alu::Sbb : Alu::Adc, MipsRegHi(s, rd), rt);
}
void Compile_R4300i_SPECIAL_DADDU(BLOCK_SECTION *s) {
    AddSub64(s, false);
}
void Compile_R4300i_SPECIAL_DSUBU(BLOCK_SECTION *s) {
    AddSub64(s, true);
}

// A shift by sa + 32 moves the low word, shifted by sa, into the high word and leaves zero below.
// With sa = 4 and a low word of 0x12345678 the result is 0x2345678000000000.
void Compile_R4300i_SPECIAL_DSLL32(BLOCK_SECTION *s) {
    int rd = Pass.CompileOp.rd, rt = Pass.CompileOp.rt;
    if (rd == 0) return;
    if (IsConst(s, rt)) {
        SetConst(s, rd,
                 static_cast<int64_t>(static_cast<uint64_t>(ConstLo(s, rt) << Pass.CompileOp.sa) << 32));
        return;
    }
    // Copied first, as rd may be rt and is mapped next without its old value.
    X86Reg t = Map_TempReg(s, x86_Any, rt, false);
    Map_GPR_64bit(s, rd, -1);
    MoveX86RegToX86Reg(MipsRegHi(s, rd), t);
    ShiftImm(Shift::Left, MipsRegHi(s, rd), static_cast<uint8_t>(Pass.CompileOp.sa));
    MoveConstToX86reg(MipsRegLo(s, rd), 0);
}
// A right shift by sa + 32 leaves only bits of the high word, so the result fits one host
// register. DSRA32 fills with the sign and DSRL32 with zeros: with sa = 0, 0x8000000000000000
// gives 0xFFFFFFFF80000000 and 0x0000000080000000.
void HighShift32(BLOCK_SECTION *s, bool arith) {
    int rd = Pass.CompileOp.rd, rt = Pass.CompileOp.rt;
    if (rd == 0) return;
    if (IsConst(s, rt)) {
        uint64_t v = static_cast<uint64_t>(Value(s, rt));
        uint32_t n = Pass.CompileOp.sa + 32;
        SetConst(s, rd, arith ? (static_cast<int64_t>(v) >> n) : static_cast<int64_t>(v >> n));
        return;
    }
    X86Reg t = Map_TempReg(s, x86_Any, rt, true);
    Map_GPR_32bit(s, rd, arith, -1);
    MoveX86RegToX86Reg(MipsRegLo(s, rd), t);
    ShiftImm(arith ? Shift::RightArith : Shift::RightLogical, MipsRegLo(s, rd),
             static_cast<uint8_t>(Pass.CompileOp.sa));
}
void Compile_R4300i_SPECIAL_DSRA32(BLOCK_SECTION *s) {
    HighShift32(s, true);
}

// n must be 0 to 63. The left and logical shifts work on the unsigned value, and only the
// arithmetic one uses the signed type to bring in the sign.
int64_t Fold64(Shift k, uint64_t v, uint32_t n) {
    return k == Shift::Left           ? static_cast<int64_t>(v << n)
           : k == Shift::RightLogical ? static_cast<int64_t>(v >> n)
                                      : static_cast<int64_t>(v) >> n;
}

// rd (mapped 64-bit) shifted by a known n (0-63): SHLD/SHRD across the two
// words below 32, a move between the words from 32 on.
void Shift64By(BLOCK_SECTION *s, Shift k, int rd, uint32_t n) {
    X86Reg lo = MipsRegLo(s, rd), hi = MipsRegHi(s, rd);
    if (n == 0) return;
    if (n < 32) {
        if (k == Shift::Left) {
            // The high word takes its new low bits from lo, so it must be shifted while lo is
            // still whole. For 0x0000000180000000 by 8 this gives hi = 0x180, then lo = 0. The
            // right shifts go the other way round for the same reason.
            ShiftLeftDoubleImmed(hi, lo, static_cast<uint8_t>(n));
            ShiftLeftSignImmed(lo, static_cast<uint8_t>(n));
        } else {
            ShiftRightDoubleImmed(lo, hi, static_cast<uint8_t>(n));
            ShiftImm(k, hi, static_cast<uint8_t>(n));
        }
        return;
    }
    if (k == Shift::Left) {
        // A left shift by 40 is the low word moved up and shifted by 8, with zeros below.
        MoveX86RegToX86Reg(hi, lo);
        ShiftImm(k, hi, static_cast<uint8_t>(n - 32));
        MoveConstToX86reg(lo, 0);
    } else {
        MoveX86RegToX86Reg(lo, hi);
        ShiftImm(k, lo, static_cast<uint8_t>(n - 32));
        // The emptied high word is filled with the sign or with zeros. It is changed last, after
        // its bits have been moved to lo.
        if (k == Shift::RightArith)
            ShiftRightSignImmed(hi, 31);
        else
            MoveConstToX86reg(hi, 0);
    }
}

// DSLL, DSRL, DSRA by sa.
void Shift64(BLOCK_SECTION *s, Shift k) {
    int rd = Pass.CompileOp.rd, rt = Pass.CompileOp.rt;
    if (rd == 0) return;
    if (IsConst(s, rt)) {
        SetConst(s, rd, Fold64(k, static_cast<uint64_t>(Value(s, rt)), Pass.CompileOp.sa));
        return;
    }
    Map_GPR_64bit(s, rd, rt);
    Shift64By(s, k, rd, Pass.CompileOp.sa);
}

// DSLLV, DSRLV, DSRAV: by the low six bits of rs.
void Shift64Variable(BLOCK_SECTION *s, Shift k) {
    int rd = Pass.CompileOp.rd, rt = Pass.CompileOp.rt, rs = Pass.CompileOp.rs;
    if (rd == 0) return;
    if (IsConst(s, rs)) {
        // A constant count can be 32 or more here, unlike the sa field of Shift64, so this call is
        // what reaches the second half of Shift64By.
        uint32_t n = ConstLo(s, rs) & 63;
        if (IsConst(s, rt)) {
            SetConst(s, rd, Fold64(k, static_cast<uint64_t>(Value(s, rt)), n));
            return;
        }
        Map_GPR_64bit(s, rd, rt);
        Shift64By(s, k, rd, n);
        return;
    }
    // The count is copied to ECX before rd is mapped, since rd may be rs, and the masking below
    // then changes only the copy.
    Map_TempReg(s, x86_ECX, rs, false);
    Map_GPR_64bit(s, rd, rt);
    X86Reg lo = MipsRegLo(s, rd), hi = MipsRegHi(s, rd);
    AndConstToX86Reg(x86_ECX, 63);
    CompConstToX86reg(x86_ECX, 32);
    // The choice between the two forms is made at run time. Both leave the result in the same two
    // registers and no mapping happens in between, so the cache state is right after either. The
    // one-byte displacement is filled in by SetJump8 once the target is known.
    JaeLabel8("MORE32", 0);
    uint8_t *more = Pass.RecompPos - 1;
    if (k == Shift::Left) {
        ShiftLeftDouble(hi, lo);
        ShiftLeftSign(lo);
    } else {
        ShiftRightDouble(lo, hi);
        if (k == Shift::RightLogical)
            ShiftRightUnsign(hi);
        else
            ShiftRightSign(hi);
    }
    JmpLabel8("continue", 0);
    uint8_t *done = Pass.RecompPos - 1;
    SetJump8(more, Pass.RecompPos);
    // The shift by CL takes its count modulo 32: the rest of the move.
    if (k == Shift::Left) {
        // A count of 40 shifts by 8 here, which together with the move of a whole word makes 40. A
        // count of 32 shifts by 0 and is the move alone.
        MoveX86RegToX86Reg(hi, lo);
        ShiftLeftSign(hi);
        MoveConstToX86reg(lo, 0);
    } else {
        MoveX86RegToX86Reg(lo, hi);
        if (k == Shift::RightLogical) {
            ShiftRightUnsign(lo);
            MoveConstToX86reg(hi, 0);
        } else {
            ShiftRightSign(lo);
            ShiftRightSignImmed(hi, 31);
        }
    }
    SetJump8(done, Pass.RecompPos);
}
void Compile_R4300i_SPECIAL_DSLLV(BLOCK_SECTION *s) {
    Shift64Variable(s, Shift::Left);
}
void Compile_R4300i_SPECIAL_DSRLV(BLOCK_SECTION *s) {
    Shift64Variable(s, Shift::RightLogical);
}
void Compile_R4300i_SPECIAL_DSRAV(BLOCK_SECTION *s) {
    Shift64Variable(s, Shift::RightArith);
}
void Compile_R4300i_SPECIAL_DSLL(BLOCK_SECTION *s) {
    Shift64(s, Shift::Left);
}
void Compile_R4300i_SPECIAL_DSRL(BLOCK_SECTION *s) {
    Shift64(s, Shift::RightLogical);
}
void Compile_R4300i_SPECIAL_DSRA(BLOCK_SECTION *s) {
    Shift64(s, Shift::RightArith);
}
void Compile_R4300i_SPECIAL_DSRL32(BLOCK_SECTION *s) {
    HighShift32(s, false);
}

} // namespace

// May run only on empty slots, so ClearCompilerTables comes first if the tables were filled
// before. An instruction left out of this list keeps a null slot unless another installer fills
// it.
void InstallIntegerCompilers() {
    InstallSpecialCompiler(SPECIAL_SLL, Compile_R4300i_SPECIAL_SLL);
    InstallSpecialCompiler(SPECIAL_SRL, Compile_R4300i_SPECIAL_SRL);
    InstallSpecialCompiler(SPECIAL_SRA, Compile_R4300i_SPECIAL_SRA);
    InstallSpecialCompiler(SPECIAL_SLLV, Compile_R4300i_SPECIAL_SLLV);
    InstallSpecialCompiler(SPECIAL_SRLV, Compile_R4300i_SPECIAL_SRLV);
    InstallSpecialCompiler(SPECIAL_SRAV, Compile_R4300i_SPECIAL_SRAV);
    InstallSpecialCompiler(SPECIAL_BREAK, Compile_R4300i_SPECIAL_BREAK);
    InstallSpecialCompiler(SPECIAL_SYNC, Compile_R4300i_SPECIAL_SYNC);
    InstallSpecialCompiler(SPECIAL_MFHI, Compile_R4300i_SPECIAL_MFHI);
    InstallSpecialCompiler(SPECIAL_MTHI, Compile_R4300i_SPECIAL_MTHI);
    InstallSpecialCompiler(SPECIAL_MFLO, Compile_R4300i_SPECIAL_MFLO);
    InstallSpecialCompiler(SPECIAL_MTLO, Compile_R4300i_SPECIAL_MTLO);
    InstallSpecialCompiler(SPECIAL_DSLLV, Compile_R4300i_SPECIAL_DSLLV);
    InstallSpecialCompiler(SPECIAL_DSRLV, Compile_R4300i_SPECIAL_DSRLV);
    InstallSpecialCompiler(SPECIAL_DSRAV, Compile_R4300i_SPECIAL_DSRAV);
    InstallSpecialCompiler(SPECIAL_MULT, Compile_R4300i_SPECIAL_MULT);
    InstallSpecialCompiler(SPECIAL_MULTU, Compile_R4300i_SPECIAL_MULTU);
    InstallSpecialCompiler(SPECIAL_DIV, Compile_R4300i_SPECIAL_DIV);
    InstallSpecialCompiler(SPECIAL_DIVU, Compile_R4300i_SPECIAL_DIVU);
    InstallSpecialCompiler(SPECIAL_DMULT, Compile_R4300i_SPECIAL_DMULT);
    InstallSpecialCompiler(SPECIAL_DMULTU, Compile_R4300i_SPECIAL_DMULTU);
    InstallSpecialCompiler(SPECIAL_DDIV, Compile_R4300i_SPECIAL_DDIV);
    InstallSpecialCompiler(SPECIAL_DDIVU, Compile_R4300i_SPECIAL_DDIVU);
    InstallSpecialCompiler(SPECIAL_ADD, Compile_R4300i_SPECIAL_ADDU); // ADD: no overflow exception here
    InstallSpecialCompiler(SPECIAL_ADDU, Compile_R4300i_SPECIAL_ADDU);
    InstallSpecialCompiler(SPECIAL_SUB, Compile_R4300i_SPECIAL_SUBU);
    InstallSpecialCompiler(SPECIAL_SUBU, Compile_R4300i_SPECIAL_SUBU);
    InstallSpecialCompiler(SPECIAL_AND, Compile_R4300i_SPECIAL_AND);
    InstallSpecialCompiler(SPECIAL_OR, Compile_R4300i_SPECIAL_OR);
    InstallSpecialCompiler(SPECIAL_XOR, Compile_R4300i_SPECIAL_XOR);
    InstallSpecialCompiler(SPECIAL_NOR, Compile_R4300i_SPECIAL_NOR);
    InstallSpecialCompiler(SPECIAL_SLT, Compile_R4300i_SPECIAL_SLT);
    InstallSpecialCompiler(SPECIAL_SLTU, Compile_R4300i_SPECIAL_SLTU);
    // DADD and DSUB share the unsigned forms: AddSub64 wraps and emits no overflow test.
    InstallSpecialCompiler(SPECIAL_DADD, Compile_R4300i_SPECIAL_DADDU);
    InstallSpecialCompiler(SPECIAL_DADDU, Compile_R4300i_SPECIAL_DADDU);
    InstallSpecialCompiler(SPECIAL_DSUB, Compile_R4300i_SPECIAL_DSUBU);
    InstallSpecialCompiler(SPECIAL_DSUBU, Compile_R4300i_SPECIAL_DSUBU);
    InstallSpecialCompiler(SPECIAL_TEQ, Compile_R4300i_SPECIAL_TEQ);
    InstallSpecialCompiler(SPECIAL_DSLL, Compile_R4300i_SPECIAL_DSLL);
    InstallSpecialCompiler(SPECIAL_DSRL, Compile_R4300i_SPECIAL_DSRL);
    InstallSpecialCompiler(SPECIAL_DSRA, Compile_R4300i_SPECIAL_DSRA);
    InstallSpecialCompiler(SPECIAL_DSLL32, Compile_R4300i_SPECIAL_DSLL32);
    InstallSpecialCompiler(SPECIAL_DSRL32, Compile_R4300i_SPECIAL_DSRL32);
    InstallSpecialCompiler(SPECIAL_DSRA32, Compile_R4300i_SPECIAL_DSRA32);
    InstallOpCompiler(OP_ADDI, Compile_R4300i_ADDIU); // ADDI: no overflow exception here
    InstallOpCompiler(OP_ADDIU, Compile_R4300i_ADDIU);
    InstallOpCompiler(OP_SLTI, Compile_R4300i_SLTI);
    InstallOpCompiler(OP_SLTIU, Compile_R4300i_SLTIU);
    InstallOpCompiler(OP_ANDI, Compile_R4300i_ANDI);
    InstallOpCompiler(OP_ORI, Compile_R4300i_ORI);
    InstallOpCompiler(OP_XORI, Compile_R4300i_XORI);
    InstallOpCompiler(OP_LUI, Compile_R4300i_LUI);
    InstallOpCompiler(OP_DADDI, Compile_R4300i_DADDIU); // DADDI: no overflow exception here
    InstallOpCompiler(OP_DADDIU, Compile_R4300i_DADDIU);
}
