/* What the compute-bound driver plays (the tests read this too): sine notes
   computed with the FPU, each TONE_BLOCKS blocks long, left and right at
   TONE_PEAK, while integer and floating-point busywork fills most of every
   retrace. */
#ifndef SONGS_COMPUTE_NOTES_H
#define SONGS_COMPUTE_NOTES_H

#define TONE_RATE 32000
#define TONE_DACRATE 1520
#define TONE_BLOCKS 30          /* 0.5 s */
#define TONE_PEAK 12000
#define TONE_COUNT 6
static const int tone_hz[TONE_COUNT] = {262, 330, 392, 523, 440, 349};

#endif
