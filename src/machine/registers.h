// The register file of the emulated machine and the globals through which
// every other part reaches it.
#pragma once

#include <cstdint>

// The members overlay the same eight bytes, so a store through a narrow one leaves the rest as
// they were. Writing W[0] alone keeps the old upper half; a sign-extended 32-bit result has to go
// through DW, where -2 gives UW[0] = 0xFFFFFFFE and W[1] = -1.
union MIPS_DWORD {
    int64_t DW;
    uint64_t UDW;
    int32_t W[2]; // low half first
    uint32_t UW[2];
    // Index 0 is the least significant piece, as the low-first order of W implies: with UDW =
    // 0x0011223344556677, UHW[0] is 0x6677 and UB[0] is 0x77.
    int16_t HW[4];
    uint16_t UHW[4];
    int8_t B[8];
    uint8_t UB[8];
    double D;
    float F[2];
};

// The 32-bit counterpart, with the same low-first order: UW = 0x11223344 gives UHW[0] = 0x3344 and
// UB[0] = 0x44.
union MIPS_WORD {
    int32_t W;
    uint32_t UW;
    int16_t HW[2];
    uint16_t UHW[2];
    int8_t B[4];
    uint8_t UB[4];
    float F;
};

// Plain data without pointers, so SetupRegisters can take over a whole record by assignment. Each
// array must stay long enough for the highest index that the names further down use on it.
struct N64_REGISTERS {
    uint32_t PROGRAM_COUNTER;
    MIPS_DWORD GPR[32];
    MIPS_DWORD FPR[32];
    // One slot more than COP0 has register numbers: index 32 holds FAKE_CAUSE_REGISTER.
    uint32_t CP0[33];
    uint32_t FPCR[32];
    MIPS_DWORD HI;
    MIPS_DWORD LO;
    uint32_t RDRAM[10];
    uint32_t SP[10];
    uint32_t DPC[10];
    uint32_t MI[4];
    uint32_t VI[14];
    uint32_t AI[6];
    uint32_t PI[13];
    uint32_t RI[8];
    uint32_t SI[4];
    uint8_t PIF_Ram[64];
    // Zero until the first completed PI_DMA_WRITE, which sets it and calls FirstDMA once. It lies
    // in the record, so a copied record brings its own value along.
    uint32_t DMAUsed;
};

// The one instance, and the names that reach its fields, bound at compile
// time: each field has one home and no copy can go stale.
extern N64_REGISTERS Registers;
inline constexpr uint32_t &PROGRAM_COUNTER = Registers.PROGRAM_COUNTER;
// A pointer to the first element, not an array: sizeof(GPR) gives the size of a pointer, so
// clearing or copying the bank needs sizeof(Registers.GPR).
inline constexpr MIPS_DWORD *const GPR = Registers.GPR;
inline constexpr MIPS_DWORD *const FPR = Registers.FPR;
inline constexpr uint32_t *const CP0 = Registers.CP0;
inline constexpr uint32_t *const FPCR = Registers.FPCR;
inline constexpr MIPS_DWORD &HI = Registers.HI;
inline constexpr MIPS_DWORD &LO = Registers.LO;
// The prefix keeps this bank apart from RDRAM in machine/memory.h, which points at the emulated
// memory itself.
inline constexpr uint32_t *const RegRDRAM = Registers.RDRAM;
inline constexpr uint32_t *const RegSP = Registers.SP;
inline constexpr uint32_t *const RegDPC = Registers.DPC;
inline constexpr uint32_t *const RegMI = Registers.MI;
inline constexpr uint32_t *const RegVI = Registers.VI;
inline constexpr uint32_t *const RegAI = Registers.AI;
inline constexpr uint32_t *const RegPI = Registers.PI;
inline constexpr uint32_t *const RegRI = Registers.RI;
inline constexpr uint32_t *const RegSI = Registers.SI;
inline constexpr uint8_t *const PIF_Ram = Registers.PIF_Ram;
inline constexpr uint32_t &DMAUsed = Registers.DMAUsed;

// Device state kept beside the record.
extern uint32_t HalfLine, ViFieldNumber;
// Carries the written value to ChangeMiModeReg and ChangeMiIntrMask, which take no arguments. Like
// its neighbours it is outside N64_REGISTERS, so SetupRegisters leaves it unchanged.
extern uint32_t RegModValue;
extern uint32_t AudioIntrReg;

// Makes n64_Registers the machine's register file (copies it into Registers
// unless it is Registers itself).
void SetupRegisters(N64_REGISTERS *n64_Registers);

// COP0 registers by number.
#define INDEX_REGISTER CP0[0]
#define RANDOM_REGISTER CP0[1]
#define ENTRYLO0_REGISTER CP0[2]
#define ENTRYLO1_REGISTER CP0[3]
#define CONTEXT_REGISTER CP0[4]
#define PAGE_MASK_REGISTER CP0[5]
#define WIRED_REGISTER CP0[6]
#define BAD_VADDR_REGISTER CP0[8]
#define COUNT_REGISTER CP0[9]
#define ENTRYHI_REGISTER CP0[10]
#define COMPARE_REGISTER CP0[11]
#define STATUS_REGISTER CP0[12]
#define CAUSE_REGISTER CP0[13]
#define EPC_REGISTER CP0[14]
#define PREVID_REGISTER CP0[15]
#define CONFIG_REGISTER CP0[16]
#define TAGLO_REGISTER CP0[28]
#define TAGHI_REGISTER CP0[29]
#define ERROREPC_REGISTER CP0[30]
#define WATCHLO_REGISTER CP0[18]
#define WATCHHI_REGISTER CP0[19]
#define XCONTEXT_REGISTER CP0[20]
#define LLADDR_REGISTER CP0[17]
// COP0 register numbers are five bits wide and end at 31, so no instruction can name this slot.
#define FAKE_CAUSE_REGISTER CP0[32]

#define REVISION_REGISTER FPCR[0]
#define FSTATUS_REGISTER FPCR[31]

#define RDRAM_CONFIG_REG RegRDRAM[0]
#define RDRAM_DEVICE_ID_REG RegRDRAM[1]
#define RDRAM_DELAY_REG RegRDRAM[2]
#define RDRAM_MODE_REG RegRDRAM[3]
#define RDRAM_REF_INTERVAL_REG RegRDRAM[4]
#define RDRAM_REF_ROW_REG RegRDRAM[5]
#define RDRAM_RAS_INTERVAL_REG RegRDRAM[6]
#define RDRAM_MIN_INTERVAL_REG RegRDRAM[7]
#define RDRAM_ADDR_SELECT_REG RegRDRAM[8]
#define RDRAM_DEVICE_MANUF_REG RegRDRAM[9]

#define SP_MEM_ADDR_REG RegSP[0]
#define SP_DRAM_ADDR_REG RegSP[1]
#define SP_RD_LEN_REG RegSP[2]
#define SP_WR_LEN_REG RegSP[3]
#define SP_STATUS_REG RegSP[4]
#define SP_DMA_FULL_REG RegSP[5]
#define SP_DMA_BUSY_REG RegSP[6]
#define SP_SEMAPHORE_REG RegSP[7]
#define SP_PC_REG RegSP[8]
#define SP_IBIST_REG RegSP[9]

#define DPC_START_REG RegDPC[0]
#define DPC_END_REG RegDPC[1]
#define DPC_CURRENT_REG RegDPC[2]
#define DPC_STATUS_REG RegDPC[3]
#define DPC_CLOCK_REG RegDPC[4]
#define DPC_BUFBUSY_REG RegDPC[5]
#define DPC_PIPEBUSY_REG RegDPC[6]
#define DPC_TMEM_REG RegDPC[7]

#define MI_MODE_REG RegMI[0]
#define MI_VERSION_REG RegMI[1]
// Holds the pending lines, one bit each. Code that raises or drops a line here calls
// MachineHooks.CheckInterrupts afterwards, as PiComplete does, so that the CPU side sees the
// change.
#define MI_INTR_REG RegMI[2]
#define MI_INTR_MASK_REG RegMI[3]

#define VI_STATUS_REG RegVI[0]
#define VI_ORIGIN_REG RegVI[1]
#define VI_WIDTH_REG RegVI[2]
#define VI_INTR_REG RegVI[3]
#define VI_CURRENT_REG RegVI[4]
#define VI_BURST_REG RegVI[5]
#define VI_V_SYNC_REG RegVI[6]
#define VI_H_SYNC_REG RegVI[7]
#define VI_LEAP_REG RegVI[8]
#define VI_H_START_REG RegVI[9]
#define VI_V_START_REG RegVI[10]
#define VI_V_BURST_REG RegVI[11]
#define VI_X_SCALE_REG RegVI[12]
#define VI_Y_SCALE_REG RegVI[13]

#define AI_DRAM_ADDR_REG RegAI[0]
#define AI_LEN_REG RegAI[1]
#define AI_CONTROL_REG RegAI[2]
#define AI_STATUS_REG RegAI[3]
#define AI_DACRATE_REG RegAI[4]
#define AI_BITRATE_REG RegAI[5]

#define PI_DRAM_ADDR_REG RegPI[0]
#define PI_CART_ADDR_REG RegPI[1]
#define PI_RD_LEN_REG RegPI[2]
#define PI_WR_LEN_REG RegPI[3]
// The PI interrupt is recorded twice, as PI_STATUS_INTR here and as MI_INTR_PI in MI_INTR_REG.
// PiComplete sets both and a write of PI_CLR_INTR clears both, so they must change together.
#define PI_STATUS_REG RegPI[4]
#define PI_DOMAIN1_REG RegPI[5]
#define PI_BSD_DOM1_PWD_REG RegPI[6]
#define PI_BSD_DOM1_PGS_REG RegPI[7]
#define PI_BSD_DOM1_RLS_REG RegPI[8]
#define PI_DOMAIN2_REG RegPI[9]
#define PI_BSD_DOM2_PWD_REG RegPI[10]
#define PI_BSD_DOM2_PGS_REG RegPI[11]
#define PI_BSD_DOM2_RLS_REG RegPI[12]

#define RI_MODE_REG RegRI[0]
#define RI_CONFIG_REG RegRI[1]
#define RI_CURRENT_LOAD_REG RegRI[2]
#define RI_SELECT_REG RegRI[3]
#define RI_REFRESH_REG RegRI[4]
#define RI_LATENCY_REG RegRI[5]
#define RI_RERROR_REG RegRI[6]
#define RI_WERROR_REG RegRI[7]

#define SI_DRAM_ADDR_REG RegSI[0]
#define SI_PIF_ADDR_RD64B_REG RegSI[1]
#define SI_PIF_ADDR_WR64B_REG RegSI[2]
#define SI_STATUS_REG RegSI[3]

// The bit names of the registers above (Status, Cause, MI, SP, DPC, PI, SI).
#include "machine/register_bits.h"
