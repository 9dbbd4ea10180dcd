// Our assembler: scalar encodings against the MIPS GNU assembler (when it is
// installed), vector encodings against words worked out from the encoding
// tables, and its error messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rspasm.h"

namespace {

// Compares the assembler's words and messages with expected ones. Words assembles a source and
// joins its text bytes, most significant first, into instruction words. The two encoding tests use
// it: one compares ScalarProgram with what the GNU tools make of the same text, the other checks
// single lines against constants. The last test calls RspAssemble itself, because it needs the
// data image and the error string. An assembly error in Words is recorded without stopping the
// test, so callers check the word count before they index.
std::vector<uint32_t> Words(const std::string &source) {
    RspImage image;
    std::string error;
    EXPECT_TRUE(RspAssemble(source, image, error)) << error;
    std::vector<uint32_t> w;
    for (size_t i = 0; i + 3 < image.text.size(); i += 4) {
        w.push_back(uint32_t(image.text[i]) << 24 | uint32_t(image.text[i + 1]) << 16 |
                    uint32_t(image.text[i + 2]) << 8 | image.text[i + 3]);
    }
    return w;
}

// Both assemblers read this same text, so it has to stay within the syntax they share. Immediates
// sit at the ends of their ranges, such as -32768 and 32767 for addiu, and branches go both back
// to start and forward to later.
const char *ScalarProgram = R"(
start:  addu  $t0, $t1, $t2
        subu  $s0, $s1, $s2
        and   $a0, $a1, $a2
        or    $v0, $v1, $ra
        xor   $t9, $k0, $k1
        nor   $gp, $sp, $fp
        slt   $t3, $t4, $t5
        sltu  $t6, $t7, $t8
        sll   $t0, $t1, 31
        srl   $t0, $t1, 1
        sra   $t0, $t1, 16
        sllv  $t0, $t1, $t2
        srlv  $t0, $t1, $t2
        srav  $t0, $t1, $t2
        addiu $t0, $t1, -32768
        addiu $t0, $t1, 32767
        slti  $t0, $t1, -1
        sltiu $t0, $t1, 100
        andi  $t0, $t1, 0xFFFF
        ori   $t0, $t1, 0x8000
        xori  $t0, $t1, 0x1234
        lui   $t0, 0xABCD
        lb    $t0, -4($t1)
        lh    $t0, 2($t1)
        lw    $t0, 0x7FC($t1)
        lbu   $t0, 0($0)
        lhu   $t0, 6($sp)
        sb    $t0, 1($t1)
        sh    $t0, 2($t1)
        sw    $t0, -8($t1)
        beq   $t0, $t1, start
        bne   $t0, $t1, later
        blez  $t0, start
        bgtz  $t0, later
        bltz  $t0, start
        bgez  $t0, later
        bltzal $t0, start
        bgezal $t0, later
        jr    $ra
        jalr  $t1
        jalr  $t2, $t3
        break
        mfc0  $t0, $4
        mtc0  $t1, $7
later:  nop
)";

TEST(RspAssembler, ScalarInstructionsEncodeAsTheMipsAssemblerHasThem) {
    const char *as = "/usr/bin/mips-linux-gnu-as", *objcopy = "/usr/bin/mips-linux-gnu-objcopy";
    if (!std::ifstream(as) || !std::ifstream(objcopy)) GTEST_SKIP() << "no MIPS GNU assembler";
    std::string dir = ::testing::TempDir();
    std::string src = dir + "/rspasm_scalar.s", obj = dir + "/rspasm_scalar.o", bin = dir + "/rspasm_scalar.bin";
    {
        // The inner scope closes the stream, so the source is written out before the assembler
        // opens it.
        std::ofstream f(src);
        // With noreorder the GNU assembler puts no nops of its own after branches; one extra word
        // would shift the words behind it and spoil the comparison.
        f << ".set noreorder\n.set noat\n.text\n" << ScalarProgram;
    }
    // The && passes on a failure of either tool as a nonzero status. objcopy strips the object
    // file down to the raw bytes of .text.
    std::string cmd = std::string(as) + " -EB -mips2 -o " + obj + " " + src + " && " + objcopy +
                      " -O binary -j .text " + obj + " " + bin;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(bin, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string gnu = ss.str();
    std::vector<uint32_t> ours = Words(ScalarProgram);
    ASSERT_GE(gnu.size(), 4 * ours.size()); // the section is padded to 16 bytes
    ASSERT_LT(gnu.size(), 4 * ours.size() + 16);
    for (size_t i = 0; i < ours.size(); i++) {
        // Each char goes through uint8_t first: where char is signed, a byte such as 0x80 would
        // otherwise widen to 0xFFFFFF80 and set the bits above it.
        uint32_t g = uint32_t(uint8_t(gnu[4 * i])) << 24 | uint32_t(uint8_t(gnu[4 * i + 1])) << 16 |
                     uint32_t(uint8_t(gnu[4 * i + 2])) << 8 | uint8_t(gnu[4 * i + 3]);
        // Only the GNU word is masked, so ours must itself have zeros in these 11 bits.
        if (ours[i] >> 26 == 0x10) g &= ~0x7FFu; // MIPS assemblers may fill the COP0 select bits
        EXPECT_EQ(ours[i], g) << "instruction " << i;
    }
}

// The first case shows the layout: 0x4A000000 for a vector operation, vt 3 << 16, vs 2 << 11 and
// vd 1 << 6 add up to 0x4A031040. Loads and stores keep the offset divided by the access size, so
// 16 for lqv is stored as 1 and -16 for sqv as 0x7F.
TEST(RspAssembler, VectorInstructionsFollowTheEncodingTables) {
    struct Case {
        const char *line;
        uint32_t word;
    } cases[] = {
        {"vmulf $v1, $v2, $v3", 0x4A031040},
        {"vmacf $v3, $v1, $v31[0]", 0x4B1F08C8},  // element 0 of one lane: e = 8
        {"vadd $v0, $v0, $v0[1q]", 0x4A600010},   // e = 3
        {"vmudh $v4, $v5, $v6[2h]", 0x4AC62907},  // e = 6
        {"vsar $v7, $v0, $v0[9]", 0x4B2001DD},    // slice by the raw element
        {"vrcph $v2[3], $v1[5]", 0x4BA118B2},     // de in the vs field
        {"vmov $v8[7], $v9[0]", 0x4B093A33},
        {"vnop", 0x4A000037},
        {"mtc2 $t0, $v4[15]", 0x48882780},
        {"mfc2 $t1, $v31[2]", 0x4809F900},
        {"cfc2 $t2, $vcc", 0x484A0800},
        {"ctc2 $0, $vce", 0x48C01000},
        {"lqv $v1[0], 16($t0)", 0xC9012001},
        {"sqv $v3[0], -16($t2)", 0xE943207F},
        {"lsv $v2[4], 6($s0)", 0xCA020A03},
        {"ltv $v8[2], 32($0)", 0xC8085902},
        {"swv $v1[0], 0($a0)", 0xE8815000},
    };
    for (const Case &c : cases) {
        std::vector<uint32_t> w = Words(c.line);
        ASSERT_EQ(w.size(), 1u) << c.line;
        EXPECT_EQ(w[0], c.word) << c.line << std::hex << " got 0x" << w[0];
    }
}

TEST(RspAssembler, DataLabelsPseudoInstructionsAndErrors) {
    RspImage image;
    std::string error;
    // Two halves and two words make 12 data bytes, with here at 4. The text is one word for li of
    // here, two for 0x12345 and one for K = 8, so 16 bytes.
    ASSERT_TRUE(RspAssemble(".data\n.half 1, 2\nhere: .word here, there\n.text\nli $t0, here\nthere: li $t1, 0x12345\n"
                            "K = there * 2\nli $t2, K\n",
                            image, error))
        << error;
    ASSERT_EQ(image.data.size(), 12u);
    EXPECT_EQ(image.data[7], 4);  // here
    EXPECT_EQ(image.data[11], 4); // there: after the one-word li
    EXPECT_EQ(image.text.size(), 16u); // li of a large value is lui + ori
    const struct {
        const char *source, *error;
    } bad[] = {
        {"frob $t0", "line 1: unknown instruction 'frob'"},
        {"nop\naddu $t0, $t1", "line 2: addu takes 3 operand(s)"},
        {"lqv $v1[0], 8($t0)", "line 1: offset 8 is not a multiple of 16 within reach"},
        {"j nowhere", "line 1: undefined symbol 'nowhere'"},
        {"addu $t0, $t1, $x9", "line 1: unknown register '$x9'"},
        {"vadd $v1, $v2, $v3[9q]", "line 1: bad element [9q]"},
        {"a: nop\na: nop", "line 2: 'a' defined twice"},
        {".org 0xFFC\nnop\nnop", "line 3: code past the end of IMEM"},
    };
    for (const auto &b : bad) {
        RspImage i;
        std::string e;
        EXPECT_FALSE(RspAssemble(b.source, i, e)) << b.source;
        EXPECT_EQ(e, b.error) << b.source;
    }
}

} // namespace
