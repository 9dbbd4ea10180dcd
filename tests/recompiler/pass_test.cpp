// The compile record: each pass of a block starts from a new one, handed
// only what passes carry on purpose; each block starts with only the code
// cursor.
#include <gtest/gtest.h>

#include <cstdint>

#include "recompiler/codegen.h"

namespace {

// A record as a pass leaves it, with something in every member.
void FillAsAPassLeavesIt(uint8_t *at) {
    Pass.Entry.Plans.push_back(ENTRY_PLAN{0x80000400, 1u << 2, 0, {}});
    Pass.Entry.Planning = true;
    Pass.RecompPos = at;
    Pass.SizingPass = true;
    Pass.CompileOp.Hex = 0x8C820000; // lw r2, 0(r4)
    Pass.CompileInDelaySlot = true;
    Pass.DelaySlotLeavesBlock = true;
    Pass.SlowJumps[0] = at;
    Pass.SlowJumpCount = 1;
    Pass.Exits.push_back(EXIT_RECORD{});
    Pass.Worklist.push_back(&Pass.BlockInfo->RootSection);
    Pass.LastBound = at;
    Pass.RandomSlowPaths.push_back(RANDOM_SLOW_PATH{});
    Pass.SlowPaths.push_back(SLOW_PATH{});
    Pass.DeferSlowPaths = true;
}

void ExpectNothingOfThePass() {
    EXPECT_FALSE(Pass.SizingPass);
    EXPECT_EQ(Pass.CompileOp.Hex, 0u);
    EXPECT_FALSE(Pass.CompileInDelaySlot);
    EXPECT_FALSE(Pass.DelaySlotLeavesBlock);
    EXPECT_EQ(Pass.SlowJumps[0], nullptr);
    EXPECT_EQ(Pass.SlowJumpCount, 0);
    EXPECT_TRUE(Pass.Exits.empty());
    EXPECT_TRUE(Pass.Worklist.empty());
    EXPECT_EQ(Pass.LastBound, nullptr);
    EXPECT_TRUE(Pass.RandomSlowPaths.empty());
    EXPECT_TRUE(Pass.SlowPaths.empty());
    EXPECT_FALSE(Pass.DeferSlowPaths);
}

// The record as the test found it afterwards (other tests' cursor).
class CompilePass : public ::testing::Test {
  protected:
    void SetUp() override { saved = Pass.RecompPos; }
    void TearDown() override {
        Pass = COMPILE_PASS{};
        Pass.RecompPos = saved;
    }
    uint8_t *saved = nullptr;
};

TEST_F(CompilePass, APassStartsFromANewRecordWithTheAnalysisThePlansAndTheCursor) {
    uint8_t code[16];
    StartCompileBlock();
    BLOCK_STATE *block = Pass.BlockInfo.get();
    ASSERT_NE(block, nullptr);
    block->BlockStartPC = 0x80000400;
    FillAsAPassLeavesIt(code);
    StartCompilePass(code + 4, false);
    // The analysis is the same object: its sections point at each other.
    EXPECT_EQ(Pass.BlockInfo.get(), block);
    EXPECT_EQ(Pass.BlockInfo->BlockStartPC, 0x80000400u);
    ASSERT_EQ(Pass.Entry.Plans.size(), 1u);
    EXPECT_EQ(Pass.Entry.Plans[0].Mapped, 1u << 2);
    EXPECT_EQ(Pass.RecompPos, code + 4);
    ExpectNothingOfThePass();
    StartCompilePass(code, true);
    EXPECT_TRUE(Pass.SizingPass);
}

TEST_F(CompilePass, ABlockStartsWithOnlyTheCodeCursor) {
    uint8_t code[16];
    StartCompileBlock();
    BLOCK_STATE *old = Pass.BlockInfo.get();
    old->BlockStartPC = 0x80000400;
    old->Words = 9;
    FillAsAPassLeavesIt(code + 8);
    StartCompileBlock();
    ASSERT_NE(Pass.BlockInfo, nullptr);
    EXPECT_EQ(Pass.BlockInfo->BlockStartPC, 0u);
    EXPECT_EQ(Pass.BlockInfo->Words, 0u);
    EXPECT_TRUE(Pass.BlockInfo->Sections.empty());
    EXPECT_TRUE(Pass.Entry.Plans.empty());
    EXPECT_FALSE(Pass.Entry.Planning);
    EXPECT_EQ(Pass.RecompPos, code + 8);
    ExpectNothingOfThePass();
}

} // namespace
