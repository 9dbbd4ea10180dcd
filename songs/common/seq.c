/*
 * Turns tracks of notes into decoding work, one audio block at a time. seq_init must run first,
 * since it fills the instrument bank and the track pointers that the other two functions use. For
 * each block seq_advance then steps the notes and levels, and seq_plan works out from a voice's
 * position which ADPCM frames to decode. seq_plan also moves that position on, so a second call
 * plans the following stretch of sound.
 */
#include "seq.h"
#include "rsp.h"

#define BANK_BYTES (640 * 1024)
static u8 bank[BANK_BYTES] __attribute__((aligned(16)));
const u8 *seq_bank[16];

void seq_init(const struct song *s, struct voice *v)
{
    u32 used = 0;
    for (u32 i = 0; i < s->ninsts && i < 16; i++) {
        const struct adpcm_inst *in = s->insts[i];
        u32 len = (in->bytes + 7) & ~7u;
        if (used + len > BANK_BYTES)
            len = 0;
        pi_read(bank + used, in->data, len ? len : 2);
        seq_bank[i] = bank + used;
        used += len;
    }
    for (u32 t = 0; t < s->ntracks && t < SEQ_MAX_VOICES; t++) {
        struct voice *x = &v[t];
        x->trk = &s->tracks[t];
        /* Together with left = 0 this makes the first seq_advance step on to note 0, as -1 + 1
           wraps to 0. */
        x->idx = (u32)-1;
        x->left = 0;
        x->active = 0;
        x->releasing = 0;
    }
}

void seq_advance(const struct song *s, struct voice *v)
{
    for (u32 t = 0; t < s->ntracks && t < SEQ_MAX_VOICES; t++) {
        struct voice *x = &v[t];
        if (x->left == 0) {
            x->idx = (x->idx + 1 >= x->trk->count) ? 0 : x->idx + 1;
            const struct note *n = &x->trk->notes[x->idx];
            x->left = n->blocks;
            if (n->pitch == SEQ_REST) {
                if (x->active && (x->trk->flags & TRK_RELEASE))
                    x->releasing = 1;
                else
                    x->active = 0;
            } else {
                x->active = 1;
                x->releasing = 0;
                x->first = 1;
                x->pos = x->dec = x->phase = 0;
                x->cur = 0;
                x->pitch = n->pitch;
                x->inst = n->inst;
                x->gl = n->gl;
                x->gr = n->gr;
            }
        }
        /* The test keeps a note of 0 blocks from wrapping left round to a huge count; such a note
           still takes up one block. */
        if (x->left)
            x->left--;
        /* Each block keeps 5/8 of the level, so 0x4000 goes 10240, 6400, 4000 and falls below 64
           on the twelfth block, where the voice stops. */
        if (x->releasing) {
            x->gl = x->gl * 5 / 8;
            x->gr = x->gr * 5 / 8;
            if (x->gl < 64 && x->gr < 64)
                x->active = x->releasing = 0;
        }
    }
}

int seq_plan(const struct song *s, struct voice *v, u32 k, struct voice_plan *p)
{
    if (!v->active || v->inst >= s->ninsts)
        return 0;
    const struct adpcm_inst *in = s->insts[v->inst];
    u32 fb = in->two_bit ? 5 : 9, end = in->frames;
    u32 looping = in->loop_state && in->loop_frame < end && end - in->loop_frame > 80;
    /* pitch * 2 is the step in 16.16 fixed point: 0x8000 gives 0x10000, one input sample per
       output sample. */
    u32 total = v->phase + k * (v->pitch * 2);
    u32 n_in = total >> 16;
    /* frames that must be decoded so samples pos ... pos + n_in - 1 exist;
       with a loop, frames are counted along the played stream */
    u32 need = (v->pos + n_in + 15) / 16;
    if (!looping && need > end) {
        v->active = 0; /* the sample has run out */
        return 0;
    }
    p->first = v->first;
    p->nframes = need > v->dec ? need - v->dec : 0;
    p->nframes2 = 0;
    u32 at = v->dec;
    if (looping) {
        u32 len = end - in->loop_frame;
        /* the next place where the stream jumps back to the loop start */
        u32 wrap = v->dec <= end ? end : end + (v->dec - end + len - 1) / len * len;
        /* With end 100, loop_frame 10 and dec 130, len is 90, the next wrap is at 190 and the
           frame to read is 10 + 30 = 40. */
        if (at >= end)
            at = in->loop_frame + (at - end) % len;
        if (need > wrap) {
            p->nframes = wrap - v->dec;
            p->nframes2 = need - wrap;
        }
    }
    p->src = seq_bank[v->inst] + at * fb;
    p->src2 = seq_bank[v->inst] + in->loop_frame * fb;
    /* the decoder's output starts with the last frame decoded before (or zeros) */
    p->in_off = (v->pos + 16 - 16 * v->dec) * 2;
    v->first = 0;
    v->pos += n_in;
    if (need > v->dec)
        v->dec = need;
    v->phase = total & 0xFFFF;
    return 1;
}
