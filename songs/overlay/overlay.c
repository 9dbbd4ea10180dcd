/* Overlay: the sample routine is code the driver writes into one slot of
   RDRAM while the song plays (CPU stores, then PI DMA from the cartridge),
   so every core must run the routine that is there now, not one it saw
   before. Levels and times in overlay_notes.h. */
#include "n64.h"
#include "audio.h"
#include "rsp.h"
#include "overlay_notes.h"

typedef s32 (*voice_fn)(u32 phase);
extern const u32 voice_loud[], voice_loud_end[], voice_soft[], voice_soft_end[];
extern const u32 voice_mid[], voice_mid_end[];

/* A page of its own: nothing else the driver runs shares it. */
static u32 slot[1024] __attribute__((aligned(4096)));

static void copy_by_cpu(const u32 *from, const u32 *end)
{
    volatile u32 *to = slot;
    while (from < end)
        *to++ = *from++;
}

void main(void)
{
    copy_by_cpu(voice_loud, voice_loud_end);
    ai_init(OVERLAY_DACRATE, OVERLAY_RATE);
    MI_INTR_MASK_REG = MI_MASK_SET_VI;
    enable_interrupts();

    u32 seen = irq_vi_count, retrace = 0, phase = 0;
    for (;;) {
        seen = wait_change(&irq_vi_count, seen);
        retrace++;
        if (retrace == OVERLAY_SOFT_AT)
            copy_by_cpu(voice_soft, voice_soft_end);
        else if (retrace == OVERLAY_MID_AT)
            pi_read(slot, voice_mid, (u32)((const u8 *)voice_mid_end - (const u8 *)voice_mid));
        else if (retrace == OVERLAY_LOUD_AT)
            copy_by_cpu(voice_loud, voice_loud_end);
        voice_fn voice = (voice_fn)(void *)slot;
        u32 frames = ai_next_block_frames();
        s16 *out = ai_buffer();
        for (u32 i = 0; i < frames; i++) {
            s32 v = voice(phase);
            phase += OVERLAY_INC;
            out[2 * i] = (s16)v;
            out[2 * i + 1] = (s16)v;
        }
        ai_submit(out, frames);
    }
}
