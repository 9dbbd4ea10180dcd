/* The test song of the command-list drivers (song_select 1); the end-to-end
   tests read this too. Ten segments of 15 blocks (0.25 s at 32000 Hz): notes of
   a 500 Hz sine sample (peak 16000) at a RESAMPLE pitch, so the heard frequency
   is 500 * pitch / 0x8000. Segments 0-3 go through the envelope mixer (levels
   are volumes, gain about level / 32768 after a short attack), 5-8 through plain
   gains (gain = level / 32768); 4 and 9 are silent. Then it repeats. */
#ifndef SONGS_TEST_NOTES_H
#define SONGS_TEST_NOTES_H

#define TEST_RATE 32000
#define TEST_SEGMENT_BLOCKS 15
#define TEST_SEGMENTS 10
#define TEST_SINE_HZ 500
#define TEST_SINE_PEAK 16000

/* X(pitch, left level, right level, envelope mixer?) per segment */
#define TEST_NOTES(X) \
    X(0x8000, 0x6000, 0x3000, 1) \
    X(0xC000, 0x4000, 0x4000, 1) \
    X(0x6000, 0x2000, 0x5000, 1) \
    X(0xA000, 0x7000, 0x1000, 1) \
    X(0, 0, 0, 0) \
    X(0x4000, 0x7FFF, 0x4000, 0) \
    X(0x8000, 0x3000, 0x6000, 0) \
    X(0xE000, 0x5000, 0x5000, 0) \
    X(0x5000, 0x2000, 0x7000, 0) \
    X(0, 0, 0, 0)

#endif

/* song_select 2: long notes of a looping sample (a 500 Hz sine of
   TEST_SINE_PEAK, 0.3 s, looping from sample 3200 to its end) through plain
   gains, each far longer than the sample, so the loop is played many times.
   X(pitch, left level, right level, blocks) */
#define LOOP_NOTES(X) \
    X(0x8000, 0x6000, 0x3000, 60) \
    X(0, 0, 0, 15) \
    X(0xE000, 0x3000, 0x6000, 60) \
    X(0, 0, 0, 15)
