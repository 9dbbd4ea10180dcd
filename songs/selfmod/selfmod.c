/* Self-modifying and generated code: a loop that rewrites one of its own
   instructions every pass (patch.S), or routines made by the thousand every
   retrace and called once each. What they play is in selfmod_notes.h. */
#include "n64.h"
#include "audio.h"
#include "selfmod_notes.h"

/* in .data even when zero: start-up clears .bss, and a miniUSF sets this */
volatile u32 song_select __attribute__((section(".data"))) = SELFMOD_SELECT_LOOP;

void selfmod_fill(s16 *out, u32 frames, u32 *state);

typedef s32 (*routine_fn)(s32 base);

/* The generated routines, two words each; pages of their own. */
static u32 ring[SELFMOD_GEN_RING * 2] __attribute__((aligned(4096)));

static void make_routines(u32 first, u32 count)
{
    volatile u32 *to = &ring[(first % SELFMOD_GEN_RING) * 2];
    for (u32 k = first; k < first + count; k++) {
        s32 imm = (k / SELFMOD_GEN_HALF) & 1 ? -SELFMOD_GEN_LEVEL : SELFMOD_GEN_LEVEL;
        *to++ = 0x03E00008u;                    /* jr ra */
        *to++ = 0x24820000u | ((u32)imm & 0xFFFF); /* addiu v0, a0, imm */
    }
}

static s32 call_routine(u32 k)
{
    routine_fn f = (routine_fn)(void *)&ring[(k % SELFMOD_GEN_RING) * 2];
    return f(0);
}

void main(void)
{
    ai_init(SELFMOD_DACRATE, SELFMOD_RATE);
    MI_INTR_MASK_REG = MI_MASK_SET_VI;
    enable_interrupts();

    u32 state[2] = {0, SELFMOD_LOOP_STEP};
    u32 made = 0;
    u32 seen = irq_vi_count;
    for (;;) {
        seen = wait_change(&irq_vi_count, seen);
        u32 frames = ai_next_block_frames();
        s16 *out = ai_buffer();
        if (song_select == SELFMOD_SELECT_GENERATED) {
            u32 first = made;
            make_routines(first, SELFMOD_GEN_PER_RETRACE);
            made += SELFMOD_GEN_PER_RETRACE;
            for (u32 i = 0; i < frames; i++) {
                u32 k = first + (2 * i) % SELFMOD_GEN_PER_RETRACE;
                s32 v = call_routine(k) + call_routine(k + 1);
                out[2 * i] = (s16)v;
                out[2 * i + 1] = (s16)v;
            }
        } else {
            selfmod_fill(out, frames, state);
            state[1] += SELFMOD_LOOP_STEP_RISE;
        }
        ai_submit(out, frames);
    }
}
