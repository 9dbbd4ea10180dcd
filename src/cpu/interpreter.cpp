// Interpreter decode and dispatch: the tables, the step with its delay-slot
// protocol, and the delay-slot analysis shared with the recompiler.
#include "cpu/interpreter.h"

#include <cstring>
#include <exception>

#include "cpu/cpu.h"
#include "cpu/decode.h"
#include "base/console.h"
#include "machine/access.h"
#include "machine/memory.h"
#include "machine/registers.h"
#include "platform/win32.h"


// Decodes and runs machine instructions through a tree of function tables. Step puts the fetched
// word in the global Opcode and indexes R4300i_Opcode by its op field; a slot holds either the
// instruction's own routine or an R4300i_opcode_ routine that indexes a further table by another
// field. ERET, for example, goes through op 16, then rs 16, then funct 24. The tables start out as
// null pointers, so BuildInterpreter has to run before the first step. The delay-slot analysis at
// the end uses Describe instead of these tables and decides whether a branch to itself can ever
// end.
R4300iOp R4300i_Opcode[64];
R4300iOp R4300i_Special[64];
R4300iOp R4300i_Regimm[32];
R4300iOp R4300i_CoP0[32];
R4300iOp R4300i_CoP0_Function[64];
R4300iOp R4300i_CoP1[32];
R4300iOp R4300i_CoP1_BC[32];
R4300iOp R4300i_CoP1_S[64];
R4300iOp R4300i_CoP1_D[64];
R4300iOp R4300i_CoP1_W[64];
R4300iOp R4300i_CoP1_L[64];

// The recompiler's saved-code records (four words each: physical address,
// virtual address, saved word, code) and the number in use; absent while no
// recompiler is linked.
extern uint32_t *OrigMem __attribute__((weak));
extern uint32_t TargetIndex __attribute__((weak));

namespace {

// Gives every slot a callable routine, so that dispatch needs no null check; N is deduced from the
// array, so the loop always matches the table's size.
template <size_t N> void Fill(R4300iOp (&table)[N]) {
    for (auto &slot : table) {
        slot = R4300i_UnknownOpcode;
    }
}

// One step; inlined into the thread's loop so the hot path has one indirect
// call per instruction. True when the step ended a jump (or an exception, or
// a fetch that missed, moved the program counter): timer events and CPU
// requests are served only then.
inline __attribute__((always_inline)) bool Step() {
    // While waiting, the countdown is forced below zero, so that the next jump to complete calls
    // TimerDone instead of idling through the remaining cycles.
    if (WaitMode) {
        Timers.Timer = -1;
    }
    uint32_t pc = PROGRAM_COUNTER;
    // An address without a host page, or one that is not a multiple of 4, takes the slower read
    // below, which can fail and raise the miss.
    const uint8_t *host = PageHost(TLB_ReadMap, pc);
    if (host != nullptr && (pc & 3) == 0) {
        // A mapped page is host storage: read the word straight from it.
        std::memcpy(&Opcode.Hex, host, sizeof Opcode.Hex);
    } else if (!r4300i_LW_VAddr(pc, &Opcode.Hex)) {
        // STEP_JUMP at fetch time means that the word being fetched is the delay slot of a jump
        // already executed, which the exception has to know. DoTLBMiss moves PROGRAM_COUNTER to
        // the vector, so the pending jump is then dropped by going back to STEP_NORMAL; otherwise
        // the first instruction of the handler would be taken for a delay slot. No cycles are
        // charged for the failed fetch.
        DoTLBMiss(NextInstruction == STEP_JUMP, pc, "OpCode");
        NextInstruction = STEP_NORMAL;
        // The miss is a jump to the vector: serve what is due there too, or a
        // program that runs off into unmapped space without ever jumping
        // would never reach a retrace, the song's end or a stop request.
        if (Timers.Timer < 0) {
            TimerDone();
        }
        if (CPU_Action.DoSomething) {
            DoSomething();
        }
        return true;
    }
    // Charged before the instruction runs, so a routine that looks at the count or the timer finds
    // its own cost already included. Both move by the same amount, which keeps the countdown in
    // step with the Count register.
    COUNT_REGISTER += CountPerOp;
    // Wraps rather than overflows on a very long run without a jump.
    Timers.Timer = static_cast<int>(static_cast<uint32_t>(Timers.Timer) - static_cast<uint32_t>(CountPerOp));
    RANDOM_REGISTER -= 1;
    // Random runs down from 31 to Wired and starts again: with Wired 4, the value after 4 is 31.
    // The comparison is signed so that Wired 0 works too: 0 - 1 gives -1, which is below 0, where
    // an unsigned compare would see a huge number.
    if (static_cast<int32_t>(RANDOM_REGISTER) < static_cast<int32_t>(WIRED_REGISTER)) {
        RANDOM_REGISTER = 31;
    }
    R4300i_Opcode[Opcode.op]();
    // Register 0 must read as zero, so it is cleared after each instruction; the routines can then
    // write their destination without testing for r0.
    GPR[0].DW = 0;
    // A jump takes two steps. With a branch at 0x1000 to 0x2000, the branch leaves
    // STEP_DELAY_SLOT, so this step moves to 0x1004 and sets STEP_JUMP; the next step runs the
    // delay slot at 0x1004, finds STEP_JUMP still set and goes to 0x2000. A routine that sets
    // STEP_JUMP itself, as for an exception, moves to JumpToLocation in the same step, without a
    // delay slot.
    switch (NextInstruction) {
    case STEP_NORMAL:
        PROGRAM_COUNTER += 4;
        break;
    case STEP_DELAY_SLOT:
        NextInstruction = STEP_JUMP;
        PROGRAM_COUNTER += 4;
        break;
    case STEP_JUMP:
        PROGRAM_COUNTER = JumpToLocation;
        NextInstruction = STEP_NORMAL;
        // Served only after the program counter and NextInstruction are settled: an interrupt
        // taken here then saves the address of the next instruction to run, with no delay slot
        // pending. The timer comes first, so a request it raises is served in the same step.
        if (Timers.Timer < 0) {
            TimerDone();
        }
        if (CPU_Action.DoSomething) {
            DoSomething();
        }
        return true;
    default:
        break;
    }
    return false;
}

} // namespace

// Reads an instruction word as the program wrote it, for analysis rather than execution. False
// means the address could not be read, and the callers then assume the worst.
bool ReadCodeWord(uint32_t addr, uint32_t *word) {
    if (!r4300i_LW_VAddr(addr, word)) {
        return false;
    }
    // In marker mode the recompiler's marker stands in memory in place of the instruction: 0x7C7C
    // above, the record's index below. 0x7C7C0005 is record 5, whose saved word is OrigMem[5 * 4 +
    // 2], that is OrigMem[22]. The addresses of the weak symbols are tested before their values,
    // because without a recompiler the symbols are absent and reading them would crash.
    if (SelfModCheck == SelfModMarkers && (*word >> 16) == 0x7C7C && &OrigMem != nullptr && OrigMem != nullptr &&
        &TargetIndex != nullptr) {
        uint32_t index = *word & 0xFFFF;
        // A word whose index lies outside the records in use is handed back as read. Its op is 31,
        // which Describe reports as Writes::Unknown.
        if (index < TargetIndex && index < 65000) {
            *word = OrigMem[index * 4 + 2];
        }
    }
    return true;
}

// Fills all tables with the unknown-instruction routine first and then overwrites the slots that
// exist, so the order matters. What is not assigned below, such as primary opcodes 28 to 31, stops
// the emulation when executed.
void BuildInterpreter() {
    Fill(R4300i_Opcode);
    Fill(R4300i_Special);
    Fill(R4300i_Regimm);
    Fill(R4300i_CoP0);
    Fill(R4300i_CoP0_Function);
    Fill(R4300i_CoP1);
    Fill(R4300i_CoP1_BC);
    Fill(R4300i_CoP1_S);
    Fill(R4300i_CoP1_D);
    Fill(R4300i_CoP1_W);
    Fill(R4300i_CoP1_L);

    R4300i_Opcode[0] = R4300i_opcode_SPECIAL;
    R4300i_Opcode[1] = R4300i_opcode_REGIMM;
    R4300i_Opcode[2] = r4300i_J;
    R4300i_Opcode[3] = r4300i_JAL;
    R4300i_Opcode[4] = r4300i_BEQ;
    R4300i_Opcode[5] = r4300i_BNE;
    R4300i_Opcode[6] = r4300i_BLEZ;
    R4300i_Opcode[7] = r4300i_BGTZ;
    R4300i_Opcode[8] = r4300i_ADDI;
    R4300i_Opcode[9] = r4300i_ADDIU;
    R4300i_Opcode[10] = r4300i_SLTI;
    R4300i_Opcode[11] = r4300i_SLTIU;
    R4300i_Opcode[12] = r4300i_ANDI;
    R4300i_Opcode[13] = r4300i_ORI;
    R4300i_Opcode[14] = r4300i_XORI;
    R4300i_Opcode[15] = r4300i_LUI;
    R4300i_Opcode[16] = R4300i_opcode_COP0;
    R4300i_Opcode[17] = R4300i_opcode_COP1;
    R4300i_Opcode[18] = r4300i_COP2;
    R4300i_Opcode[19] = r4300i_COP3;
    R4300i_Opcode[20] = r4300i_BEQL;
    R4300i_Opcode[21] = r4300i_BNEL;
    R4300i_Opcode[22] = r4300i_BLEZL;
    R4300i_Opcode[23] = r4300i_BGTZL;
    R4300i_Opcode[24] = r4300i_DADDI;
    R4300i_Opcode[25] = r4300i_DADDIU;
    R4300i_Opcode[26] = r4300i_LDL;
    R4300i_Opcode[27] = r4300i_LDR;
    R4300i_Opcode[32] = r4300i_LB;
    R4300i_Opcode[33] = r4300i_LH;
    R4300i_Opcode[34] = r4300i_LWL;
    R4300i_Opcode[35] = r4300i_LW;
    R4300i_Opcode[36] = r4300i_LBU;
    R4300i_Opcode[37] = r4300i_LHU;
    R4300i_Opcode[38] = r4300i_LWR;
    R4300i_Opcode[39] = r4300i_LWU;
    R4300i_Opcode[40] = r4300i_SB;
    R4300i_Opcode[41] = r4300i_SH;
    R4300i_Opcode[42] = r4300i_SWL;
    R4300i_Opcode[43] = r4300i_SW;
    R4300i_Opcode[44] = r4300i_SDL;
    R4300i_Opcode[45] = r4300i_SDR;
    R4300i_Opcode[46] = r4300i_SWR;
    R4300i_Opcode[47] = r4300i_CACHE;
    R4300i_Opcode[48] = r4300i_LL;
    R4300i_Opcode[49] = r4300i_LWC1;
    R4300i_Opcode[50] = r4300i_COP2; // LWC2
    R4300i_Opcode[51] = r4300i_COP3; // LWC3
    R4300i_Opcode[52] = r4300i_LLD;
    R4300i_Opcode[53] = r4300i_LDC1;
    R4300i_Opcode[54] = r4300i_COP2; // LDC2
    R4300i_Opcode[55] = r4300i_LD;
    R4300i_Opcode[56] = r4300i_SC;
    R4300i_Opcode[57] = r4300i_SWC1;
    R4300i_Opcode[58] = r4300i_COP2; // SWC2
    R4300i_Opcode[59] = r4300i_COP3; // SWC3
    R4300i_Opcode[60] = r4300i_SCD;
    R4300i_Opcode[61] = r4300i_SDC1;
    R4300i_Opcode[62] = r4300i_COP2; // SDC2
    R4300i_Opcode[63] = r4300i_SD;

    R4300i_Special[0] = r4300i_SPECIAL_SLL;
    R4300i_Special[2] = r4300i_SPECIAL_SRL;
    R4300i_Special[3] = r4300i_SPECIAL_SRA;
    R4300i_Special[4] = r4300i_SPECIAL_SLLV;
    R4300i_Special[6] = r4300i_SPECIAL_SRLV;
    R4300i_Special[7] = r4300i_SPECIAL_SRAV;
    R4300i_Special[8] = r4300i_SPECIAL_JR;
    R4300i_Special[9] = r4300i_SPECIAL_JALR;
    R4300i_Special[12] = r4300i_SPECIAL_SYSCALL;
    R4300i_Special[13] = r4300i_SPECIAL_BREAK;
    R4300i_Special[15] = r4300i_SPECIAL_SYNC;
    R4300i_Special[16] = r4300i_SPECIAL_MFHI;
    R4300i_Special[17] = r4300i_SPECIAL_MTHI;
    R4300i_Special[18] = r4300i_SPECIAL_MFLO;
    R4300i_Special[19] = r4300i_SPECIAL_MTLO;
    R4300i_Special[20] = r4300i_SPECIAL_DSLLV;
    R4300i_Special[22] = r4300i_SPECIAL_DSRLV;
    R4300i_Special[23] = r4300i_SPECIAL_DSRAV;
    R4300i_Special[24] = r4300i_SPECIAL_MULT;
    R4300i_Special[25] = r4300i_SPECIAL_MULTU;
    R4300i_Special[26] = r4300i_SPECIAL_DIV;
    R4300i_Special[27] = r4300i_SPECIAL_DIVU;
    R4300i_Special[28] = r4300i_SPECIAL_DMULT;
    R4300i_Special[29] = r4300i_SPECIAL_DMULTU;
    R4300i_Special[30] = r4300i_SPECIAL_DDIV;
    R4300i_Special[31] = r4300i_SPECIAL_DDIVU;
    R4300i_Special[32] = r4300i_SPECIAL_ADD;
    R4300i_Special[33] = r4300i_SPECIAL_ADDU;
    R4300i_Special[34] = r4300i_SPECIAL_SUB;
    R4300i_Special[35] = r4300i_SPECIAL_SUBU;
    R4300i_Special[36] = r4300i_SPECIAL_AND;
    R4300i_Special[37] = r4300i_SPECIAL_OR;
    R4300i_Special[38] = r4300i_SPECIAL_XOR;
    R4300i_Special[39] = r4300i_SPECIAL_NOR;
    R4300i_Special[42] = r4300i_SPECIAL_SLT;
    R4300i_Special[43] = r4300i_SPECIAL_SLTU;
    R4300i_Special[44] = r4300i_SPECIAL_DADD;
    R4300i_Special[45] = r4300i_SPECIAL_DADDU;
    R4300i_Special[46] = r4300i_SPECIAL_DSUB;
    R4300i_Special[47] = r4300i_SPECIAL_DSUBU;
    R4300i_Special[48] = r4300i_SPECIAL_TGE;
    R4300i_Special[49] = r4300i_SPECIAL_TGEU;
    R4300i_Special[50] = r4300i_SPECIAL_TLT;
    R4300i_Special[51] = r4300i_SPECIAL_TLTU;
    R4300i_Special[52] = r4300i_SPECIAL_TEQ;
    R4300i_Special[54] = r4300i_SPECIAL_TNE;
    R4300i_Special[56] = r4300i_SPECIAL_DSLL;
    R4300i_Special[58] = r4300i_SPECIAL_DSRL;
    R4300i_Special[59] = r4300i_SPECIAL_DSRA;
    R4300i_Special[60] = r4300i_SPECIAL_DSLL32;
    R4300i_Special[62] = r4300i_SPECIAL_DSRL32;
    R4300i_Special[63] = r4300i_SPECIAL_DSRA32;

    R4300i_Regimm[0] = r4300i_REGIMM_BLTZ;
    R4300i_Regimm[1] = r4300i_REGIMM_BGEZ;
    R4300i_Regimm[2] = r4300i_REGIMM_BLTZL;
    R4300i_Regimm[3] = r4300i_REGIMM_BGEZL;
    R4300i_Regimm[16] = r4300i_REGIMM_BLTZAL;
    R4300i_Regimm[17] = r4300i_REGIMM_BGEZAL;
    R4300i_Regimm[18] = r4300i_REGIMM_BLTZALL;
    R4300i_Regimm[19] = r4300i_REGIMM_BGEZALL;
    R4300i_Regimm[8] = r4300i_REGIMM_TGEI;
    R4300i_Regimm[9] = r4300i_REGIMM_TGEIU;
    R4300i_Regimm[10] = r4300i_REGIMM_TLTI;
    R4300i_Regimm[11] = r4300i_REGIMM_TLTIU;
    R4300i_Regimm[12] = r4300i_REGIMM_TEQI;
    R4300i_Regimm[14] = r4300i_REGIMM_TNEI;

    R4300i_CoP0[0] = r4300i_COP0_MF;
    R4300i_CoP0[1] = r4300i_COP0_DMF;
    R4300i_CoP0[4] = r4300i_COP0_MT;
    R4300i_CoP0[5] = r4300i_COP0_DMT;
    // Any rs from 16 up has the CO bit set, and the remaining bits of rs do not select the
    // operation, so all sixteen slots lead to the table indexed by funct.
    for (int i = 16; i < 32; i++) {
        R4300i_CoP0[i] = R4300i_opcode_COP0_CO;
    }
    R4300i_CoP0_Function[1] = r4300i_COP0_CO_TLBR;
    R4300i_CoP0_Function[2] = r4300i_COP0_CO_TLBWI;
    R4300i_CoP0_Function[6] = r4300i_COP0_CO_TLBWR;
    R4300i_CoP0_Function[8] = r4300i_COP0_CO_TLBP;
    R4300i_CoP0_Function[24] = r4300i_COP0_CO_ERET;

    R4300i_CoP1[0] = r4300i_COP1_MF;
    R4300i_CoP1[1] = r4300i_COP1_DMF;
    R4300i_CoP1[2] = r4300i_COP1_CF;
    R4300i_CoP1[4] = r4300i_COP1_MT;
    R4300i_CoP1[5] = r4300i_COP1_DMT;
    R4300i_CoP1[6] = r4300i_COP1_CT;
    R4300i_CoP1[8] = R4300i_opcode_COP1_BC;
    R4300i_CoP1[16] = R4300i_opcode_COP1_S;
    R4300i_CoP1[17] = R4300i_opcode_COP1_D;
    R4300i_CoP1[20] = R4300i_opcode_COP1_W;
    R4300i_CoP1[21] = R4300i_opcode_COP1_L;

    R4300i_CoP1_BC[0] = r4300i_COP1_BCF;
    R4300i_CoP1_BC[1] = r4300i_COP1_BCT;
    R4300i_CoP1_BC[2] = r4300i_COP1_BCFL;
    R4300i_CoP1_BC[3] = r4300i_COP1_BCTL;

    R4300i_CoP1_S[0] = r4300i_COP1_S_ADD;
    R4300i_CoP1_S[1] = r4300i_COP1_S_SUB;
    R4300i_CoP1_S[2] = r4300i_COP1_S_MUL;
    R4300i_CoP1_S[3] = r4300i_COP1_S_DIV;
    R4300i_CoP1_S[4] = r4300i_COP1_S_SQRT;
    R4300i_CoP1_S[5] = r4300i_COP1_S_ABS;
    R4300i_CoP1_S[6] = r4300i_COP1_S_MOV;
    R4300i_CoP1_S[7] = r4300i_COP1_S_NEG;
    R4300i_CoP1_S[8] = r4300i_COP1_S_ROUND_L;
    R4300i_CoP1_S[9] = r4300i_COP1_S_TRUNC_L;
    R4300i_CoP1_S[10] = r4300i_COP1_S_CEIL_L;
    R4300i_CoP1_S[11] = r4300i_COP1_S_FLOOR_L;
    R4300i_CoP1_S[12] = r4300i_COP1_S_ROUND_W;
    R4300i_CoP1_S[13] = r4300i_COP1_S_TRUNC_W;
    R4300i_CoP1_S[14] = r4300i_COP1_S_CEIL_W;
    R4300i_CoP1_S[15] = r4300i_COP1_S_FLOOR_W;
    R4300i_CoP1_S[33] = r4300i_COP1_S_CVT_D;
    R4300i_CoP1_S[36] = r4300i_COP1_S_CVT_W;
    R4300i_CoP1_S[37] = r4300i_COP1_S_CVT_L;

    R4300i_CoP1_D[0] = r4300i_COP1_D_ADD;
    R4300i_CoP1_D[1] = r4300i_COP1_D_SUB;
    R4300i_CoP1_D[2] = r4300i_COP1_D_MUL;
    R4300i_CoP1_D[3] = r4300i_COP1_D_DIV;
    R4300i_CoP1_D[4] = r4300i_COP1_D_SQRT;
    R4300i_CoP1_D[5] = r4300i_COP1_D_ABS;
    R4300i_CoP1_D[6] = r4300i_COP1_D_MOV;
    R4300i_CoP1_D[7] = r4300i_COP1_D_NEG;
    R4300i_CoP1_D[8] = r4300i_COP1_D_ROUND_L;
    R4300i_CoP1_D[9] = r4300i_COP1_D_TRUNC_L;
    R4300i_CoP1_D[10] = r4300i_COP1_D_CEIL_L;
    R4300i_CoP1_D[11] = r4300i_COP1_D_FLOOR_L;
    R4300i_CoP1_D[12] = r4300i_COP1_D_ROUND_W;
    R4300i_CoP1_D[13] = r4300i_COP1_D_TRUNC_W;
    R4300i_CoP1_D[14] = r4300i_COP1_D_CEIL_W;
    R4300i_CoP1_D[15] = r4300i_COP1_D_FLOOR_W;
    R4300i_CoP1_D[32] = r4300i_COP1_D_CVT_S;
    R4300i_CoP1_D[36] = r4300i_COP1_D_CVT_W;
    R4300i_CoP1_D[37] = r4300i_COP1_D_CVT_L;
    // The sixteen compare conditions share one routine per format, so that routine has to take the
    // condition from the low bits of funct itself.
    for (int i = 48; i < 64; i++) {
        R4300i_CoP1_S[i] = r4300i_COP1_S_CMP;
        R4300i_CoP1_D[i] = r4300i_COP1_D_CMP;
    }

    // The integer formats have conversions only; arithmetic on them stays an unknown instruction.
    R4300i_CoP1_W[32] = r4300i_COP1_W_CVT_S;
    R4300i_CoP1_W[33] = r4300i_COP1_W_CVT_D;
    R4300i_CoP1_L[32] = r4300i_COP1_L_CVT_S;
    R4300i_CoP1_L[33] = r4300i_COP1_L_CVT_D;
}

void ExecuteInterpreterOpCode() {
    Step();
}

// Runs at least one instruction, even with count 0, and returns how many ran. A jump inside the
// same 4 KB page goes on; from 0x80001FFC to 0x80002000 the page differs and the run ends. It can
// stop between a branch and its delay slot; that state stays in NextInstruction and
// JumpToLocation, and the next step picks it up.
uint32_t ExecuteInterpreterInPage(uint32_t count, uint32_t stopFrame) {
    const uint32_t page = PROGRAM_COUNTER & ~0xFFFu;
    uint32_t n = 0;
    do {
        Step();
        n++;
    } while (n < count && (PROGRAM_COUNTER & ~0xFFFu) == page && !WaitMode && CurrentFrame < stopFrame);
    return n;
}

// Runs straight-line code up to a jump that leaves it, and returns the number of steps. Unlike
// ExecuteInterpreterInPage it does not stop with a delay slot pending, so it can run past count.
uint32_t ExecuteInterpreterToJump(uint32_t count, uint32_t stopFrame) {
    uint32_t n = 0;
    for (;;) {
        uint32_t pc = PROGRAM_COUNTER;
        n++;
        if (Step()) {
            // A branch not taken (a likely one skips its delay slot) goes
            // on in line; a jump taken, an exception or an eret ends the run.
            uint32_t moved = PROGRAM_COUNTER - pc;
            // For an ordinary branch at P, pc is its delay slot P + 4, and not taking it leads to
            // P + 8, a move of 4. A likely branch not taken goes from P itself to P + 8, a move of
            // 8. The subtraction is unsigned, so a backward jump gives a large value and ends the
            // run.
            if ((moved != 4 && moved != 8) || WaitMode || CurrentFrame >= stopFrame) break;
        }
        // The count is honoured only at STEP_NORMAL; if it runs out on a branch, the delay slot
        // still runs first, giving count + 1.
        if (n >= count && NextInstruction == STEP_NORMAL) break;
    }
    return n;
}

// The interpreter's thread loop. It has no normal return: the thread leaves from inside Step
// through ExitEmulation, or below after an exception. NextInstruction is reset so that a jump left
// pending by an earlier run is not completed here.
DWORD StartInterpreterCPU(void *) {
    NextInstruction = STEP_NORMAL;
    try {
        for (;;) {
            Step();
        }
    } catch (const std::exception &) {
        // Leaving from inside the handler would skip freeing the exception.
    }
    DisplayError("Unknown memory action\n\nEmulation stop");
    StopEmulationOnError();
}

// Step advances the program counter only after the routine returns, so the address shown is that
// of the unknown instruction itself. The routine does not return, so nothing runs after it.
void R4300i_UnknownOpcode() {
    DisplayError("Unhandled R4300i OpCode at %08x", PROGRAM_COUNTER);
    StopEmulationOnError();
}

void R4300i_opcode_SPECIAL() {
    R4300i_Special[Opcode.funct]();
}
void R4300i_opcode_REGIMM() {
    R4300i_Regimm[Opcode.rt]();
}
void R4300i_opcode_COP0() {
    R4300i_CoP0[Opcode.rs]();
}
void R4300i_opcode_COP0_CO() {
    R4300i_CoP0_Function[Opcode.funct]();
}
void R4300i_opcode_COP1() {
    R4300i_CoP1[Opcode.fmt]();
}
void R4300i_opcode_COP1_BC() {
    R4300i_CoP1_BC[Opcode.ft]();
}
// The rounding direction follows RoundingModel inside each routine that
// rounds (see cop.cpp), so these only dispatch.
void R4300i_opcode_COP1_S() {
    R4300i_CoP1_S[Opcode.funct]();
}
void R4300i_opcode_COP1_D() {
    R4300i_CoP1_D[Opcode.funct]();
}
void R4300i_opcode_COP1_W() {
    R4300i_CoP1_W[Opcode.funct]();
}
void R4300i_opcode_COP1_L() {
    R4300i_CoP1_L[Opcode.funct]();
}

// Detects a branch to itself that can never end: if the delay slot leaves the tested registers
// alone, each pass decides the same way. BNE r2, r0 to itself with ADDIU r2, r2, -1 in the slot is
// a counting loop and is left alone; with a NOP there it goes to InPermLoop. Reg1 and Reg2 are the
// registers the branch tests, 0 for none.
void TestInterpreterJump(uint32_t PC, uint32_t TargetPC, int Reg1, int Reg2) {
    if (PC != TargetPC) {
        return;
    }
    if (DelaySlotEffectsCompare(PC, Reg1, Reg2)) {
        return;
    }
    if (CPU_Type != 0) {
        return;
    }
    InPermLoop();
}

// True when the instruction after PC may change Reg1 or Reg2. Doubt counts as true, both for an
// unreadable word and for Writes::Unknown, because wrongly reporting false would make a loop that
// can end look permanent.
bool DelaySlotEffectsCompare(uint32_t PC, uint32_t Reg1, uint32_t Reg2) {
    OPCODE d;
    if (!ReadCodeWord(PC + 4, &d.Hex)) {
        return true;
    }
    // Register 0 never changes, so a write to it has no effect, and callers can pass 0 for a
    // register they do not need. A NOP is SLL with rd 0 and so gives false.
    auto writes = [&](uint32_t r) { return r != 0 && (r == Reg1 || r == Reg2); };
    switch (Describe(d).writes) {
    case Writes::Rt:
        return writes(d.rt);
    case Writes::Rd:
        return writes(d.rd);
    case Writes::Nothing:
        return false;
    default:
        return true;
    }
}

// The same question for a jump of any kind at JumpPC: picks the registers the jump depends on from
// its own word, then checks its delay slot against them.
bool DelaySlotEffectsJump(uint32_t JumpPC) {
    OPCODE j;
    if (!ReadCodeWord(JumpPC, &j.Hex)) {
        return true;
    }
    InstructionInfo info = Describe(j);
    switch (info.branch) {
    case Branch::Jump:
        // J depends on no register; JAL is checked against the one it links.
        return info.links ? DelaySlotEffectsCompare(JumpPC, 31, 0) : false;
    case Branch::JumpRegister:
        return DelaySlotEffectsCompare(JumpPC, j.rs, info.links ? 31 : 0);
    case Branch::Conditional:
    case Branch::ConditionalLikely:
        // In a REGIMM branch the rt field selects the operation and is not a register: BGEZ has 1
        // there, and passing it on would compare against r1.
        return DelaySlotEffectsCompare(JumpPC, j.rs, j.op == OP_REGIMM ? 0 : j.rt);
    case Branch::Cop1:
    // These branches test the FPU condition bit, not general registers, so the slot is checked for
    // a compare that rewrites the bit.
    case Branch::Cop1Likely: {
        OPCODE d;
        if (!ReadCodeWord(JumpPC + 4, &d.Hex)) {
            return true;
        }
        return IsFpuCompare(d);
    }
    // The word is not a branch at all, so nothing can be said about it and the cautious answer is
    // given.
    default:
        return true;
    }
}
