/* The test song of the second command set's driver; the end-to-end tests read
   this too. Blocks are multiples of 16 frames (SONG_BLOCK_START_G(n, rate, 16)).
   Ten segments of 15 blocks: a 500 Hz sine sample (peak 16000), 4-bit ADPCM in
   segments 0-3 and 2-bit in 5-8, at a RESAMPLE pitch (heard: 500 * pitch /
   0x8000 Hz), through the four-output envelope mixer at the left and right
   volumes (gain volume / 65536), with the wet outputs at a quarter of the dry
   mixed back at half gain: a level of x * volume / 65536 * 1.125. */
#ifndef SONGS_TEST2_NOTES_H
#define SONGS_TEST2_NOTES_H

#define TEST2_RATE 32000
#define TEST2_GRANULARITY 16
#define TEST2_SEGMENT_BLOCKS 15
#define TEST2_SEGMENTS 10
#define TEST2_SINE_HZ 500
#define TEST2_SINE_PEAK 16000
#define TEST2_WET 0x4000     /* wet volume */
#define TEST2_WET_GAIN 0x4000 /* wet mixed back into dry */

/* X(pitch, left volume, right volume, 2-bit?) per segment */
#define TEST2_NOTES(X) \
    X(0x8000, 0xC000, 0x6000, 0) \
    X(0xC000, 0x8000, 0x8000, 0) \
    X(0x6000, 0x4000, 0xA000, 0) \
    X(0xA000, 0xE000, 0x2000, 0) \
    X(0, 0, 0, 0) \
    X(0x4000, 0xE000, 0x8000, 1) \
    X(0x8000, 0x6000, 0xC000, 1) \
    X(0xE000, 0xA000, 0xA000, 1) \
    X(0x5000, 0x4000, 0xE000, 1) \
    X(0, 0, 0, 0)

#endif

/* Then two segments of volume ramps (4-bit sample): the volumes start at l0, r0
   and move by sl, sr every 8 samples (unsigned 16-bit sums), so sample n of the
   segment has volume v0 + s * floor(n / 8). X(pitch, l0, r0, sl, sr) */
#define TEST2_RAMPS(X) \
    X(0x8000, 0x2000, 0xE000, 48, -48) \
    X(0xA000, 0xC000, 0x1000, -32, 40)
#define TEST2_ALL_SEGMENTS (TEST2_SEGMENTS + 2)
/* song_select 1: the same song with the variant of the command set that the
   first SEGMENT2 command (0x07000000) chooses: 8-sample envelope blocks */
