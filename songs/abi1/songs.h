/* The songs one command-list driver can play, chosen by song_select. */
#ifndef SONGS_SONGS_H
#define SONGS_SONGS_H
#include "seq.h"

#define SONG_RATE 32000
#define SONG_DACRATE 1520

extern const struct song *const songs[];
extern const u32 SONG_COUNT;
void songs_prepare(void);

/* the instruments (tools/adpcmenc) */
extern const struct adpcm_inst sine500, sineloop, pluck, bass, bell, kick, snare, hat;

#endif
