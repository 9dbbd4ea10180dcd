/* Audio-interface helpers shared by our drivers. */
#ifndef SONGS_AUDIO_H
#define SONGS_AUDIO_H
#include "n64.h"
#include "blocks.h"

#define AI_MAX_FRAMES 1024          /* largest block we ever hand over */
#define AI_NBUFFERS 3

void ai_init(u32 dacrate, u32 rate);
/* Blocks are multiples of this many frames (8 unless changed). */
void ai_set_granularity(u32 frames);
/* Frames (a multiple of the granularity) for the next retrace so the blocks average rate / 60. */
u32 ai_next_block_frames(void);
/* An uncached stereo buffer (L, R halfwords) for the next block. */
s16 *ai_buffer(void);
/* Hand the buffer from ai_buffer() to the audio interface. */
void ai_submit(s16 *buffer, u32 frames);

#endif
