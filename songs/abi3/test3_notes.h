/* The test song of the third command set's driver; the end-to-end tests read
   this too. Blocks are multiples of 184 frames (SONG_BLOCK_START_G(n, rate,
   184)). The sound is an MP3 subband stream made by tools/mp3sub from sine
   tones of TEST3_AMP, one per segment of TEST3_SEGMENT_FRAMES (the synthesis
   delays each tone by 481 samples), synthesised by the MP3 command and sent
   through the envelope mixer at the segment's left and right volumes (dry gain
   volume / 32768), with the wet outputs (wet level TEST3_WET) mixed back into
   the dry ones at half gain. Two segments of an ADPCM sample follow (below). */
#ifndef SONGS_TEST3_NOTES_H
#define SONGS_TEST3_NOTES_H

#define TEST3_RATE 32000
#define TEST3_GRANULARITY 184
#define TEST3_SEGMENT_FRAMES 13248   /* 23 MP3 commands, 72 frames of 184 */
#define TEST3_SEGMENTS 6
#define TEST3_AMP 9000
#define TEST3_WET 0x2000
#define TEST3_WET_GAIN 0x4000
#define TEST3_DELAY 481

/* X(tone Hz, left volume, right volume) */
#define TEST3_NOTES(X) \
    X(600, 0x7FFF, 0x4000) \
    X(1000, 0x4000, 0x7FFF) \
    X(1500, 0x6000, 0x6000) \
    X(440, 0x2000, 0x7000) \
    X(2500, 0x7000, 0x2000) \
    X(800, 0x5000, 0x3000)

/* After the six tones, two segments of a looping ADPCM sample (a 500 Hz sine
   of TEST3_SINE_PEAK) at a RESAMPLE pitch through ADPCM3 and RESAMPLE3, at the
   same envelope-mixer levels (heard: 500 * pitch / 0x8000 Hz); then all again.
   X(pitch, left volume, right volume) */
#define TEST3_SINE_HZ 500
#define TEST3_SINE_PEAK 16000
#define TEST3_ADPCM_NOTES(X) \
    X(0x6000, 0x7000, 0x3000) \
    X(0xB000, 0x3000, 0x7000)
#define TEST3_ALL_SEGMENTS (TEST3_SEGMENTS + 2)

#endif
