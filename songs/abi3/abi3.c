/* ABI 3 driver: an MP3 subband stream (made by tools/mp3sub) is synthesised
   by the MP3 command, 576 samples per command, into a PCM buffer in RDRAM;
   every 184-sample frame of it then goes through the envelope mixer
   (SETVOL3 / ENVMIXER3), the wet outputs are mixed back (MIXER3), and the
   frame is interleaved (INTERLEAVE3) and saved (SAVEBUFF3). After the MP3
   tones, a looping ADPCM sample plays through ADPCM3 and RESAMPLE3. */
#include "n64.h"
#include "audio.h"
#include "rsp.h"
#include "alist.h"
#include "seq.h"
#include "test3_notes.h"

/* in .data even when zero: start-up clears .bss, and a miniUSF sets this */
volatile u32 song_select __attribute__((section(".data"))) = 0;

extern const u8 mp3_stream[];
extern const struct adpcm_inst sineloop;
extern const u32 mp3_stream_blocks;

#define BLOCK_IN 1160   /* gain words and 576 subband samples */
#define BLOCK_OUT 1152  /* 576 PCM samples */
#define MAX_BLOCKS 160

static u8 pcm[(MAX_BLOCKS + 1) * BLOCK_OUT] __attribute__((aligned(16)));
static u32 list_buf[2][1024] __attribute__((aligned(16)));
static u32 env_state[20] __attribute__((aligned(16)));

#define VOLS(hz, l, r) {l, r},
#define AVOLS(p, l, r) {l, r},
static const s16 vols[TEST3_ALL_SEGMENTS][2] = {TEST3_NOTES(VOLS) TEST3_ADPCM_NOTES(AVOLS)};
#define APITCH(p, l, r) p,
static const u16 pitches[2] = {TEST3_ADPCM_NOTES(APITCH)};

/* the ADPCM voice: a sequencer voice driven by hand */
static const struct note one_note[] = {{1, 0x8000, 0, 0, 0, 0}};
static const struct track one_track[] = {{one_note, 1, 0}};
static const struct adpcm_inst *const adpcm_insts[] = {&sineloop};
static const struct song adpcm_song = {one_track, 1, adpcm_insts, 1};
static struct voice voice;
static u32 env_state2[20] __attribute__((aligned(16)));

#define DEC 0x178 /* decoder output (0x668): above the resampler's output, below the dry buffers */

static void adpcm_frame(struct alist *a)
{
    struct voice_plan p;
    if (!seq_plan(&adpcm_song, &voice, A3_FRAME, &p))
        return;
    const struct adpcm_inst *in = &sineloop;
    a3_loadadpcm(a, in->book, in->npred * 32);
    if (p.nframes2) {
        u32 skew2 = PHYS(p.src2) & 3;
        a3_loadbuff(a, 0, skew2 + p.nframes2 * 9, (const void *)(PHYS(p.src2) & ~3u));
        a3_setloop(a, in->loop_state);
        a3_adpcm(a, A_LOOP, p.nframes2 * 32, skew2, DEC + 32 * p.nframes, voice.adpcm_state[voice.cur ^ 1]);
    }
    u32 skew = PHYS(p.src) & 3;
    if (p.nframes)
        a3_loadbuff(a, 0, skew + p.nframes * 9, (const void *)(PHYS(p.src) & ~3u));
    a3_adpcm(a, p.first ? A_INIT : 0, p.nframes * 32, skew, DEC, voice.adpcm_state[voice.cur]);
    if (p.nframes2)
        voice.cur ^= 1;
    a3_resample(a, p.first, voice.pitch, DEC + p.in_off, voice.res_state);
}

void main(void)
{
    ai_init(1520, TEST3_RATE);
    ai_set_granularity(TEST3_GRANULARITY);
    rsp_init();
    seq_init(&adpcm_song, &voice);
    MI_INTR_MASK_REG = MI_MASK_SET_VI | MI_MASK_SET_SP;
    enable_interrupts();

    u32 seen = irq_vi_count, which = 0, pos = 0, decoded = 0, fifo = 0, segment = (u32)-1, t = 0;
    for (;;) {
        seen = wait_change(&irq_vi_count, seen);
        u32 k = ai_next_block_frames();
        s16 *out = ai_buffer();
        struct alist a;
        al_begin(&a, list_buf[which]);
        which ^= 1;
        for (u32 f = 0; f < k; f += A3_FRAME) {
            u32 seg = (t / TEST3_SEGMENT_FRAMES) % TEST3_ALL_SEGMENTS;
            u32 first = seg != segment;
            segment = seg;
            a3_clearbuff(&a, A3_DRYL, 4 * A3_FRAME * 2);
            if (first) {
                a3_setvol(&a, A_VOL | A_LEFT, vols[seg][0], 0x7FFFu << 16 | TEST3_WET);
                a3_setvol(&a, A_VOL, vols[seg][1], 0);
                a3_setvol(&a, 0, vols[seg][0], 0);
            }
            if (seg < TEST3_SEGMENTS) {
                if (seg == 0 && first) /* start the stream again; the filter bank's history runs on */
                    pos = decoded = 0;
                if (decoded < pos + A3_FRAME && decoded / 576 < mp3_stream_blocks && decoded / 576 < MAX_BLOCKS) {
                    /* one command per list at most: its block may overlap the next slot */
                    u32 b = decoded / 576;
                    u8 *blk = pcm + b * BLOCK_OUT;
                    pi_read(blk, mp3_stream + b * BLOCK_IN, BLOCK_IN);
                    a3_mp3(&a, fifo, blk);
                    fifo = (fifo - 4) & 0x1E; /* the next command continues the FIFO */
                    decoded += 576;
                }
                a3_loadbuff(&a, A3_IN, A3_FRAME * 2, pcm + pos * 2);
                a3_envmixer(&a, first ? A_INIT : 0, vols[seg][1], env_state);
                pos += A3_FRAME;
            } else {
                if (first) {
                    voice.active = voice.first = 1;
                    voice.pos = voice.dec = voice.phase = voice.cur = 0;
                    voice.pitch = pitches[seg - TEST3_SEGMENTS];
                    voice.inst = 0;
                }
                adpcm_frame(&a);
                a3_envmixer(&a, first ? A_INIT : 0, vols[seg][1], env_state2);
            }
            a3_mixer(&a, TEST3_WET_GAIN, A3_WETL, A3_DRYL);
            a3_mixer(&a, TEST3_WET_GAIN, A3_WETR, A3_DRYR);
            a3_interleave(&a);
            a3_savebuff(&a, A3_IN, A3_FRAME * 4, out + 2 * f);
            t += A3_FRAME;
        }
        rsp_run_audio(ucode_data_abi3, a.start, al_bytes(&a));
        ai_submit(out, k);
    }
}
