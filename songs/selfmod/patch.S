/* void selfmod_fill(s16 *out, u32 frames, u32 *state): state[0] the phase,
   state[1] its step. Every pass rewrites the instruction at 2: below, in the
   same loop, before running it (what the rewriting-loop song plays). */
#include "selfmod_notes.h"
    .set noreorder
    .section .text.selfmod_fill, "ax"
    .globl selfmod_fill
    .align 4
selfmod_fill:
    lw $t0, 0($a2)
    lw $t1, 4($a2)
    beqz $a1, 3f
    lui $t5, 0x2402            /* addiu v0, zero, 0 */
    la $t4, 2f
1:  srl $t2, $t0, 18
    or $t3, $t5, $t2
    sw $t3, 0($t4)             /* the loop's own instruction */
    nop
2:  addiu $v0, $zero, 0        /* rewritten every pass */
    addiu $v0, $v0, -0x2000
    sh $v0, 0($a0)
    sh $v0, 2($a0)
    addiu $a0, $a0, 4
    addiu $a1, $a1, -1
    bnez $a1, 1b
    addu $t0, $t0, $t1
3:  jr $ra
    sw $t0, 0($a2)
