// Small programs for the console's CPU, written as instruction words and made
// into songs with mkusf: main at 0x80000400 and an interrupt handler at
// 0x80000180 that acknowledges the retrace.
#pragma once

#include "../common/mips_encode.h"
#include "e2e.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mips {

// Builds small MIPS programs word by word, runs them and checks the registers they leave. The
// encoders and constants yield instruction words that a test gathers in a Program. MakeSong turns
// that into a song file through mkusf, and its returned path goes to ExpectRegistersOnBothCores,
// which parses the debugger's register dump and compares it. Failures are reported as GoogleTest
// assertions, so both belong inside a running test.
enum Reg {
    zero = 0,
    at = 1,
    v0 = 2,
    v1 = 3,
    a0 = 4,
    a1 = 5,
    a2 = 6,
    a3 = 7,
    t0 = 8,
    t1 = 9,
    t2 = 10,
    t3 = 11,
    t4 = 12,
    t5 = 13,
    t6 = 14,
    t7 = 15,
    s0 = 16,
    s1 = 17,
    s2 = 18,
    s3 = 19,
    s4 = 20,
    s5 = 21,
    s6 = 22,
    s7 = 23,
    t8 = 24,
    t9 = 25,
    k0 = 26,
    k1 = 27
};

// Fills the upper half and clears the lower, so a full constant takes lui then ori: 0x8000 and
// 0x0400 give 0x80000400, sign-extended in a 64-bit register.
inline uint32_t lui(uint32_t rt, uint32_t imm) {
    return I(15, 0, rt, imm);
}
inline uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) {
    return I(13, rs, rt, imm);
}
// The cast keeps a negative offset inside its 16-bit field: -4 becomes 0xFFFC, not 0xFFFFFFFC,
// which would spill into the register fields.
inline uint32_t sw(uint32_t rt, int16_t off, uint32_t base) {
    return I(43, base, rt, uint16_t(off));
}
inline uint32_t sh(uint32_t rt, int16_t off, uint32_t base) {
    return I(41, base, rt, uint16_t(off));
}
// Shifts by sa + 32, so sa = 0 moves the low word into the high half.
inline uint32_t dsll32(uint32_t rd, uint32_t rt, uint32_t sa) {
    return R(0, rt, rd, sa, 60);
}
inline uint32_t mflo(uint32_t rd) {
    return R(0, 0, rd, 0, 18);
}
inline uint32_t mfhi(uint32_t rd) {
    return R(0, 0, rd, 0, 16);
}
// rd is a coprocessor 0 register number, not a Reg: mtc0(t0, 12) gives 0x40886000.
inline uint32_t mtc0(uint32_t rt, uint32_t rd) {
    return 0x40800000 | rt << 16 | rd << 11;
}
inline uint32_t mfc0(uint32_t rt, uint32_t rd) {
    return 0x40000000 | rt << 16 | rd << 11;
}
inline uint32_t mtc1(uint32_t rt, uint32_t fs) {
    return 0x44800000 | rt << 16 | fs << 11;
}
inline uint32_t dmtc1(uint32_t rt, uint32_t fs) {
    return 0x44A00000 | rt << 16 | fs << 11;
}
inline uint32_t mfc1(uint32_t rt, uint32_t fs) {
    return 0x44000000 | rt << 16 | fs << 11;
}
inline uint32_t dmfc1(uint32_t rt, uint32_t fs) {
    return 0x44200000 | rt << 16 | fs << 11;
}
constexpr uint32_t tlbwi = 0x42000002;
constexpr uint32_t tlbp = 0x42000008;
constexpr uint32_t eret = 0x42000018;
constexpr uint32_t nop = 0;
// The offset of -1 word counts from the instruction after the branch, so it lands on the branch
// itself. That next word is the delay slot and runs on every pass, so put a nop there.
constexpr uint32_t loop_here = 0x1000FFFF; // beq zero, zero, . (a loop waiting for interrupts)

// The retrace acknowledgement, as every handler starts.
inline std::vector<uint32_t> AckRetrace() {
    // Stores to 0xA4400010. This overwrites k0 without saving it, so main can't keep a value
    // there.
    return {lui(k0, 0xA440), sw(zero, 0x10, k0)};
}

inline std::string BigEndian(const std::vector<uint32_t> &words) {
    std::string bytes;
    for (uint32_t w : words) {
        // Each cast keeps the low eight bits, highest byte first on any host: 0x3C1AA440 becomes
        // 3C 1A A4 40.
        bytes += char(w >> 24);
        bytes += char(w >> 16);
        bytes += char(w >> 8);
        bytes += char(w);
    }
    return bytes;
}

// Nothing is appended to main, so it must bring its own ending, such as loop_here and nop.
// Replacing handler also drops the acknowledgement unless the new words include it.
struct Program {
    std::vector<uint32_t> main;
    std::vector<uint32_t> handler = AckRetrace();                 // eret is added
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> data; // more words at virtual addresses
    std::vector<std::string> options;                             // for mkusf
};

// Writes the program's files into dir and makes dir/prog.usf of them.
inline std::string MakeSong(const std::string &dir, const Program &p) {
    std::vector<uint32_t> handler = p.handler;
    // Works on a copy, so the caller's Program stays unchanged and can be built again.
    handler.insert(handler.end(), {eret, nop});
    EXPECT_TRUE(e2e::WriteFile(dir + "/main.bin", BigEndian(p.main)));
    EXPECT_TRUE(e2e::WriteFile(dir + "/vector.bin", BigEndian(handler)));
    std::string song = dir + "/prog.usf";
    std::vector<std::string> argv = {e2e::Mkusf(),
                                     "-o",
                                     song,
                                     "--bin",
                                     dir + "/main.bin@0x80000400",
                                     "--bin",
                                     dir + "/vector.bin@0x80000180",
                                     "--entry",
                                     "0x80000400"};
    for (size_t i = 0; i < p.data.size(); i++) {
        std::string file = dir + "/data" + std::to_string(i) + ".bin";
        EXPECT_TRUE(e2e::WriteFile(file, BigEndian(p.data[i].second)));
        // The text takes 11 characters and its terminator, so 16 bytes are enough.
        char at[16];
        std::snprintf(at, sizeof at, "@0x%08x", p.data[i].first);
        argv.insert(argv.end(), {"--bin", file + at});
    }
    argv.insert(argv.end(), p.options.begin(), p.options.end());
    e2e::Result r = e2e::RunProgram(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return song;
}

// The registers vellin-debug --regs printed: "r08", "f02", "hi", "pc" ... to their value.
inline std::map<std::string, uint64_t> Registers(const std::string &out) {
    std::map<std::string, uint64_t> regs;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at);
        size_t space = line.find(' ');
        // Names have at most three characters, so lines with a longer first word are skipped. "r08
        // 10" stores 16 under "r08".
        if (space != std::string::npos && space <= 3 && line.size() > space + 1)
            regs[line.substr(0, space)] = std::strtoull(line.c_str() + space + 1, nullptr, 16);
        at = end + 1;
    }
    return regs;
}

// Pads to two digits to match the dump's keys: 8 becomes "r08".
inline std::string RegName(uint32_t r) {
    char name[8];
    std::snprintf(name, sizeof name, "r%02u", r);
    return name;
}

// All 64 bits are compared, so a sign-extended word such as 0x80000000 is written
// 0xFFFFFFFF80000000.
struct Expect {
    uint32_t reg;
    uint64_t value;
};

// Runs song for three retraces on each core and checks the registers
// vellin-debug --regs shows; name labels the failures; options go to
// vellin-debug too ("--rsp", "lle").
inline void ExpectRegistersOnBothCores(const std::string &name, const std::string &song,
                                       const std::vector<Expect> &expect,
                                       const std::vector<std::string> &options = {}) {
    // The recompiler gives the same results (its fallbacks are the interpreter's routines).
    for (const char *core : {"--interpreter", "--recompiler"}) {
        std::vector<std::string> argv = {e2e::VellinDebug(), core, "--frames", "3", "--regs"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(song);
        e2e::Result r = e2e::RunProgram(argv, {}, 30);
        if (r.status != 0) {
            ADD_FAILURE() << name << " " << core << ": status " << r.status << "\n" << r.out << r.err;
            // A failed run has no registers worth comparing, but the other core still gets its
            // turn.
            continue;
        }
        std::map<std::string, uint64_t> regs = Registers(r.out);
        for (const Expect &e : expect) {
            // Checked before indexing, because operator[] would insert a zero for a missing
            // register and could satisfy an expected 0. A failure here leaves the whole function.
            ASSERT_TRUE(regs.count(RegName(e.reg))) << name << "\n" << r.out;
            EXPECT_EQ(regs[RegName(e.reg)], e.value)
                << name << " " << core << ": " << RegName(e.reg) << std::hex << " 0x" << regs[RegName(e.reg)];
        }
    }
}

// Only tests that the file opens for reading; the tool is not run.
inline bool HaveMkusf() {
    FILE *f = std::fopen(e2e::Mkusf().c_str(), "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

} // namespace mips
