/* ABI 2 driver: every retrace, one audio task of the second command set. The
   block is done in chunks of at most 176 samples (the buffers must lie in the
   first 4 KiB): 4-bit or 2-bit ADPCM, RESAMPLE2, the four-output envelope
   mixer (constant volumes, and ramps), the wet outputs mixed back into the dry
   ones, INTERLEAVE2, SAVEBUFF2. song_select 1 sends SEGMENT2 first, which
   picks the command set's other variant. */
#include "n64.h"
#include "audio.h"
#include "rsp.h"
#include "alist.h"
#include "seq.h"
#include "test2_notes.h"

/* in .data even when zero: start-up clears .bss, and a miniUSF sets this */
volatile u32 song_select __attribute__((section(".data"))) = 0;

#define CHUNK 176
#define B_MIXL 0x000
#define B_MIXR 0x160
#define B_WETL 0x2C0
#define B_WETR 0x420
#define B_RES 0x580
#define B_COMP 0x6E0
#define B_DEC 0x7C8
#define B_OUT 0xB00

extern const struct adpcm_inst sine500, sine500_2;

#define NOTE4(p, l, r, two) {TEST2_SEGMENT_BLOCKS, (two) ? 0 : (p), 0, 0, (s16)((l) >> 1), (s16)((r) >> 1)},
#define NOTE2(p, l, r, two) {TEST2_SEGMENT_BLOCKS, (two) ? (p) : 0, 1, 0, (s16)((l) >> 1), (s16)((r) >> 1)},
static const struct note notes4[] = {TEST2_NOTES(NOTE4){2 * TEST2_SEGMENT_BLOCKS, 0, 0, 0, 0, 0}};
static const struct note notes2[] = {TEST2_NOTES(NOTE2){2 * TEST2_SEGMENT_BLOCKS, 0, 0, 0, 0, 0}};
#define RAMP(p, l0, r0, sl, sr) {TEST2_SEGMENT_BLOCKS, p, 0, 0, 0, 0},
static const struct note ramp_notes[] = {{TEST2_SEGMENTS * TEST2_SEGMENT_BLOCKS, 0, 0, 0, 0, 0}, TEST2_RAMPS(RAMP)};
static const struct track tracks[] = {
    {notes4, sizeof notes4 / sizeof notes4[0], 0},
    {notes2, sizeof notes2 / sizeof notes2[0], 0},
    {ramp_notes, sizeof ramp_notes / sizeof ramp_notes[0], 0},
};
#define RAMPV(p, l0, r0, sl, sr) {l0, r0, sl, sr},
static const s32 ramps[2][4] = {TEST2_RAMPS(RAMPV)};
static u32 ramp_vol[2];
static const struct adpcm_inst *const insts[] = {&sine500, &sine500_2};
static const struct song test2_song = {tracks, 3, insts, 2};

static u32 list_buf[2][1024] __attribute__((aligned(16)));
static struct voice voices[SEQ_MAX_VOICES];

static void voice_commands(struct alist *a, const struct song *s, struct voice *v, u32 c)
{
    struct voice_plan p;
    if (!seq_plan(s, v, c, &p))
        return;
    const struct adpcm_inst *in = s->insts[v->inst];
    u32 fb = in->two_bit ? 5 : 9;
    u32 skew = PHYS(p.src) & 3;

    a2_loadadpcm(a, in->book, in->npred * 32);
    if (p.nframes)
        a2_loadbuff(a, B_COMP, (skew + p.nframes * fb + 15) & ~15u, (const void *)(PHYS(p.src) & ~3u));
    a2_setbuff(a, B_COMP + skew, B_DEC, p.nframes * 32);
    a2_adpcm(a, (p.first ? A_INIT : 0) | (in->two_bit ? A_2BIT : 0), v->adpcm_state[v->cur]);
    a2_setbuff(a, B_DEC + p.in_off, B_RES, c * 2);
    a2_resample(a, p.first ? A_INIT : 0, v->pitch, v->res_state);
    if (v == &voices[2]) {
        /* the ramp voice: volumes move by a step every 8 samples */
        const s32 *r = ramps[v->idx - 1];
        if (p.first)
            ramp_vol[0] = (u32)r[0], ramp_vol[1] = (u32)r[1];
        a2_envsetup1(a, TEST2_WET, 0, (u32)r[2] & 0xFFFF, (u32)r[3] & 0xFFFF);
        a2_envsetup2(a, ramp_vol[0] & 0xFFFF, ramp_vol[1] & 0xFFFF);
        ramp_vol[0] += (u32)(r[2] * (s32)(c / 8));
        ramp_vol[1] += (u32)(r[3] * (s32)(c / 8));
    } else {
        /* volumes are unsigned 16-bit: twice the note's Q15 level */
        a2_envsetup1(a, TEST2_WET, 0, 0, 0);
        a2_envsetup2(a, (u32)v->gl << 1, (u32)v->gr << 1);
    }
    a2_envmixer(a, B_RES, c, B_MIXL, B_MIXR, B_WETL, B_WETR);
}

void main(void)
{
    const struct song *s = &test2_song;
    ai_init(1520, TEST2_RATE);
    ai_set_granularity(TEST2_GRANULARITY);
    rsp_init();
    seq_init(s, voices);
    MI_INTR_MASK_REG = MI_MASK_SET_VI | MI_MASK_SET_SP;
    enable_interrupts();

    u32 seen = irq_vi_count, which = 0, segment_sent = 0;
    for (;;) {
        seen = wait_change(&irq_vi_count, seen);
        u32 k = ai_next_block_frames();
        s16 *out = ai_buffer();
        struct alist a;
        al_begin(&a, list_buf[which]);
        which ^= 1;
        seq_advance(s, voices);
        if (song_select == 1 && !segment_sent) {
            al_cmd(&a, 0x07000000, 0); /* SEGMENT2 with no address: the other variant */
            segment_sent = 1;
        }
        for (u32 done = 0; done < k; done += CHUNK) {
            u32 c = k - done < CHUNK ? k - done : CHUNK;
            a2_clearbuff(&a, B_MIXL, B_RES - B_MIXL);
            for (u32 t = 0; t < s->ntracks; t++)
                voice_commands(&a, s, &voices[t], c);
            a2_mixer(&a, c * 2, TEST2_WET_GAIN, B_WETL, B_MIXL);
            a2_mixer(&a, c * 2, TEST2_WET_GAIN, B_WETR, B_MIXR);
            a2_interleave(&a, c * 2, B_OUT, B_MIXL, B_MIXR);
            a2_savebuff(&a, B_OUT, c * 4, out + 2 * done);
        }
        rsp_run_audio(ucode_data_abi2, a.start, al_bytes(&a));
        ai_submit(out, k);
    }
}
