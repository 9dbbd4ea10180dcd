/* What the self-modifying driver plays; both songs' samples come out of code
   the driver writes while it plays, so a core that runs stale code plays
   other samples. */
#ifndef SONGS_SELFMOD_NOTES_H
#define SONGS_SELFMOD_NOTES_H

#define SELFMOD_RATE 32000   /* output rate (Hz) */
#define SELFMOD_DACRATE 1520 /* 48681812 / 1521 = 32006 Hz, played as 32000 */

/* song_select values */
#define SELFMOD_SELECT_LOOP 0      /* the rewriting loop */
#define SELFMOD_SELECT_GENERATED 1 /* the generated routines */

/* The rewriting loop (selfmod_fill in patch.S): every pass, one per frame,
   writes "addiu v0, zero, imm" over the loop's own instruction, imm being
   bits 18..31 of a phase accumulator, then runs it: the sample is imm - 0x2000
   (a sawtooth), left and right. The step rises by SELFMOD_LOOP_STEP_RISE every
   retrace from SELFMOD_LOOP_STEP. */
#define SELFMOD_LOOP_STEP 0x00400000u
#define SELFMOD_LOOP_STEP_RISE 0x00002000u

/* The generated routines: every retrace the driver writes
   SELFMOD_GEN_PER_RETRACE routines "jr ra; addiu v0, a0, imm_k" into the next
   half of a ring of SELFMOD_GEN_RING of them (k counts every routine made),
   then plays frame i of the retrace as routine 2i (of those just made) called
   with 0 plus routine 2i + 1 called with 0. imm_k is a square wave:
   +-SELFMOD_GEN_LEVEL, its half period SELFMOD_GEN_HALF routines. */
#define SELFMOD_GEN_RING 2048
#define SELFMOD_GEN_PER_RETRACE 1024
#define SELFMOD_GEN_LEVEL 3000
#define SELFMOD_GEN_HALF 37

#endif
