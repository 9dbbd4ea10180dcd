/* An instrument sample made by tools/adpcmenc: ADPCM frames in the cartridge and
   the codebook in RDRAM. */
#ifndef SONGS_INST_H
#define SONGS_INST_H
#include "n64.h"

struct adpcm_inst {
    const u8 *data;   /* cartridge address of the frames */
    u32 bytes;
    u32 frames;       /* 16 samples each */
    const s16 *book;  /* npred rows of 16 coefficients */
    u32 npred;
    u32 two_bit;      /* 5-byte frames instead of 9-byte ones */
    u32 loop_frame;   /* with loop_state: frames from here to the end repeat */
    const s16 *loop_state; /* the decoded frame before loop_frame, or 0 */
};

#endif
