/* Overlay song: one 500 Hz square wave whose level comes from a routine the
   driver writes over the same RDRAM words while the song plays. Shared by the
   driver and the end-to-end test. */
#ifndef OVERLAY_NOTES_H
#define OVERLAY_NOTES_H

#define OVERLAY_RATE 32000
#define OVERLAY_DACRATE 1520
#define OVERLAY_FREQ_HZ 500
/* phase step: 2^32 * 500 / 32000 */
#define OVERLAY_INC 0x04000000u

/* Retrace at which each routine is put into the slot, its level, and how. */
#define OVERLAY_LOUD 8000   /* by CPU stores, at the start */
#define OVERLAY_SOFT 3000   /* by CPU stores, at retrace 60 (1 s) */
#define OVERLAY_MID 5000    /* by PI DMA from the cartridge, at retrace 120 (2 s) */
#define OVERLAY_SOFT_AT 60
#define OVERLAY_MID_AT 120
#define OVERLAY_LOUD_AT 150 /* the first routine again, by CPU stores (2.5 s) */
#define OVERLAY_SECONDS 3

#endif
