// Programs of our own for the console's CPU, one table per group of behaviour:
// instructions the VR4300 has (traps, the link-likely branches, 64-bit COP0
// moves, LLD/SCD, the COP0 registers, coprocessors 2 and 3), interrupts the
// program raises itself, the FPU's modes. Each runs on both cores and must
// leave the console's results in the registers.
#include "e2e.h"
#include "mips.h"

using namespace e2e;
using namespace mips;

namespace {

struct Case {
    const char *name;
    std::vector<uint32_t> main;
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> data; // words at virtual addresses
    std::vector<Expect> expect;
    std::vector<std::string> options = {}; // for mkusf
    std::vector<uint32_t> handler = {};    // Handler() when empty
};

const uint64_t Ones = ~0ull;

constexpr uint32_t ra = 31;

inline uint32_t addiu(uint32_t rt, uint32_t rs, int16_t imm) {
    return I(9, rs, rt, uint16_t(imm));
}
inline uint32_t orr(uint32_t rd, uint32_t rs, uint32_t rt) {
    return R(rs, rt, rd, 0, 37);
}
inline uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sa) {
    return R(0, rt, rd, sa, 0);
}
inline uint32_t dmfc0(uint32_t rt, uint32_t rd) {
    return 0x40200000 | rt << 16 | rd << 11;
}
inline uint32_t dmtc0(uint32_t rt, uint32_t rd) {
    return 0x40A00000 | rt << 16 | rd << 11;
}
inline uint32_t regimm(uint32_t which, uint32_t rs, uint16_t imm) {
    return I(1, rs, which, imm);
}

// The handler every program here uses. An exception (Cause.ExcCode not 0)
// counts itself in v0, leaves Cause in v1 and returns to the next
// instruction. An interrupt ORs Cause's software bits into s7 and the MI's
// pending interrupts into s6, then clears the software interrupts,
// acknowledges the signal processor's interrupt and the retrace.
std::vector<uint32_t> Handler() {
    std::vector<uint32_t> h = {
        mfc0(k1, 13),               // 0
        I(12, k1, k0, 0x7C),        // 1: andi k0, k1, 0x7C
        I(4, k0, zero, 8),          // 2: beq k0, zero, 11
        nop,                        // 3
        addiu(v0, v0, 1),           // 4
        orr(v1, k1, zero),          // 5
        mfc0(k0, 14),               // 6
        addiu(k0, k0, 4),           // 7
        mtc0(k0, 14),               // 8
        eret,                       // 9
        nop,                        // 10
        I(12, k1, k0, 0x300),       // 11: andi k0, k1, 0x300
        orr(s7, s7, k0),            // 12
        mtc0(zero, 13),             // 13
        lui(k0, 0xA430),            // 14
        I(35, k0, k1, 8),           // 15: lw k1, MI_INTR
        orr(s6, s6, k1),            // 16
        lui(k0, 0xA404),            // 17
        ori(k1, zero, 0x8),         // 18: SP_STATUS clear interrupt
        sw(k1, 0x10, k0),           // 19
    };
    for (uint32_t w : AckRetrace())
        h.push_back(w);
    return h;
}

void RunCases(const std::vector<Case> &cases) {
    if (!HaveMkusf()) {
        GTEST_SKIP() << "mkusf not built";
    }
    for (const Case &c : cases) {
        std::string dir = TempDir();
        std::string song = MakeSong(dir, {c.main, c.handler.empty() ? Handler() : c.handler, c.data, c.options});
        ExpectRegistersOnBothCores(c.name, song, c.expect);
    }
}

// A handler for programs that go astray on purpose: the first exception
// leaves Cause in v1 and EPC in a2, and returns to resume in main.
std::vector<uint32_t> ResumeHandler(uint32_t resume) {
    std::vector<uint32_t> h = {mfc0(k1, 13),         I(12, k1, k0, 0x7C), I(4, k0, zero, 7), nop,
                               orr(v1, k1, zero),    mfc0(a2, 14),        lui(k0, resume >> 16),
                               ori(k0, k0, resume & 0xFFFF), mtc0(k0, 14), eret, nop};
    for (uint32_t w : AckRetrace())
        h.push_back(w);
    return h;
}

// Every trap, once with its condition holding and once not, on t0 = -1 and
// t1 = 1: after each, v0 is shifted left, so its bits say which trapped.
Case Traps() {
    struct T {
        uint32_t word;
        bool traps;
    };
    const T traps[] = {
        {R(t0, t1, 0, 0, 48), false}, {R(t1, t0, 0, 0, 48), true},  // tge
        {R(t0, t1, 0, 0, 49), true},  {R(t1, t0, 0, 0, 49), false}, // tgeu
        {R(t0, t1, 0, 0, 50), true},  {R(t1, t0, 0, 0, 50), false}, // tlt
        {R(t0, t1, 0, 0, 51), false}, {R(t1, t0, 0, 0, 51), true},  // tltu
        {R(t0, t0, 0, 0, 52), true},  {R(t0, t1, 0, 0, 52), false}, // teq
        {R(t0, t1, 0, 0, 54), true},  {R(t0, t0, 0, 0, 54), false}, // tne
        {regimm(8, t0, 1), false},    {regimm(8, t1, 0xFFFF), true},  // tgei
        {regimm(9, t0, 1), true},     {regimm(9, t1, 0xFFFF), false}, // tgeiu
        {regimm(10, t0, 1), true},    {regimm(10, t1, 0xFFFF), false}, // tlti
        {regimm(11, t1, 0xFFFF), true}, {regimm(11, t0, 1), false},  // tltiu
        {regimm(12, t0, 0xFFFF), true}, {regimm(12, t1, 0xFFFF), false}, // teqi
        {regimm(14, t1, 0xFFFF), true}, {regimm(14, t0, 0xFFFF), false}, // tnei
    };
    Case c{"traps", {addiu(t0, zero, -1), ori(t1, zero, 1)}, {}, {}};
    uint64_t expect = 0;
    for (const T &t : traps) {
        c.main.push_back(t.word);
        c.main.push_back(sll(v0, v0, 1));
        expect = (expect + (t.traps ? 1 : 0)) << 1;
    }
    c.main.insert(c.main.end(), {loop_here, nop});
    c.expect = {{v0, expect}, {v1, 0x34}};
    return c;
}

std::vector<Case> InstructionCases() {
    std::vector<Case> cases;
    cases.push_back(Traps());
    // main starts at 0x80000400: word i is at 0x80000400 + 4i.
    cases.push_back({"branch and link likely",
                     {addiu(t0, zero, -1),
                      regimm(18, t0, 2),  // 1: bltzall t0: taken
                      ori(s0, zero, 1),   // its delay slot runs
                      ori(s1, zero, 1),   // skipped
                      orr(s2, ra, zero),  // 4
                      regimm(19, t0, 2),  // 5: bgezall t0: not taken, links anyway
                      ori(s3, zero, 1),   // skipped
                      orr(s4, ra, zero),  // 7
                      loop_here, nop},
                     {},
                     {{s0, 1}, {s1, 0}, {s2, 0xFFFFFFFF8000040Cull}, {s3, 0}, {s4, 0xFFFFFFFF8000041Cull}}});
    cases.push_back({"64-bit COP0 moves",
                     {lui(t0, 0x8000), ori(t0, t0, 0x1234), dmtc0(t0, 14), dmfc0(s0, 14), dmfc0(s1, 12),
                      mfc0(s2, 12), loop_here, nop},
                     {},
                     {{s0, 0xFFFFFFFF80001234ull}, {s1, 0x20000401}, {s2, 0x20000401}}});
    // The trap's ERET clears the link: the second SCD stores nothing.
    cases.push_back({"LLD and SCD",
                     {lui(t2, 0x8000), ori(t2, t2, 0x2000), I(52, t2, s0, 0), ori(s1, zero, 0xABCD),
                      I(60, t2, s1, 0), I(55, t2, s2, 0), R(zero, zero, 0, 0, 52), ori(s3, zero, 0x5555),
                      I(60, t2, s3, 0), I(55, t2, s4, 0), loop_here, nop},
                     {{0x80002000, {0x11223344, 0x55667788}}},
                     {{s0, 0x1122334455667788ull}, {s1, 1}, {s2, 0xABCD}, {s3, 0}, {s4, 0xABCD}}});
    // All ones written to each, read back: the bits the register has.
    {
        Case c{"COP0 registers that exist", {addiu(t0, zero, -1)}, {}, {}};
        const Expect regs[] = {{17, Ones}, {18, 0xFFFFFFFFFFFFFFFBull}, {19, 0xF}, {20, 0}, {26, 0xFF},
                               {27, 0},    {28, 0x0FFFFFC0},            {29, 0},   {30, Ones}};
        uint32_t into = s0;
        for (const Expect &e : regs) {
            c.main.push_back(mtc0(t0, e.reg));
            c.main.push_back(mfc0(into, e.reg));
            c.expect.push_back({into, e.value});
            into = into == uint32_t(s5) ? uint32_t(t4) : into + 1;
        }
        // Random, BadVAddr and PRId are read-only: written, they keep going.
        c.main.insert(c.main.end(), {mtc0(t0, 1), mtc0(t0, 8), mtc0(t0, 15), ori(t8, zero, 7), loop_here, nop});
        c.expect.push_back({t8, 7});
        cases.push_back(c);
    }
    cases.push_back({"coprocessors 2 and 3 are unusable",
                     {lui(t2, 0x8000), ori(t2, t2, 0x2000),
                      0x48400000 | t0 << 16 | 1 << 11, orr(s0, v1, zero), // cfc2
                      I(50, t2, 1, 0), orr(s1, v1, zero),                 // lwc2
                      I(62, t2, 1, 0), orr(s2, v1, zero),                 // sdc2
                      0x4C000000, orr(s3, v1, zero),                      // cop3
                      I(51, t2, 1, 0), orr(s4, v1, zero),                 // lwc3
                      loop_here, nop},
                     {},
                     {{v0, 5}, {s0, 0x2000002C}, {s1, 0x2000002C}, {s2, 0x2000002C}, {s3, 0x3000002C},
                      {s4, 0x3000002C}}});
    return cases;
}

TEST(CpuFidelity, InstructionsTheConsoleHasRunAsTheManualSays) {
    RunCases(InstructionCases());
}

std::vector<Case> InterruptCases() {
    std::vector<Case> cases;
    // IP0 without its mask bit: pending, readable, not taken; with IM0 it is
    // taken after the next jump.
    cases.push_back({"software interrupts",
                     {ori(t0, zero, 0x200), mtc0(t0, 13), mfc0(s0, 13), I(12, s0, s0, 0x300),
                      mtc0(zero, 13), mfc0(s1, 12), ori(s1, s1, 0x100), mtc0(s1, 12), ori(t0, zero, 0x100),
                      mtc0(t0, 13), I(4, zero, zero, 1), nop, nop, mfc0(s2, 13), I(12, s2, s2, 0x300),
                      loop_here, nop},
                     {},
                     {{s0, 0x200}, {s7, 0x100}, {s2, 0}}});
    cases.push_back({"the signal processor's interrupt on request",
                     {lui(t0, 0xA404), ori(t1, zero, 0x10), sw(t1, 0x10, t0), I(4, zero, zero, 1), nop, nop,
                      loop_here, nop},
                     {},
                     {{s6, 0x9}}});
    return cases;
}

TEST(CpuFidelity, InterruptsTheProgramRaisesAreTaken) {
    RunCases(InterruptCases());
}

// A non-global entry of ASID 2 maps virtual 0 onto physical 0x2000: it
// translates while EntryHi holds ASID 2, misses (to the refill vector) under
// ASID 1, and translates again under ASID 2.
TEST(CpuFidelity, AddressSpaceIdsSelectTheEntries) {
    std::vector<uint32_t> refill = Handler();
    refill.insert(refill.end(), {eret, nop});
    Case c{"ASID",
           {ori(t1, zero, 0x86), mtc0(t1, 2),  // EntryLo0: PFN 2, D V, not global
            mtc0(zero, 3), mtc0(zero, 5),      // EntryLo1 invalid, 4 KiB pages
            ori(t1, zero, 2), mtc0(t1, 10),    // EntryHi: VPN2 0, ASID 2
            ori(t1, zero, 3), mtc0(t1, 0), tlbwi,
            I(35, zero, s0, 0),                // ASID 2: translates
            ori(t1, zero, 1), mtc0(t1, 10), I(35, zero, s1, 0), // ASID 1: a miss
            ori(t1, zero, 2), mtc0(t1, 10), I(35, zero, s2, 0), // ASID 2 again
            mfc0(s3, 10), loop_here, nop},
           {{0x80002000, {0xCAFEBABE}}, {0x80000000, refill}},
           {{s0, 0xFFFFFFFFCAFEBABEull}, {s1, 0}, {s2, 0xFFFFFFFFCAFEBABEull}, {v0, 1}, {v1, 0x8}, {s3, 2}}};
    RunCases({c});
}

inline uint32_t cfc1(uint32_t rt, uint32_t fs) {
    return 0x44400000 | rt << 16 | fs << 11;
}
inline uint32_t ctc1(uint32_t rt, uint32_t fs) {
    return 0x44C00000 | rt << 16 | fs << 11;
}

std::vector<Case> FpuCases() {
    std::vector<Case> cases;
    // f2 a single NaN, f6 a double NaN, f4 and f8 zero. As photographed on
    // the console: c.lt.s of a NaN leaves FCSR 0x00010040.
    cases.push_back({"signalling compares",
                     {lui(t0, 0x7FC0), mtc1(t0, 2), mtc1(zero, 4), lui(t0, 0x7FF8), dsll32(t0, t0, 0),
                      dmtc1(t0, 6), dmtc1(zero, 8),
                      F(16, 4, 2, 0, 50), cfc1(s0, 31),                      // c.eq.s: quiet
                      F(16, 4, 2, 0, 60), cfc1(s1, 31),                      // c.lt.s
                      ctc1(zero, 31), I(4, zero, zero, 1), F(16, 4, 2, 0, 57), // c.ngle.s in a delay slot: holds
                      nop, cfc1(s3, 31),
                      ori(t1, zero, 0x800), ctc1(t1, 31), F(16, 4, 4, 0, 50), // Invalid enabled; C set
                      F(17, 8, 6, 0, 62), cfc1(s2, 31),                      // c.le.d: the exception
                      loop_here, nop},
                     {},
                     {{s0, 0}, {s1, 0x00010040}, {s3, 0x00810040}, {s2, 0x00810800}, {v0, 1}, {v1, 0x3C}}});
    // Status.FR changes how instructions name the registers, never where the
    // data is: loaded with FR set, read with FR clear, and the other way.
    cases.push_back({"Status.FR names the registers",
                     {lui(t2, 0x8000), ori(t2, t2, 0x2000), mfc0(t0, 12), lui(t1, 0x0400), orr(t1, t0, t1),
                      mtc0(t1, 12),                                       // FR set
                      I(53, t2, 2, 0), I(53, t2, 3, 8),                   // ldc1 f2, f3
                      mtc0(t0, 12),                                       // FR clear
                      I(61, t2, 2, 0x10), I(55, t2, s3, 0x10),            // sdc1 f2: register 2
                      mfc1(s0, 2), mfc1(s1, 3), dmfc1(s2, 3),             // its halves, and all of it
                      lui(t3, 0x5555), mtc1(t3, 5), lui(t3, 0x6666), mtc1(t3, 4), // register 4's halves
                      mtc0(t1, 12), dmfc1(s4, 4), dmfc1(s5, 3),           // FR set again
                      loop_here, nop},
                     {{0x80002000, {0x11111111, 0x22222222, 0x33333333, 0x44444444}}},
                     {{s0, 0x22222222},
                      {s1, 0x11111111},
                      {s2, 0x1111111122222222ull},
                      {s3, 0x1111111122222222ull},
                      {s4, 0x5555000066660000ull},
                      {s5, 0x3333333344444444ull}}});
    return cases;
}

TEST(CpuFidelity, TheFpuModesAreTheConsoles) {
    RunCases(FpuCases());
}

// Code in the flash window (nothing is connected there): a fetch gets what a
// load gets, the unconnected bus's word, on both cores. The words there are
// NOP, SLLV r0 and JR r0 with a SYSCALL in its delay slot.
TEST(CpuFidelity, AFetchFromTheFlashWindowGetsWhatALoadGets) {
    Case c{"a fetch from the flash window",
           {lui(t0, 0xA800), I(35, t0, s1, 8), R(t0, 0, 0, 0, 8), addiu(s0, s0, 1), loop_here, nop},
           {},
           {{s0, 1}, {s1, 0x00080008}, {a2, 0xFFFFFFFFA8000008ull}, {v1, 0xFFFFFFFF80000020ull}},
           {},
           ResumeHandler(0x80000410)};
    RunCases({c});
}

// A jump in the last word of a mapped page whose next page is invalid: the
// delay slot misses, and both cores count the same instructions.
TEST(CpuFidelity, BothCoresCountAJumpBeforeAnInvalidPageAlike) {
    if (!HaveMkusf()) GTEST_SKIP() << "mkusf not built";
    // Global entry 1: virtual 0 onto physical 0x3000, virtual 0x1000 invalid.
    Program p{{ori(t1, zero, 0xC7), mtc0(t1, 2), ori(t1, zero, 1), mtc0(t1, 3), mtc0(zero, 5), mtc0(zero, 10),
               ori(t1, zero, 1), mtc0(t1, 0), tlbwi, ori(t0, zero, 0xFF8), R(t0, 0, 0, 0, 8), nop, loop_here,
               nop},
              ResumeHandler(0x80000430),
              {{0x80003FF8, {addiu(s0, s0, 1), 0x0800010C}}}, // addiu s0; j 0x430
              {}};
    // The jump's target is never reached: its delay slot misses first.
    std::string song = MakeSong(TempDir(), p);
    std::string counts[2];
    const char *cores[2] = {"--interpreter", "--recompiler"};
    for (int i = 0; i < 2; i++) {
        Result r = RunProgram({VellinDebug(), cores[i], "--frames", "3", "--stats", "--count-instructions", "--regs",
                               song},
                              {}, 30);
        ASSERT_EQ(r.status, 0) << cores[i] << r.out << r.err;
        std::map<std::string, uint64_t> regs = Registers(r.out);
        EXPECT_EQ(regs[RegName(s0)], 1u) << cores[i];
        EXPECT_EQ(regs[RegName(a2)], 0xFFCu) << cores[i];
        EXPECT_EQ(regs[RegName(v1)], 0xFFFFFFFF80000008ull) << cores[i]; // a TLB miss in a delay slot
        size_t at = r.out.find("\ninstructions ");
        ASSERT_NE(at, std::string::npos) << r.out;
        counts[i] = r.out.substr(at, r.out.find('\n', at + 1) - at);
    }
    EXPECT_EQ(counts[0], counts[1]);
}

// A routine is called (and so compiled), then an audio task copies other
// code over it (LOADBUFF, SAVEBUFF), and it is called again: both cores run
// the new code.
TEST(CpuFidelity, BothCoresRunCodeAnAudioTaskWrote) {
    const uint32_t jr_ra = R(ra, 0, 0, 0, 8), jal_routine = 0x0C000C00; // jal 0x80003000
    std::vector<uint32_t> ucode(13, 0);
    ucode[0] = 1;
    ucode[12] = 0xF0000F00; // the first command set
    Case c{"an audio task writes code",
           {jal_routine, nop, orr(s0, v0, zero),
            lui(t0, 0xA400), ori(t1, zero, 2), sw(t1, 0xFC0, t0), // an audio task
            ori(t1, zero, 0x5000), sw(t1, 0xFD8, t0),               // its microcode data
            ori(t1, zero, 0x4000), sw(t1, 0xFF0, t0),               // its list
            ori(t1, zero, 24), sw(t1, 0xFF4, t0),
            lui(t2, 0xA404), ori(t3, zero, 5), sw(t3, 0x10, t2),    // start it
            jal_routine, nop, orr(s1, v0, zero), loop_here, nop},
           {{0x80003000, {ori(v0, zero, 1), jr_ra, nop}},
            {0x80003100, {ori(v0, zero, 2), jr_ra, nop}},
            // SETBUFF in 0, out 0, 12 bytes; LOADBUFF from 0x3100; SAVEBUFF to 0x3000
            {0x80004000, {0x08000000, 0x0000000C, 0x04000000, 0x00003100, 0x06000000, 0x00003000}},
            {0x80005000, ucode}},
           {{s0, 1}, {s1, 2}}};
    RunCases({c});
}

} // namespace
