/* Melody: square-wave notes synthesised on the CPU, one block per retrace. */
#include "n64.h"
#include "audio.h"
#include "notes.h"

/* in .data even when zero: start-up clears .bss, and a miniUSF sets this */
volatile u32 song_select __attribute__((section(".data"))) = MELODY_SELECT_LOOP;

/* floor(2^32 * f / rate) without 64-bit division */
static u32 phase_step(u32 f, u32 rate)
{
    /* Long division in two 16-bit digits: f must be below 65536 and rate at most 65536, or the
       shifts overflow. For 440 at 44100, hi is 653 and rem 38540, whose digit is 57273, giving
       42852281. */
    u32 hi = (f << 16) / rate, rem = (f << 16) - hi * rate;
    return hi << 16 | (rem << 16) / rate;
}

void main(void)
{
    u32 note = 0, left_in_note = MELODY_NOTE_FRAMES, phase = 0, done = 0;
    /* Read once, so the rate stays fixed from here on; the low byte is read again at each wrap. */
    u32 fast = song_select & MELODY_SELECT_44K, rate = fast ? MELODY_RATE_44K : MELODY_RATE;
    u32 inc[MELODY_NOTE_COUNT];
    for (u32 i = 0; i < MELODY_NOTE_COUNT; i++)
        inc[i] = fast ? phase_step(melody_notes[i].freq_hz, rate) : melody_notes[i].inc;

    ai_init(fast ? MELODY_DACRATE_44K : MELODY_DACRATE, rate);
    MI_INTR_MASK_REG = MI_MASK_SET_VI;
    enable_interrupts();

#ifdef MELODY_INTRO
    u32 intro_left = MELODY_INTRO_COUNT; /* intro notes still to play */
    note = melody_intro[0];
#endif
    u32 seen = irq_vi_count;
    for (;;) {
        seen = wait_change(&irq_vi_count, seen);
        u32 frames = ai_next_block_frames();
        s16 *out = ai_buffer();
        for (u32 i = 0; i < frames; i++) {
            s32 v = 0;
            if (!done) {
                const struct melody_note *n = &melody_notes[note];
                /* A rest leaves v at 0 but still uses up its frames below. */
                if (n->freq_hz)
                    v = (phase & 0x80000000u) ? -n->amp : n->amp;
                phase += inc[note];
                /* The count carries over from block to block, so a note may change in mid-block. */
                if (--left_in_note == 0) {
                    left_in_note = MELODY_NOTE_FRAMES;
                    phase = 0;
#ifdef MELODY_INTRO
                    if (intro_left > 0) {
                        intro_left--;
                        /* With three intro notes, intro_left falls to 2, 1, 0 and picks entries 1,
                           2, then loop note 0. */
                        note = intro_left ? melody_intro[MELODY_INTRO_COUNT - intro_left] : 0;
                    } else
#endif
                    if (++note == MELODY_NOTE_COUNT) {
                        note = 0;
                        /* Masked so that the 44100 Hz flag doesn't hide the choice. */
                        if ((song_select & 0xFF) == MELODY_SELECT_ONCE)
                            done = 1;
                    }
                }
            }
            out[2 * i] = (s16)v;
            out[2 * i + 1] = (s16)(v / 2);
        }
        ai_submit(out, frames);
    }
}
