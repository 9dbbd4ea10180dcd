/* Building audio command lists: each command is two machine words. */
#ifndef SONGS_ALIST_H
#define SONGS_ALIST_H
#include "n64.h"

struct alist {
    u32 *start;
    u32 *p;
};

static inline void al_begin(struct alist *a, u32 *buf) { a->start = a->p = (u32 *)UNCACHED(buf); }
static inline void al_cmd(struct alist *a, u32 w0, u32 w1)
{
    a->p[0] = w0;
    a->p[1] = w1;
    a->p += 2;
}
static inline u32 al_bytes(const struct alist *a) { return (u32)((a->p - a->start) * 4); }
#define AL_OP(op, flags) ((u32)(op) << 24 | ((u32)(flags) & 0xFF) << 16)

/* First command set */
#define A1_ADPCM 1
#define A1_CLEARBUFF 2
#define A1_ENVMIXER 3
#define A1_LOADBUFF 4
#define A1_RESAMPLE 5
#define A1_SAVEBUFF 6
#define A1_SETBUFF 8
#define A1_SETVOL 9
#define A1_DMEMMOVE 10
#define A1_LOADADPCM 11
#define A1_MIXER 12
#define A1_INTERLEAVE 13
#define A1_SETLOOP 15

/* flags */
#define A_INIT 0x01     /* ADPCM, RESAMPLE, ENVMIXER: start from cleared state */
#define A_LOOP 0x02     /* ADPCM: history from the loop state */
#define A_2BIT 0x04     /* ADPCM (second set): 2-bit frames */
#define A_AUX 0x08      /* SETBUFF: the auxiliary buffers */
#define A_VOL 0x04      /* SETVOL: current volume ... */
#define A_LEFT 0x02     /* ... of the left side */
#define A_ENV 0x08      /* SETVOL: dry and wet levels */

static inline void a1_setbuff(struct alist *a, u32 in, u32 out, u32 count)
{
    al_cmd(a, AL_OP(A1_SETBUFF, 0) | (in & 0xFFFF), (out << 16) | (count & 0xFFFF));
}
static inline void a1_setaux(struct alist *a, u32 auxa, u32 auxc, u32 auxe)
{
    al_cmd(a, AL_OP(A1_SETBUFF, A_AUX) | (auxa & 0xFFFF), (auxc << 16) | (auxe & 0xFFFF));
}
static inline void a1_clearbuff(struct alist *a, u32 dmem, u32 count)
{
    al_cmd(a, AL_OP(A1_CLEARBUFF, 0) | (dmem & 0xFFFF), count & 0xFFFF);
}
static inline void a1_loadbuff(struct alist *a, const void *rdram) { al_cmd(a, AL_OP(A1_LOADBUFF, 0), PHYS(rdram)); }
static inline void a1_savebuff(struct alist *a, const void *rdram) { al_cmd(a, AL_OP(A1_SAVEBUFF, 0), PHYS(rdram)); }
static inline void a1_loadadpcm(struct alist *a, const void *book, u32 bytes)
{
    al_cmd(a, AL_OP(A1_LOADADPCM, 0) | (bytes & 0xFFFF), PHYS(book));
}
static inline void a1_adpcm(struct alist *a, u32 flags, const void *state)
{
    al_cmd(a, AL_OP(A1_ADPCM, flags), PHYS(state));
}
static inline void a1_setloop(struct alist *a, const void *state) { al_cmd(a, AL_OP(A1_SETLOOP, 0), PHYS(state)); }
static inline void a1_resample(struct alist *a, u32 flags, u32 pitch, const void *state)
{
    al_cmd(a, AL_OP(A1_RESAMPLE, flags) | (pitch & 0xFFFF), PHYS(state));
}
static inline void a1_mixer(struct alist *a, s32 gain, u32 src, u32 dst)
{
    al_cmd(a, AL_OP(A1_MIXER, 0) | ((u32)gain & 0xFFFF), (src << 16) | (dst & 0xFFFF));
}
static inline void a1_interleave(struct alist *a, u32 left, u32 right)
{
    al_cmd(a, AL_OP(A1_INTERLEAVE, 0), (right << 16) | (left & 0xFFFF));
}
static inline void a1_setvol(struct alist *a, u32 flags, s32 v, u32 w1)
{
    al_cmd(a, AL_OP(A1_SETVOL, flags) | ((u32)v & 0xFFFF), w1);
}
static inline void a1_envmixer(struct alist *a, u32 flags, const void *state)
{
    al_cmd(a, AL_OP(A1_ENVMIXER, flags), PHYS(state));
}


/* Second command set (buffer offsets below 0x1000, byte counts multiples of 16) */
#define A2_ADPCM 1
#define A2_CLEARBUFF 2
#define A2_RESAMPLE 5
#define A2_SETBUFF 8
#define A2_LOADADPCM 11
#define A2_MIXER 12
#define A2_INTERLEAVE 13
#define A2_ENVSETUP1 18
#define A2_ENVMIXER 19
#define A2_LOADBUFF 20
#define A2_SAVEBUFF 21
#define A2_ENVSETUP2 22

static inline void a2_setbuff(struct alist *a, u32 in, u32 out, u32 count)
{
    al_cmd(a, AL_OP(A2_SETBUFF, 0) | (in & 0xFFFF), (out << 16) | (count & 0xFFFF));
}
static inline void a2_clearbuff(struct alist *a, u32 dmem, u32 count)
{
    al_cmd(a, AL_OP(A2_CLEARBUFF, 0) | (dmem & 0xFFFF), count & 0xFFFF);
}
/* count: a multiple of 16 below 0x1000; dmem below 0x1000 */
static inline void a2_loadbuff(struct alist *a, u32 dmem, u32 count, const void *rdram)
{
    al_cmd(a, (u32)A2_LOADBUFF << 24 | (count & 0xFFF) << 12 | (dmem & 0xFFF), PHYS(rdram));
}
static inline void a2_savebuff(struct alist *a, u32 dmem, u32 count, const void *rdram)
{
    al_cmd(a, (u32)A2_SAVEBUFF << 24 | (count & 0xFFF) << 12 | (dmem & 0xFFF), PHYS(rdram));
}
static inline void a2_loadadpcm(struct alist *a, const void *book, u32 bytes)
{
    al_cmd(a, AL_OP(A2_LOADADPCM, 0) | (bytes & 0xFFFF), PHYS(book));
}
static inline void a2_adpcm(struct alist *a, u32 flags, const void *state)
{
    al_cmd(a, AL_OP(A2_ADPCM, flags), PHYS(state));
}
static inline void a2_resample(struct alist *a, u32 flags, u32 pitch, const void *state)
{
    al_cmd(a, AL_OP(A2_RESAMPLE, flags) | (pitch & 0xFFFF), PHYS(state));
}
/* dst += src * gain / 32768 over count bytes (a multiple of 16) */
static inline void a2_mixer(struct alist *a, u32 count, s32 gain, u32 src, u32 dst)
{
    al_cmd(a, (u32)A2_MIXER << 24 | (count & 0xFF0) << 12 | ((u32)gain & 0xFFFF), (src << 16) | (dst & 0xFFFF));
}
/* out: left, right, left, right ... from count bytes of each input */
static inline void a2_interleave(struct alist *a, u32 count, u32 out, u32 left, u32 right)
{
    al_cmd(a, (u32)A2_INTERLEAVE << 24 | (count & 0xFF0) << 12 | (out & 0xFFFF), (left << 16) | (right & 0xFFFF));
}
/* wet level (steps of 256) and per-block steps of the wet, left and right volumes */
static inline void a2_envsetup1(struct alist *a, u32 wet, u32 wet_step, u32 left_step, u32 right_step)
{
    al_cmd(a, (u32)A2_ENVSETUP1 << 24 | ((wet >> 8) & 0xFF) << 16 | (wet_step & 0xFFFF),
           (left_step << 16) | (right_step & 0xFFFF));
}
static inline void a2_envsetup2(struct alist *a, u32 left, u32 right)
{
    al_cmd(a, (u32)A2_ENVSETUP2 << 24, (left << 16) | (right & 0xFFFF));
}
/* x into dry a (left), b (right) and wet c (left), d (right); offsets multiples of 16 */
static inline void a2_envmixer(struct alist *a, u32 x, u32 count, u32 da, u32 db, u32 dc, u32 dd)
{
    al_cmd(a, (u32)A2_ENVMIXER << 24 | ((x >> 4) & 0xFF) << 16 | (count & 0xFF) << 8,
           ((da >> 4) & 0xFF) << 24 | ((db >> 4) & 0xFF) << 16 | ((dc >> 4) & 0xFF) << 8 | ((dd >> 4) & 0xFF));
}

/* Third command set: fixed 184-sample frames; offsets relative to 0x4F0 */
#define A3_BASE 0x4F0
#define A3_FRAME 184
#define A3_CLEARBUFF 2
#define A3_ENVMIXER 3
#define A3_LOADBUFF 4
#define A3_SAVEBUFF 6
#define A3_MP3 7
#define A3_SETVOL 9
#define A3_MIXER 12
#define A3_INTERLEAVE 13
#define A3_IN 0x000     /* 0x4F0: envelope-mixer input, interleaved output */
#define A3_DRYL 0x4E0   /* 0x9D0 */
#define A3_DRYR 0x650   /* 0xB40 */
#define A3_WETL 0x7C0   /* 0xCB0 */
#define A3_WETR 0x930   /* 0xE20 */

static inline void a3_clearbuff(struct alist *a, u32 off, u32 count)
{
    al_cmd(a, AL_OP(A3_CLEARBUFF, 0) | (off & 0xFFFF), count & 0xFFFF);
}
static inline void a3_loadbuff(struct alist *a, u32 off, u32 count, const void *rdram)
{
    al_cmd(a, (u32)A3_LOADBUFF << 24 | (count & 0xFFF) << 12 | (off & 0xFFC), PHYS(rdram));
}
static inline void a3_savebuff(struct alist *a, u32 off, u32 count, const void *rdram)
{
    al_cmd(a, (u32)A3_SAVEBUFF << 24 | (count & 0xFFF) << 12 | (off & 0xFFC), PHYS(rdram));
}
/* 576 PCM samples from the block (two gain words, 18 x 32 subband samples) in its place */
static inline void a3_mp3(struct alist *a, u32 fifo_pos, const void *block)
{
    al_cmd(a, (u32)A3_MP3 << 24 | (fifo_pos & 0x1E), PHYS(block));
}
static inline void a3_setvol(struct alist *a, u32 flags, s32 v, u32 w1)
{
    al_cmd(a, AL_OP(A3_SETVOL, flags) | ((u32)v & 0xFFFF), w1);
}
static inline void a3_envmixer(struct alist *a, u32 flags, s32 right, const void *state)
{
    al_cmd(a, AL_OP(A3_ENVMIXER, flags) | ((u32)right & 0xFFFF), PHYS(state));
}
static inline void a3_mixer(struct alist *a, s32 gain, u32 src, u32 dst)
{
    al_cmd(a, AL_OP(A3_MIXER, 0) | ((u32)gain & 0xFFFF), (src << 16) | (dst & 0xFFFF));
}
#define A3_ADPCM 1
#define A3_RESAMPLE 5
#define A3_LOADADPCM 11
#define A3_SETLOOP 15
static inline void a3_loadadpcm(struct alist *a, const void *book, u32 bytes)
{
    al_cmd(a, AL_OP(A3_LOADADPCM, 0) | (bytes & 0xFFFF), PHYS(book));
}
static inline void a3_setloop(struct alist *a, const void *state) { al_cmd(a, AL_OP(A3_SETLOOP, 0), PHYS(state)); }
/* frames read from offset 0 (plus skew), samples to out (after its 32-byte state area) */
static inline void a3_adpcm(struct alist *a, u32 flags, u32 count, u32 skew, u32 out, const void *state)
{
    al_cmd(a, (u32)A3_ADPCM << 24 | (PHYS(state) & 0xFFFFFF),
           (flags & 0xF) << 28 | (count & 0xFFF) << 16 | (skew & 0xF) << 12 | (out & 0xFFF));
}
/* 184 samples into the envelope mixer's input (offset 0) */
static inline void a3_resample(struct alist *a, u32 init, u32 pitch, u32 in, const void *state)
{
    al_cmd(a, (u32)A3_RESAMPLE << 24 | (PHYS(state) & 0xFFFFFF),
           (init ? 1u << 30 : 0) | (pitch & 0xFFFF) << 14 | (in & 0xFFF) << 2);
}
static inline void a3_interleave(struct alist *a) { al_cmd(a, AL_OP(A3_INTERLEAVE, 0), 0); }

#endif
