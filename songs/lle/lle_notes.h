/* What the low-level test song plays (lle.c), shared with the tests that check
   its output. Two voices, A a sawtooth and B a square wave, each a table of
   whole periods made once by the CPU and loaded chunk by chunk (LOADBUFF), and
   a third, C, the looping ADPCM instrument "sineloop" (a 500 Hz tone of
   amplitude 16000 whose last 400 frames repeat) decoded by ADPCM, are mixed
   by the command list's MIXER into left and right with the gains below (Q15;
   0x8000 is -1): four parts of half a second each, then the parts again.
   Part 3 is loud enough that the mix clamps; part 4 is voice C alone. A chunk
   of LLE_CHUNK_FRAMES takes the part it starts in. */
#ifndef SONGS_LLE_NOTES_H
#define SONGS_LLE_NOTES_H

#define LLE_RATE 32000
#define LLE_DACRATE 1520
#define LLE_PART_FRAMES 16000
#define LLE_PART_COUNT 4
#define LLE_CHUNK_FRAMES 176 /* frames per pass through DMEM */

/* song_select */
#define LLE_SELECT_PLAIN 0
#define LLE_SELECT_RUNAWAY 1 /* the first task runs a microcode that never halts */
#define LLE_SELECT_UNKNOWN 2 /* microcode data with the skipped microcode's mark */

struct lle_part {
    unsigned period_a, period_b; /* samples (the rate divided by the pitch); 0 = silent */
    short amp_a, amp_b;
    short gain_al, gain_ar, gain_bl, gain_br, gain_cl, gain_cr;
};
#define LLE_TONE_HZ 500 /* voice C */
#define LLE_TONE_PEAK 16000

/* Periods are multiples of 4 samples, so every chunk starts 8-byte aligned in
   its table. Pitches: 500 and 800 Hz; 400 Hz; 250 and 320 Hz. */
static const struct lle_part lle_parts[LLE_PART_COUNT] = {
    {64, 40, 12000, 8000, 0x7FFF, 0x2000, 0x2000, 0x7FFF, 0, 0},
    {80, 0, 20000, 0, 0x4000, (short)0x8000, 0, 0, 0, 0},
    {128, 100, 30000, 30000, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0x7FFF, 0x4000},
};

/* Sample i of one period of each voice. */
static inline short lle_saw(unsigned i, unsigned period, int amp)
{
    return (short)((((int)(i * 65536u / period) - 32768) * amp) >> 15);
}
static inline short lle_square(unsigned i, unsigned period, int amp)
{
    return (short)(2 * i < period ? amp : -amp);
}

#endif
