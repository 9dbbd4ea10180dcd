/* Compute-bound driver for the benchmark: per retrace a 28x28 integer matrix
   product, a 20x20 single-precision one, a double-precision Newton square root
   per sample, and the samples themselves: sines from a polynomial in double
   precision; and a little at page ends with 64-bit multiplies and divides
   (pageend.S). The busywork feeds a checksum kept in RDRAM, so none of it is
   dead. */
#include "n64.h"
#include "audio.h"
#include "notes.h"

volatile u32 song_select __attribute__((section(".data"))) = 0;
volatile u32 checksum;
volatile u32 work_cycles_max; /* most Count cycles one retrace's work took (2 per instruction) */

static inline u32 count_now(void)
{
    u32 c;
    __asm__ volatile("mfc0 %0, $9" : "=r"(c));
    return c;
}

#define NI 28
#define NF 20
static s32 ia[NI][NI], ib[NI][NI], ic[NI][NI];
static float fa[NF][NF], fb[NF][NF], fc[NF][NF];

static void integer_work(u32 seed)
{
    for (int i = 0; i < NI; i++)
        for (int j = 0; j < NI; j++) {
            seed = seed * 1103515245u + 12345u;
            ia[i][j] = (s32)(seed >> 20) - 2048;
            ib[j][i] = (s32)(seed & 0xFFF) - 2048;
        }
    for (int i = 0; i < NI; i++)
        for (int j = 0; j < NI; j++) {
            s32 acc = 0;
            for (int k = 0; k < NI; k++)
                acc += ia[i][k] * ib[k][j];
            ic[i][j] = acc;
        }
    u32 sum = 0;
    for (int i = 0; i < NI; i++)
        sum = (sum << 5 | sum >> 27) ^ (u32)ic[i][(i * 7) % NI];
    checksum ^= sum;
}

static void float_work(u32 seed)
{
    for (int i = 0; i < NF; i++)
        for (int j = 0; j < NF; j++) {
            seed = seed * 69069u + 1u;
            fa[i][j] = (float)(s32)(seed >> 16) * (1.0f / 32768.0f);
            fb[j][i] = (float)(s32)(seed & 0xFFFF) * (1.0f / 65536.0f) - 0.5f;
        }
    for (int i = 0; i < NF; i++)
        for (int j = 0; j < NF; j++) {
            float acc = 0.0f;
            for (int k = 0; k < NF; k++)
                acc += fa[i][k] * fb[k][j];
            fc[i][j] = acc;
        }
    float t = 0.0f;
    for (int i = 0; i < NF; i++)
        t += fc[i][i];
    checksum += (u32)(s32)(t * 1000.0f);
}

u32 page_end_work(u32 seed);

static double newton_sqrt(double x)
{
    double r = x > 1.0 ? x * 0.5 : 1.0;
    for (int i = 0; i < 6; i++)
        r = 0.5 * (r + x / r);
    return r;
}

/* sin(2 pi x) for x in [0, 1) */
static double sin2pi(double x)
{
    double y = x < 0.5 ? x : x - 1.0;     /* -0.5 ... 0.5 */
    if (y > 0.25)
        y = 0.5 - y;
    else if (y < -0.25)
        y = -0.5 - y;                     /* -0.25 ... 0.25 */
    double z = y * 6.283185307179586;
    double z2 = z * z;
    return z * (1.0 - z2 / 6.0 * (1.0 - z2 / 20.0 * (1.0 - z2 / 42.0 * (1.0 - z2 / 72.0 * (1.0 - z2 / 110.0)))));
}

void main(void)
{
    ai_init(TONE_DACRATE, TONE_RATE);
    MI_INTR_MASK_REG = MI_MASK_SET_VI;
    enable_interrupts();

    u32 seen = irq_vi_count, block = 0, tone = 0;
    double phase = 0.0;
    for (;;) {
        seen = wait_change(&irq_vi_count, seen);
        if (block == TONE_BLOCKS) {
            block = 0;
            phase = 0.0;
            tone = (tone + 1) % TONE_COUNT;
        }
        block++;
        u32 t0 = count_now();
        integer_work(seen);
        float_work(seen * 3u);
        checksum ^= page_end_work(seen);
        double step = (double)tone_hz[tone] / TONE_RATE;
        u32 k = ai_next_block_frames();
        s16 *out = ai_buffer();
        double acc = 0.0;
        for (u32 i = 0; i < k; i++) {
            s32 v = (s32)(sin2pi(phase) * TONE_PEAK);
            acc += newton_sqrt((double)(v < 0 ? -v : v) + 1.0);
            phase += step;
            if (phase >= 1.0)
                phase -= 1.0;
            out[2 * i] = (s16)v;
            out[2 * i + 1] = (s16)v;
        }
        checksum += (u32)(s32)acc;
        ai_submit(out, k);
        u32 used = count_now() - t0;
        if (used > work_cycles_max)
            work_cycles_max = used;
    }
}
