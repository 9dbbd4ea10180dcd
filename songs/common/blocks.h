/* Block pacing shared by the drivers and by the tests that check their output:
   block n (from 0) ends at frame 8 * floor((n + 1) * rate / 480), so blocks are
   multiples of 8 frames and average rate / 60 frames per retrace. */
#ifndef SONGS_BLOCKS_H
#define SONGS_BLOCKS_H

#define SONG_RETRACE_HZ 60
/* Frames played before block n starts. */
#define SONG_BLOCK_START(n, rate) (8ull * (((unsigned long long)(n) * (rate)) / 480ull))

#endif
