/* The compute-bound song's work for one retrace, shared by the song driver
   and the Linux build of the same work that the benchmark runs under QEMU:
   a 28x28 integer matrix product, a 20x20 single-precision one, a
   double-precision Newton square root per sample, and the samples themselves:
   sines from a polynomial in double precision. With COMPUTE_INTEGER every
   floating-point step has an integer counterpart of the same shape instead
   (fixed point), so the work is integer-only. Both also run a little at page
   ends with 64-bit multiplies and divides (pageend.S). The busywork feeds
   `checksum`, so none of it is dead. */
#ifndef SONGS_COMPUTE_WORK_H
#define SONGS_COMPUTE_WORK_H
#include "n64.h"
#include "notes.h"

volatile u32 checksum;

u32 page_end_work(u32 seed);

#define NI 28
#define NF 20
static s32 ia[NI][NI], ib[NI][NI], ic[NI][NI];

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

#ifdef COMPUTE_INTEGER
static s32 qa[NF][NF], qb[NF][NF], qc[NF][NF];

/* float_work in Q15 fixed point */
static void float_work(u32 seed)
{
    for (int i = 0; i < NF; i++)
        for (int j = 0; j < NF; j++) {
            seed = seed * 69069u + 1u;
            qa[i][j] = (s32)(seed >> 16) - 32768;
            qb[j][i] = (s32)(seed & 0xFFFF) - 32768;
        }
    for (int i = 0; i < NF; i++)
        for (int j = 0; j < NF; j++) {
            s32 acc = 0;
            for (int k = 0; k < NF; k++)
                acc += (qa[i][k] * qb[k][j]) >> 15;
            qc[i][j] = acc;
        }
    s32 t = 0;
    for (int i = 0; i < NF; i++)
        t += qc[i][i];
    checksum += (u32)t;
}

/* integer Newton square root (x >= 1) */
static u32 newton_sqrt(u32 x)
{
    u32 r = x > 1 ? x / 2 : 1;
    for (int i = 0; i < 6; i++)
        r = (r + x / r) / 2;
    return r;
}

/* sin(2 pi x) in Q14 for x in Q16 [0, 1): the same odd polynomial in fixed point */
static s32 sin2pi(u32 x)
{
    s32 y = x < 0x8000 ? (s32)x : (s32)x - 0x10000; /* -0.5 ... 0.5 in Q16 */
    if (y > 0x4000)
        y = 0x8000 - y;
    else if (y < -0x4000)
        y = -0x8000 - y;                          /* -0.25 ... 0.25 */
    s32 z = (s32)(((long long)y * 205887) >> 14);   /* 2 pi y in Q17 */
    s32 z2 = (s32)(((long long)z * z) >> 17);       /* Q17 */
    s32 p = (1 << 17) - z2 / 110;
    p = (1 << 17) - (s32)(((long long)z2 * p) >> 17) / 72;
    p = (1 << 17) - (s32)(((long long)z2 * p) >> 17) / 42;
    p = (1 << 17) - (s32)(((long long)z2 * p) >> 17) / 20;
    p = (1 << 17) - (s32)(((long long)z2 * p) >> 17) / 6;
    return (s32)(((long long)z * p) >> 20);         /* Q17 * Q17 -> Q14 */
}

struct compute_voice {
    u32 block, tone, phase; /* phase in Q16 */
};

static void compute_retrace(struct compute_voice *v, u32 seen, s16 *out, u32 k)
{
    if (v->block == TONE_BLOCKS) {
        v->block = 0;
        v->phase = 0;
        v->tone = (v->tone + 1) % TONE_COUNT;
    }
    v->block++;
    integer_work(seen);
    float_work(seen * 3u);
    checksum ^= page_end_work(seen);
    u32 step = ((u32)tone_hz[v->tone] << 16) / TONE_RATE;
    u32 acc = 0;
    for (u32 i = 0; i < k; i++) {
        s32 val = (sin2pi(v->phase) * TONE_PEAK) >> 14;
        acc += newton_sqrt((u32)(val < 0 ? -val : val) + 1u);
        v->phase = (v->phase + step) & 0xFFFF;
        out[2 * i] = (s16)val;
        out[2 * i + 1] = (s16)val;
    }
    checksum += acc;
}
#else
static float fa[NF][NF], fb[NF][NF], fc[NF][NF];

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

struct compute_voice {
    u32 block, tone;
    double phase;
};

static void compute_retrace(struct compute_voice *v, u32 seen, s16 *out, u32 k)
{
    if (v->block == TONE_BLOCKS) {
        v->block = 0;
        v->phase = 0.0;
        v->tone = (v->tone + 1) % TONE_COUNT;
    }
    v->block++;
    integer_work(seen);
    float_work(seen * 3u);
    checksum ^= page_end_work(seen);
    double step = (double)tone_hz[v->tone] / TONE_RATE;
    double acc = 0.0;
    for (u32 i = 0; i < k; i++) {
        s32 val = (s32)(sin2pi(v->phase) * TONE_PEAK);
        acc += newton_sqrt((double)(val < 0 ? -val : val) + 1.0);
        v->phase += step;
        if (v->phase >= 1.0)
            v->phase -= 1.0;
        out[2 * i] = (s16)val;
        out[2 * i + 1] = (s16)val;
    }
    checksum += (u32)(s32)acc;
}
#endif

#endif
