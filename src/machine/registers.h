// The register file of the emulated machine and the globals through which
// every other part reaches it.
#pragma once

#include <cstdint>

union MIPS_DWORD {
    int64_t DW;
    uint64_t UDW;
    int32_t W[2]; // low half first
    uint32_t UW[2];
    int16_t HW[4];
    uint16_t UHW[4];
    int8_t B[8];
    uint8_t UB[8];
    double D;
    float F[2];
};

union MIPS_WORD {
    int32_t W;
    uint32_t UW;
    int16_t HW[2];
    uint16_t UHW[2];
    int8_t B[4];
    uint8_t UB[4];
    float F;
};

struct N64_REGISTERS {
    uint32_t PROGRAM_COUNTER;
    MIPS_DWORD GPR[32];
    MIPS_DWORD FPR[32];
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
    uint32_t DMAUsed;
};

// The one instance, Registers, and the names that reach its fields
// (PROGRAM_COUNTER, GPR, RegSP ...) are part of the CPU record.
#include "cpu/state.h"

// Device state kept beside the record.
extern uint32_t HalfLine, ViFieldNumber;
extern uint32_t RegModValue;
extern uint32_t AudioIntrReg;

// Makes n64_Registers the machine's register file (copies it into Registers
// unless it is Registers itself).
void SetupRegisters(N64_REGISTERS *n64_Registers);
void SetFpuLocations();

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

// Status register bits.
#define STATUS_IE 0x00000001
#define STATUS_EXL 0x00000002
#define STATUS_ERL 0x00000004
#define STATUS_IP2 0x00000400
#define STATUS_IP7 0x00008000
#define STATUS_FR 0x04000000
#define STATUS_CU0 0x10000000
#define STATUS_CU1 0x20000000

// Cause register (and FAKE_CAUSE_REGISTER) bits.
#define CAUSE_EXC_CODE 0x0000007C
#define CAUSE_IP0 0x00000100
#define CAUSE_IP1 0x00000200
#define CAUSE_IP2 0x00000400 // MIPS interface line
#define CAUSE_IP3 0x00000800
#define CAUSE_IP4 0x00001000
#define CAUSE_IP5 0x00002000
#define CAUSE_IP6 0x00004000
#define CAUSE_IP7 0x00008000 // Count/Compare
#define CAUSE_BD 0x80000000

// MI_INTR_REG and MI_INTR_MASK_REG bits.
#define MI_INTR_SP 0x01
#define MI_INTR_SI 0x02
#define MI_INTR_AI 0x04
#define MI_INTR_VI 0x08
#define MI_INTR_PI 0x10
#define MI_INTR_DP 0x20

// MI_MODE_REG bits and the bits written to it.
#define MI_MODE_INIT 0x0080
#define MI_MODE_EBUS 0x0100
#define MI_MODE_RDRAM 0x0200
#define MI_CLR_INIT 0x0080
#define MI_SET_INIT 0x0100
#define MI_CLR_EBUS 0x0200
#define MI_SET_EBUS 0x0400
#define MI_CLR_DP_INTR 0x0800
#define MI_CLR_RDRAM 0x1000
#define MI_SET_RDRAM 0x2000

// Bits written to MI_INTR_MASK_REG.
#define MI_INTR_MASK_CLR_SP 0x0001
#define MI_INTR_MASK_SET_SP 0x0002
#define MI_INTR_MASK_CLR_SI 0x0004
#define MI_INTR_MASK_SET_SI 0x0008
#define MI_INTR_MASK_CLR_AI 0x0010
#define MI_INTR_MASK_SET_AI 0x0020
#define MI_INTR_MASK_CLR_VI 0x0040
#define MI_INTR_MASK_SET_VI 0x0080
#define MI_INTR_MASK_CLR_PI 0x0100
#define MI_INTR_MASK_SET_PI 0x0200
#define MI_INTR_MASK_CLR_DP 0x0400
#define MI_INTR_MASK_SET_DP 0x0800

// SP_STATUS_REG bits.
#define SP_STATUS_HALT 0x0001
#define SP_STATUS_BROKE 0x0002
#define SP_STATUS_DMA_BUSY 0x0004
#define SP_STATUS_DMA_FULL 0x0008
#define SP_STATUS_IO_FULL 0x0010
#define SP_STATUS_SSTEP 0x0020
#define SP_STATUS_INTR_BREAK 0x0040
#define SP_STATUS_SIG0 0x0080
#define SP_STATUS_SIG1 0x0100
#define SP_STATUS_SIG2 0x0200
#define SP_STATUS_SIG3 0x0400
#define SP_STATUS_SIG4 0x0800
#define SP_STATUS_SIG5 0x1000
#define SP_STATUS_SIG6 0x2000
#define SP_STATUS_SIG7 0x4000

// Bits written to SP_STATUS_REG.
#define SP_CLR_HALT 0x0000001
#define SP_SET_HALT 0x0000002
#define SP_CLR_BROKE 0x0000004
#define SP_CLR_INTR 0x0000008
#define SP_SET_INTR 0x0000010
#define SP_CLR_SSTEP 0x0000020
#define SP_SET_SSTEP 0x0000040
#define SP_CLR_INTR_BREAK 0x0000080
#define SP_SET_INTR_BREAK 0x0000100
#define SP_CLR_SIG0 0x0000200
#define SP_SET_SIG0 0x0000400
#define SP_CLR_SIG1 0x0000800
#define SP_SET_SIG1 0x0001000
#define SP_CLR_SIG2 0x0002000
#define SP_SET_SIG2 0x0004000
#define SP_CLR_SIG3 0x0008000
#define SP_SET_SIG3 0x0010000
#define SP_CLR_SIG4 0x0020000
#define SP_SET_SIG4 0x0040000
#define SP_CLR_SIG5 0x0080000
#define SP_SET_SIG5 0x0100000
#define SP_CLR_SIG6 0x0200000
#define SP_SET_SIG6 0x0400000
#define SP_CLR_SIG7 0x0800000
#define SP_SET_SIG7 0x1000000

// DPC_STATUS_REG bits.
#define DPC_STATUS_XBUS_DMEM_DMA 0x001
#define DPC_STATUS_FREEZE 0x002
#define DPC_STATUS_FLUSH 0x004

// PI_STATUS_REG bits, read and written.
#define PI_STATUS_DMA_BUSY 0x01
#define PI_STATUS_IO_BUSY 0x02
#define PI_STATUS_ERROR 0x04
#define PI_SET_RESET 0x01
#define PI_CLR_INTR 0x02

// SI_STATUS_REG bits.
#define SI_STATUS_DMA_BUSY 0x0001
#define SI_STATUS_RD_BUSY 0x0002
#define SI_STATUS_DMA_ERROR 0x0008
#define SI_STATUS_INTERRUPT 0x1000

// AudioIntrReg bit that mirrors the AI interrupt.
#define AI_INTR_BIT 0x04
