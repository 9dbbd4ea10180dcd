// The interpreter core: decode tables, the step with its delay-slot protocol,
// and one routine per instruction (they work on Opcode and the globals).
#pragma once

#include <cstdint>

#include "cpu/opcode.h"
#include "cpu/state.h"

// NextInstruction values the interpreter produces and consumes.
inline constexpr int STEP_NORMAL = 0;     // continue at PROGRAM_COUNTER + 4
inline constexpr int STEP_DELAY_SLOT = 3; // a jump was taken: run its delay slot, then jump
inline constexpr int STEP_JUMP = 6;       // continue at JumpToLocation


typedef void (*R4300iOp)();
extern R4300iOp R4300i_Opcode[64];
extern R4300iOp R4300i_Special[64];
extern R4300iOp R4300i_Regimm[32];
extern R4300iOp R4300i_CoP0[32];
extern R4300iOp R4300i_CoP0_Function[64];
extern R4300iOp R4300i_CoP1[32];
extern R4300iOp R4300i_CoP1_BC[32];
extern R4300iOp R4300i_CoP1_S[64];
extern R4300iOp R4300i_CoP1_D[64];
extern R4300iOp R4300i_CoP1_W[64];
extern R4300iOp R4300i_CoP1_L[64];

// RoundingModel lives in the CPU record (cpu/state.h).
void SetRoundingModel();            // applies RoundingModel to the host FPU
int RoundingModelOf(uint32_t fcsr); // RoundingModel for the mode in FCSR bits 1-0

void BuildInterpreter();
uint32_t StartInterpreterCPU(void *);
void ExecuteInterpreterOpCode();
// Steps (as ExecuteInterpreterOpCode) while the program counter stays in its
// 4 KiB page, at most count, until WaitMode or retrace stopFrame; returns the
// steps taken (at least one).
uint32_t ExecuteInterpreterInPage(uint32_t count, uint32_t stopFrame);
// Steps until the program counter jumps (a jump or branch taken, an
// exception), WaitMode or retrace stopFrame, or count steps were taken and
// no delay slot is pending; returns the steps taken (at least one).
uint32_t ExecuteInterpreterToJump(uint32_t count, uint32_t stopFrame);
void R4300i_UnknownOpcode();

// Reads the instruction word at a virtual address for analysis or
// compilation: in the recompiler's marker mode (SelfModCheck 4) a marker
// stands for the word it replaced. False when the address cannot be read.
bool ReadCodeWord(uint32_t addr, uint32_t *word);

void TestInterpreterJump(uint32_t PC, uint32_t TargetPC, int Reg1, int Reg2);
bool DelaySlotEffectsCompare(uint32_t PC, uint32_t Reg1, uint32_t Reg2);
bool DelaySlotEffectsJump(uint32_t JumpPC);

// Unaligned-access tables.
extern const uint32_t LWL_MASK[4], LWL_SHIFT[4], LWR_MASK[4], LWR_SHIFT[4];
extern const uint32_t SWL_MASK[4], SWL_SHIFT[4], SWR_MASK[4], SWR_SHIFT[4];
extern const uint64_t LDL_MASK[8], LDR_MASK[8], SDL_MASK[8], SDR_MASK[8];
extern const int LDL_SHIFT[8], LDR_SHIFT[8], SDL_SHIFT[8], SDR_SHIFT[8];

// Sub-dispatchers.
void R4300i_opcode_SPECIAL();
void R4300i_opcode_REGIMM();
void R4300i_opcode_COP0();
void R4300i_opcode_COP0_CO();
void R4300i_opcode_COP1();
void R4300i_opcode_COP1_BC();
void R4300i_opcode_COP1_S();
void R4300i_opcode_COP1_D();
void R4300i_opcode_COP1_W();
void R4300i_opcode_COP1_L();

// Primary opcodes.
void r4300i_J();
void r4300i_JAL();
void r4300i_BEQ();
void r4300i_BNE();
void r4300i_BLEZ();
void r4300i_BGTZ();
void r4300i_ADDI();
void r4300i_ADDIU();
void r4300i_SLTI();
void r4300i_SLTIU();
void r4300i_ANDI();
void r4300i_ORI();
void r4300i_XORI();
void r4300i_LUI();
void r4300i_BEQL();
void r4300i_BNEL();
void r4300i_BLEZL();
void r4300i_BGTZL();
void r4300i_DADDI();
void r4300i_DADDIU();
void r4300i_LDL();
void r4300i_LDR();
void r4300i_LB();
void r4300i_LH();
void r4300i_LWL();
void r4300i_LW();
void r4300i_LBU();
void r4300i_LHU();
void r4300i_LWR();
void r4300i_LWU();
void r4300i_SB();
void r4300i_SH();
void r4300i_SWL();
void r4300i_SW();
void r4300i_SDL();
void r4300i_SDR();
void r4300i_SWR();
void r4300i_CACHE();
void r4300i_LL();
void r4300i_LWC1();
void r4300i_LDC1();
void r4300i_LD();
void r4300i_SC();
void r4300i_LLD();
void r4300i_SCD();
void r4300i_COP2(); // every coprocessor 2 and 3 instruction
void r4300i_COP3();
void r4300i_SWC1();
void r4300i_SDC1();
void r4300i_SD();

// SPECIAL.
void r4300i_SPECIAL_SLL();
void r4300i_SPECIAL_SRL();
void r4300i_SPECIAL_SRA();
void r4300i_SPECIAL_SLLV();
void r4300i_SPECIAL_SRLV();
void r4300i_SPECIAL_SRAV();
void r4300i_SPECIAL_JR();
void r4300i_SPECIAL_JALR();
void r4300i_SPECIAL_SYSCALL();
void r4300i_SPECIAL_BREAK();
void r4300i_SPECIAL_SYNC();
void r4300i_SPECIAL_MFHI();
void r4300i_SPECIAL_MTHI();
void r4300i_SPECIAL_MFLO();
void r4300i_SPECIAL_MTLO();
void r4300i_SPECIAL_DSLLV();
void r4300i_SPECIAL_DSRLV();
void r4300i_SPECIAL_DSRAV();
void r4300i_SPECIAL_MULT();
void r4300i_SPECIAL_MULTU();
void r4300i_SPECIAL_DIV();
void r4300i_SPECIAL_DIVU();
void r4300i_SPECIAL_DMULT();
void r4300i_SPECIAL_DMULTU();
void r4300i_SPECIAL_DDIV();
void r4300i_SPECIAL_DDIVU();
void r4300i_SPECIAL_ADD();
void r4300i_SPECIAL_ADDU();
void r4300i_SPECIAL_SUB();
void r4300i_SPECIAL_SUBU();
void r4300i_SPECIAL_AND();
void r4300i_SPECIAL_OR();
void r4300i_SPECIAL_XOR();
void r4300i_SPECIAL_NOR();
void r4300i_SPECIAL_SLT();
void r4300i_SPECIAL_SLTU();
void r4300i_SPECIAL_DADD();
void r4300i_SPECIAL_DADDU();
void r4300i_SPECIAL_DSUB();
void r4300i_SPECIAL_DSUBU();
void r4300i_SPECIAL_TGE();
void r4300i_SPECIAL_TGEU();
void r4300i_SPECIAL_TLT();
void r4300i_SPECIAL_TLTU();
void r4300i_SPECIAL_TEQ();
void r4300i_SPECIAL_TNE();
void r4300i_SPECIAL_DSLL();
void r4300i_SPECIAL_DSRL();
void r4300i_SPECIAL_DSRA();
void r4300i_SPECIAL_DSLL32();
void r4300i_SPECIAL_DSRL32();
void r4300i_SPECIAL_DSRA32();

// REGIMM.
void r4300i_REGIMM_BLTZ();
void r4300i_REGIMM_BGEZ();
void r4300i_REGIMM_BLTZL();
void r4300i_REGIMM_BGEZL();
void r4300i_REGIMM_BLTZAL();
void r4300i_REGIMM_BGEZAL();
void r4300i_REGIMM_BLTZALL();
void r4300i_REGIMM_BGEZALL();
void r4300i_REGIMM_TGEI();
void r4300i_REGIMM_TGEIU();
void r4300i_REGIMM_TLTI();
void r4300i_REGIMM_TLTIU();
void r4300i_REGIMM_TEQI();
void r4300i_REGIMM_TNEI();

// COP0. The bits of register rd that MTC0 writes (the rest keep their value).
uint32_t Cp0WritableBits(uint32_t rd);
// An MTC0 to rd that only stores rt's writable bits: nothing else follows
// from it (the interpreter and the recompiler both take this list).
bool Cp0PlainWrite(uint32_t rd);
void r4300i_COP0_MF();
void r4300i_COP0_MT();
void r4300i_COP0_DMF();
void r4300i_COP0_DMT();
void r4300i_COP0_CO_TLBR();
void r4300i_COP0_CO_TLBWI();
void r4300i_COP0_CO_TLBWR();
void r4300i_COP0_CO_TLBP();
void r4300i_COP0_CO_ERET();

// COP1 moves and branches.
void r4300i_COP1_MF();
void r4300i_COP1_DMF();
void r4300i_COP1_CF();
void r4300i_COP1_MT();
void r4300i_COP1_DMT();
void r4300i_COP1_CT();
void r4300i_COP1_BCF();
void r4300i_COP1_BCT();
void r4300i_COP1_BCFL();
void r4300i_COP1_BCTL();

// COP1 single.
void r4300i_COP1_S_ADD();
void r4300i_COP1_S_SUB();
void r4300i_COP1_S_MUL();
void r4300i_COP1_S_DIV();
void r4300i_COP1_S_SQRT();
void r4300i_COP1_S_ABS();
void r4300i_COP1_S_MOV();
void r4300i_COP1_S_NEG();
void r4300i_COP1_S_ROUND_L();
void r4300i_COP1_S_TRUNC_L();
void r4300i_COP1_S_CEIL_L();
void r4300i_COP1_S_FLOOR_L();
void r4300i_COP1_S_ROUND_W();
void r4300i_COP1_S_TRUNC_W();
void r4300i_COP1_S_CEIL_W();
void r4300i_COP1_S_FLOOR_W();
void r4300i_COP1_S_CVT_D();
void r4300i_COP1_S_CVT_W();
void r4300i_COP1_S_CVT_L();
void r4300i_COP1_S_CMP();

// COP1 double.
void r4300i_COP1_D_ADD();
void r4300i_COP1_D_SUB();
void r4300i_COP1_D_MUL();
void r4300i_COP1_D_DIV();
void r4300i_COP1_D_SQRT();
void r4300i_COP1_D_ABS();
void r4300i_COP1_D_MOV();
void r4300i_COP1_D_NEG();
void r4300i_COP1_D_ROUND_L();
void r4300i_COP1_D_TRUNC_L();
void r4300i_COP1_D_CEIL_L();
void r4300i_COP1_D_FLOOR_L();
void r4300i_COP1_D_ROUND_W();
void r4300i_COP1_D_TRUNC_W();
void r4300i_COP1_D_CEIL_W();
void r4300i_COP1_D_FLOOR_W();
void r4300i_COP1_D_CVT_S();
void r4300i_COP1_D_CVT_W();
void r4300i_COP1_D_CVT_L();
void r4300i_COP1_D_CMP();

// COP1 word and long integers.
void r4300i_COP1_W_CVT_S();
void r4300i_COP1_W_CVT_D();
void r4300i_COP1_L_CVT_S();
void r4300i_COP1_L_CVT_D();
