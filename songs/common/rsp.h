/* Starting audio tasks on the signal processor and waiting for them. */
#ifndef SONGS_RSP_H
#define SONGS_RSP_H
#include "n64.h"

/* Microcode data words that tell the three audio command sets apart. */
extern const u32 ucode_data_abi1[16];
extern const u32 ucode_data_abi2[16];
extern const u32 ucode_data_abi3[16];

void rsp_init(void);
/* Runs one audio task over the command list and returns when it has finished
   (its SP interrupt has been taken, or after two retraces without one). */
void rsp_run_audio(const u32 *ucode_data, const u32 *list, u32 bytes);
extern volatile u32 rsp_missed;
/* The same with a microcode of our own: its text goes to IMEM 0 by SP DMA and
   the processor starts there; the task record names the text and its data
   (both 16-byte aligned, sizes multiples of 8). */
void rsp_run_microcode(const u32 *text, u32 text_bytes, const u32 *data, u32 data_bytes, const u32 *list,
                       u32 bytes);

/* Copies bytes from the cartridge into RDRAM by PI DMA (len even, dst 8-aligned). */
void pi_read(void *dst, const void *cart, u32 len);

#endif
