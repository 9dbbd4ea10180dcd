/* Registers and helpers shared by our sound drivers (console side, big-endian MIPS). */
#ifndef SONGS_N64_H
#define SONGS_N64_H

typedef unsigned int u32;
typedef int s32;
typedef unsigned short u16;
typedef short s16;
typedef unsigned char u8;
typedef signed char s8;
typedef unsigned long long u64;

#define KSEG1(a) ((u32)(a) | 0xA0000000u)
#define PHYS(a) ((u32)(a) & 0x1FFFFFFFu)
#define UNCACHED(p) ((void *)KSEG1(p))

#define REG(a) (*(volatile u32 *)(a))

/* SP */
#define SP_MEM_ADDR_REG  REG(0xA4040000)
#define SP_DRAM_ADDR_REG REG(0xA4040004)
#define SP_RD_LEN_REG    REG(0xA4040008)
#define SP_WR_LEN_REG    REG(0xA404000C)
#define SP_STATUS_REG    REG(0xA4040010)
#define SP_DMEM          ((volatile u32 *)0xA4000000)
#define SP_PC_REG        REG(0xA4080000)
/* SP_STATUS write bits */
#define SP_CLR_HALT       0x00001
#define SP_SET_HALT       0x00002
#define SP_CLR_BROKE      0x00004
#define SP_CLR_INTR       0x00008
#define SP_CLR_SSTEP      0x00020
#define SP_SET_INTR_BREAK 0x00100
/* SP_STATUS read bits */
#define SP_STATUS_HALT  0x001
#define SP_STATUS_BROKE 0x002

/* MI */
#define MI_MODE_REG      REG(0xA4300000)
#define MI_INTR_REG      REG(0xA4300008)
#define MI_INTR_MASK_REG REG(0xA430000C)
#define MI_INTR_SP 0x01
#define MI_INTR_SI 0x02
#define MI_INTR_AI 0x04
#define MI_INTR_VI 0x08
#define MI_INTR_PI 0x10
#define MI_INTR_DP 0x20
#define MI_MASK_SET_SP 0x002
#define MI_MASK_SET_VI 0x080

/* VI */
#define VI_STATUS_REG  REG(0xA4400000)
#define VI_CURRENT_REG REG(0xA4400010)
#define VI_V_SYNC_REG  REG(0xA4400018)

/* AI */
#define AI_DRAM_ADDR_REG REG(0xA4500000)
#define AI_LEN_REG       REG(0xA4500004)
#define AI_CONTROL_REG   REG(0xA4500008)
#define AI_STATUS_REG    REG(0xA450000C)
#define AI_DACRATE_REG   REG(0xA4500010)
#define AI_BITRATE_REG   REG(0xA4500014)

/* PI */
#define PI_DRAM_ADDR_REG REG(0xA4600000)
#define PI_CART_ADDR_REG REG(0xA4600004)
#define PI_RD_LEN_REG    REG(0xA4600008)
#define PI_WR_LEN_REG    REG(0xA460000C)
#define PI_STATUS_REG    REG(0xA4600010)

/* NTSC DAC clock; output rate = clock / (dacrate + 1). */
#define AI_NTSC_CLOCK 48681812u

/* Counters bumped by the exception handler (crt0.S). */
extern volatile u32 irq_any_count; /* every interrupt */
extern volatile u32 irq_vi_count;
extern volatile u32 irq_sp_count;
extern volatile u32 irq_exc_count;
extern volatile u32 irq_last_cause;
extern volatile u32 irq_last_epc;

/* Waits, without burning emulated cycles, until *counter differs from last; returns it. */
u32 wait_change(volatile u32 *counter, u32 last);
void enable_interrupts(void);

/* The word a miniUSF overrides to choose the song; defined in each driver. */
extern volatile u32 song_select;

#endif
