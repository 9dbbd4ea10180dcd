// The instruction being executed and its fields.
#pragma once

#include <cstdint>

// Overlays several bit-field layouts on one 32-bit instruction word, so storing Hex decodes every
// field at once; each layout lists its fields from bit 0 upwards.
union OPCODE {
    uint32_t Hex;
    struct {
        int32_t offset : 16; // signed displacement
        uint32_t rt : 5;
        uint32_t rs : 5;
        uint32_t op : 6;
    };
    struct {
        uint32_t immediate : 16;
        uint32_t : 16;
    };
    struct {
        uint32_t target : 26;
        uint32_t : 6;
    };
    struct {
        uint32_t funct : 6;
        uint32_t sa : 5;
        uint32_t rd : 5;
        uint32_t : 16;
    };
    // These share bits with the integer fields: fd with sa, fs with rd, ft with rt, fmt with rs.
    struct {
        uint32_t : 6;
        uint32_t fd : 5;
        uint32_t fs : 5;
        uint32_t ft : 5;
        uint32_t fmt : 5;
        uint32_t : 6;
    };
};
static_assert(sizeof(OPCODE) == 4);
