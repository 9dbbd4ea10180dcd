// Songs made of a few machine instructions (with mkusf): for checking what
// the programs make of an emulated program that misbehaves.
#pragma once

#include "e2e.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace e2e {

// Just enough of the MIPS encoding for these programs.
enum Reg { zero = 0, t0 = 8, t1 = 9, t2 = 10, t3 = 11, t4 = 12, t5 = 13, t6 = 14, k0 = 26, k1 = 27 };
inline uint32_t lui(int rt, uint32_t imm) {
    return 0x3C000000 | rt << 16 | (imm & 0xFFFF);
}
inline uint32_t ori(int rt, int rs, uint32_t imm) {
    return 0x34000000 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}
inline uint32_t sw(int rt, int16_t off, int base) {
    return 0xAC000000 | base << 21 | rt << 16 | uint16_t(off);
}
inline uint32_t sh(int rt, int16_t off, int base) {
    return 0xA4000000 | base << 21 | rt << 16 | uint16_t(off);
}
inline constexpr uint32_t loop_here = 0x1000FFFF; // beq zero, zero, . (a loop waiting for interrupts)
inline constexpr uint32_t nop = 0;
inline constexpr uint32_t eret = 0x42000018;

inline std::string BigEndian(const std::vector<uint32_t> &words) {
    std::string bytes;
    for (uint32_t w : words) {
        bytes += char(w >> 24);
        bytes += char(w >> 16);
        bytes += char(w >> 8);
        bytes += char(w);
    }
    return bytes;
}

// A song of main (at 0x80000400) and an interrupt handler (by default one
// that acknowledges the retrace); extra mkusf options after.
inline std::string MakeSong(const std::string &dir, const std::vector<uint32_t> &main,
                            const std::vector<std::string> &options = {},
                            std::vector<uint32_t> handler = {}) {
    if (handler.empty()) handler = {lui(k0, 0xA440), sw(zero, 0x10, k0), eret, nop};
    EXPECT_TRUE(WriteFile(dir + "/main.bin", BigEndian(main)));
    EXPECT_TRUE(WriteFile(dir + "/vector.bin", BigEndian(handler)));
    std::string song = dir + "/prog.usf";
    std::vector<std::string> argv = {Mkusf(),
                                     "-o",
                                     song,
                                     "--bin",
                                     dir + "/main.bin@0x80000400",
                                     "--bin",
                                     dir + "/vector.bin@0x80000180",
                                     "--entry",
                                     "0x80000400"};
    // Five seconds, unless the options give the length.
    bool length = false;
    for (const std::string &o : options)
        length = length || o.rfind("length=", 0) == 0;
    if (!length) argv.insert(argv.end(), {"--tag", "length=5"});
    argv.insert(argv.end(), options.begin(), options.end());
    Result r = RunProgram(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return song;
}

inline bool HaveTools() {
    FILE *f = std::fopen(Mkusf().c_str(), "rb");
    if (f) {
        std::fclose(f);
    }
    return f != nullptr;
}

} // namespace e2e
