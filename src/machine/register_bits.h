// Bit names of the CPU's and the devices' registers: constants only, so a
// library that needs the names (our RSP library) takes neither the register
// file nor its index macros with them.
#pragma once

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
#define PI_STATUS_INTR 0x08 // a transfer completed; cleared with PI_CLR_INTR
#define PI_SET_RESET 0x01
#define PI_CLR_INTR 0x02

// SI_STATUS_REG bits.
#define SI_STATUS_DMA_BUSY 0x0001
#define SI_STATUS_RD_BUSY 0x0002
#define SI_STATUS_DMA_ERROR 0x0008
#define SI_STATUS_INTERRUPT 0x1000

// AudioIntrReg bit that mirrors the AI interrupt.
#define AI_INTR_BIT 0x04
