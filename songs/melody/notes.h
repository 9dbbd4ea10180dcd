/* What the melody driver plays; the end-to-end tests read this too.
   A square wave per note: left amplitude amp, right amplitude amp / 2.
   freq 0 is a rest. Notes last MELODY_NOTE_FRAMES frames at either rate. */
#ifndef SONGS_MELODY_NOTES_H
#define SONGS_MELODY_NOTES_H

#define MELODY_RATE 32000          /* output rate (Hz) */
#define MELODY_DACRATE 1520        /* 48681812 / 1521 = 32006 Hz, played as 32000 */
#define MELODY_NOTE_FRAMES 8000    /* every note lasts 0.25 s */
#define MELODY_LOOP_FRAMES (MELODY_NOTE_FRAMES * MELODY_NOTE_COUNT)
#define MELODY_NOTE_COUNT 9
/* phase step of a 32-bit accumulator */
#define MELODY_INC(f) ((unsigned)((((unsigned long long)(f)) << 32) / MELODY_RATE))

/* song_select values */
#define MELODY_SELECT_LOOP 0        /* repeat the notes for ever */
#define MELODY_SELECT_ONCE 1        /* play them once, then silence */
#define MELODY_SELECT_44K 0x100     /* added: play at 44100 Hz (note lengths stay in frames) */
#define MELODY_RATE_44K 44100
#define MELODY_DACRATE_44K 1103     /* 48681812 / 1104 = 44095 Hz, played as 44100 */

struct melody_note { unsigned freq_hz; int amp; unsigned inc; };

static const struct melody_note melody_notes[MELODY_NOTE_COUNT] = {
    {440, 4000, MELODY_INC(440)},
    {495, 6000, MELODY_INC(495)},
    {528, 8000, MELODY_INC(528)},
    {594, 10000, MELODY_INC(594)},
    {660, 12000, MELODY_INC(660)},
    {704, 14000, MELODY_INC(704)},
    {792, 16000, MELODY_INC(792)},
    {880, 20000, MELODY_INC(880)},
    {0, 0, 0},
};

/* Built with MELODY_INTRO: these notes once (an intro of MELODY_INTRO_FRAMES),
   then the loop of all notes from the first for ever. The intro's last note
   is not the loop's last (a rest), so the repetition starts where the loop does. */
#define MELODY_INTRO_COUNT 3
#define MELODY_INTRO_FRAMES (MELODY_NOTE_FRAMES * MELODY_INTRO_COUNT)
#ifdef MELODY_INTRO
static const unsigned char melody_intro[MELODY_INTRO_COUNT] = {7, 5, 3};
#endif

#endif
