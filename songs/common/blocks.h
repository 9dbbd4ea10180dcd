/* Block pacing shared by the drivers and by the tests that check their output:
   block n (from 0) ends at frame g * floor((n + 1) * rate / (60 * g)), so blocks
   are multiples of g frames (8, or 16 for the second command set) and average
   rate / 60 frames per retrace. */
#ifndef SONGS_BLOCKS_H
#define SONGS_BLOCKS_H

#define SONG_RETRACE_HZ 60
/* Frames played before block n starts (granularity 8, or g). */
#define SONG_BLOCK_START_G(n, rate, g) \
    ((unsigned long long)(g) * (((unsigned long long)(n) * (rate)) / (60ull * (g))))
#define SONG_BLOCK_START(n, rate) SONG_BLOCK_START_G(n, rate, 8)

#endif
