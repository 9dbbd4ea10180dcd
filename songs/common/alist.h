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

#endif
