// Our assembler for the signal processor: the scalar instructions written as
// the MIPS assembler has them, the vector instructions from our own table.
//
//   .text / .data          code goes to IMEM, data to DMEM (each from 0)
//   .org ADDR              move within the current section
//   .word/.half/.byte E,…  data; .space N; .align N (to a multiple of N)
//   NAME = EXPR, .equ NAME, EXPR
//   label:                 the address in its section (12 bits)
//   # or ; comments
// Registers: $0-$31 or $zero, $at, $v0 … $ra for the scalar unit; $v0-$v31
// where an instruction wants a vector register; $c0-$c15 (or 0-15) for COP0;
// $vco, $vcc, $vce for CFC2/CTC2.
// Elements: vmulf $v1, $v2, $v3[e] with e = 0q 1q 0h 1h 2h 3h or 0-7 (one
// lane broadcast); vmov/vrcp… $vd[de], $vt[n]; loads and stores and
// mtc2/mfc2 take a byte index: lqv $v1[0], 16($t0) (offset in bytes).
// Pseudo-instructions: nop, move, li, b, beqz, bnez, bal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RspImage {
    std::vector<uint8_t> text; // IMEM bytes, in the processor's (big-endian) order
    std::vector<uint8_t> data; // DMEM bytes
};

// Assembles `source`; on failure returns false with "line N: what" in error.
bool RspAssemble(const std::string &source, RspImage &image, std::string &error);
