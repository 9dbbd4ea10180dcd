// Entering generated code: the trampoline keeps the host's callee-saved
// registers, and calls from a block into C++ find the stack 16-byte aligned
// as the System V ABI wants.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "machine/memory.h"
#include "machine/registers.h"
#include "recompiler/codegen.h"
#include "recompiler/internal.h"
#include "recompiler/recompiler.h"
#include "recompiler/x86.h"

namespace {

uintptr_t FrameAtCall = 1;

__attribute__((noinline)) void Probe() {
    // With a frame pointer, rbp = the stack pointer at entry - 8.
    FrameAtCall = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

class Trampoline : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Allocate_Memory());
        SetupRegisters(&Registers);
        if (!RecompilerSupported()) GTEST_SKIP() << "no recompiler on this host";
        ASSERT_EQ(AllocateRecompMemory(), 1);
    }
    void TearDown() override {
        FreeRecompMemory();
        Release_Memory();
    }
    static void Enter(const uint8_t *code) {
        reinterpret_cast<void (*)(const uint8_t *)>(const_cast<uint8_t *>(RecompStubs.Enter))(code);
    }
};

TEST_F(Trampoline, CallsFromABlockFindTheStackAligned) {
    uint8_t *block = Pass.RecompPos;
    Call_Direct(reinterpret_cast<const void *>(Probe), "Probe");
    Ret();
    Enter(block);
    EXPECT_EQ(FrameAtCall % 16, 0u);
}

TEST_F(Trampoline, TheHostsCalleeSavedRegistersSurviveABlock) {
    uint8_t *block = Pass.RecompPos;
    MoveConstToX86reg(x86_EBX, 0xDEAD);
    MoveConstToX86reg(x86_EBP, 0xBEEF);
    Ret();
    // Values the compiler keeps in callee-saved registers across the call.
    volatile uint64_t sum = 0;
    uint64_t a = 3, b = 5, c = 7;
    for (int i = 0; i < 3; i++) {
        Enter(block);
        sum = sum + a * b + c;
        a++;
    }
    EXPECT_EQ(sum, uint64_t(3 * 5 + 7) + (4 * 5 + 7) + (5 * 5 + 7));
}

} // namespace
