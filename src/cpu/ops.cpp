// Interpreter integer, branch, jump, load and store instructions.
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/interpreter.h"
#include "base/console.h"
#include "machine/access.h"
#include "machine/memory.h"
#include "machine/registers.h"
#include "machine/tlb.h"

// The LWL, LWR, SWL and SWR tables are indexed by the address's low two bits. For loads the mask
// keeps bytes of rt and the shift places the memory word in the gap. LWL at offset 1 with memory
// 0xAABBCCDD and rt 0x11223344 gives 0x44 + 0xBBCCDD00 = 0xBBCCDD44.
const uint32_t LWL_MASK[4] = {0x00000000, 0x000000FF, 0x0000FFFF, 0x00FFFFFF};
const uint32_t LWL_SHIFT[4] = {0, 8, 16, 24};
// LWR works from the other end: offset 1 with the same values keeps 0x11220000 and adds 0xAABBCCDD
// >> 16, giving 0x1122AABB.
const uint32_t LWR_MASK[4] = {0xFFFFFF00, 0xFFFF0000, 0xFF000000, 0x00000000};
const uint32_t LWR_SHIFT[4] = {24, 16, 8, 0};
// For stores the mask keeps bytes of the memory word instead, and rt is shifted into the rest. SWL
// at offset 1 with memory 0xAABBCCDD and rt 0x11223344 writes 0xAA000000 + 0x00112233 =
// 0xAA112233.
const uint32_t SWL_MASK[4] = {0x00000000, 0xFF000000, 0xFFFF0000, 0xFFFFFF00};
const uint32_t SWL_SHIFT[4] = {0, 8, 16, 24};
const uint32_t SWR_MASK[4] = {0x00FFFFFF, 0x0000FFFF, 0x000000FF, 0x00000000};
const uint32_t SWR_SHIFT[4] = {24, 16, 8, 0};
// The doubleword tables follow the same scheme with the low three address bits as index. Each mask
// and its shift must stay paired: the bits the mask keeps are exactly those the shift leaves zero.
const uint64_t LDL_MASK[8] = {
    0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF, 0xFFFFFFFFFFULL, 0xFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFULL};
const int LDL_SHIFT[8] = {0, 8, 16, 24, 32, 40, 48, 56};
const uint64_t LDR_MASK[8] = {
    0xFFFFFFFFFFFFFF00ULL, 0xFFFFFFFFFFFF0000ULL, 0xFFFFFFFFFF000000ULL, 0xFFFFFFFF00000000ULL,
    0xFFFFFF0000000000ULL, 0xFFFF000000000000ULL, 0xFF00000000000000ULL, 0};
const int LDR_SHIFT[8] = {56, 48, 40, 32, 24, 16, 8, 0};
const uint64_t SDL_MASK[8] = {0,
                              0xFF00000000000000ULL,
                              0xFFFF000000000000ULL,
                              0xFFFFFF0000000000ULL,
                              0xFFFFFFFF00000000ULL,
                              0xFFFFFFFFFF000000ULL,
                              0xFFFFFFFFFFFF0000ULL,
                              0xFFFFFFFFFFFFFF00ULL};
const int SDL_SHIFT[8] = {0, 8, 16, 24, 32, 40, 48, 56};
const uint64_t SDR_MASK[8] = {
    0x00FFFFFFFFFFFFFFULL, 0x0000FFFFFFFFFFFFULL, 0x000000FFFFFFFFFFULL, 0x00000000FFFFFFFFULL,
    0x0000000000FFFFFFULL, 0x000000000000FFFFULL, 0x00000000000000FFULL, 0};
const int SDR_SHIFT[8] = {56, 48, 40, 32, 24, 16, 8, 0};

namespace {

// These return references into GPR picked by the current Opcode, so they serve as source and
// destination alike. When two fields name the same register, both references alias it and a write
// is seen by later reads.
inline MIPS_DWORD &RS() {
    return GPR[Opcode.rs];
}
inline MIPS_DWORD &RT() {
    return GPR[Opcode.rt];
}
inline MIPS_DWORD &RD() {
    return GPR[Opcode.rd];
}
// 32-bit results are kept sign-extended in the 64-bit registers: 0x80000000 becomes
// 0xFFFFFFFF80000000.
inline int64_t SX(uint32_t v) {
    return static_cast<int32_t>(v);
}
inline int64_t SImm() {
    return static_cast<int16_t>(Opcode.immediate);
}
// Only the low word of the base counts, and the sum wraps at 32 bits: base 0x80001000 with offset
// 0xFFFC gives 0x80000FFC.
inline uint32_t Address() {
    return GPR[Opcode.rs].UW[0] + static_cast<uint32_t>(static_cast<int16_t>(Opcode.offset));
}
// STEP_JUMP during an instruction means a jump is pending, so this instruction sits in its delay
// slot. The answer holds only until the routine changes NextInstruction itself.
inline int InDelaySlot() {
    return NextInstruction == STEP_JUMP;
}
// The displacement counts words from the delay slot, not from the branch. At 0x80001000 an offset
// of 0xFFFF gives 0x80001004 - 4, a branch to itself.
inline uint32_t BranchTarget() {
    return PROGRAM_COUNTER + 4 + (static_cast<uint32_t>(static_cast<int16_t>(Opcode.offset)) << 2);
}

// An ordinary branch runs its delay slot either way, so the untaken case is also set up as a jump,
// to the instruction after the slot. reg1 and reg2 are the numbers of the registers compared, with
// 0 where there is no second one; they are only passed on to TestInterpreterJump.
inline void Branch(bool taken, int reg1, int reg2) {
    NextInstruction = STEP_DELAY_SLOT;
    if (taken) {
        JumpToLocation = BranchTarget();
        TestInterpreterJump(PROGRAM_COUNTER, JumpToLocation, reg1, reg2);
    } else {
        JumpToLocation = PROGRAM_COUNTER + 8;
    }
}

// A likely branch runs its delay slot only when taken. Untaken, it goes straight to STEP_JUMP with
// PC + 8, so the instruction at PC + 4 is never executed.
inline void BranchLikely(bool taken, int reg1, int reg2) {
    if (taken) {
        NextInstruction = STEP_DELAY_SLOT;
        JumpToLocation = BranchTarget();
        TestInterpreterJump(PROGRAM_COUNTER, JumpToLocation, reg1, reg2);
    } else {
        NextInstruction = STEP_JUMP;
        JumpToLocation = PROGRAM_COUNTER + 8;
    }
}

// The return address lies past the delay slot: a call at 0x80001000 stores 0xFFFFFFFF80001008.
inline void Link(int reg) {
    GPR[reg].DW = SX(PROGRAM_COUNTER + 8);
}

// Continue at the exception vector an exception routine has set.
inline void ToVector() {
    // This overwrites the state InDelaySlot reads, so the exception routine must be given
    // InDelaySlot() before this runs; afterwards the answer would be yes for every instruction.
    NextInstruction = STEP_JUMP;
    JumpToLocation = PROGRAM_COUNTER;
}

// mask is the access size minus one: address 0x80000002 passes with mask 1 but faults with mask 3.
// True means the exception has been raised and the next step set, so the caller must return
// without touching registers or memory.
inline bool Misaligned(uint32_t addr, uint32_t mask, int load) {
    if ((addr & mask) == 0) {
        return false;
    }
    DoAddressError(InDelaySlot(), addr, load);
    ToVector();
    return true;
}

void TLBMiss(uint32_t addr, const char *where) {
    DoTLBMiss(InDelaySlot(), addr, where);
    ToVector();
}

// Loads and stores of RDRAM-backed pages straight through the page maps (a
// mapped entry is host storage, as in the access routines); everything else
// goes through the access routines. Doublewords always take the access
// routines, which split them into two words.
template <class T> inline int Read(uint32_t addr, T *v) {
    if constexpr (sizeof(T) == 8) {
        return r4300i_LD_VAddr(addr, v);
    } else {
        // Byte and halfword lanes of a host-order word.
        constexpr uint32_t lane = sizeof(T) == 1 ? 3 : sizeof(T) == 2 ? 2 : 0;
        // Words are stored in host order, so the console's byte 0, the most significant, sits at
        // host offset 3. The XOR does that swap: byte address 1 reads offset 2, halfword address 2
        // reads offset 0. A null page pointer falls through to the access routines, which get the
        // address unswapped.
        if (uint8_t *p = PageHost(TLB_ReadMap, addr ^ lane)) {
            std::memcpy(v, p, sizeof *v);
            return 1;
        }
        if constexpr (sizeof(T) == 1) {
            return r4300i_LB_VAddr(addr, v);
        } else if constexpr (sizeof(T) == 2) {
            return r4300i_LH_VAddr(addr, v);
        } else {
            return r4300i_LW_VAddr(addr, v);
        }
    }
}

// Mirror of Read, with the same lane swap but the write map, so a page can be directly readable
// and still have its stores go through the access routines. Zero means failure.
template <class T> inline int Write(uint32_t addr, T v) {
    if constexpr (sizeof(T) == 8) {
        return r4300i_SD_VAddr(addr, v);
    } else {
        constexpr uint32_t lane = sizeof(T) == 1 ? 3 : sizeof(T) == 2 ? 2 : 0;
        if (uint8_t *p = PageHost(TLB_WriteMap, addr ^ lane)) {
            std::memcpy(p, &v, sizeof v);
            // The direct copy bypasses the access routines, so the write has to be reported here.
            NoteRdramWrite(p, sizeof v);
            return 1;
        }
        if constexpr (sizeof(T) == 1) {
            return r4300i_SB_VAddr(addr, v);
        } else if constexpr (sizeof(T) == 2) {
            return r4300i_SH_VAddr(addr, v);
        } else {
            return r4300i_SW_VAddr(addr, v);
        }
    }
}

// Bit 29 of the status register enables coprocessor 1. As with Misaligned, true means the
// exception is already raised and the instruction must stop.
bool Cop1Unusable() {
    if ((STATUS_REGISTER & 0x20000000) != 0) {
        return false;
    }
    DoCopUnusableException(InDelaySlot(), 1);
    ToVector();
    return true;
}

} // namespace

// Jumps and branches.
void r4300i_J() {
    NextInstruction = STEP_DELAY_SLOT;
    // The 26-bit target is a word index, so shifting by 2 yields a 28-bit address; the top four
    // bits come from the current PC. At 0x80001000 a target of 0x400 gives 0x80001000.
    JumpToLocation = (PROGRAM_COUNTER & 0xF0000000) | ((Opcode.target << 2) & 0x0FFFFFFF);
    TestInterpreterJump(PROGRAM_COUNTER, JumpToLocation, 0, 0);
}

void r4300i_JAL() {
    NextInstruction = STEP_DELAY_SLOT;
    JumpToLocation = (PROGRAM_COUNTER & 0xF0000000) | ((Opcode.target << 2) & 0x0FFFFFFF);
    TestInterpreterJump(PROGRAM_COUNTER, JumpToLocation, 0, 0);
    Link(31);
}

void r4300i_BEQ() {
    // The comparison covers all 64 bits, so two registers with equal low words but different high
    // words are not equal.
    Branch(RS().DW == RT().DW, Opcode.rs, Opcode.rt);
}
void r4300i_BNE() {
    Branch(RS().DW != RT().DW, Opcode.rs, Opcode.rt);
}
void r4300i_BLEZ() {
    Branch(RS().DW <= 0, Opcode.rs, 0);
}
void r4300i_BGTZ() {
    Branch(RS().DW > 0, Opcode.rs, 0);
}
void r4300i_BEQL() {
    BranchLikely(RS().DW == RT().DW, Opcode.rs, Opcode.rt);
}
void r4300i_BNEL() {
    BranchLikely(RS().DW != RT().DW, Opcode.rs, Opcode.rt);
}
void r4300i_BLEZL() {
    BranchLikely(RS().DW <= 0, Opcode.rs, 0);
}
void r4300i_BGTZL() {
    BranchLikely(RS().DW > 0, Opcode.rs, 0);
}

void r4300i_REGIMM_BLTZ() {
    // W[1] is the upper word and carries the sign of the 64-bit value: 0x0000000080000000 counts
    // as positive here.
    Branch(RS().W[1] < 0, Opcode.rs, 0);
}
void r4300i_REGIMM_BGEZ() {
    Branch(RS().W[1] >= 0, Opcode.rs, 0);
}
void r4300i_REGIMM_BLTZL() {
    BranchLikely(RS().W[1] < 0, Opcode.rs, 0);
}
void r4300i_REGIMM_BGEZL() {
    BranchLikely(RS().W[1] >= 0, Opcode.rs, 0);
}

void r4300i_REGIMM_BLTZAL() {
    // The condition is taken before Link writes register 31, since rs may be register 31 too. The
    // link is written whether or not the branch is taken.
    bool taken = RS().W[1] < 0;
    Branch(taken, Opcode.rs, 0);
    Link(31);
}

void r4300i_REGIMM_BGEZAL() {
    bool taken = RS().W[1] >= 0;
    Branch(taken, Opcode.rs, 0);
    Link(31);
}

// The likely forms link whether or not the branch is taken, too.
void r4300i_REGIMM_BLTZALL() {
    bool taken = RS().W[1] < 0;
    BranchLikely(taken, Opcode.rs, 0);
    Link(31);
}

void r4300i_REGIMM_BGEZALL() {
    bool taken = RS().W[1] >= 0;
    BranchLikely(taken, Opcode.rs, 0);
    Link(31);
}

void r4300i_SPECIAL_JR() {
    NextInstruction = STEP_DELAY_SLOT;
    JumpToLocation = RS().UW[0];
}

void r4300i_SPECIAL_JALR() {
    NextInstruction = STEP_DELAY_SLOT;
    // The target must be read before Link: if rd and rs are the same register, the link would
    // replace it and the jump would go to PC + 8.
    JumpToLocation = RS().UW[0];
    Link(Opcode.rd);
}

// Immediate arithmetic and logic.
void r4300i_ADDI() {
    if (Opcode.rt == 0) {
        return;
    }
    // The sum is formed in 32 unsigned bits so that it wraps without signed overflow: 0x7FFFFFFF +
    // 1 gives 0xFFFFFFFF80000000.
    RT().DW = SX(RS().UW[0] + static_cast<uint32_t>(SImm()));
}
void r4300i_ADDIU() {
    RT().DW = SX(RS().UW[0] + static_cast<uint32_t>(SImm()));
}
void r4300i_SLTI() {
    RT().DW = RS().DW < SImm() ? 1 : 0;
}
void r4300i_SLTIU() {
    // The immediate is sign-extended first and compared as unsigned afterwards, so 0xFFFF stands
    // for 0xFFFFFFFFFFFFFFFF, not 65535.
    RT().DW = RS().UDW < static_cast<uint64_t>(SImm()) ? 1 : 0;
}
void r4300i_ANDI() {
    // The logical immediates are zero-extended, unlike the arithmetic ones. For AND that clears
    // everything above bit 15, so the upper word of rs need not be looked at.
    RT().UDW = RS().UW[0] & Opcode.immediate;
}

void r4300i_ORI() {
    // ORing or XORing with a zero-extended immediate cannot alter the upper word, so it is copied
    // unchanged.
    RT().UW[1] = RS().UW[1];
    RT().UW[0] = RS().UW[0] | Opcode.immediate;
}

void r4300i_XORI() {
    RT().UW[1] = RS().UW[1];
    RT().UW[0] = RS().UW[0] ^ Opcode.immediate;
}

void r4300i_LUI() {
    if (Opcode.rt == 0) {
        return;
    }
    // The result is sign-extended: an immediate of 0x8000 gives 0xFFFFFFFF80000000.
    RT().DW = SX(static_cast<uint32_t>(Opcode.immediate) << 16);
}

// No overflow exception, like every add here.
void r4300i_DADDI() {
    RT().UDW = RS().UDW + static_cast<uint64_t>(SImm());
}

void r4300i_DADDIU() {
    RT().UDW = RS().UDW + static_cast<uint64_t>(SImm());
}

// Shifts.
void r4300i_SPECIAL_SLL() {
    RD().DW = SX(RT().UW[0] << Opcode.sa);
}
void r4300i_SPECIAL_SRL() {
    RD().DW = SX(RT().UW[0] >> Opcode.sa);
}
void r4300i_SPECIAL_SRA() {
    RD().DW = RT().W[0] >> Opcode.sa;
}

void r4300i_SPECIAL_SLLV() {
    if (Opcode.rd == 0) {
        return;
    }
    // Only the low five bits of rs count, so 33 shifts by 1. The mask also keeps the C++ shift
    // below the operand width, where it is defined; the doubleword forms use 63 for the same
    // reason.
    RD().DW = SX(RT().UW[0] << (RS().UW[0] & 31));
}

void r4300i_SPECIAL_SRLV() {
    RD().DW = SX(RT().UW[0] >> (RS().UW[0] & 31));
}
void r4300i_SPECIAL_SRAV() {
    RD().DW = RT().W[0] >> (RS().UW[0] & 31);
}
void r4300i_SPECIAL_DSLLV() {
    RD().UDW = RT().UDW << (RS().UW[0] & 63);
}
void r4300i_SPECIAL_DSRLV() {
    RD().UDW = RT().UDW >> (RS().UW[0] & 63);
}
void r4300i_SPECIAL_DSRAV() {
    RD().DW = RT().DW >> (RS().UW[0] & 63);
}
void r4300i_SPECIAL_DSLL() {
    RD().UDW = RT().UDW << Opcode.sa;
}
void r4300i_SPECIAL_DSRL() {
    RD().UDW = RT().UDW >> Opcode.sa;
}
void r4300i_SPECIAL_DSRA() {
    RD().DW = RT().DW >> Opcode.sa;
}

void r4300i_SPECIAL_DSLL32() {
    // A shift by 32 + sa moves the low word into the high one, leaving sa bits to shift: sa = 4
    // shifts by 36. The low word is cleared last because rd may be the same register as rt.
    RD().UW[1] = RT().UW[0] << Opcode.sa;
    RD().UW[0] = 0;
}

void r4300i_SPECIAL_DSRL32() {
    // The upper word is read before it is cleared, again because rd and rt may be one register.
    RD().UW[0] = RT().UW[1] >> Opcode.sa;
    RD().UW[1] = 0;
}

void r4300i_SPECIAL_DSRA32() {
    // The signed upper word is shifted as an int, and widening it to DW fills the upper half with
    // the sign.
    RD().DW = RT().W[1] >> Opcode.sa;
}

// HI and LO.
void r4300i_SPECIAL_MFHI() {
    RD().DW = HI.DW;
}
void r4300i_SPECIAL_MTHI() {
    HI.DW = RS().DW;
}
void r4300i_SPECIAL_MFLO() {
    RD().DW = LO.DW;
}
void r4300i_SPECIAL_MTLO() {
    LO.DW = RS().DW;
}

void r4300i_SPECIAL_MULT() {
    // Widening one factor first makes the product 64 bits wide. Each half is then sign-extended on
    // its own: -1 times 1 leaves both LO and HI all ones.
    int64_t p = static_cast<int64_t>(RS().W[0]) * RT().W[0];
    LO.DW = SX(static_cast<uint32_t>(p));
    HI.DW = SX(static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32));
}

void r4300i_SPECIAL_MULTU() {
    uint64_t p = static_cast<uint64_t>(RS().UW[0]) * RT().UW[0];
    // Even the unsigned product's halves are sign-extended: 0xFFFFFFFF squared is
    // 0xFFFFFFFE00000001, so LO is 1 and HI is 0xFFFFFFFFFFFFFFFE.
    LO.DW = SX(static_cast<uint32_t>(p));
    HI.DW = SX(static_cast<uint32_t>(p >> 32));
}

// Division by zero gives what the console's divider leaves: HI the dividend,
// LO all ones for a dividend >= 0 (unsigned: always) and 1 for a negative one.
void r4300i_SPECIAL_DIV() {
    int32_t d = RT().W[0];
    int32_t n = RS().W[0];
    if (d == 0) {
        LO.DW = n >= 0 ? -1 : 1;
        HI.DW = n;
        return;
    }
    // This pair must not reach the division below: the quotient overflows, which is undefined in
    // C++ and traps on x86 hosts.
    if (n == INT32_MIN && d == -1) {
        // The quotient does not fit: it wraps, and nothing remains.
        LO.DW = INT32_MIN;
        HI.DW = 0;
        return;
    }
    // C++ division truncates toward zero and the remainder takes the dividend's sign: -7 / 2
    // leaves LO = -3 and HI = -1.
    LO.DW = n / d;
    HI.DW = n % d;
}

void r4300i_SPECIAL_DIVU() {
    uint32_t d = RT().UW[0];
    uint32_t n = RS().UW[0];
    if (d == 0) {
        LO.DW = -1;
        HI.DW = SX(n);
        return;
    }
    // Unsigned results are still stored sign-extended: 0x80000000 / 1 leaves LO =
    // 0xFFFFFFFF80000000.
    LO.DW = SX(n / d);
    HI.DW = SX(n % d);
}

void r4300i_SPECIAL_DMULT() {
    // The full product needs 128 bits; LO takes the lower 64 and HI the upper 64, with nothing
    // left to sign-extend.
    __int128 p = static_cast<__int128>(RS().DW) * RT().DW;
    LO.UDW = static_cast<uint64_t>(p);
    HI.UDW = static_cast<uint64_t>(static_cast<unsigned __int128>(p) >> 64);
}

void r4300i_SPECIAL_DMULTU() {
    unsigned __int128 p = static_cast<unsigned __int128>(RS().UDW) * RT().UDW;
    LO.UDW = static_cast<uint64_t>(p);
    HI.UDW = static_cast<uint64_t>(p >> 64);
}

void r4300i_SPECIAL_DDIV() {
    int64_t d = RT().DW;
    int64_t n = RS().DW;
    if (d == 0) {
        LO.DW = n >= 0 ? -1 : 1;
        HI.DW = n;
        return;
    }
    // Same overflow as in DIV, one size up, and it has to be caught before the host division for
    // the same reason.
    if (n == INT64_MIN && d == -1) {
        LO.DW = INT64_MIN;
        HI.DW = 0;
        return;
    }
    LO.DW = n / d;
    HI.DW = n % d;
}

void r4300i_SPECIAL_DDIVU() {
    uint64_t d = RT().UDW;
    uint64_t n = RS().UDW;
    if (d == 0) {
        LO.DW = -1;
        HI.UDW = n;
        return;
    }
    LO.UDW = n / d;
    HI.UDW = n % d;
}

// Register arithmetic and logic. No overflow exceptions.
void r4300i_SPECIAL_ADD() {
    RD().DW = SX(RS().UW[0] + RT().UW[0]);
}
void r4300i_SPECIAL_ADDU() {
    RD().DW = SX(RS().UW[0] + RT().UW[0]);
}
void r4300i_SPECIAL_SUB() {
    RD().DW = SX(RS().UW[0] - RT().UW[0]);
}
void r4300i_SPECIAL_SUBU() {
    RD().DW = SX(RS().UW[0] - RT().UW[0]);
}
void r4300i_SPECIAL_AND() {
    RD().UDW = RS().UDW & RT().UDW;
}
void r4300i_SPECIAL_OR() {
    RD().UDW = RS().UDW | RT().UDW;
}
void r4300i_SPECIAL_XOR() {
    RD().UDW = RS().UDW ^ RT().UDW;
}
void r4300i_SPECIAL_NOR() {
    RD().UDW = ~(RS().UDW | RT().UDW);
}
void r4300i_SPECIAL_SLT() {
    RD().DW = RS().DW < RT().DW ? 1 : 0;
}
void r4300i_SPECIAL_SLTU() {
    RD().DW = RS().UDW < RT().UDW ? 1 : 0;
}
void r4300i_SPECIAL_DADD() {
    RD().UDW = RS().UDW + RT().UDW;
}
void r4300i_SPECIAL_DADDU() {
    RD().UDW = RS().UDW + RT().UDW;
}
void r4300i_SPECIAL_DSUB() {
    RD().UDW = RS().UDW - RT().UDW;
}
void r4300i_SPECIAL_DSUBU() {
    RD().UDW = RS().UDW - RT().UDW;
}

// Special instructions.
void r4300i_SPECIAL_SYSCALL() {
    DoSysCallException(InDelaySlot());
    ToVector();
}

void r4300i_SPECIAL_BREAK() {
    WaitMode = 1;
}
void r4300i_SPECIAL_SYNC() {}

// Traps: the Trap exception when the condition holds, on the full 64-bit
// registers; the immediate forms compare with the sign-extended immediate
// (unsigned for the U forms).
namespace {
inline void TrapIf(bool holds) {
    if (holds) {
        DoTrapException(InDelaySlot());
        ToVector();
    }
}
inline uint64_t UImm() {
    return static_cast<uint64_t>(SImm());
}
} // namespace

void r4300i_SPECIAL_TGE() {
    TrapIf(RS().DW >= RT().DW);
}
void r4300i_SPECIAL_TGEU() {
    TrapIf(RS().UDW >= RT().UDW);
}
void r4300i_SPECIAL_TLT() {
    TrapIf(RS().DW < RT().DW);
}
void r4300i_SPECIAL_TLTU() {
    TrapIf(RS().UDW < RT().UDW);
}
void r4300i_SPECIAL_TEQ() {
    TrapIf(RS().DW == RT().DW);
}
void r4300i_SPECIAL_TNE() {
    TrapIf(RS().DW != RT().DW);
}
void r4300i_REGIMM_TGEI() {
    TrapIf(RS().DW >= SImm());
}
void r4300i_REGIMM_TGEIU() {
    TrapIf(RS().UDW >= UImm());
}
void r4300i_REGIMM_TLTI() {
    TrapIf(RS().DW < SImm());
}
void r4300i_REGIMM_TLTIU() {
    TrapIf(RS().UDW < UImm());
}
void r4300i_REGIMM_TEQI() {
    TrapIf(RS().DW == SImm());
}
void r4300i_REGIMM_TNEI() {
    TrapIf(RS().DW != SImm());
}

// Coprocessors 2 and 3 do not exist on the console: every instruction of
// theirs (moves, operations, loads and stores) raises Coprocessor Unusable
// with the unit's number.
void r4300i_COP2() {
    DoCopUnusableException(InDelaySlot(), 2);
    ToVector();
}
void r4300i_COP3() {
    DoCopUnusableException(InDelaySlot(), 3);
    ToVector();
}

void r4300i_CACHE() {}

// The load and store family: one routine for the common shape, the members'
// differences as data. The differences are kept on purpose: the songs' save
// states were made on a core that behaved so, and a game's code can depend on
// which access faults.

// What a load does when its target is r0.
enum class ZeroTarget {
    Loads,           // loads anyway (the value is dropped), so a bad address still faults
    Skips,           // does nothing at all, not even the alignment check
    SkipsAfterCheck, // checks the alignment, then does nothing
};

struct LoadRule {
    uint32_t align; // address bits that must be clear; 0: not checked
    ZeroTarget zero;
    bool cop1;           // needs COP1 usable (checked first)
    const char *failure; // shown when the address does not translate (address, PC, word)
    const char *miss;    // TLB miss location text; null: a failure only shows its message
};

struct StoreRule {
    uint32_t align;
    bool cop1;
    const char *failure; // a failed store only shows this (address); nothing is raised
};

// LB skips everything for r0, LBU loads (and faults); LWU tests r0 before
// the alignment, LW after it; the doubleword loads raise no TLB miss, leaving
// rt as it was; LL's failure text is LW's.
constexpr LoadRule LbRule{0, ZeroTarget::Skips, false, "LB TLB: %X\nPC: %08x\n%08x", "LB op"};
constexpr LoadRule LbuRule{0, ZeroTarget::Loads, false, "LBU TLB: %X", "LBU"};
constexpr LoadRule LhRule{1, ZeroTarget::Loads, false, "LH TLB: %X", "LH"};
constexpr LoadRule LhuRule{1, ZeroTarget::Loads, false, "LHU TLB: %X", "LHU"};
constexpr LoadRule LwRule{3, ZeroTarget::SkipsAfterCheck, false, "LW TLB: %X", "LW"};
constexpr LoadRule LwuRule{3, ZeroTarget::Skips, false, "LWU TLB: %X", "LWU"};
constexpr LoadRule LdRule{7, ZeroTarget::Loads, false, "LD TLB: %X", nullptr};
constexpr LoadRule LlRule{3, ZeroTarget::SkipsAfterCheck, false, "LW TLB: %X", "LL"};
constexpr LoadRule LldRule{7, ZeroTarget::SkipsAfterCheck, false, "LD TLB: %X", "LLD"};
// The COP1 loads must use Loads: ft occupies the same bits as rt, so either skipping mode would
// drop loads into floating-point register 0.
constexpr LoadRule Lwc1Rule{3, ZeroTarget::Loads, true, "LWC1 TLB: %X", "LWC1"};
constexpr LoadRule Ldc1Rule{7, ZeroTarget::Loads, true, "LD TLB: %X", nullptr};

// SB and SD check no alignment (SDC1 does).
constexpr StoreRule SbRule{0, false, "SB TLB: %X"};
constexpr StoreRule ShRule{1, false, "SH TLB: %X"};
constexpr StoreRule SwRule{3, false, "SW TLB: %X"};
constexpr StoreRule SdRule{0, false, "SD TLB: %X"};
constexpr StoreRule Swc1Rule{3, true, "SWC1 TLB: %X"};
constexpr StoreRule Sdc1Rule{7, true, "SDC1 TLB: %X"};

// True when the load completed (loaded, or skipped for r0); put receives the value.
template <class T, class Put> inline bool Load(const LoadRule &r, Put put) {
    if (r.cop1 && Cop1Unusable()) {
        return false;
    }
    if (r.zero == ZeroTarget::Skips && Opcode.rt == 0) {
        return true;
    }
    uint32_t addr = Address();
    if (r.align != 0 && Misaligned(addr, r.align, 1)) {
        return false;
    }
    if (r.zero == ZeroTarget::SkipsAfterCheck && Opcode.rt == 0) {
        return true;
    }
    T v;
    if (!Read(addr, &v)) {
        // Only LB's text has places for the PC and the instruction word; the others use just the
        // address.
        DisplayError(r.failure, addr, PROGRAM_COUNTER, Opcode.Hex);
        if (r.miss != nullptr) {
            TLBMiss(addr, r.miss);
        }
        return false;
    }
    put(v);
    return true;
}

// T is deduced from the argument, so the register field a caller passes (UB, UHW, UW or UDW) sets
// how many bytes are written.
template <class T> inline void Store(const StoreRule &r, T v) {
    if (r.cop1 && Cop1Unusable()) {
        return;
    }
    uint32_t addr = Address();
    if (r.align != 0 && Misaligned(addr, r.align, 0)) {
        return;
    }
    if (!Write(addr, v)) {
        DisplayError(r.failure, addr);
    }
}

// The unaligned loads merge the aligned word (doubleword) around the address
// into rt; the stores merge rt into it and write it back. A failed read or
// write shows its message and changes nothing.
template <class T> inline T Shifted(T v, int shift, bool left) {
    return left ? T(v << shift) : T(v >> shift);
}

// No alignment check is made, as any address is valid here; the low bits only select the table
// entry. T chooses between the word and doubleword forms, and left gives the direction in which
// the memory value is shifted.
template <class T, class S>
inline void LoadUnaligned(const T *mask, const S *shift, bool left) {
    uint32_t addr = Address();
    uint32_t o = addr & (sizeof(T) - 1);
    T w;
    if (!Read(addr & ~uint32_t(sizeof(T) - 1), &w)) {
        DisplayError("LDL TLB: %X", addr);
        return;
    }
    if constexpr (sizeof(T) == 4) {
        // The two parts share no set bits, so the addition acts as an OR. At most one of them has
        // bit 31 set, so adding the sign-extended parts equals sign-extending the merged word.
        RT().DW = SX(RT().UW[0] & mask[o]) + SX(Shifted(w, int(shift[o]), left));
    } else {
        RT().UDW = (RT().UDW & mask[o]) + Shifted(w, int(shift[o]), left);
    }
}

// A read-modify-write of the whole aligned unit: the bytes outside the stored part are written
// back with the values just read, so the location must be readable as well as writable.
template <class T, class S>
inline void StoreUnaligned(const T *mask, const S *shift, bool left, const char *failure) {
    uint32_t addr = Address();
    uint32_t o = addr & (sizeof(T) - 1);
    uint32_t aligned = addr & ~uint32_t(sizeof(T) - 1);
    T w;
    if (!Read(aligned, &w)) {
        DisplayError(failure, addr);
        return;
    }
    T reg;
    if constexpr (sizeof(T) == 4) {
        reg = RT().UW[0];
    } else {
        reg = RT().UDW;
    }
    // The mask selects the memory bytes to keep and the shifted register fills the others, again
    // without overlap.
    w = (w & mask[o]) + Shifted(reg, int(shift[o]), left);
    if (!Write(aligned, w)) {
        DisplayError(failure, addr);
    }
}

// Loads.
void r4300i_LB() {
    // The cast to int8_t makes the widening copy the sign: 0x80 becomes 0xFFFFFFFFFFFFFF80. The
    // unsigned loads assign to UDW without a cast and so fill with zeros.
    Load<uint8_t>(LbRule, [](uint8_t v) { RT().DW = static_cast<int8_t>(v); });
}
void r4300i_LBU() {
    Load<uint8_t>(LbuRule, [](uint8_t v) { RT().UDW = v; });
}
void r4300i_LH() {
    Load<uint16_t>(LhRule, [](uint16_t v) { RT().DW = static_cast<int16_t>(v); });
}
void r4300i_LHU() {
    Load<uint16_t>(LhuRule, [](uint16_t v) { RT().UDW = v; });
}
void r4300i_LW() {
    Load<uint32_t>(LwRule, [](uint32_t v) { RT().DW = SX(v); });
}
void r4300i_LWU() {
    Load<uint32_t>(LwuRule, [](uint32_t v) { RT().UDW = v; });
}
void r4300i_LD() {
    Load<uint64_t>(LdRule, [](uint64_t v) { RT().UDW = v; });
}

// LWL at an address and LWR at that address + 3 together load an unaligned word. For address 1,
// LWL (offset 1) fills the upper three bytes from bytes 1 to 3, and LWR at address 4 (offset 0)
// adds the last byte.
void r4300i_LWL() {
    LoadUnaligned<uint32_t>(LWL_MASK, LWL_SHIFT, true);
}
void r4300i_LWR() {
    LoadUnaligned<uint32_t>(LWR_MASK, LWR_SHIFT, false);
}
void r4300i_LDL() {
    LoadUnaligned<uint64_t>(LDL_MASK, LDL_SHIFT, true);
}
void r4300i_LDR() {
    LoadUnaligned<uint64_t>(LDR_MASK, LDR_SHIFT, false);
}

void r4300i_LL() {
    uint32_t addr = Address(); // before the load, which may overwrite the base
    // The link is set only if the load completed, so a faulting LL leaves LLBit and LLAddr alone.
    // A load to r0 counts as completed and does set them.
    if (Load<uint32_t>(LlRule, [](uint32_t v) { RT().DW = SX(v); })) {
        LLBit = 1;
        LLAddr = addr;
        TranslateVaddr(&LLAddr);
    }
}

void r4300i_LLD() {
    uint32_t addr = Address();
    if (Load<uint64_t>(LldRule, [](uint64_t v) { RT().UDW = v; })) {
        LLBit = 1;
        LLAddr = addr;
        TranslateVaddr(&LLAddr);
    }
}

void r4300i_LWC1() {
    // The raw bits are copied without any numeric conversion, to wherever the location table
    // places register ft.
    Load<uint32_t>(Lwc1Rule, [](uint32_t v) { std::memcpy(FPRFloatLocation[Opcode.ft], &v, sizeof v); });
}
void r4300i_LDC1() {
    Load<uint64_t>(Ldc1Rule, [](uint64_t v) { std::memcpy(FPRDoubleLocation[Opcode.ft], &v, sizeof v); });
}

// Stores.
void r4300i_SB() {
    Store(SbRule, RT().UB[0]);
}
void r4300i_SH() {
    Store(ShRule, RT().UHW[0]);
}
void r4300i_SW() {
    Store(SwRule, RT().UW[0]);
}
void r4300i_SD() {
    Store(SdRule, RT().UDW);
}

// The stores shift the opposite way from their load counterparts: SWL moves rt right so its top
// bytes land at the low end of the word, and SWR moves it left.
void r4300i_SWL() {
    StoreUnaligned<uint32_t>(SWL_MASK, SWL_SHIFT, false, "SWL TLB: %X");
}
void r4300i_SWR() {
    StoreUnaligned<uint32_t>(SWR_MASK, SWR_SHIFT, true, "SWL TLB: %X");
}
void r4300i_SDL() {
    StoreUnaligned<uint64_t>(SDL_MASK, SDL_SHIFT, false, "SDL TLB: %X");
}
void r4300i_SDR() {
    StoreUnaligned<uint64_t>(SDR_MASK, SDR_SHIFT, true, "SDL TLB: %X");
}

void r4300i_SC() {
    // Alignment is tested up front so that a bad address faults even when LLBit is clear and no
    // store would be tried.
    if (Misaligned(Address(), 3, 0)) {
        return;
    }
    if (LLBit == 1) {
        Store(SwRule, RT().UW[0]);
    }
    // rt is both the value to store and the place for the result, so it may be overwritten only
    // after the store. With LLBit clear, memory is untouched and the result is 0.
    RT().UW[0] = LLBit;
}

void r4300i_SCD() {
    if (Misaligned(Address(), 7, 0)) {
        return;
    }
    if (LLBit == 1) {
        Store(SdRule, RT().UDW);
    }
    RT().UDW = LLBit;
}

void r4300i_SWC1() {
    uint32_t v;
    // The bits are copied out before Store checks that COP1 is usable; if it is not, the copy is
    // simply dropped.
    std::memcpy(&v, FPRFloatLocation[Opcode.ft], sizeof v);
    Store(Swc1Rule, v);
}
void r4300i_SDC1() {
    uint64_t v;
    std::memcpy(&v, FPRDoubleLocation[Opcode.ft], sizeof v);
    Store(Sdc1Rule, v);
}
