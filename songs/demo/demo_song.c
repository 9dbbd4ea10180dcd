/* The demo tune: 16 bars in C major at 150 beats a minute, played twice over.
   Bell melody, plucked arpeggios, bass, and a small drum kit. */
#include "songs.h"

#define EIGHTH 12 /* blocks: 0.2 s */
#define BARS 16
#define X 99      /* rest */

/* 0x8000 * 2^(i/12) */
static const u16 semis[12] = {32768, 34716, 36781, 38968, 41285, 43740, 46341, 49097, 52016, 55109, 58386, 61858};

static u16 pitch(int n) /* n semitones from the sample's own note, -24 ... 11 */
{
    if (n < -24 || n > 11)
        return SEQ_REST;
    /* Adding 24 keeps the operands of % and / within 0 to 35, and the octave becomes a right
       shift. For n = -5 that is semis[7] >> 1 = 24548, for n = 0 it is 0x8000. A semitone above 11
       would need 65536, which a u16 cannot hold. */
    return semis[(n + 24) % 12] >> (2 - (n + 24) / 12);
}

/* chord roots (semitones above C) and whether they are minor */
static const s8 chord_root[BARS] = {0, 9, 5, 7, 0, 4, 5, 7, 9, 5, 0, 7, 5, 7, 0, 0};
static const u8 chord_minor[BARS] = {0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};

/* melody: (semitones from C5, eighths) per bar */
static const s8 melody[][2] = {
    {4, 2}, {7, 2}, {4, 1}, {2, 1}, {0, 2},          /* C */
    {-3, 2}, {0, 1}, {4, 1}, {9, 4},                 /* Am */
    {5, 2}, {4, 1}, {2, 1}, {0, 2}, {-3, 2},         /* F */
    {-1, 2}, {2, 2}, {7, 4},                         /* G */
    {7, 1}, {4, 1}, {7, 2}, {9, 2}, {7, 2},          /* C */
    {7, 2}, {4, 2}, {-1, 4},                         /* Em */
    {9, 2}, {7, 1}, {5, 1}, {4, 2}, {0, 2},          /* F */
    {2, 4}, {X, 4},                                  /* G */
    {4, 2}, {9, 2}, {7, 1}, {4, 1}, {0, 2},          /* Am */
    {5, 2}, {9, 2}, {7, 4},                          /* F */
    {4, 1}, {5, 1}, {7, 2}, {4, 2}, {0, 2},          /* C */
    {2, 2}, {-1, 2}, {-5, 4},                        /* G */
    {-3, 2}, {0, 2}, {5, 2}, {9, 2},                 /* F */
    {7, 2}, {5, 1}, {4, 1}, {2, 2}, {-1, 2},         /* G */
    {0, 2}, {4, 2}, {7, 2}, {4, 2},                  /* C */
    {0, 8},                                          /* C */
};

/* The order must match demo_insts, as the notes store these values as indexes into it. */
enum { I_BELL, I_PLUCK, I_BASS, I_KICK, I_SNARE, I_HAT };

static struct note t_mel[80], t_arp[BARS * 8], t_bass[BARS * 5], t_drum[BARS * 8], t_hat[BARS * 8];
static struct track demo_tracks[5];
static const struct adpcm_inst *const demo_insts[] = {&bell, &pluck, &bass, &kick, &snare, &hat};
/* demo_tracks is all zeros until demo_prepare has filled it, so that must run before the sequencer
   plays the song. */
const struct song demo_song = {demo_tracks, 5, demo_insts, 6};

static struct note mk(int blocks, int n, int inst, int gl, int gr)
{
    struct note x = {(u16)blocks, n == X ? SEQ_REST : pitch(n), (u8)inst, 0, (s16)gl, (s16)gr};
    return x;
}

static int wrap(int n) /* into -12 ... 11 */
{
    while (n > 11)
        n -= 12;
    while (n < -12)
        n += 12;
    return n;
}

/* Builds the five tracks from the tables above. A bar comes to 8 eighths in each track, so all
   five last 16 * 8 * 12 = 1536 blocks and stay in step when they start again. */
void demo_prepare(void)
{
    u32 m = 0, a = 0, b = 0, d = 0, h = 0;
    for (u32 i = 0; i < sizeof melody / sizeof melody[0]; i++)
        t_mel[m++] = mk(melody[i][1] * EIGHTH, melody[i][0], I_BELL, 0x4C00, 0x4000);
    for (int bar = 0; bar < BARS; bar++) {
        int r = chord_root[bar], third = chord_minor[bar] ? 3 : 4;
        /* Root, third and fifth, an octave down: the A minor bar (r = 9) gives -3, 0 and 4. */
        int tones[3] = {wrap(r - 12), wrap(r - 12 + third), wrap(r - 12 + 7)};
        static const u8 pat[8] = {0, 1, 2, 1, 0, 1, 2, 1};
        for (int e = 0; e < 8; e++) {
            int n = tones[pat[e]] + (e >= 4 && pat[e] == 2 ? 0 : 0);
            t_arp[a++] = mk(EIGHTH, n, I_PLUCK, e & 1 ? 0x1C00 : 0x2800, e & 1 ? 0x3000 : 0x2400);
        }
        /* Both notes must stay at 11 or below, or pitch would turn them into rests. Root 9 becomes
           -3 with its fifth at 4; root 7 would have its fifth at 14, which drops an octave to 2. */
        int root = r > 7 ? r - 12 : r, fifth = root + 7 > 11 ? root - 5 : root + 7;
        static const u8 blen[5] = {2, 1, 1, 2, 2};
        for (int e = 0; e < 5; e++)
            t_bass[b++] = mk(blen[e] * EIGHTH, e == 3 ? fifth : root, I_BASS, 0x5800, 0x5800);
        /* Eighths without a hit get a rest of the same length, since a note starts only when the
           one before has used up its blocks. */
        for (int e = 0; e < 8; e++) {
            if (e == 0 || e == 4 || (e == 5 && (bar & 1)))
                t_drum[d++] = mk(EIGHTH, 0, I_KICK, 0x5C00, 0x5C00);
            else if (e == 2 || e == 6)
                t_drum[d++] = mk(EIGHTH, 0, I_SNARE, 0x3400, 0x3000);
            else
                t_drum[d++] = mk(EIGHTH, X, I_KICK, 0, 0);
            t_hat[h++] = mk(EIGHTH, (bar == BARS - 1 && e >= 4) ? X : 0, I_HAT, e & 1 ? 0x0C00 : 0x1600,
                            e & 1 ? 0x1400 : 0x0E00);
        }
    }
    demo_tracks[0] = (struct track){t_mel, m, TRK_RELEASE};
    demo_tracks[1] = (struct track){t_arp, a, TRK_RELEASE};
    demo_tracks[2] = (struct track){t_bass, b, TRK_RELEASE};
    demo_tracks[3] = (struct track){t_drum, d, TRK_RELEASE};
    /* Without TRK_RELEASE a rest cuts this track's sound off at once instead of fading it. */
    demo_tracks[4] = (struct track){t_hat, h, 0};
}
