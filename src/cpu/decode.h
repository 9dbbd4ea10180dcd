// What the instruction set is, written once: the opcode numbers by name and,
// per instruction word, what an analysis of the code needs to know (which
// register it writes, what kind of branch it is, what it reads or writes in
// memory, which exceptions it can raise). The interpreter's delay-slot
// analysis reads it, and so will the recompiler's block analysis.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "cpu/opcode.h"

// Primary opcodes (op).
enum : uint32_t {
    OP_SPECIAL = 0, OP_REGIMM = 1, OP_J = 2, OP_JAL = 3, OP_BEQ = 4, OP_BNE = 5, OP_BLEZ = 6, OP_BGTZ = 7,
    OP_ADDI = 8, OP_ADDIU = 9, OP_SLTI = 10, OP_SLTIU = 11, OP_ANDI = 12, OP_ORI = 13, OP_XORI = 14,
    OP_LUI = 15, OP_COP0 = 16, OP_COP1 = 17, OP_COP2 = 18, OP_COP3 = 19, OP_BEQL = 20, OP_BNEL = 21, OP_BLEZL = 22, OP_BGTZL = 23,
    OP_DADDI = 24, OP_DADDIU = 25, OP_LDL = 26, OP_LDR = 27, OP_LB = 32, OP_LH = 33, OP_LWL = 34,
    OP_LW = 35, OP_LBU = 36, OP_LHU = 37, OP_LWR = 38, OP_LWU = 39, OP_SB = 40, OP_SH = 41, OP_SWL = 42,
    OP_SW = 43, OP_SDL = 44, OP_SDR = 45, OP_SWR = 46, OP_CACHE = 47, OP_LL = 48, OP_LWC1 = 49,
    OP_LWC2 = 50, OP_LWC3 = 51, OP_LLD = 52, OP_LDC1 = 53, OP_LDC2 = 54, OP_LD = 55, OP_SC = 56,
    OP_SWC1 = 57, OP_SWC2 = 58, OP_SWC3 = 59, OP_SCD = 60, OP_SDC1 = 61, OP_SDC2 = 62, OP_SD = 63
};

// SPECIAL functions (funct).
enum : uint32_t {
    SPECIAL_SLL = 0, SPECIAL_SRL = 2, SPECIAL_SRA = 3, SPECIAL_SLLV = 4, SPECIAL_SRLV = 6, SPECIAL_SRAV = 7,
    SPECIAL_JR = 8, SPECIAL_JALR = 9, SPECIAL_SYSCALL = 12, SPECIAL_BREAK = 13, SPECIAL_SYNC = 15,
    SPECIAL_MFHI = 16, SPECIAL_MTHI = 17, SPECIAL_MFLO = 18, SPECIAL_MTLO = 19, SPECIAL_DSLLV = 20,
    SPECIAL_DSRLV = 22, SPECIAL_DSRAV = 23, SPECIAL_MULT = 24, SPECIAL_MULTU = 25, SPECIAL_DIV = 26,
    SPECIAL_DIVU = 27, SPECIAL_DMULT = 28, SPECIAL_DMULTU = 29, SPECIAL_DDIV = 30, SPECIAL_DDIVU = 31,
    SPECIAL_ADD = 32, SPECIAL_ADDU = 33, SPECIAL_SUB = 34, SPECIAL_SUBU = 35, SPECIAL_AND = 36,
    SPECIAL_OR = 37, SPECIAL_XOR = 38, SPECIAL_NOR = 39, SPECIAL_SLT = 42, SPECIAL_SLTU = 43,
    SPECIAL_DADD = 44, SPECIAL_DADDU = 45, SPECIAL_DSUB = 46, SPECIAL_DSUBU = 47, SPECIAL_TGE = 48,
    SPECIAL_TGEU = 49, SPECIAL_TLT = 50, SPECIAL_TLTU = 51, SPECIAL_TEQ = 52, SPECIAL_TNE = 54,
    SPECIAL_DSLL = 56, SPECIAL_DSRL = 58, SPECIAL_DSRA = 59, SPECIAL_DSLL32 = 60, SPECIAL_DSRL32 = 62,
    SPECIAL_DSRA32 = 63
};

// REGIMM (rt).
enum : uint32_t {
    REGIMM_BLTZ = 0, REGIMM_BGEZ = 1, REGIMM_BLTZL = 2, REGIMM_BGEZL = 3, REGIMM_TGEI = 8, REGIMM_TGEIU = 9,
    REGIMM_TLTI = 10, REGIMM_TLTIU = 11, REGIMM_TEQI = 12, REGIMM_TNEI = 14, REGIMM_BLTZAL = 16,
    REGIMM_BGEZAL = 17, REGIMM_BLTZALL = 18, REGIMM_BGEZALL = 19
};

// COP0 (rs), and its functions (funct) when rs >= COP0_CO.
enum : uint32_t { COP0_MF = 0, COP0_DMF = 1, COP0_MT = 4, COP0_DMT = 5, COP0_CO = 16 };
enum : uint32_t { COP0_CO_TLBR = 1, COP0_CO_TLBWI = 2, COP0_CO_TLBWR = 6, COP0_CO_TLBP = 8, COP0_CO_ERET = 24 };

// COP1 formats (fmt), and the BC1 conditions (rt) when fmt is COP1_BC.
enum : uint32_t {
    COP1_MF = 0, COP1_DMF = 1, COP1_CF = 2, COP1_MT = 4, COP1_DMT = 5, COP1_CT = 6, COP1_BC = 8,
    COP1_S = 16, COP1_D = 17, COP1_W = 20, COP1_L = 21
};
enum : uint32_t { COP1_BC_BCF = 0, COP1_BC_BCT = 1, COP1_BC_BCFL = 2, COP1_BC_BCTL = 3 };

// The general register an instruction writes, as the delay-slot analysis
// counts it. Unknown: what it does is not followed (jumps, traps, ERET,
// unknown words, and LWU, LL, SC, SDL and SDR, which the analysis has always
// left out), so it must be taken to change anything. Two counts differ from
// the machine and are kept so that the same loops count as permanent: MTHI
// and MTLO are counted as writing rd, and DMFC1 and CFC1 as writing nothing.
enum class Writes : uint8_t { Nothing, Rt, Rd, Unknown };

enum class Branch : uint8_t {
    None,
    Jump,              // J, JAL: target from the instruction
    JumpRegister,      // JR, JALR: target in rs
    Conditional,       // BEQ ... BGTZ, BLTZ/BGEZ (AL): the delay slot always runs
    ConditionalLikely, // the -L forms: the delay slot runs only when taken
    Cop1,              // BC1F, BC1T: on the FPU condition bit
    Cop1Likely,        // BC1FL, BC1TL
};

// Exceptions an instruction can raise (bits).
enum : uint8_t {
    RaisesAddressError = 1, // alignment checked
    RaisesTlbMiss = 2,      // a failed translation raises a TLB miss (else only a message)
    RaisesCopUnusable = 4,  // needs COP1 usable (Status CU1)
    RaisesSysCall = 8,
};

struct InstructionInfo {
    Writes writes = Writes::Unknown;
    Branch branch = Branch::None;
    bool links = false;     // writes the return address (r31, rd for JALR)
    uint8_t bytes = 0;      // memory access width; 0 for none
    bool store = false;     // the access writes memory
    bool signExtend = false; // a load that sign-extends its value
    bool fpu = false;       // the value is an FPU register
    uint8_t raises = 0;     // Raises... bits
};

namespace decode_detail {

constexpr InstructionInfo W(Writes w) {
    InstructionInfo i;
    i.writes = w;
    return i;
}
constexpr InstructionInfo B(Branch b, bool links = false) {
    InstructionInfo i;
    i.branch = b;
    i.links = links;
    return i;
}
constexpr InstructionInfo Mem(Writes w, uint8_t bytes, bool store, bool sign, uint8_t raises, bool fpu = false) {
    InstructionInfo i;
    i.writes = w;
    i.bytes = bytes;
    i.store = store;
    i.signExtend = sign;
    i.raises = raises;
    i.fpu = fpu;
    return i;
}

constexpr uint8_t AE = RaisesAddressError, TM = RaisesTlbMiss, CU = RaisesCopUnusable;

struct PrimaryTable {
    InstructionInfo op[64];
    constexpr PrimaryTable() : op{} {
        op[OP_J] = B(Branch::Jump);
        op[OP_JAL] = B(Branch::Jump, true);
        for (uint32_t o : {OP_BEQ, OP_BNE, OP_BLEZ, OP_BGTZ}) op[o] = B(Branch::Conditional);
        for (uint32_t o : {OP_BEQL, OP_BNEL, OP_BLEZL, OP_BGTZL}) op[o] = B(Branch::ConditionalLikely);
        for (uint32_t o = OP_ADDI; o <= OP_LUI; o++) op[o] = W(Writes::Rt);
        op[OP_DADDI] = op[OP_DADDIU] = W(Writes::Rt);
        op[OP_LDL] = op[OP_LDR] = Mem(Writes::Rt, 8, false, false, 0);
        op[OP_LB] = Mem(Writes::Rt, 1, false, true, TM);
        op[OP_LBU] = Mem(Writes::Rt, 1, false, false, TM);
        op[OP_LH] = Mem(Writes::Rt, 2, false, true, AE | TM);
        op[OP_LHU] = Mem(Writes::Rt, 2, false, false, AE | TM);
        op[OP_LW] = Mem(Writes::Rt, 4, false, true, AE | TM);
        op[OP_LWL] = op[OP_LWR] = Mem(Writes::Rt, 4, false, true, 0);
        op[OP_LWU] = Mem(Writes::Unknown, 4, false, false, AE | TM);
        op[OP_LL] = Mem(Writes::Unknown, 4, false, true, AE | TM);
        op[OP_LD] = Mem(Writes::Rt, 8, false, false, AE);
        // The FPU loads are counted as writing rt (their ft field), as the
        // analysis always has.
        op[OP_LWC1] = Mem(Writes::Rt, 4, false, false, CU | AE | TM, true);
        op[OP_LDC1] = Mem(Writes::Rt, 8, false, false, CU | AE, true);
        op[OP_SB] = Mem(Writes::Nothing, 1, true, false, 0);
        op[OP_SH] = Mem(Writes::Nothing, 2, true, false, AE);
        op[OP_SW] = Mem(Writes::Nothing, 4, true, false, AE);
        op[OP_SD] = Mem(Writes::Nothing, 8, true, false, 0);
        op[OP_SWL] = op[OP_SWR] = Mem(Writes::Nothing, 4, true, false, 0);
        op[OP_SDL] = op[OP_SDR] = Mem(Writes::Unknown, 8, true, false, 0);
        op[OP_SC] = Mem(Writes::Unknown, 4, true, false, AE);
        op[OP_SWC1] = Mem(Writes::Nothing, 4, true, false, CU | AE, true);
        op[OP_SDC1] = Mem(Writes::Nothing, 8, true, false, CU | AE, true);
        op[OP_CACHE] = W(Writes::Nothing);
    }
};

struct SpecialTable {
    InstructionInfo funct[64];
    constexpr SpecialTable() : funct{} {
        for (uint32_t f : {SPECIAL_SLL, SPECIAL_SRL, SPECIAL_SRA, SPECIAL_SLLV, SPECIAL_SRLV, SPECIAL_SRAV,
                           SPECIAL_MFHI, SPECIAL_MTHI, SPECIAL_MFLO, SPECIAL_MTLO, SPECIAL_DSLLV, SPECIAL_DSRLV,
                           SPECIAL_DSRAV, SPECIAL_DSLL, SPECIAL_DSRL, SPECIAL_DSRA, SPECIAL_DSLL32,
                           SPECIAL_DSRL32, SPECIAL_DSRA32}) {
            funct[f] = W(Writes::Rd);
        }
        for (uint32_t f = SPECIAL_ADD; f <= SPECIAL_NOR; f++) funct[f] = W(Writes::Rd);
        for (uint32_t f = SPECIAL_SLT; f <= SPECIAL_DSUBU; f++) funct[f] = W(Writes::Rd);
        for (uint32_t f = SPECIAL_MULT; f <= SPECIAL_DDIVU; f++) funct[f] = W(Writes::Nothing); // HI and LO only
        funct[SPECIAL_JR] = B(Branch::JumpRegister);
        funct[SPECIAL_JALR] = B(Branch::JumpRegister, true);
        funct[SPECIAL_SYSCALL].raises = RaisesSysCall;
    }
};

inline constexpr PrimaryTable Primary{};
inline constexpr SpecialTable Special{};

} // namespace decode_detail

// Everything the tables know about one instruction word.
constexpr InstructionInfo Describe(OPCODE d) {
    using namespace decode_detail;
    switch (d.op) {
    case OP_SPECIAL:
        return Special.funct[d.funct];
    case OP_REGIMM: {
        InstructionInfo i;
        switch (d.rt) {
        case REGIMM_BLTZ: case REGIMM_BGEZ: i.branch = Branch::Conditional; break;
        case REGIMM_BLTZL: case REGIMM_BGEZL: i.branch = Branch::ConditionalLikely; break;
        case REGIMM_BLTZAL: case REGIMM_BGEZAL: i.branch = Branch::Conditional; i.links = true; break;
        case REGIMM_BLTZALL: case REGIMM_BGEZALL: i.branch = Branch::ConditionalLikely; i.links = true; break;
        default: break;
        }
        return i;
    }
    case OP_COP0:
        // DMFC0 and DMTC0 are left to the unknown ones, as the analysis has
        // always counted them.
        if (d.rs == COP0_MF) return W(Writes::Rt);
        if (d.rs == COP0_MT) return W(Writes::Nothing);
        if (d.rs >= COP0_CO && (d.funct == COP0_CO_TLBR || d.funct == COP0_CO_TLBWI ||
                                d.funct == COP0_CO_TLBWR || d.funct == COP0_CO_TLBP)) {
            return W(Writes::Nothing);
        }
        return InstructionInfo{}; // ERET and the unknown ones
    case OP_COP1: {
        InstructionInfo i = W(d.fmt == COP1_MF ? Writes::Rt : Writes::Nothing);
        i.raises = RaisesCopUnusable;
        if (d.fmt == COP1_BC && d.rt <= COP1_BC_BCTL) {
            i.branch = (d.rt & 2) ? Branch::Cop1Likely : Branch::Cop1;
        }
        return i;
    }
    default:
        return Primary.op[d.op];
    }
}

constexpr bool IsBranch(OPCODE d) {
    return Describe(d).branch != Branch::None;
}

// A single or double FPU compare (C.cond.S / C.cond.D): rewrites the
// condition bit a BC1 branch tests.
constexpr bool IsFpuCompare(OPCODE d) {
    uint32_t bits = d.Hex & 0x03E00030;
    return d.op == OP_COP1 && (bits == 0x02000030 || bits == 0x02200030);
}
