/* The test song, built from test_notes.h: one track for the envelope-mixer
   segments, one for the plain-gain ones. */
#include "songs.h"
#include "test_notes.h"

#define ENV_NOTE(p, l, r, e) {TEST_SEGMENT_BLOCKS, (e) ? (p) : 0, 0, 0, (l), (r)},
#define MIX_NOTE(p, l, r, e) {TEST_SEGMENT_BLOCKS, (e) ? 0 : (p), 0, 0, (l), (r)},

static const struct note env_notes[] = {TEST_NOTES(ENV_NOTE)};
static const struct note mix_notes[] = {TEST_NOTES(MIX_NOTE)};
static const struct track test_tracks[] = {
    {env_notes, sizeof env_notes / sizeof env_notes[0], TRK_ENV},
    {mix_notes, sizeof mix_notes / sizeof mix_notes[0], 0},
};
static const struct adpcm_inst *const test_insts[] = {&sine500};
const struct song test_song = {test_tracks, 2, test_insts, 1};

/* the looping test song */
#define LOOP_NOTE(p, l, r, blocks) {blocks, p, 0, 0, (l), (r)},
static const struct note loop_notes[] = {LOOP_NOTES(LOOP_NOTE)};
static const struct track loop_tracks[] = {{loop_notes, sizeof loop_notes / sizeof loop_notes[0], 0}};
static const struct adpcm_inst *const loop_insts[] = {&sineloop};
const struct song loop_song = {loop_tracks, 1, loop_insts, 1};
