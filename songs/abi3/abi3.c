/* ABI 3 driver: an MP3 subband stream (made by tools/mp3sub) is synthesised
   by the MP3 command, 576 samples per command, into a PCM buffer in RDRAM;
   every 184-sample frame of it then goes through the envelope mixer
   (SETVOL3 / ENVMIXER3), the wet outputs are mixed back (MIXER3), and the
   frame is interleaved (INTERLEAVE3) and saved (SAVEBUFF3). */
#include "n64.h"
#include "audio.h"
#include "rsp.h"
#include "alist.h"
#include "test3_notes.h"

/* in .data even when zero: start-up clears .bss, and a miniUSF sets this */
volatile u32 song_select __attribute__((section(".data"))) = 0;

extern const u8 mp3_stream[];
extern const u32 mp3_stream_blocks;

#define BLOCK_IN 1160   /* gain words and 576 subband samples */
#define BLOCK_OUT 1152  /* 576 PCM samples */
#define MAX_BLOCKS 160

static u8 pcm[(MAX_BLOCKS + 1) * BLOCK_OUT] __attribute__((aligned(16)));
static u32 list_buf[2][1024] __attribute__((aligned(16)));
static u32 env_state[20] __attribute__((aligned(16)));

#define VOLS(hz, l, r) {l, r},
static const s16 vols[TEST3_SEGMENTS][2] = {TEST3_NOTES(VOLS)};

void main(void)
{
    u32 blocks = mp3_stream_blocks < MAX_BLOCKS ? mp3_stream_blocks : MAX_BLOCKS;
    u32 total = blocks * 576;
    ai_init(1520, TEST3_RATE);
    ai_set_granularity(TEST3_GRANULARITY);
    rsp_init();
    MI_INTR_MASK_REG = MI_MASK_SET_VI | MI_MASK_SET_SP;
    enable_interrupts();

    u32 seen = irq_vi_count, which = 0, pos = 0, decoded = 0, fifo = 0, segment = (u32)-1;
    for (;;) {
        seen = wait_change(&irq_vi_count, seen);
        u32 k = ai_next_block_frames();
        s16 *out = ai_buffer();
        struct alist a;
        al_begin(&a, list_buf[which]);
        which ^= 1;
        for (u32 f = 0; f < k; f += A3_FRAME) {
            if (pos >= total) /* start the stream again; the filter bank's history runs on */
                pos = decoded = 0;
            while (decoded < pos + A3_FRAME) {
                u32 b = decoded / 576;
                u8 *blk = pcm + b * BLOCK_OUT;
                pi_read(blk, mp3_stream + b * BLOCK_IN, BLOCK_IN);
                a3_mp3(&a, fifo, blk);
                fifo = (fifo - 4) & 0x1E; /* the next command continues the FIFO */
                decoded += 576;
            }
            u32 seg = pos / TEST3_SEGMENT_FRAMES;
            u32 first = seg != segment;
            if (first) {
                segment = seg;
                a3_setvol(&a, A_VOL | A_LEFT, vols[seg][0], 0x7FFFu << 16 | TEST3_WET);
                a3_setvol(&a, A_VOL, vols[seg][1], 0);
                a3_setvol(&a, 0, vols[seg][0], 0);
            }
            a3_clearbuff(&a, A3_DRYL, 4 * A3_FRAME * 2);
            a3_loadbuff(&a, A3_IN, A3_FRAME * 2, pcm + pos * 2);
            a3_envmixer(&a, first ? A_INIT : 0, vols[seg][1], env_state);
            a3_mixer(&a, TEST3_WET_GAIN, A3_WETL, A3_DRYL);
            a3_mixer(&a, TEST3_WET_GAIN, A3_WETR, A3_DRYR);
            a3_interleave(&a);
            a3_savebuff(&a, A3_IN, A3_FRAME * 4, out + 2 * f);
            pos += A3_FRAME;
        }
        rsp_run_audio(ucode_data_abi3, a.start, al_bytes(&a));
        ai_submit(out, k);
    }
}
