/* The routines the overlay driver copies into its slot: s32 voice(u32 phase)
   returns the square wave's sample for the phase. Position-independent (they
   run at the slot's address, not where they are linked). */
#include "overlay_notes.h"
    .set noreorder

.macro voice name, level
    .globl \name, \name\()_end
    .align 3
\name:
    bltz $a0, 1f
    li $v0, \level
    jr $ra
    nop
1:  jr $ra
    li $v0, -\level
\name\()_end:
.endm

    .section .rodata.voices, "a"
    voice voice_loud, OVERLAY_LOUD
    voice voice_soft, OVERLAY_SOFT

    /* read back by PI DMA */
    .section .cart.voices, "a"
    voice voice_mid, OVERLAY_MID
    .align 3
