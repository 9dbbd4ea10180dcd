// The compiler tables: installed by the decode names, each slot once, built
// again from clear tables.
#include <gtest/gtest.h>

#include "cpu/decode.h"
#include "recompiler/codegen.h"

namespace {

OPCODE Word(uint32_t hex) {
    OPCODE o;
    o.Hex = hex;
    return o;
}

void Nothing(BLOCK_SECTION *) {}

TEST(CompilerTable, BuiltAgainItHoldsTheSameCompilers) {
    BuildRecompilerTables();
    const OPCODE words[] = {Word(OP_LW << 26), Word(OP_LWC1 << 26), Word(OP_COP1 << 26 | COP1_MT << 21),
                            Word(SPECIAL_ADDU), Word(OP_COP0 << 26)};
    R4300iCompiler first[std::size(words)];
    for (size_t i = 0; i < std::size(words); i++) {
        first[i] = CompilerFor(words[i]);
        EXPECT_NE(first[i], nullptr) << i;
    }
    BuildRecompilerTables(); // no slot is installed twice
    for (size_t i = 0; i < std::size(words); i++) EXPECT_EQ(CompilerFor(words[i]), first[i]) << i;
    // The FPU loads are not the integer loads: they go through the COP1 compiler's test of CU1.
    EXPECT_NE(CompilerFor(Word(OP_LWC1 << 26)), CompilerFor(Word(OP_LW << 26)));
}

TEST(CompilerTableDeathTest, ASecondCompilerForASlotStopsTheProgram) {
    BuildRecompilerTables();
    EXPECT_DEATH(InstallOpCompiler(OP_LB, Nothing), "Two compilers installed for opcode 32");
    EXPECT_DEATH(InstallSpecialCompiler(SPECIAL_ADDU, Nothing), "Two compilers installed for SPECIAL function 33");
}

} // namespace
