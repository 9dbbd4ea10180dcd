/* ABI 1 driver: every retrace, one audio task whose command list decodes the
   instruments (ADPCM), changes their pitch (RESAMPLE), mixes them with gains
   (MIXER) or envelopes (SETVOL / ENVMIXER), interleaves and saves the block,
   which then goes to the audio interface. */
#include "n64.h"
#include "audio.h"
#include "rsp.h"
#include "alist.h"
#include "seq.h"
#include "songs.h"

/* in .data even when zero: start-up clears .bss, and a miniUSF sets this */
volatile u32 song_select __attribute__((section(".data"))) = 0;

/* Buffer offsets of the command lists' working memory */
#define B_MIXL 0x0000
#define B_MIXR 0x0800
#define B_OUT 0x1000
#define B_COMP 0x2000
#define B_COMP2 0x2280
#define B_DEC 0x2508 /* the resampler may write 8 bytes of history below its input */
#define B_RES 0x3000

static u32 list_buf[2][1024] __attribute__((aligned(16)));
static struct voice voices[SEQ_MAX_VOICES];

static void voice_commands(struct alist *a, const struct song *s, struct voice *v, u32 k)
{
    struct voice_plan p;
    if (!seq_plan(s, v, k, &p))
        return;
    const struct adpcm_inst *in = s->insts[v->inst];
    u32 fb = in->two_bit ? 5 : 9;

    a1_loadadpcm(a, in->book, in->npred * 32);
    u32 skew = PHYS(p.src) & 3;
    if (p.nframes) {
        a1_setbuff(a, B_COMP, 0, skew + p.nframes * fb);
        a1_loadbuff(a, (const void *)(PHYS(p.src) & ~3u));
    }
    if (p.nframes2) {
        /* past the loop end: decode the frames from the loop start first */
        u32 skew2 = PHYS(p.src2) & 3;
        a1_setbuff(a, B_COMP2, 0, skew2 + p.nframes2 * fb);
        a1_loadbuff(a, (const void *)(PHYS(p.src2) & ~3u));
        a1_setloop(a, in->loop_state);
        a1_setbuff(a, B_COMP2 + skew2, B_DEC + 32 * p.nframes, p.nframes2 * 32);
        a1_adpcm(a, A_LOOP, v->adpcm_state[v->cur ^ 1]);
    }
    a1_setbuff(a, B_COMP + skew, B_DEC, p.nframes * 32);
    a1_adpcm(a, p.first ? A_INIT : 0, v->adpcm_state[v->cur]);
    if (p.nframes2)
        v->cur ^= 1;

    a1_setbuff(a, B_DEC + p.in_off, B_RES, k * 2);
    a1_resample(a, p.first ? A_INIT : 0, v->pitch, v->res_state);

    if (v->trk->flags & TRK_ENV) {
        if (p.first) {
            /* attack: from a sixteenth of the level up to it, x1.5 every 8 samples */
            a1_setvol(a, A_VOL | A_LEFT, v->gl / 16 + 1, 0);
            a1_setvol(a, A_VOL, v->gr / 16 + 1, 0);
            a1_setvol(a, A_LEFT, v->gl, 0x18000);
            a1_setvol(a, 0, v->gr, 0x18000);
            a1_setvol(a, A_ENV, 0x7FFF, 0);
        }
        a1_setaux(a, B_MIXL, 0, 0);
        a1_setbuff(a, B_RES, B_MIXR, k * 2);
        a1_envmixer(a, p.first ? A_INIT : 0, v->env_state);
    } else {
        a1_mixer(a, v->gl, B_RES, B_MIXL);
        a1_mixer(a, v->gr, B_RES, B_MIXR);
    }
}

void main(void)
{
    const struct song *s = song_select < SONG_COUNT ? songs[song_select] : songs[0];
    songs_prepare();
    ai_init(SONG_DACRATE, SONG_RATE);
    rsp_init();
    seq_init(s, voices);
    MI_INTR_MASK_REG = MI_MASK_SET_VI | MI_MASK_SET_SP;
    enable_interrupts();

    u32 seen = irq_vi_count, which = 0;
    for (;;) {
        seen = wait_change(&irq_vi_count, seen);
        u32 k = ai_next_block_frames();
        s16 *out = ai_buffer();
        struct alist a;
        al_begin(&a, list_buf[which]);
        which ^= 1;

        seq_advance(s, voices);
        a1_clearbuff(&a, B_MIXL, k * 2);
        a1_clearbuff(&a, B_MIXR, k * 2);
        for (u32 t = 0; t < s->ntracks; t++)
            voice_commands(&a, s, &voices[t], k);
        a1_setbuff(&a, 0, B_OUT, k * 2);
        a1_interleave(&a, B_MIXL, B_MIXR);
        a1_setbuff(&a, 0, B_OUT, k * 4);
        a1_savebuff(&a, out);
        rsp_run_audio(ucode_data_abi1, a.start, al_bytes(&a));
        ai_submit(out, k);
    }
}
