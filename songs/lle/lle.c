/* Low-level test song: every retrace one audio task runs our own microcode
   (abi1_lle.s) over a command list of the first command set: LOADBUFF of two
   voices from tables made once on the CPU, DMEMMOVE, CLEARBUFF, MIXER with gains, INTERLEAVE and
   SAVEBUFF, in passes of LLE_CHUNK_FRAMES through DMEM. The microcode data
   carries the first command set's marks, so the high-level path plays the
   same lists. */
#include "n64.h"
#include "audio.h"
#include "rsp.h"
#include "alist.h"
#include "lle_notes.h"

volatile u32 song_select __attribute__((section(".data"))) = LLE_SELECT_PLAIN;

extern const unsigned int lle_text[], lle_data[], runaway_text[];
extern const unsigned int lle_text_size, lle_data_size, runaway_text_size;

/* DMEM offsets of the working buffers (our microcode keeps 0x000-0x2FF) */
#define B_A 0x400
#define B_B 0x560
#define B_L 0x6C0
#define B_R 0x820
#define B_OUT 0x980
#define B_LOADB 0xC40

/* Each voice's table: whole periods, at least a chunk plus one period long. */
#define TABLE_FRAMES 448
static s16 tables[LLE_PART_COUNT][2][TABLE_FRAMES] __attribute__((aligned(16)));
static u32 list_buf[1024] __attribute__((aligned(16)));
static u32 data_copy[32] __attribute__((aligned(16)));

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
    const u32 *data = lle_data;
    if (song_select == LLE_SELECT_UNKNOWN) {
        u32 *d = (u32 *)UNCACHED(data_copy);
        for (u32 i = 0; i < 32; i++)
            d[i] = lle_data[i];
        d[12] = 0x0B396696; /* at 0x30 */
        data = data_copy;
    }

    ai_init(LLE_DACRATE, LLE_RATE);
    rsp_init();
    MI_INTR_MASK_REG = MI_MASK_SET_VI | MI_MASK_SET_SP;
    enable_interrupts();

    u32 part = 0, pos = 0, task = 0; /* pos: frames into the part */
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
            a1_clearbuff(&a, B_L, n2);
            a1_clearbuff(&a, B_R, n2);
            a1_setvol(&a, A_VOL | A_LEFT, 0x7FFF, 0); /* not used by MIXER: skipped */
            a1_mixer(&a, g->gain_al, B_A, B_L);
            a1_mixer(&a, g->gain_ar, B_A, B_R);
            a1_mixer(&a, g->gain_bl, B_B, B_L);
            a1_mixer(&a, g->gain_br, B_B, B_R);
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
