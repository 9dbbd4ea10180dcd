/* A tiny sequencer shared by the command-list drivers: tracks of notes that
   play ADPCM instruments at a RESAMPLE pitch (0x8000 = the sample's own rate),
   changing only at block (retrace) boundaries. */
#ifndef SONGS_SEQ_H
#define SONGS_SEQ_H
#include "inst.h"

#define SEQ_REST 0                 /* pitch 0: silence */
#define TRK_ENV 0x01               /* envelope mixer instead of plain gains */
#define TRK_RELEASE 0x02           /* let a note ring out (fading) into a rest */
#define SEQ_MAX_VOICES 8

struct note {
    u16 blocks;   /* length in blocks */
    u16 pitch;    /* RESAMPLE pitch, SEQ_REST for a rest */
    u8 inst;      /* index into the song's instruments */
    u8 pad;
    s16 gl, gr;   /* levels (Q15) */
};

struct track {
    const struct note *notes;
    u32 count;
    u32 flags;
};

struct song {
    const struct track *tracks;
    u32 ntracks;
    const struct adpcm_inst *const *insts;
    u32 ninsts;
};

struct voice {
    const struct track *trk;
    u32 idx, left;        /* current note, blocks left in it */
    u32 active, first;
    u32 pos, dec, phase;  /* next sample, frames decoded, resampler phase */
    u32 pitch;
    u32 inst;
    s32 gl, gr;
    u32 releasing;
    u32 cur;              /* which ADPCM state is the voice's (a loop swaps them) */
    u32 adpcm_state[2][8] __attribute__((aligned(16)));
    u32 res_state[4] __attribute__((aligned(16)));
    u32 env_state[20] __attribute__((aligned(16)));
};

/* What one voice needs from the command list in this block. The decoder's
   output must be one run of samples: the frame decoded last (or zeros), then
   the nframes up to the loop end, then the nframes2 from the loop start, which
   are decoded first, from the loop state, so that the second run's history
   area is then overwritten by the first run's last frame. */
struct voice_plan {
    u32 first;            /* start of a note: clear the decoder and resampler state */
    u32 nframes;          /* ADPCM frames to decode up to the loop end (may be 0) */
    const u8 *src;        /* RDRAM address of the first of them */
    u32 nframes2;         /* frames from the loop start after a wrap (0: none) */
    const u8 *src2;       /* RDRAM address of the loop start */
    u32 in_off;           /* resampler input: bytes after the decoder's output start */
};

extern const u8 *seq_bank[16];   /* RDRAM copies of the instruments */

/* Copies the instruments into RDRAM by PI DMA and resets the voices. */
void seq_init(const struct song *s, struct voice *v);
/* Moves every voice on by one block. */
void seq_advance(const struct song *s, struct voice *v);
/* Plans voice v for a block of k output samples; 0 when it is silent. */
int seq_plan(const struct song *s, struct voice *v, u32 k, struct voice_plan *p);

#endif
