// Instruction words of the console's CPU from their fields, for the tests'
// small programs, spelled with the names of cpu/decode.h:
// I(OP_ADDIU, 0, 11, 0xFFFF), R(0, 9, 10, 0, SPECIAL_ADDU), J(OP_JAL, 0x80001000).
#pragma once

#include <cstdint>

#include "cpu/decode.h"

namespace mips {

// SPECIAL (op 0): rs, rt, rd, sa and funct.
constexpr uint32_t R(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t funct) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
// Immediate form; registers are taken modulo 32 (a fuzz input may give any).
constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | ((rs & 31) << 21) | ((rt & 31) << 16) | (imm & 0xFFFF);
}
// J and JAL: the target's word address within its 256 MiB region.
constexpr uint32_t J(uint32_t op, uint32_t addr) {
    return (op << 26) | ((addr >> 2) & 0x3FFFFFF);
}
// FPU operation: fmt COP1_S, COP1_D, COP1_W or COP1_L.
constexpr uint32_t F(uint32_t fmt, uint32_t ft, uint32_t fs, uint32_t fd, uint32_t funct) {
    return (OP_COP1 << 26) | (fmt << 21) | (ft << 16) | (fs << 11) | (fd << 6) | funct;
}
// Coprocessor moves: sub COP0_MF, COP0_MT ... (COP1_MF, COP1_CT ... for the FPU).
constexpr uint32_t Cop0(uint32_t sub, uint32_t rt, uint32_t rd) {
    return (OP_COP0 << 26) | (sub << 21) | (rt << 16) | (rd << 11);
}
constexpr uint32_t Cop1(uint32_t sub, uint32_t rt, uint32_t fs) {
    return (OP_COP1 << 26) | (sub << 21) | (rt << 16) | (fs << 11);
}

} // namespace mips
