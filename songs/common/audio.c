/*
 * Paces audio by retrace: a running remainder sets each block's length, and submitting a block
 * moves ai_buffer() on to the next buffer.
 */
#include "audio.h"

static s16 ai_buffers[AI_NBUFFERS][AI_MAX_FRAMES * 2] __attribute__((aligned(16)));
static u32 ai_next;
static u32 ai_rate;
static u32 ai_acc;
static u32 ai_gran = 8;

void ai_init(u32 dacrate, u32 rate)
{
    ai_rate = rate;
    ai_acc = 0;
    ai_next = 0;
    AI_CONTROL_REG = 1;
    AI_DACRATE_REG = dacrate;
    AI_BITRATE_REG = 15;
}

u32 ai_next_block_frames(void)
{
    ai_acc += ai_rate;
    /* At 32000 Hz and granularity 16, 32000 / 960 gives 33: 528 frames, with 320 carried over. */
    u32 q = ai_acc / (SONG_RETRACE_HZ * ai_gran);
    ai_acc -= q * SONG_RETRACE_HZ * ai_gran;
    return q * ai_gran;
}

/* Zero falls back to 8, since the block-length division needs a nonzero divisor. */
void ai_set_granularity(u32 frames) { ai_gran = frames ? frames : 8; }

s16 *ai_buffer(void)
{
    return (s16 *)UNCACHED(ai_buffers[ai_next]);
}

void ai_submit(s16 *buffer, u32 frames)
{
    AI_DRAM_ADDR_REG = PHYS(buffer);
    AI_LEN_REG = frames * 4;
    ai_next = (ai_next + 1) % AI_NBUFFERS;
}
