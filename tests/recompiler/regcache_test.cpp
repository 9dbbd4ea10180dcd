// The register cache, by the code it emits (disassembled) and the state it
// leaves: eviction of the oldest mapping, out-of-register reports, moves for
// a requested register, and constants written back.
#include <gtest/gtest.h>

#include <Zydis/Zydis.h>

#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>

#include "machine/memory.h"
#include "machine/registers.h"
#include "cpu/state.h"
#include "cpu/interpreter.h"
#include "recompiler/codegen.h"
#include "recompiler/internal.h"
#include "recompiler/recompiler.h"
#include "recompiler/regcache.h"
#include "recompiler/x86.h"

namespace {

// Decodes in a straight line from the first byte and ends at `size` or at the first bytes that do
// not decode, so a bad encoding shows up as a shorter list, not as an error.
std::vector<std::string> Listing(const uint8_t *code, size_t size) {
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    ZydisFormatter formatter;
    ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL);
    // Without address padding, absolute addresses print with no leading zeros, as Addr's %llX
    // writes them; the forced size keeps "dword ptr" and the like in each memory operand the tests
    // compare.
    ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_ADDR_PADDING_ABSOLUTE, ZYDIS_PADDING_DISABLED);
    ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_FORCE_SIZE, ZYAN_TRUE);
    std::vector<std::string> lines;
    size_t at = 0;
    ZydisDecodedInstruction insn;
    ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
    while (at < size && ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, code + at, size - at, &insn, ops))) {
        char text[256];
        ZydisFormatterFormatInstruction(&formatter, &insn, ops, insn.operand_count_visible, text, sizeof text,
                                        0, nullptr);
        lines.push_back(text);
        at += insn.length;
    }
    return lines;
}

// Must spell an absolute operand exactly as Listing's formatter does (upper-case digits, 0x
// prefix, no padding), since the expected lines are compared as whole strings.
std::string Addr(const void *p) {
    char t[32];
    std::snprintf(t, sizeof t, "[0x%llX]", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return t;
}

class RegCache : public ::testing::Test {
  protected:
    void SetUp() override {
        std::memset(&Registers, 0, sizeof Registers);
        SetupRegisters(&Registers);
        buffer.assign(4096, 0);
        SetEmitterBuffer(buffer.data(), buffer.size());
        InitilizeRegSet(s.WorkRegs);
    }
    std::vector<std::string> Emitted() {
        auto l = Listing(buffer.data(), static_cast<size_t>(Pass.RecompPos - buffer.data()));
        SetEmitterBuffer(buffer.data(), buffer.size());
        return l;
    }
    std::vector<uint8_t> buffer;
    BLOCK_SECTION s{};
};

TEST_F(RegCache, AMappingBeyondTheCacheEvictsTheOldestAndStoresIt) {
    for (int r = 1; r <= RegCacheSize; r++)
        Map_GPR_32bit(&s, r, true, r);
    ClearProtections(&s);
    X86Reg first = MipsRegLo(&s, 1);
    EXPECT_EQ(first, x86_EDI); // the allocation order starts with EDI
    Emitted();
    const int next = RegCacheSize + 1;
    Map_GPR_32bit(&s, next, true, next);
    EXPECT_EQ(s.WorkRegs.GprState[1], STATE_UNKNOWN);
    EXPECT_EQ(MipsRegLo(&s, next), first);
    auto code = Emitted();
    ASSERT_GE(code.size(), 2u);
    // Both words of a sign-extended value in one store.
    EXPECT_EQ(code[0], "movsxd rdi, edi");
    EXPECT_EQ(code[1], "mov qword ptr " + Addr(GprLoAddr(1)) + ", rdi");
    EXPECT_EQ(code.back(), "mov edi, dword ptr " + Addr(GprLoAddr(next)));
}

TEST_F(RegCache, MappingWithEveryRegisterProtectedFails) {
    for (int r = 1; r <= RegCacheSize; r++)
        Map_GPR_32bit(&s, r, true, r); // each stays protected
    // The failure is reported as text on stdout, so the output is captured around this one call.
    testing::internal::CaptureStdout();
    Map_GPR_32bit(&s, RegCacheSize + 1, true, RegCacheSize + 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Map_GPR_32bit\n\nOut of registers"), std::string::npos) << out;
    // A failed mapping must leave the guest register's state untouched, not half mapped.
    EXPECT_EQ(s.WorkRegs.GprState[RegCacheSize + 1], STATE_UNKNOWN);
}

TEST_F(RegCache, AskingForECXMovesTheRegisterThatLivesThere) {
    for (int r = 1; r <= RegCacheSize; r++)
        Map_GPR_32bit(&s, r, true, r);
    ClearProtections(&s);
    // With all registers taken, freeing EDI gives the occupant of ECX a place to move to.
    UnMap_GPR(&s, 1, true);    // EDI free again
    int inEcx = RegCacheSize; // the last mapping took ECX
    ASSERT_EQ(MipsRegLo(&s, inEcx), x86_ECX);
    Emitted();
    EXPECT_EQ(Map_TempReg(&s, x86_ECX, 2, false), x86_ECX);
    EXPECT_EQ(MipsRegLo(&s, inEcx), x86_EDI);
    auto code = Emitted();
    ASSERT_GE(code.size(), 2u);
    // The order matters: ECX is saved to EDI before the temporary overwrites it, or the displaced
    // guest register would lose its value.
    EXPECT_EQ(code[0], "mov edi, ecx");
    ASSERT_EQ(MipsRegLo(&s, 2), x86_ESI);
    EXPECT_EQ(code[1], "mov ecx, esi"); // then the temporary is loaded
}

TEST_F(RegCache, ConstantsAreWrittenBackWithBothWords) {
    SetConst(&s, 3, (int64_t(5) << 32) | 0xFFFFFFFFll);
    EXPECT_EQ(s.WorkRegs.GprState[3], STATE_CONST_64);
    SetConst(&s, 4, -2);
    EXPECT_EQ(s.WorkRegs.GprState[4], STATE_CONST_32);
    Emitted();
    WriteBackRegisters(&s);
    auto code = Emitted();
    std::vector<std::string> expected = {
        "mov dword ptr " + Addr(GprHiAddr(3)) + ", 0x05",
        "mov dword ptr " + Addr(GprLoAddr(3)) + ", 0xFFFFFFFF",
        "mov qword ptr " + Addr(GprLoAddr(4)) + ", 0xFFFFFFFFFFFFFFFE", // a 32-bit one sign-extended in one
    };
    EXPECT_EQ(code, expected);
    EXPECT_EQ(s.WorkRegs.GprState[3], STATE_UNKNOWN);
    EXPECT_EQ(s.WorkRegs.GprState[0], STATE_CONST_32); // r0 stays the constant 0
}

TEST_F(RegCache, A64BitMappingFromASignExtendedOneMakesTheHighWordBySign) {
    Map_GPR_32bit(&s, 5, true, 5);
    X86Reg lo = MipsRegLo(&s, 5);
    Emitted();
    Map_GPR_64bit(&s, 8, 5);
    auto code = Emitted();
    EXPECT_EQ(s.WorkRegs.GprState[8], STATE_MAPPED_64);
    EXPECT_NE(MipsRegLo(&s, 8), lo);
    EXPECT_NE(MipsRegHi(&s, 8), lo);
    ASSERT_EQ(code.size(), 3u);
    EXPECT_NE(code[0].find("mov "), std::string::npos);
    EXPECT_EQ(code[2].substr(0, 4), "sar ");
}

// The FPU part: a value converted by its store, under its rounding model,
// and the control word handed back rounding to nearest (a host without
// FISTTP: truncation is a rounding model too).
TEST_F(RegCache, AnFpuValueIsStoredInItsFormatUnderItsRounding) {
    const bool fisttp = RecompFisttp;
    RecompFisttp = false;
    Load_FPR_ToTop(&s, 2, 1, FORMAT_FLOAT);
    EXPECT_EQ(StackPosition(&s, 2), 0);
    EXPECT_TRUE(RegInStack(&s, 2, FORMAT_FLOAT));
    EXPECT_FALSE(RegInStack(&s, 1, -1));
    ChangeFPURegFormat(&s, 2, FORMAT_FLOAT, FORMAT_DWORD, ROUNDING_TRUNCATE);
    EXPECT_TRUE(RegInStack(&s, 2, FORMAT_DWORD));
    auto load = Emitted();
    ASSERT_EQ(load.size(), 2u);
    EXPECT_EQ(load[0], "mov rdi, qword ptr " + Addr(&FPRFloatLocation[1]));
    EXPECT_EQ(load[1], "fld dword ptr [rdi]");
    // The rounding routines (here two places in the buffer): truncation for
    // the store, then back to nearest.
    const RECOMPILER_STUBS saved = RecompStubs;
    RecompStubs.Rounding[ROUNDING_TRUNCATE] = buffer.data() + 3000;
    RecompStubs.Rounding[ROUNDING_NEAREST] = buffer.data() + 3500;
    const uint8_t *start = Pass.RecompPos;
    UnMap_AllFPRs(&s);
    RecompStubs = saved;
    RecompFisttp = fisttp;
    auto target = [](const uint8_t *call) {
        int32_t rel;
        std::memcpy(&rel, call + 1, 4);
        return call + 5 + rel;
    };
    auto code = Emitted();
    ASSERT_EQ(code.size(), 4u);
    EXPECT_EQ(code[0].rfind("call ", 0), 0u);
    EXPECT_EQ(target(start), buffer.data() + 3000);
    EXPECT_EQ(code[1], "mov rdi, qword ptr " + Addr(&FPRFloatLocation[2]));
    EXPECT_EQ(code[2], "fistp dword ptr [rdi]");
    EXPECT_EQ(code[3].rfind("call ", 0), 0u);
    EXPECT_EQ(target(start + 5 + 8 + 2), buffer.data() + 3500);
    EXPECT_EQ(s.WorkRegs.FpuStackTop, 0);
    EXPECT_EQ(StackPosition(&s, 2), -1);
    EXPECT_EQ(s.WorkRegs.FpuRounding, ROUNDING_NEAREST);
}

// With FISTTP a truncation changes no rounding: the store truncates.
TEST_F(RegCache, WithFisttpATruncationStoresWithoutARoundingChange) {
    const bool fisttp = RecompFisttp;
    RecompFisttp = true;
    for (int format : {FORMAT_DWORD, FORMAT_QWORD}) {
        Load_FPR_ToTop(&s, 2, 1, FORMAT_DOUBLE);
        ChangeFPURegFormat(&s, 2, FORMAT_DOUBLE, format, ROUNDING_TRUNCATE);
        Emitted();
        UnMap_AllFPRs(&s);
        std::vector<std::string> expected = {
            "mov rdi, qword ptr " + Addr(format == FORMAT_DWORD ? &FPRFloatLocation[2] : &FPRDoubleLocation[2]),
            std::string("fisttp ") + (format == FORMAT_DWORD ? "dword" : "qword") + " ptr [rdi]",
        };
        EXPECT_EQ(Emitted(), expected);
        EXPECT_EQ(s.WorkRegs.FpuStackTop, 0);
        EXPECT_EQ(s.WorkRegs.FpuRounding, ROUNDING_NEAREST);
    }
    RecompFisttp = fisttp;
}

// Between nearest and the game's mode the test whether the game rounds to
// nearest is inline: the routine is called only past it.
TEST_F(RegCache, TheGamesModeAfterNearestIsTestedBeforeItsRoutineIsCalled) {
    const RECOMPILER_STUBS saved = RecompStubs;
    RecompStubs.Rounding[ROUNDING_DEFAULT] = buffer.data() + 3000; // a place in the buffer
    SetFpuRounding(&s, ROUNDING_DEFAULT);
    RecompStubs = saved;
    auto code = Emitted();
    ASSERT_EQ(code.size(), 3u);
    EXPECT_EQ(code[0], "test dword ptr " + Addr(&FSTATUS_REGISTER) + ", 0x03");
    EXPECT_EQ(code[1].rfind("jz ", 0), 0u);
    EXPECT_EQ(code[2].rfind("call ", 0), 0u);
    EXPECT_EQ(s.WorkRegs.FpuRounding, ROUNDING_DEFAULT);
}

// The rounding routines load these words as they are: each is the host's
// control word with only its rounding control changed.
TEST_F(RegCache, TheControlWordOfEachRoundingModeIsTheHostsWithItsRounding) {
    uint16_t host;
    asm volatile("fnstcw %0" : "=m"(host));
    SetFpuControlWords();
    const uint16_t rounding[4] = {0x000, 0xC00, 0x800, 0x400}; // FCSR's nearest, zero, up, down
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(FpuControlWords[i], (host & 0xF3FF) | rounding[i]) << "mode " << i;
}

TEST_F(RegCache, AnFpuValueDroppedLeavesTheStackTopWhereItWas) {
    Load_FPR_ToTop(&s, 3, 3, FORMAT_DOUBLE);
    // The x87 stack grows downwards modulo 8, so one push takes the top from 0 to 7.
    EXPECT_EQ(s.WorkRegs.FpuStackTop, 7);
    Emitted();
    UnMap_FPR(&s, 3, false);
    UnMap_AllFPRs(&s);
    // ffree only marks the slot empty and does not move the top; fincstp then takes it from 7 back
    // to 0. No store appears, since the value was dropped.
    std::vector<std::string> expected = {"ffree st0", "fincstp"};
    EXPECT_EQ(Emitted(), expected);
    EXPECT_EQ(s.WorkRegs.FpuStackTop, 0);
}

TEST_F(RegCache, WithFrClearTheSingleOfF1IsTheUpperHalfOfF0) {
    STATUS_REGISTER = 0;
    SetFpuLocations();
    // On the little-endian host the upper half of a double lies 4 bytes above its start.
    EXPECT_EQ(FPRFloatLocation[1], static_cast<uint8_t *>(FPRDoubleLocation[0]) + 4);
    EXPECT_EQ(FPRDoubleLocation[1], FPRDoubleLocation[0]);
    // With the FR bit set each register has its own 64 bits, so f1's single and double start at
    // the same address. The tables follow Status only when SetFpuLocations is called again.
    STATUS_REGISTER = 0x04000000;
    SetFpuLocations();
    EXPECT_EQ(FPRFloatLocation[1], FPRDoubleLocation[1]);
}

// The COP1-usable test is emitted once per block, and again after a COP0
// instruction (a write to Status may clear CU1).
TEST_F(RegCache, FpuInstructionsOfABlockTestCu1Once) {
    BuildInterpreter();
    BuildRecompilerTables();
    // The code calls routines of this program: a buffer within their reach.
    const size_t size = 16384;
    void *near = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    ASSERT_NE(near, MAP_FAILED);
    auto *code = static_cast<uint8_t *>(near);
    RecompStubs.JumpExit = code; // only emitted here, never run
    auto cu1Tests = [&] {
        int n = 0;
        for (const std::string &line : Listing(code, static_cast<size_t>(Pass.RecompPos - code)))
            n += line.find("test dword ptr " + Addr(&STATUS_REGISTER) + ", 0x20000000") != std::string::npos;
        SetEmitterBuffer(code, size);
        return n;
    };
    const uint32_t addS = 0x46020840, mulS = 0x46020842, mtc0Status = 0x40876000; // add.s, mul.s, mtc0 r7, Status
    SetEmitterBuffer(code, size);
    for (uint32_t word : {addS, mulS}) {
        Pass.CompileOp.Hex = word;
        CompileInstruction(&s, false);
    }
    EXPECT_EQ(cu1Tests(), 1);
    for (uint32_t word : {mtc0Status, addS}) {
        Pass.CompileOp.Hex = word;
        CompileInstruction(&s, false);
    }
    EXPECT_EQ(cu1Tests(), 1);
    EXPECT_EQ(s.WorkRegs.FpuStackTop, 0);
    RecompStubs = {};
    SetEmitterBuffer(buffer.data(), buffer.size());
    munmap(near, size);
}

} // namespace

// The cache's invariants, as the debug and sanitizer builds check them after
// every instruction: each way of breaking them is named.
TEST(RegCacheInvariants, EachBrokenInvariantIsNamed) {
    REG_INFO good;
    InitilizeRegSet(good);
    good.GprState[4] = STATE_MAPPED_64;
    good.GprValue[4].UW[0] = Index(x86_EBX);
    good.GprValue[4].UW[1] = Index(x86_ESI);
    good.X86Use[x86_EBX] = good.X86Use[x86_ESI] = X86_GPR;
    good.GprState[5] = STATE_CONST_64;
    good.GprValue[5].DW = 0x123456789;
    EXPECT_EQ(RegCacheFault(good), nullptr);
    struct Case {
        void (*breakIt)(REG_INFO &);
        const char *fault;
    } cases[] = {
        {[](REG_INFO &r) { r.GprState[7] = 5; }, "a MIPS register in a state without a name"},
        {[](REG_INFO &r) { r.X86Use[x86_ESI] = X86_FREE; },
         "a MIPS word lives in an x86 register not marked as its"},
        {[](REG_INFO &r) { r.X86Use[x86_EDI] = X86_GPR; },
         "an x86 register marked as a MIPS register's holds none"},
        {[](REG_INFO &r) { r.X86Use[x86_ECX] = X86_TEMP; },
         "a temporary is still held after the instruction"},
        {[](REG_INFO &r) { r.GprValue[4].UW[1] = Index(x86_EBX); },
         "an x86 register holds more than one MIPS word"},
        {[](REG_INFO &r) { r.GprValue[4].UW[0] = Index(x86_ESP); },
         "a mapped register's low word is in no register of the cache"},
        {[](REG_INFO &r) { r.GprValue[4].UW[1] = 0; },
         "a mapped register's high word is in no register of the cache"},
    };
    for (const Case &c : cases) {
        REG_INFO r = good;
        c.breakIt(r);
        const char *fault = RegCacheFault(r);
        ASSERT_NE(fault, nullptr) << c.fault;
        EXPECT_STREQ(fault, c.fault);
    }
}
