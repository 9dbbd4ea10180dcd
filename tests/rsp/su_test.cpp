// The scalar unit, its COP0 and the vector loads and stores, through small
// programs made by our assembler.
#include "rsp_fixture.h"

#include <random>

namespace {

class ScalarUnit : public RspTest {};

TEST_F(ScalarUnit, ArithmeticBranchesAndDelaySlots) {
    Load(R"(
        li    $t0, 10          # loop count
        li    $t1, 0           # sum
    loop:
        addu  $t1, $t1, $t0
        addiu $t0, $t0, -1
        bnez  $t0, loop
        addiu $t2, $t2, 1      # delay slot: runs every time
        jal   sub
        li    $t3, 0x12345678  # two words; the first is the delay slot
        sw    $t1, 0x100($0)
        sw    $t3, 0x104($0)
        break
    sub:
        jr    $ra
        sra   $t4, $t1, 2      # delay slot of the return
    )");
    Run();
    EXPECT_EQ(RspCore.GPR[9], 55u);
    EXPECT_EQ(RspCore.GPR[10], 10u);
    EXPECT_EQ(RspCore.GPR[12], 13u);
    EXPECT_EQ(RspCore.GPR[31], 0x20u); // after jal at 0x18 and its delay slot
    // li's second word (ori) runs after the return: 0x12340000 | 0x5678
    EXPECT_EQ(RspCore.GPR[11], 0x12345678u);
    EXPECT_EQ(Dmem(0x103), 55);
    EXPECT_EQ(Dmem16(0x104), 0x1234);
    EXPECT_EQ(m.sp[4] & 3, 3u); // BREAK: halt and broke
    EXPECT_EQ(m.sp[8], 0x30u);  // SP_PC: the word after the BREAK
}

TEST_F(ScalarUnit, TableOfInstructions) {
    struct Case {
        const char *code;
        unsigned reg;
        uint32_t want;
    } cases[] = {
        {"li $t0, -5\n sra $t1, $t0, 1", 9, 0xFFFFFFFD},
        {"li $t0, -5\n srl $t1, $t0, 28", 9, 0xF},
        {"li $t0, 3\n li $t2, 33\n sllv $t1, $t0, $t2", 9, 6},
        {"li $t0, -1\n li $t2, 1\n slt $t1, $t0, $t2", 9, 1},
        {"li $t0, -1\n li $t2, 1\n sltu $t1, $t0, $t2", 9, 0},
        {"li $t0, 5\n sltiu $t1, $t0, -1", 9, 1}, // immediate sign-extended, compared unsigned
        {"li $t0, 0xF0F0\n nor $t1, $t0, $0", 9, 0xFFFF0F0F},
        {"li $t0, 0x8000FFFF\n xori $t1, $t0, 0xFFFF", 9, 0x80000000},
        {"li $t0, 0x7FFFFFFF\n addi $t1, $t0, 1", 9, 0x80000000}, // no overflow trap
        {"li $t0, 0x80\n sb $t0, 0x10($0)\n lb $t1, 0x10($0)", 9, 0xFFFFFF80},
        {"li $t0, 0x80\n sb $t0, 0x10($0)\n lbu $t1, 0x10($0)", 9, 0x80},
        {"li $t0, 0x8001\n sh $t0, 0x11($0)\n lh $t1, 0x11($0)", 9, 0xFFFF8001}, // unaligned is fine
        // Halfwords on either half of a word, and where their bytes go.
        {"li $t0, 0x8001\n sh $t0, 0x12($0)\n lh $t1, 0x12($0)", 9, 0xFFFF8001},
        {"li $t0, 0x8001\n sh $t0, 0x10($0)\n lhu $t1, 0x10($0)", 9, 0x8001},
        {"li $t0, 0xAB12\n sh $t0, 0x12($0)\n lbu $t1, 0x12($0)", 9, 0xAB},
        {"li $t0, 0xAB12\n sh $t0, 0x10($0)\n lbu $t1, 0x11($0)", 9, 0x12},
        {"lhu $t1, 2($0)", 9, 0x0304},
        {"lh $t1, 0($0)", 9, 0x0102},
        {"li $t0, 0xAABBCCDD\n sw $t0, 0xFFE($0)\n lw $t1, 0xFFE($0)", 9, 0xAABBCCDD}, // wraps at 4 KiB
        {"li $t0, 0xAABBCCDD\n sw $t0, 0xFFE($0)\n lbu $t1, 0($0)", 9, 0xCC},
        {"li $t0, 0x1000\n lw $t1, 0($t0)\n", 9, 0x01020304}, // address bits above 12 ignored
        {"li $t0, -1\n bltzal $t0, x\n nop\n x: move $t1, $ra", 9, 0xC},
        {"li $t0, 1\n bgezal $t0, y\n nop\n nop\n y: move $t1, $ra", 9, 0xC},
        {"bltzal $0, z\n nop\n z: move $t1, $ra", 9, 8}, // link written even when not taken
        {"li $t0, 0x2014\n jalr $t2, $t0\n nop\n nop\n nop\n move $t1, $t2", 9, 0xC},
        {"li $t0, 7\n addiu $0, $t0, 1\n move $t1, $0", 9, 0},
        {"li $t0, 2\n blez $t0, no\n li $t1, 1\n li $t1, 2\n no:", 9, 2},
        {"li $t0, 0\n bgtz $t0, no2\n li $t1, 3\n li $t1, 4\n no2:", 9, 4},
        {".word 0x0000003C\n li $t1, 9", 9, 9}, // unknown encodings do nothing
    };
    for (const Case &c : cases) {
        SetUp();
        SetDmem(0, 1); SetDmem(1, 2); SetDmem(2, 3); SetDmem(3, 4);
        Load(std::string(c.code) + "\nbreak\n");
        Run();
        EXPECT_EQ(RspCore.GPR[c.reg], c.want) << c.code;
        EXPECT_FALSE(RspCore.Running) << c.code;
    }
}

TEST_F(ScalarUnit, PcWrapsAndBudgetStopsARunawayProgram) {
    Load(".org 0xFFC\n addiu $t0, $t0, 1\n");  // then 0x000: the nop sled wraps forever
    m.sp[8] = 0xFFC;
    m.sp[4] = 0;
    uint64_t n = RspRun(5000);
    EXPECT_EQ(n, 5000u);
    EXPECT_TRUE(RspCore.Running);
    EXPECT_EQ(RspCore.GPR[8], 5u); // passed 0xFFC five times in 5000 instructions (1024 per lap)
    EXPECT_EQ(m.sp[4] & 1, 0u);
}

// Compiled blocks against the interpreter, word for word: random programs
// of every scalar kind (branches and jumps with their delay slots, links,
// data accesses, COP0 and COP2 moves, vector work, BREAKs) from random
// registers, under random budgets that end runs inside blocks. Runs of
// vector work keep the accumulator in host registers between them.
TEST_F(ScalarUnit, CompiledBlocksRunAsTheInterpreter) {
    std::mt19937 rng(291);
    const bool hostSsse3 = RspSsse3;
    auto reg = [&] { return uint32_t(rng() % 8) + (rng() % 4 == 0 ? 24 : 0); }; // few registers, some high
    auto r = [&](uint32_t funct) { return reg() << 21 | reg() << 16 | reg() << 11 | (rng() % 32) << 6 | funct; };
    auto i = [&](uint32_t op) { return op << 26 | reg() << 21 | reg() << 16 | (uint32_t(rng()) & 0xFFFF); };
    auto branch = [&](uint32_t op, uint32_t rt) { // to a word near it
        return op << 26 | reg() << 21 | rt << 16 | (uint32_t(int32_t(rng() % 24) - 12) & 0xFFFF);
    };
    const uint32_t funct[] = {0x00, 0x02, 0x03, 0x04, 0x06, 0x07, 0x21, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2A, 0x2B};
    const uint32_t imms[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    for (int program = 0; program < 300; program++) {
        SetUp();
        for (uint32_t a = 0; a < 0x1000; a++) SetDmem(a, uint8_t(rng()));
        for (uint32_t w = 0; w < 160; w++) {
            uint32_t word;
            switch (program % 2 && rng() % 2 ? 14 : rng() % 16) { // half of them dense in vector work
            case 0: case 1: case 2: case 3: word = r(funct[rng() % 14]); break;
            case 4: case 5: case 6: word = i(imms[rng() % 7]); break;
            case 7: word = i(0x20 + rng() % 6); break; // loads (0x22 is nothing)
            case 8: word = i(0x28 + rng() % 4); break; // stores (0x2A is nothing)
            case 9: word = branch(4 + rng() % 4, reg()); break;
            case 10: word = branch(1, (rng() % 2) | (rng() % 2 ? 0x10 : 0)); break;
            case 11: word = rng() % 2 ? (2 + rng() % 2) << 26 | (rng() % 0x400) : r(8 + rng() % 2); break;
            case 12: // MFC0 of the status or the semaphore, MTC0 clearing the semaphore
                word = rng() % 3 ? 0x40000000 | reg() << 16 | (rng() % 2 ? 4 : 7) << 11 : 0x40800000 | 7 << 11;
                break;
            case 13: // COP2 moves
                word = 0x48000000 | (rng() % 4) * 2 << 21 | reg() << 16 | (rng() % 4) << 11 | (rng() % 16) << 7;
                break;
            case 14: // vector work, loads and stores of a quad or a rest (mostly at element 0)
                word = rng() % 2 ? 0x4A000000 | (rng() % 16) << 21 | (rng() % 4) << 16 | (rng() % 4) << 11 |
                                       (rng() % 4) << 6 | (rng() % 64)
                                 : (rng() % 2 ? 0x32u : 0x3Au) << 26 | reg() << 21 | (rng() % 4) << 16 |
                                       (4 + rng() % 2) << 11 | (rng() % 4 ? 0 : rng() % 16) << 7 | (rng() % 0x80);
                break;
            default: word = rng() % 8 ? 0 : 0x0000000D; break; // nops, and a BREAK now and then
            }
            std::memcpy(m.imem + 4 * w, &word, 4);
        }
        uint32_t gpr[32];
        for (uint32_t &g : gpr) g = rng() % 2 ? uint32_t(rng()) : rng() % 0x1000;
        gpr[0] = 0;
        uint16_t vr[32][8];
        for (auto &v : vr) {
            static constexpr uint16_t edges[] = {0x8000, 0x7FFF, 0xFFFF, 0x0001, 0x0000, 0x8001, 0xFFFE};
            for (uint16_t &lane : v) lane = rng() % 2 ? uint16_t(rng()) : edges[rng() % 7];
        }
        int64_t acc[8];
        for (int64_t &a : acc) a = int64_t(uint64_t(rng()) << 24 ^ rng());
        const uint64_t budget = 1 + rng() % 2000;
        const RspMachine start = m;
        struct Result {
            RSP_CORE core;
            RspMachine machine;
            uint64_t ran;
        } result[2];
        for (int blocks = 0; blocks < 2; blocks++) {
            m = start;
            RspCoreReset();
            std::memcpy(RspCore.GPR, gpr, sizeof gpr);
            std::memcpy(RspCore.VR, vr, sizeof vr);
            for (int k = 0; k < 8; k++) RspSetAcc(k, acc[k]);
            RspUseBlocks = blocks;
            RspSsse3 = hostSsse3 && program % 4 != 3; // the blocks' line moves without SSSE3: calls
            result[blocks] = {RspCore, m, 0};
            result[blocks].ran = Run(budget);
            result[blocks].core = RspCore;
            result[blocks].machine = m;
        }
        RspUseBlocks = true;
        RspSsse3 = hostSsse3;
        SCOPED_TRACE(::testing::Message() << "program " << program << " budget " << budget);
        const RSP_CORE &a = result[0].core, &b = result[1].core;
        ASSERT_EQ(result[0].ran, result[1].ran);
        ASSERT_EQ(std::memcmp(a.GPR, b.GPR, sizeof a.GPR), 0);
        ASSERT_EQ(a.PC, b.PC);
        ASSERT_EQ(a.NextPC, b.NextPC);
        ASSERT_EQ(a.Running, b.Running);
        ASSERT_EQ(std::memcmp(a.VR, b.VR, sizeof a.VR), 0);
        ASSERT_EQ(std::memcmp(a.AccH, b.AccH, sizeof a.AccH), 0);
        ASSERT_EQ(std::memcmp(a.AccM, b.AccM, sizeof a.AccM), 0);
        ASSERT_EQ(std::memcmp(a.AccL, b.AccL, sizeof a.AccL), 0);
        ASSERT_EQ(a.VCO, b.VCO);
        ASSERT_EQ(a.VCC, b.VCC);
        ASSERT_EQ(std::memcmp(result[0].machine.dmem, result[1].machine.dmem, 0x1000), 0);
        ASSERT_EQ(std::memcmp(result[0].machine.sp, result[1].machine.sp, sizeof start.sp), 0);
    }
}

class Cop0 : public RspTest {};

// A runaway program of largest DMAs (256 rows of 4 KiB, 1 MiB each): each
// counts by its doublewords against the budget, so 8 Mi instructions' worth
// is 8 of them, not 8 Mi (hours of copying).
TEST_F(Cop0, DmasCountAgainstTheInstructionBudgetByTheirSize) {
    Load(R"(
        li    $t0, -1
    loop:
        mtc0  $t0, $c3          # write 256 rows of 4 KiB
        j     loop
        nop
    )");
    uint64_t n = Run(8u << 20);
    EXPECT_GE(n, 8u << 20);
    EXPECT_TRUE(RspCore.Running);
    EXPECT_EQ(m.dmaWrites, 64); // 131072 doublewords a DMA
    m.dmaWrites = 0;
    Load(R"(
        li    $t0, 7
    loop:
        mtc0  $t0, $c3          # 8 bytes: one instruction's worth more
        j     loop
        nop
    )");
    Run(4000);
    EXPECT_EQ(m.dmaWrites, 1000);
}

TEST_F(Cop0, BreakRaisesTheInterruptOnlyWithInterruptOnBreak) {
    Load("break\n");
    m.sp[4] = 0;
    Run();
    EXPECT_EQ(m.mi & 1, 0u);
    EXPECT_EQ(m.interruptChecks, 0);
    m.sp[4] = 0x40; // INTR_BREAK
    Run();
    EXPECT_EQ(m.mi & 1, 1u);
    EXPECT_EQ(m.interruptChecks, 1);
    EXPECT_EQ(m.sp[4] & 0x43, 0x43u);
}

TEST_F(Cop0, StatusWritesSignalsSemaphoreAndHalt) {
    Load(R"(
        li    $t0, 0x400 | 0x4000 | 0x100  # set SIG0, SIG2, INTR_BREAK
        mtc0  $t0, $c4
        mfc0  $s0, $c4
        mfc0  $s1, $c7                     # semaphore: 0, then set
        mfc0  $s2, $c7                     # 1
        mtc0  $0, $c7                      # cleared
        mfc0  $s3, $c7
        li    $t0, 0x10                    # raise the SP interrupt
        mtc0  $t0, $c4
        li    $t0, 2                       # set halt: stops after this instruction
        mtc0  $t0, $c4
        li    $s4, 1                       # never runs
    )");
    Run();
    EXPECT_EQ(RspCore.GPR[16], 0x80u | 0x200u | 0x40u);
    EXPECT_EQ(RspCore.GPR[17], 0u);
    EXPECT_EQ(RspCore.GPR[18], 1u);
    EXPECT_EQ(RspCore.GPR[19], 0u);
    EXPECT_EQ(RspCore.GPR[20], 0u);
    EXPECT_EQ(m.sp[4] & 3, 1u); // halted, not broke
    EXPECT_EQ(m.mi & 1, 1u);
    EXPECT_EQ(m.interruptChecks, 1);
}

TEST_F(Cop0, DmaFromTheProcessorGoesThroughTheMachine) {
    for (int i = 0; i < 32; i++) m.rdram[(0x2000 + i) ^ 3] = uint8_t(0xA0 + i);
    Load(R"(
        li    $t0, 0x200
        mtc0  $t0, $c0          # DMEM 0x200
        li    $t0, 0x2000
        mtc0  $t0, $c1          # RDRAM 0x2000
        li    $t0, 31
        mtc0  $t0, $c2          # read 32 bytes
        mfc0  $t1, $c6          # busy: never
        lw    $t2, 0x204($0)
        li    $t0, 0x1800
        mtc0  $t0, $c0          # IMEM 0x800
        li    $t0, 0x3000
        mtc0  $t0, $c1
        li    $t0, 15
        mtc0  $t0, $c2          # 16 bytes into IMEM
        li    $t0, 0x210
        mtc0  $t0, $c0
        li    $t0, 0x4000
        mtc0  $t0, $c1
        li    $t0, 7
        mtc0  $t0, $c3          # write 8 bytes back from DMEM 0x210
        li    $t0, 0x12345
        mtc0  $t0, $c9          # DP end: dropped, current follows
        mfc0  $t3, $c10
        mfc0  $t4, $c11
        break
    )");
    m.rdram[0x3000 ^ 3] = 0xDE;
    Run();
    EXPECT_EQ(m.dmaReads, 2);
    EXPECT_EQ(m.dmaWrites, 1);
    EXPECT_EQ(RspCore.GPR[9], 0u);
    EXPECT_EQ(RspCore.GPR[10], 0xA4A5A6A7u);
    EXPECT_EQ(m.imem[0x800 ^ 3], 0xDE);
    EXPECT_EQ(m.rdram[0x4000 ^ 3], 0xB0);
    EXPECT_EQ(m.rdram[0x4007 ^ 3], 0xB7);
    EXPECT_EQ(RspCore.GPR[11], 0x12340u);
    EXPECT_NE(RspCore.GPR[12] & 0x80, 0u); // buffer ready
}

// Each IMEM word is decoded once; new words must run as soon as they are
// there: written between runs (as the CPU's stores and DMA do), or brought
// in by the program's own DMA just ahead of where it jumps.
TEST_F(ScalarUnit, NewCodeInImemRunsAfterWritesAndDma) {
    Load(R"(
        li    $t0, 1
        break
    )");
    Run();
    EXPECT_EQ(RspCore.GPR[8], 1u);
    Load(R"(
        li    $t0, 2
        break
    )");
    Run();
    EXPECT_EQ(RspCore.GPR[8], 2u);
    // One step at a time too.
    Load("li $t0, 3\n");
    RspCore.PC = 0;
    RspCore.NextPC = 4;
    RspStep();
    EXPECT_EQ(RspCore.GPR[8], 3u);

    RspImage fresh;
    std::string error;
    ASSERT_TRUE(RspAssemble("li $t1, 0x77\nbreak\n", fresh, error)) << error;
    for (size_t a = 0; a < fresh.text.size(); a++) m.rdram[(0x100 + a) ^ 3] = fresh.text[a];
    Load(R"(
        li    $t0, 0x1100
        mtc0  $t0, $c0          # IMEM 0x100
        li    $t0, 0x100
        mtc0  $t0, $c1          # from RDRAM 0x100
        li    $t0, 7
        j     0x100
        mtc0  $t0, $c2          # delay slot: the 8 bytes arrive
    )");
    for (uint32_t a = 0x100; a < 0x108; a += 4) { // the old words there: li $t1, 0x55; break
        const uint32_t old[] = {0x34090055, 0x0000000D};
        std::memcpy(m.imem + a, &old[(a - 0x100) / 4], 4);
    }
    Run();
    EXPECT_EQ(RspCore.GPR[9], 0x77u);
    EXPECT_EQ(m.sp[4] & 3, 3u);

    // The IMEM address latched by the CPU before the task; the program only
    // starts the DMA (after one into DMEM, which brings no code).
    ASSERT_TRUE(RspAssemble("li $t1, 0x99\nbreak\n", fresh, error)) << error;
    for (size_t a = 0; a < fresh.text.size(); a++) m.rdram[(0x300 + a) ^ 3] = fresh.text[a];
    Load(R"(
        li    $t0, 0x300
        mtc0  $t0, $c1          # from RDRAM 0x300
        li    $t0, 7
        mtc0  $t0, $c2          # the CPU's latch: IMEM 0x200
        mtc0  $0, $c0
        mtc0  $t0, $c2          # the same words into DMEM 0
        j     0x200
        nop
    )");
    for (uint32_t a = 0x200; a < 0x208; a += 4) {
        const uint32_t old[] = {0x34090055, 0x0000000D};
        std::memcpy(m.imem + a, &old[(a - 0x200) / 4], 4);
    }
    Run(); // decodes the old words at 0x200
    FakeDmaStore(0, 0x1200);
    Run();
    EXPECT_EQ(RspCore.GPR[9], 0x99u);
}

class VectorMemory : public RspTest {
  protected:
    void Fill() {
        for (uint32_t a = 0; a < 0x1000; a++) SetDmem(a, uint8_t(a * 7 + 1));
    }
    uint32_t Word(unsigned op, bool store, unsigned base, unsigned vt, unsigned e, int off) {
        return (store ? 0x3Au : 0x32u) << 26 | base << 21 | vt << 16 | op << 11 | e << 7 | (uint32_t(off) & 0x7F);
    }
};

TEST_F(VectorMemory, QuadAndRestRoundTripAtEveryAlignmentAndElement) {
    for (uint32_t base = 0x100; base < 0x110; base++) {
        for (unsigned e = 0; e < 16; e++) {
            Fill();
            for (int i = 0; i < 8; i++) RspCore.VR[1][i] = 0;
            RspCore.GPR[8] = base;
            RspVectorLoad(Word(4, false, 8, 1, e, 0));  // lqv $v1[e], 0($t0)
            RspVectorLoad(Word(5, false, 8, 1, e, 1));  // lrv $v1[e], 16($t0)
            // The register holds the 16 bytes at base, from byte e on (earlier bytes dropped).
            for (unsigned k = 0; k < 16; k++) {
                uint8_t want = k >= e ? uint8_t((base + k - e) * 7 + 1) : 0;
                ASSERT_EQ(VrByte(1, int(k)), want) << "base " << base << " e " << e << " byte " << k;
            }
            for (uint32_t a = 0x2F0; a < 0x330; a++) SetDmem(a, 0xEE);
            RspCore.GPR[9] = base + 0x200;
            RspVectorStore(Word(4, true, 9, 1, e, 0));  // sqv
            RspVectorStore(Word(5, true, 9, 1, e, 1));  // srv
            for (unsigned k = 0; k < 16; k++) {
                ASSERT_EQ(Dmem(base + 0x200 + k), VrByte(1, int((k + e) & 15))) << "base " << base << " e " << e;
            }
            ASSERT_EQ(Dmem(base + 0x200 - 1), 0xEE);
            ASSERT_EQ(Dmem(base + 0x200 + 16), 0xEE);
        }
    }
}

// The routines chosen for a word when it is decoded (lines moved whole)
// against the byte-by-byte forms, for every load and store, element and
// alignment, the line at DMEM's end too.
TEST_F(VectorMemory, DecodedRoutinesAgreeWithTheBytewiseForms) {
    std::mt19937 rng(5);
    auto check = [&](unsigned op, bool store, unsigned e, uint32_t address) {
        for (uint32_t a = 0; a < 0x1000; a++) SetDmem(a, uint8_t(rng()));
        for (int r = 0; r < 32; r++)
            for (int i = 0; i < 8; i++) RspCore.VR[r][i] = uint16_t(rng());
        RspCore.GPR[8] = address;
        const uint32_t w = Word(op, store, 8, 9, e, int(rng() % 3) - 1);
        const RspMachine before = m;
        const RSP_CORE core = RspCore;
        store ? RspVectorStore(w) : RspVectorLoad(w);
        const RspMachine want = m;
        const RSP_CORE wantCore = RspCore;
        m = before;
        RspCore = core;
        (store ? RspVectorStoreFor(w) : RspVectorLoadFor(w))(w);
        SCOPED_TRACE(::testing::Message() << "ssse3 " << RspSsse3 << " op " << op << " store " << store << " e " << e
                                          << " address " << address);
        ASSERT_EQ(std::memcmp(m.dmem, want.dmem, sizeof m.dmem), 0);
        ASSERT_EQ(std::memcmp(RspCore.VR, wantCore.VR, sizeof wantCore.VR), 0);
    };
    const bool ssse3 = RspSsse3;
    for (bool shuffle : {false, ssse3}) { // the SSE2 forms, then the SSSE3 ones where there are
        RspSsse3 = shuffle;
        for (unsigned op = 0; op < 12; op++)
            for (bool store : {false, true})
                for (unsigned e = 0; e < 16; e++)
                    for (uint32_t base : {0x100u, 0xFF0u})
                        for (uint32_t o = 0; o < 16; o++) check(op, store, e, base + o);
    }
    RspSsse3 = ssse3;
}

TEST_F(VectorMemory, SmallLoadsStopAtTheRegisterEndAndStoresWrap) {
    Fill();
    for (int i = 0; i < 8; i++) RspCore.VR[2][i] = 0;
    RspCore.GPR[8] = 0xFFC;
    RspVectorLoad(Word(3, false, 8, 2, 12, 0)); // ldv $v2[12]: 4 bytes land, 4 are dropped
    for (int k = 0; k < 12; k++) EXPECT_EQ(VrByte(2, k), 0);
    for (int k = 0; k < 4; k++) EXPECT_EQ(VrByte(2, 12 + k), uint8_t((0xFFC + k) * 7 + 1));
    RspCore.GPR[8] = 0xFFE;
    RspVectorLoad(Word(3, false, 8, 4, 8, 0)); // ldv $v4[8], 0xFFE: DMEM wraps to 0x000
    for (int k = 0; k < 8; k++) EXPECT_EQ(VrByte(4, 8 + k), Dmem(0xFFE + k)) << k;
    RspCore.GPR[8] = 0x400;
    RspVectorStore(Word(3, true, 8, 2, 12, 1)); // sdv $v2[12], 8($t0): bytes 12..15 then 0..3
    for (int k = 0; k < 8; k++) EXPECT_EQ(Dmem(0x408 + k), VrByte(2, (12 + k) & 15));
    RspCore.GPR[8] = 0xFFE;
    RspVectorStore(Word(2, true, 8, 2, 12, 0)); // slv at 0xFFE wraps to 0x000
    EXPECT_EQ(Dmem(0x000), VrByte(2, 14));
    RspCore.GPR[8] = 0x20;
    RspVectorLoad(Word(1, false, 8, 3, 3, -1)); // lsv $v3[3], -2($t0): odd element straddles lanes
    EXPECT_EQ(VrByte(3, 3), Dmem(0x1E));
    EXPECT_EQ(VrByte(3, 4), Dmem(0x1F));
}

TEST_F(VectorMemory, MovesToAndFromScalarRegisters) {
    for (int i = 0; i < 8; i++) RspCore.VR[4][i] = uint16_t(0x1111 * (i + 1));
    RspCore.GPR[8] = 0xABCD;
    RspCop2Move(0x12u << 26 | 4u << 21 | 8u << 16 | 4u << 11 | 15u << 7); // mtc2 $t0, $v4[15]
    EXPECT_EQ(RspCore.VR[4][7], 0x88AB);   // only byte 15; the low byte is dropped
    EXPECT_EQ(RspCore.VR[4][0], 0x1111);
    RspCop2Move(0x12u << 26 | 0u << 21 | 9u << 16 | 4u << 11 | 15u << 7);  // mfc2 $t1, $v4[15]
    EXPECT_EQ(RspCore.GPR[9], 0xFFFFAB11u); // byte 15, then byte 0; sign-extended
    RspCop2Move(0x12u << 26 | 0u << 21 | 9u << 16 | 4u << 11 | 3u << 7);
    EXPECT_EQ(RspCore.GPR[9], 0x2233u);
    RspCore.VCO = 0x8001;
    RspCore.VCE = 0x81;
    RspCop2Move(0x12u << 26 | 2u << 21 | 10u << 16 | 0u << 11); // cfc2 $t2, $vco
    EXPECT_EQ(RspCore.GPR[10], 0xFFFF8001u);
    RspCop2Move(0x12u << 26 | 2u << 21 | 10u << 16 | 2u << 11); // cfc2 $t2, $vce
    EXPECT_EQ(RspCore.GPR[10], 0x81u);
    RspCore.GPR[8] = 0x12345;
    RspCop2Move(0x12u << 26 | 6u << 21 | 8u << 16 | 1u << 11); // ctc2 $t0, $vcc
    EXPECT_EQ(RspCore.VCC, 0x2345);
}

TEST_F(VectorMemory, PackedLoadsAndStores) {
    Fill();
    RspCore.GPR[8] = 0x208;
    RspVectorLoad(Word(6, false, 8, 5, 0, 0)); // lpv
    RspVectorLoad(Word(7, false, 8, 6, 0, 0)); // luv
    RspVectorLoad(Word(8, false, 8, 7, 0, 0)); // lhv
    RspVectorLoad(Word(9, false, 8, 8, 0, 0)); // lfv (lanes 0-3 only)
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(RspCore.VR[5][i], Dmem(0x208 + i) << 8) << i;
        EXPECT_EQ(RspCore.VR[6][i], Dmem(0x208 + i) << 7) << i;
        EXPECT_EQ(RspCore.VR[7][i], Dmem(0x208 + 2 * i) << 7) << i;
        if (i < 4) {
            EXPECT_EQ(RspCore.VR[8][i], Dmem(0x208 + 4 * i) << 7) << i;
        }
    }
    for (int i = 0; i < 8; i++) RspCore.VR[9][i] = uint16_t(0x7F80 - 0x1234 * i);
    RspCore.GPR[8] = 0x500;
    RspVectorStore(Word(6, true, 8, 9, 0, 0)); // spv
    RspVectorStore(Word(7, true, 8, 9, 0, 1)); // suv at +8
    RspVectorStore(Word(8, true, 8, 9, 0, 1)); // shv at +16
    RspVectorStore(Word(9, true, 8, 9, 0, 2)); // sfv at +32
    for (int i = 0; i < 8; i++) {
        uint16_t h = RspCore.VR[9][i];
        EXPECT_EQ(Dmem(0x500 + i), uint8_t(h >> 8)) << i;
        EXPECT_EQ(Dmem(0x508 + i), uint8_t(h >> 7)) << i;
        EXPECT_EQ(Dmem(0x510 + 2 * i), uint8_t(h >> 7)) << i;
        if (i < 4) {
            EXPECT_EQ(Dmem(0x520 + 4 * i), uint8_t(h >> 7)) << i;
        }
    }
    RspVectorStore(Word(10, true, 8, 9, 2, 3)); // swv $v9[2] at +48: rotated by the element
    for (int k = 0; k < 16; k++) EXPECT_EQ(Dmem(0x530 + k), VrByte(9, (k + 2) & 15)) << k;
}

TEST_F(VectorMemory, TransposedStoresAndLoadsTransposeABlock) {
    for (int r = 0; r < 8; r++) {
        for (int i = 0; i < 8; i++) RspCore.VR[16 + r][i] = uint16_t(r << 8 | i);
    }
    RspCore.GPR[8] = 0x600;
    for (unsigned e = 0; e < 16; e += 2) RspVectorStore(Word(11, true, 8, 16, e, int(e / 2)));
    // Row e/2 in memory: memory lane s holds lane s of register 16 + ((s + e/2) & 7).
    for (int row = 0; row < 8; row++) {
        for (int s = 0; s < 8; s++) {
            EXPECT_EQ(Dmem16(0x600 + 16 * row + 2 * s), ((s + row) & 7) << 8 | s) << row << " " << s;
        }
    }
    // LTV, by the hardware-tested rule: row e/2 is read from its lane e/2 on,
    // register 24 + ((e/2 + i) & 7) taking lane i. So register k gets memory
    // lane k at lane (k - e/2) & 7.
    for (int r = 0; r < 8; r++) {
        for (int i = 0; i < 8; i++) RspCore.VR[24 + r][i] = 0;
    }
    for (unsigned e = 0; e < 16; e += 2) RspVectorLoad(Word(11, false, 8, 24, e, int(e / 2)));
    for (int row = 0; row < 8; row++) {
        for (int k = 0; k < 8; k++) {
            EXPECT_EQ(RspCore.VR[24 + k][(k - row) & 7], Dmem16(0x600 + 16 * row + 2 * k)) << row << " " << k;
        }
    }
    // With e = 0 a load and a store of the same row agree.
    for (int k = 0; k < 8; k++) EXPECT_EQ(RspCore.VR[24 + k][k], RspCore.VR[16 + k][k]);
}

} // namespace
