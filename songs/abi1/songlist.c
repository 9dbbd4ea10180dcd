/*
 * Lists the songs in song_select order: 1 must stay test_song, 2 loop_song.
 */
#include "songs.h"

extern const struct song demo_song, test_song, loop_song;
void demo_prepare(void);

const struct song *const songs[] = {&demo_song, &test_song, &loop_song};
const u32 SONG_COUNT = sizeof songs / sizeof songs[0];

void songs_prepare(void) { demo_prepare(); }
