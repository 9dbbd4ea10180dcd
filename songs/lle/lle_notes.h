/* What the low-level test song plays (lle.c), shared with the tests that check
   its output. Two voices made on the CPU, voice A a sawtooth and voice B a
   square wave, are mixed by the command list's MIXER into left and right with
   the gains below (Q15; 0x8000 is -1), three parts of half a second each,
   then the parts again. Part 3 is loud enough that the mix clamps. */
#ifndef SONGS_LLE_NOTES_H
#define SONGS_LLE_NOTES_H

#define LLE_RATE 32000
#define LLE_DACRATE 1520
#define LLE_PART_FRAMES 16000
#define LLE_PART_COUNT 3
#define LLE_CHUNK_FRAMES 176 /* frames per pass through DMEM */

/* song_select */
#define LLE_SELECT_PLAIN 0
#define LLE_SELECT_RUNAWAY 1 /* the first task runs a microcode that never halts */
#define LLE_SELECT_UNKNOWN 2 /* microcode data with the skipped microcode's mark */

struct lle_part {
    unsigned freq_a, freq_b; /* Hz; 0 = silent */
    short amp_a, amp_b;
    short gain_al, gain_ar, gain_bl, gain_br;
};

static const struct lle_part lle_parts[LLE_PART_COUNT] = {
    {440, 660, 12000, 8000, 0x7FFF, 0x2000, 0x2000, 0x7FFF},
    {550, 0, 20000, 0, 0x4000, (short)0x8000, 0, 0},
    {330, 495, 30000, 30000, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF},
};

#endif
