// Programs written for the real console, made into songs with mkusf and run
// by vellin-debug: they must run (no instruction the console has may stop
// them) and leave the console's results in the registers.
#include "e2e.h"
#include "mips.h"

using namespace e2e;
using namespace mips;

namespace {

struct Case {
    const char *name;
    std::vector<uint32_t> main;
    std::vector<std::string> options;                             // for mkusf
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> data; // words at virtual addresses
    std::vector<Expect> expect;
    std::vector<std::string> run = {}; // for vellin-debug
};

// A TLB entry (index 5, ASID 0x12) whose odd page maps virtual 0x1000 onto the
// cartridge at 0x10001000; G is set in both EntryLos, so the entry is global.
std::vector<uint32_t> MapCartridgePage() {
    return {lui(t1, 0x0040),     ori(t1, t1, 0x0047), mtc0(t1, 3), // EntryLo1: PFN 0x10001, D V G
            ori(t1, zero, 1),    mtc0(t1, 2),                      // EntryLo0: G only (invalid page)
            mtc0(zero, 5),                                         // PageMask: 4 KiB pages
            ori(t1, zero, 0x12), mtc0(t1, 10),                     // EntryHi: VPN2 0, ASID 0x12
            ori(t1, zero, 5),    mtc0(t1, 0),         tlbwi};
}

std::vector<uint32_t> Then(std::vector<uint32_t> a, const std::vector<uint32_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const uint64_t Ones = ~0ull;

std::vector<Case> Cases() {
    std::vector<Case> cases;
    // A save state with FR set and rounding toward plus infinity: the FPU
    // uses both from the first instruction, not only after the game writes
    // Status or FCSR again.
    cases.push_back({"FR and rounding mode from the save state",
                     {lui(t0, 0x1111), mtc1(t0, 0), lui(t1, 0x2222), mtc1(t1, 1), dmfc1(s0, 0), dmfc1(s1, 1),
                      lui(t2, 0x4020), mtc1(t2, 2), F(16, 0, 2, 4, 36), mfc1(s2, 4), // cvt.w.s of 2.5
                      lui(t3, 0xBFC0), mtc1(t3, 6), F(16, 0, 6, 8, 36), mfc1(s3, 8), // cvt.w.s of -1.5
                      loop_here, nop},
                     {"--status", "0x24000401", "--fcsr", "2"},
                     {},
                     {{s0, 0x11110000}, {s1, 0x22220000}, {s2, 3}, {s3, Ones}}});
    cases.push_back({"DADDI adds like DADDIU",
                     {I(24, zero, s0, 0xFFFB), I(24, s0, s1, 0x7FFF), loop_here, nop},
                     {},
                     {},
                     {{s0, uint64_t(-5)}, {s1, 0x7FFA}}});
    // -2.5 and 2.5 as singles (f2, f4) and doubles (f6, f8).
    cases.push_back({"FPU conversions to integers",
                     {lui(t0, 0xC020),     mtc1(t0, 2),
                      lui(t1, 0x4020),     mtc1(t1, 4),
                      lui(t2, 0xC004),     dsll32(t2, t2, 0),
                      dmtc1(t2, 6),        lui(t3, 0x4004),
                      dsll32(t3, t3, 0),   dmtc1(t3, 8),
                      F(16, 0, 2, 10, 8),  dmfc1(s0, 10), // round.l.s -2.5
                      F(16, 0, 2, 10, 10), dmfc1(s1, 10), // ceil.l.s -2.5
                      F(16, 0, 2, 10, 11), dmfc1(s2, 10), // floor.l.s -2.5
                      F(16, 0, 4, 10, 14), mfc1(s3, 10),  // ceil.w.s 2.5
                      F(17, 0, 8, 10, 8),  dmfc1(s4, 10), // round.l.d 2.5
                      F(17, 0, 6, 10, 9),  dmfc1(s5, 10), // trunc.l.d -2.5
                      F(17, 0, 6, 10, 10), dmfc1(s6, 10), // ceil.l.d -2.5
                      F(17, 0, 8, 10, 11), dmfc1(s7, 10), // floor.l.d 2.5
                      F(17, 0, 8, 10, 14), mfc1(t8, 10),  // ceil.w.d 2.5
                      F(17, 0, 6, 10, 15), mfc1(t9, 10),  // floor.w.d -2.5
                      loop_here,           nop},
                     {},
                     {},
                     {{s0, uint64_t(-2)},
                      {s1, uint64_t(-2)},
                      {s2, uint64_t(-3)},
                      {s3, 3},
                      {s4, 2},
                      {s5, uint64_t(-2)},
                      {s6, uint64_t(-2)},
                      {s7, 2},
                      {t8, 3},
                      {t9, uint64_t(-3)}}});
    // As measured on the console: DIV 123456 / 0 leaves LO 0xFFFFFFFF and HI
    // 0x0001E240, DIV -123456 / 0 LO 1 and HI 0xFFFE1DC0.
    cases.push_back({"division by zero",
                     {lui(t0, 1),
                      ori(t0, t0, 0xE240),
                      lui(t1, 0xFFFE),
                      ori(t1, t1, 0x1DC0),
                      R(t0, zero, 0, 0, 26),
                      mflo(s0),
                      mfhi(s1), // div
                      R(t1, zero, 0, 0, 26),
                      mflo(s2),
                      mfhi(s3), // div
                      R(t1, zero, 0, 0, 27),
                      mflo(s4),
                      mfhi(s5), // divu
                      R(t1, zero, 0, 0, 30),
                      mflo(s6),
                      mfhi(s7), // ddiv
                      R(t0, zero, 0, 0, 31),
                      mflo(t8),
                      mfhi(t9), // ddivu
                      loop_here,
                      nop},
                     {},
                     {},
                     {{s0, Ones},
                      {s1, 0x1E240},
                      {s2, 1},
                      {s3, 0xFFFFFFFFFFFE1DC0ull},
                      {s4, Ones},
                      {s5, 0xFFFFFFFFFFFE1DC0ull},
                      {s6, 1},
                      {s7, 0xFFFFFFFFFFFE1DC0ull},
                      {t8, Ones},
                      {t9, 0x1E240}}});
    // As measured on the console: the bus reads the word at A & ~1 and the CPU
    // takes lane A & 3 (halfwords at +0...+A of 80371240 0000000F 80001000
    // 00001444 read 8037 0000 0000 8000 8000 0000, bytes at +0...+5 80 37 00
    // 00 00 00); the same through a TLB-mapped page.
    cases.push_back(
        {"halfword and byte loads from the cartridge by lane",
         Then(Then({lui(t0, 0xB000), I(33, t0, s0, 0x1000), I(37, t0, s1, 0x1002), I(37, t0, s5, 0x1006),
                    I(37, t0, s6, 0x100A), I(36, t0, s7, 0x1001), I(36, t0, t8, 0x1003)},
                   MapCartridgePage()),
              {I(33, zero, s2, 0x1000), I(37, zero, s3, 0x1012), I(32, zero, s4, 0x1013), loop_here, nop}),
         {},
         {{0xB0001000, {0x80371240, 0x0000000F, 0x80001000, 0x00001444, 0x8182837F, 0x7E7D7C7B}}},
         {{s0, 0xFFFFFFFFFFFF8037ull},
          {s1, 0},
          {s5, 0x8000},
          {s6, 0},
          {s7, 0x37},
          {t8, 0},
          {s2, 0xFFFFFFFFFFFF8037ull},
          {s3, 0x7E7D},
          {s4, 0x7D}}});
    cases.push_back(
        {"TLBP finds a global entry under another ASID",
         Then(MapCartridgePage(),
              {ori(t2, zero, 0x55), mtc0(t2, 10), mtc0(zero, 0), tlbp, mfc0(s0, 0), // probe, ASID 0x55
               ori(t2, zero, 0x2055), mtc0(t2, 10), tlbp, mfc0(s1, 0), // no such VPN2: bit 31 added
               loop_here, nop}),
         {},
         {},
         {{s0, 5}, {s1, 0xFFFFFFFF80000005ull}}});
    // A block at 48 MiB: the image reaches to it (and no further: past it
    // the cartridge reads as unconnected, the address in both halves).
    cases.push_back({"a cartridge image above 32 MiB",
                     {lui(t0, 0xB300), I(35, t0, s0, 0), I(33, t0, s1, 4), I(35, t0, s2, 8), loop_here, nop},
                     {},
                     {{0xB3000000, {0xCAFEF00D, 0x12345678}}},
                     {{s0, 0xFFFFFFFFCAFEF00Dull}, {s1, 0x1234}, {s2, 0x00080008}}});
    // As measured on the console: 3 rows of 8 bytes with a skip of 16 from
    // RDRAM 0x20400 (given as a KSEG0 address) into DMEM 0 leave SPADDR 0x18,
    // RAMADDR 0x20438 and both lengths 0x01000FF8; an address store without
    // a transfer changes only the latch.
    cases.push_back({"SP DMA by rows, and its registers after it",
                     {lui(t0, 0xA404),     lui(t1, 0x8002),      ori(t1, t1, 0x0400), sw(t1, 4, t0),
                      sw(zero, 0, t0),     lui(t2, 0x0100),      ori(t2, t2, 0x2007), sw(t2, 8, t0),
                      I(35, t0, s0, 0),    I(35, t0, s1, 4),     I(35, t0, s2, 8),    I(35, t0, s3, 12),
                      lui(t3, 0xA400),     I(35, t3, s4, 8),     I(35, t3, s5, 16),   ori(t4, zero, 0x100),
                      sw(t4, 0, t0),       I(35, t0, s6, 0),     loop_here,           nop},
                     {},
                     {{0x80020400, {0x10111213, 0x14151617, 0x18191A1B, 0x1C1D1E1F, 0x20212223, 0x24252627,
                                    0x28292A2B, 0x2C2D2E2F, 0x00000000, 0x00000000, 0x00000000, 0x00000000,
                                    0x30313233, 0x34353637}}},
                     {{s0, 0x18},
                      {s1, 0x20438},
                      {s2, 0x01000FF8},
                      {s3, 0x01000FF8},
                      {s4, 0x28292A2B},
                      {s5, 0x30313233},
                      {s6, 0x18}}});
    // The same rules from the signal processor's own MTC0 c0-c3, on the
    // low-level processor: the CPU loads its program into IMEM by SP DMA and
    // starts it; the program's DMA and what MFC0 reads back land in DMEM.
    std::vector<uint32_t> rsp = {lui(t0, 0x8002),     ori(t0, t0, 0x0400),  mtc0(t0, 1),          mtc0(zero, 0),
                                 lui(t0, 0x0100),     ori(t0, t0, 0x2007),  mtc0(t0, 2),          mfc0(t1, 0),
                                 mfc0(t2, 1),         mfc0(t3, 2),          mfc0(t4, 3),          ori(t0, zero, 0x200),
                                 mtc0(t0, 0),         mfc0(t5, 0),          ori(t0, zero, 7),     mtc0(t0, 3),
                                 mfc0(t6, 0),         mfc0(t7, 1),          sw(t1, 0x100, zero),  sw(t2, 0x104, zero),
                                 sw(t3, 0x108, zero), sw(t4, 0x10C, zero),  sw(t5, 0x110, zero),  sw(t6, 0x114, zero),
                                 sw(t7, 0x118, zero), 0x0000000D}; // break
    cases.push_back({"SP DMA from the signal processor",
                     {lui(t0, 0xA404),      ori(t1, zero, 0x1000), sw(t1, 0, t0),        lui(t2, 0x0020),
                      sw(t2, 4, t0),        ori(t3, zero, 0xFF),   sw(t3, 8, t0),        lui(t4, 0xA408),
                      sw(zero, 0, t4),      lui(t6, 0xA400),       lui(t7, 0xCAFE),      ori(t7, t7, 0xF00D),
                      sw(t7, 0x200, t6),    ori(t5, zero, 5),      sw(t5, 0x10, t0),     I(35, t6, s0, 0x100),
                      I(35, t6, s1, 0x104), I(35, t6, s2, 0x108),  I(35, t6, s3, 0x10C), I(35, t6, s4, 0x110),
                      I(35, t6, s5, 0x114), I(35, t6, s6, 0x118),  I(35, t6, s7, 8),     lui(t8, 0xA002),
                      I(35, t8, t9, 0x0400), loop_here,            nop},
                     {},
                     {{0x80200000, rsp},
                      {0x80020400, {0x10111213, 0x14151617, 0x18191A1B, 0x1C1D1E1F, 0x20212223, 0x24252627,
                                    0x28292A2B, 0x2C2D2E2F}}},
                     {{s0, 0x18},
                      {s1, 0x20438},
                      {s2, 0x01000FF8},
                      {s3, 0x01000FF8},
                      {s4, 0x18},
                      {s5, 0x208},
                      {s6, 0x20408},
                      {s7, 0x28292A2B},
                      {t9, 0xFFFFFFFFCAFEF00Dull}},
                     {"--rsp", "lle"}});
    // As measured on the console: PI DMA of 8 bytes to RDRAM 0x80300002 (m =
    // 2) writes only the first 6; the registers read where it ended, so a
    // length alone continues; clearing the interrupt clears both bits.
    cases.push_back({"PI DMA from the cartridge",
                     {lui(t0, 0xA460),       lui(t1, 0x8030),       ori(t1, t1, 0x0002),   sw(t1, 0, t0),
                      lui(t2, 0x1000),       ori(t2, t2, 0x1000),   sw(t2, 4, t0),         ori(t3, zero, 7),
                      sw(t3, 12, t0),        I(35, t0, s0, 0),      I(35, t0, s1, 4),      I(35, t0, s2, 12),
                      I(35, t0, s3, 16),     lui(t4, 0xA430),       I(35, t4, s4, 8),      I(12, s4, s4, 0x10),
                      lui(t5, 0x8030),       I(35, t5, s5, 0),      I(35, t5, s6, 4),      I(35, t5, s7, 8),
                      sw(t3, 12, t0),        I(35, t5, a0, 0x10),   I(35, t5, a1, 0x14),   ori(t7, zero, 2),
                      sw(t7, 16, t0),        I(35, t0, a2, 16),     I(35, t4, a3, 8),      I(12, a3, a3, 0x10),
                      loop_here,             nop},
                     {},
                     {{0xB0001000, {0x80371240, 0x0000000F, 0x80001000, 0x00001444}}, {0x80300008, {0xAAAAAAAA}}},
                     {{s0, 0x300010},
                      {s1, 0x10001008},
                      {s2, 0x7F},
                      {s3, 0x8},
                      {s4, 0x10},
                      {s5, 0x00008037},
                      {s6, 0x12400000},
                      {s7, 0xFFFFFFFFAAAAAAAAull},
                      {a0, 0xFFFFFFFF80001000ull},
                      {a1, 0x1444},
                      {a2, 0},
                      {a3, 0}}});
    return cases;
}

TEST(Fidelity, ProgramsGiveTheConsolesResults) {
    if (!HaveMkusf()) {
        GTEST_SKIP() << "mkusf not built";
    }
    for (const Case &c : Cases()) {
        std::string dir = TempDir();
        std::string song = MakeSong(dir, {c.main, AckRetrace(), c.data, c.options});
        ExpectRegistersOnBothCores(c.name, song, c.expect, c.run);
    }
}

// A driver that hands the audio interface one block of 2.8 s (61,572 frames)
// and then only waits: the song ends by six seconds without sound, and every
// frame of the block reaches the render, the last 516 (less than a segment of
// the output) included.
TEST(Fidelity, TheAudioInterfacePlaysOutItsLastBlock) {
    if (!HaveMkusf()) {
        GTEST_SKIP() << "mkusf not built";
    }
    const uint32_t frames = 61572;
    std::vector<uint32_t> block(frames);
    for (uint32_t f = 0; f < frames; f++) {
        uint16_t left = uint16_t(int16_t((f / 50) % 2 ? 8000 : -8000) + int16_t(f % 7));
        block[f] = uint32_t(left) << 16 | uint16_t(~left);
    }
    std::string dir = TempDir();
    std::string song = MakeSong(dir, {{lui(k0, 0xA450), lui(t0, 0x0010), sw(t0, 0, k0), lui(t1, 0x0003),
                                       ori(t1, t1, 0xC210), sw(t1, 4, k0), loop_here, nop},
                                      AckRetrace(),
                                      {{0x80100000, block}},
                                      {"--dacrate", "2213", "--tag", "length=30"}});
    for (const char *core : {"--interpreter", "--recompiler"}) {
        std::string wav = dir + "/out" + core + ".wav";
        Result r = RunProgram({Vellin(), "-q", core, "-o", wav, song}, {}, 60);
        ASSERT_EQ(r.status, 0) << core << r.out;
        Sound s;
        ASSERT_TRUE(ReadSoundFile(wav, s)) << core;
        ASSERT_EQ(s.frames(), frames) << core;
        for (uint32_t f = 0; f < frames; f++) {
            ASSERT_EQ(uint16_t(s.left[f]), uint16_t(block[f] >> 16)) << core << " frame " << f;
            ASSERT_EQ(uint16_t(s.right[f]), uint16_t(block[f])) << core << " frame " << f;
        }
    }
}

// A driver that hands the audio interface nothing, or only empty blocks,
// gives no sound: the song ends after six seconds of retraces, timed by the
// video period the game set (PAL's retrace is slower than NTSC's), however
// long its length tag.
TEST(Fidelity, SilenceByRetracesFollowsTheVideoPeriod) {
    if (!HaveMkusf()) {
        GTEST_SKIP() << "mkusf not built";
    }
    std::vector<uint32_t> emptyBlocks = Then(AckRetrace(), {lui(k0, 0xA450), sw(zero, 4, k0)}); // AI_LEN 0
    struct Row {
        const char *name;
        const char *vsync;
        std::vector<uint32_t> handler;
        unsigned frames; // 6 s at 47.25 M cycles/s over (vsync + 1) x 1500 cycles, then one more
    } rows[] = {{"NTSC, no blocks", "0x20C", AckRetrace(), 361},
                {"PAL, no blocks", "0x270", AckRetrace(), 303},
                {"NTSC, empty blocks", "0x20C", emptyBlocks, 361}};
    for (const Row &row : rows) {
        std::string dir = TempDir();
        std::string song =
            MakeSong(dir, {{loop_here, nop}, row.handler, {}, {"--vsync", row.vsync, "--tag", "length=30"}});
        Result r = RunProgram({VellinDebug(), "--stats", song}, {}, 30);
        ASSERT_FALSE(r.timedOut) << row.name;
        EXPECT_EQ(r.status, 0) << row.name << r.out;
        unsigned frames = 0;
        size_t at = r.out.find("frames ");
        ASSERT_NE(at, std::string::npos) << row.name << r.out;
        frames = unsigned(std::strtoul(r.out.c_str() + at + 7, nullptr, 10));
        EXPECT_GE(frames, row.frames) << row.name;
        EXPECT_LE(frames, row.frames + 2) << row.name;
    }
}

} // namespace
