/* Compute-bound driver for the benchmark: the work of compute/work.h every
   retrace (built twice: as is, and integer-only with COMPUTE_INTEGER), the
   samples it makes handed to the audio interface. */
#include "n64.h"
#include "audio.h"
#include "work.h"

volatile u32 song_select __attribute__((section(".data"))) = 0;
volatile u32 work_cycles_max; /* most Count cycles one retrace's work took (2 per instruction) */

static inline u32 count_now(void)
{
    u32 c;
    __asm__ volatile("mfc0 %0, $9" : "=r"(c));
    return c;
}

void main(void)
{
    ai_init(TONE_DACRATE, TONE_RATE);
    MI_INTR_MASK_REG = MI_MASK_SET_VI;
    enable_interrupts();

    u32 seen = irq_vi_count;
    struct compute_voice voice = {0};
    for (;;) {
        seen = wait_change(&irq_vi_count, seen);
        u32 t0 = count_now();
        u32 k = ai_next_block_frames();
        s16 *out = ai_buffer();
        compute_retrace(&voice, seen, out, k);
        ai_submit(out, k);
        u32 used = count_now() - t0;
        if (used > work_cycles_max)
            work_cycles_max = used;
    }
}
