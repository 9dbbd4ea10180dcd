/* Low-level test song: every retrace one audio task runs our own microcode
   (abi1_lle.s) over a command list of the first command set: LOADBUFF of two
   voices from tables made once on the CPU, LOADADPCM, SETLOOP and ADPCM of a
   looping instrument, DMEMMOVE, CLEARBUFF, MIXER with gains, INTERLEAVE and
   SAVEBUFF, in passes of LLE_CHUNK_FRAMES through DMEM. The microcode data
   carries the first command set's marks, so the high-level path plays the
   same lists. */
#include "n64.h"
#include "audio.h"
#include "rsp.h"
#include "alist.h"
#include "inst.h"
#include "lle_notes.h"

volatile u32 song_select __attribute__((section(".data"))) = LLE_SELECT_PLAIN;

extern const unsigned int lle_text[], lle_data[], runaway_text[];
extern const unsigned int lle_text_size, lle_data_size, runaway_text_size;
extern const struct adpcm_inst sineloop;

/* DMEM offsets of the working buffers (our microcode keeps 0x000-0x2FF) */
#define B_A 0x400
#define B_B 0x560
#define B_L 0x6C0
#define B_R 0x820
#define B_OUT 0x980
#define B_LOADB 0xC40
#define B_COMP B_OUT           /* compressed frames: used up before INTERLEAVE writes here */
#define B_COMP2 (B_OUT + 0x70)
#define B_DEC 0xDA0            /* 32 bytes of history, then the decoded chunk */
#define FRAME_BYTES 9
#define CHUNK_ADPCM_FRAMES (LLE_CHUNK_FRAMES / 16)

/* Each voice's table: whole periods, at least a chunk plus one period long. */
#define TABLE_FRAMES 448
static s16 tables[LLE_PART_COUNT][2][TABLE_FRAMES] __attribute__((aligned(16)));
static u32 list_buf[1024] __attribute__((aligned(16)));
static u32 data_copy[64] __attribute__((aligned(16)));
static u8 tone[6400] __attribute__((aligned(16)));        /* the instrument's frames, from the cartridge */
static s16 tone_state[2][16] __attribute__((aligned(16))); /* ADPCM history, taking turns at the loop */

/* ADPCM of n frames from frame f of the tone into out (history first). */
static void tone_commands(struct alist *a, u32 comp, u32 f, u32 n, u32 out, u32 flags, s16 *state)
{
    const u8 *src = tone + FRAME_BYTES * f;
    u32 skew = PHYS(src) & 7; /* the processor's DMA moves whole 8-byte units */
    a1_setbuff(a, comp, 0, skew + n * FRAME_BYTES);
    a1_loadbuff(a, (const void *)(PHYS(src) & ~7u));
    a1_setbuff(a, comp + skew, out, n * 32);
    a1_adpcm(a, flags, state);
}

void main(void)
{
    for (u32 p = 0; p < LLE_PART_COUNT; p++) {
        const struct lle_part *q = &lle_parts[p];
        s16 *a = (s16 *)UNCACHED(tables[p][0]), *b = (s16 *)UNCACHED(tables[p][1]);
        for (u32 i = 0; i < TABLE_FRAMES; i++) {
            a[i] = q->period_a ? lle_saw(i % q->period_a, q->period_a, q->amp_a) : 0;
            b[i] = q->period_b ? lle_square(i % q->period_b, q->period_b, q->amp_b) : 0;
        }
    }
    pi_read(tone, sineloop.data, (sineloop.bytes + 1) & ~1u);
    const u32 *data = lle_data;
    if (song_select == LLE_SELECT_UNKNOWN) {
        u32 *d = (u32 *)UNCACHED(data_copy);
        for (u32 i = 0; i < lle_data_size / 4; i++)
            d[i] = lle_data[i];
        d[12] = 0x0B396696; /* at 0x30 */
        data = data_copy;
    }

    ai_init(LLE_DACRATE, LLE_RATE);
    rsp_init();
    MI_INTR_MASK_REG = MI_MASK_SET_VI | MI_MASK_SET_SP;
    enable_interrupts();

    u32 part = 0, pos = 0, task = 0; /* pos: frames into the part */
    u32 tf = 0, cur = 0;              /* the tone's next frame, its history buffer */
    u32 seen = irq_vi_count;
    for (;;) {
        seen = wait_change(&irq_vi_count, seen);
        u32 frames = ai_next_block_frames();
        s16 *out = ai_buffer();

        struct alist a;
        al_begin(&a, list_buf);
        for (u32 done = 0; done < frames; done += LLE_CHUNK_FRAMES) {
            u32 n = frames - done < LLE_CHUNK_FRAMES ? frames - done : LLE_CHUNK_FRAMES;
            u32 n2 = n * 2;
            const struct lle_part *g = &lle_parts[part];
            u32 off_a = g->period_a ? pos % g->period_a : 0, off_b = g->period_b ? pos % g->period_b : 0;
            a1_setbuff(&a, B_A, 0, n2);
            a1_loadbuff(&a, tables[part][0] + off_a);
            a1_setbuff(&a, B_LOADB, 0, n2);
            a1_loadbuff(&a, tables[part][1] + off_b);
            al_cmd(&a, AL_OP(A1_DMEMMOVE, 0) | B_LOADB, (B_B << 16) | n2);
            /* voice C: n / 16 frames of the tone; past its end, on from the loop frame */
            u32 nf = n / 16, n1 = sineloop.frames - tf < nf ? sineloop.frames - tf : nf, nl = nf - n1;
            a1_loadadpcm(&a, sineloop.book, sineloop.npred * 32);
            if (nl) {
                a1_setloop(&a, sineloop.loop_state);
                tone_commands(&a, B_COMP2, sineloop.loop_frame, nl, B_DEC + 32 * n1, A_LOOP, tone_state[cur ^ 1]);
            }
            if (n1)
                tone_commands(&a, B_COMP, tf, n1, B_DEC, tf == 0 && task == 0 ? A_INIT : 0, tone_state[cur]);
            if (nl) {
                cur ^= 1;
                tf = sineloop.loop_frame + nl;
            } else {
                tf += n1;
            }
            a1_clearbuff(&a, B_L, n2);
            a1_clearbuff(&a, B_R, n2);
            a1_setvol(&a, A_VOL | A_LEFT, 0x7FFF, 0); /* not used by MIXER: skipped */
            a1_mixer(&a, g->gain_al, B_A, B_L);
            a1_mixer(&a, g->gain_ar, B_A, B_R);
            a1_mixer(&a, g->gain_bl, B_B, B_L);
            a1_mixer(&a, g->gain_br, B_B, B_R);
            a1_mixer(&a, g->gain_cl, B_DEC + 32, B_L);
            a1_mixer(&a, g->gain_cr, B_DEC + 32, B_R);
            a1_setbuff(&a, 0, B_OUT, n2);
            a1_interleave(&a, B_L, B_R);
            a1_setbuff(&a, 0, B_OUT, n2 * 2);
            a1_savebuff(&a, out + 2 * done);
            pos += n;
            if (pos >= LLE_PART_FRAMES) {
                pos -= LLE_PART_FRAMES;
                part = (part + 1) % LLE_PART_COUNT;
            }
        }
        if (song_select == LLE_SELECT_RUNAWAY && task == 0)
            rsp_run_microcode(runaway_text, runaway_text_size, data, lle_data_size, a.start, al_bytes(&a));
        else
            rsp_run_microcode(lle_text, lle_text_size, data, lle_data_size, a.start, al_bytes(&a));
        task++;
        ai_submit(out, frames);
    }
}
