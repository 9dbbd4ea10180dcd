// Plug-in version checks, the RSP task hand-off and our RSP library's
// reporting of a finished task.
#include "plugins/plugin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/memory.h"
#include "cpu/state.h"
#include "machine/registers.h"
#include "plugins/rsp.h"

namespace {

// A version counts only together with its type: 0x0101 passes for types 1 and 3 but fails for 2
// and 4.
TEST(ValidPluginVersion, AcceptsExactlyTheKnownPairs) {
    struct Case {
        uint16_t type, version;
        int ok;
    } cases[] = {
        {1, 0x0001, 1}, {1, 0x0100, 1}, {1, 0x0101, 1}, {1, 0x0102, 0}, {2, 0x0102, 1},
        {2, 0x0103, 1}, {2, 0x0101, 0}, {3, 0x0101, 1}, {3, 0x0100, 0}, {4, 0x0100, 1},
        {4, 0x0101, 0}, {5, 0x0101, 0}, {0, 0x0101, 0},
    };
    for (const Case &c : cases) {
        PLUGIN_INFO info{};
        info.Type = c.type;
        info.Version = c.version;
        // Held at 1 in every case, so that only type and version decide the result.
        info.MemoryBswaped = 1;
        EXPECT_EQ(ValidPluginVersion(&info), c.ok) << "type " << c.type << " version " << c.version;
    }
}

TEST(RspLibrary, ReportsItselfAsAnAcceptableRspPlugin) {
    PLUGIN_INFO info;
    // The fill makes a Type or Version that RspGetDllInfo leaves unset show up as 0xAA bytes
    // instead of a chance zero.
    std::memset(&info, 0xAA, sizeof info);
    RspGetDllInfo(&info);
    EXPECT_EQ(info.Type, 1);
    EXPECT_EQ(info.Version, 0x0101);
    EXPECT_NE(info.MemoryBswaped, 0);
    EXPECT_EQ(ValidPluginVersion(&info), 1);
}

// A machine of our own for the library: DMEM, the SP and MI words and
// callbacks that record the order of events.
struct FakeMachine {
    uint8_t dmem[0x1000] = {};
    uint32_t sp[10] = {};
    uint32_t mi_intr = 0;
    uint32_t dpc[10] = {};
    int sections = 0;
};
// The callbacks take no arguments, so they find the current machine here. It points at a test's
// local object and must be set before the library runs.
FakeMachine *machine;
std::vector<std::string> events;

void AudioList() {
    // The callback sees the task still running.
    events.push_back((machine->sp[4] & SP_STATUS_HALT) ? "alist-after-halt" : "alist");
}
// Records whether the SP interrupt was already raised at the moment of the call, so the event list
// also proves that the bit is set before the check.
void Interrupts() {
    events.push_back(machine->mi_intr & MI_INTR_SP ? "check-sp" : "check");
}
int NotSeeking() {
    return 0;
}

// The setup points into m, so m must outlive the library's use of it. RDRAM and IMEM stay null
// here; tests that run a program fill them in.
RSP_SETUP SetupFor(FakeMachine &m) {
    RSP_SETUP s{};
    s.DMEM = m.dmem;
    s.MI__INTR_REG = &m.mi_intr;
    s.SP__MEM_ADDR_REG = &m.sp[0];
    s.SP__DRAM_ADDR_REG = &m.sp[1];
    s.SP__RD_LEN_REG = &m.sp[2];
    s.SP__WR_LEN_REG = &m.sp[3];
    s.SP__STATUS_REG = &m.sp[4];
    s.SP__DMA_FULL_REG = &m.sp[5];
    s.SP__DMA_BUSY_REG = &m.sp[6];
    s.SP__PC_REG = &m.sp[8];
    s.SP__SEMAPHORE_REG = &m.sp[7];
    s.DPC__START_REG = &m.dpc[0];
    s.RSPSections = &m.sections;
    s.CheckInterrupts = Interrupts;
    s.ProcessAlistList = AudioList;
    s.IsSeeking = NotSeeking;
    return s;
}

// The task header is the last 64 bytes of DMEM, 0xFC0 to 0xFFF, and its first word is the type.
void SetTask(FakeMachine &m, uint32_t type) {
    std::memcpy(m.dmem + 0xFC0, &type, 4);
}

// For an audio task with SP_STATUS_INTR_BREAK the order is: list callback while still running,
// halt and interrupt bits set, then the interrupt check. Without that status bit the check is
// still called, but no interrupt is raised.
TEST(RspLibrary, FinishesEachTaskAsTheHardwareReportsIt) {
    struct Case {
        uint32_t type, status;
        std::vector<std::string> expect;
        uint32_t mi;
    } cases[] = {
        {2, 0, {"alist", "check"}, 0},
        {2, SP_STATUS_INTR_BREAK, {"alist", "check-sp"}, MI_INTR_SP},
        {1, SP_STATUS_INTR_BREAK, {"check-sp"}, MI_INTR_SP},
        {1, 0, {"check"}, 0},
        {7, 0, {"check"}, 0},
        {2, SP_STATUS_HALT, {}, 0}, // not running: nothing happens
    };
    for (const Case &c : cases) {
        FakeMachine m;
        machine = &m;
        events.clear();
        uint32_t cycles = 0;
        RspInitiateRSP(SetupFor(m), &cycles);
        SetTask(m, c.type);
        m.sp[4] = c.status;
        RspDoRspCycles(100);
        EXPECT_EQ(events, c.expect) << "type " << c.type;
        EXPECT_EQ(m.mi_intr, c.mi) << "type " << c.type;
        // The halted case is left out because its task never starts, so BROKE is not expected
        // there.
        if (!(c.status & SP_STATUS_HALT)) {
            EXPECT_EQ(m.sp[4] & (SP_STATUS_HALT | SP_STATUS_BROKE),
                      uint32_t(SP_STATUS_HALT | SP_STATUS_BROKE));
        }
        RspCloseDLL();
    }
}

TEST(RspLibrary, DoesNothingBeforeItIsInitiated) {
    // Closing first removes any setup left by an earlier test in the same process.
    RspCloseDLL();
    EXPECT_EQ(RspDoRspCycles(100), 0u);
}

int rspCalls;
// Stands in for the library: it checks that RunRsp passes 100 cycles and counts the calls, but
// leaves the status register alone.
uint32_t FakeDoRspCycles(uint32_t cycles) {
    EXPECT_EQ(cycles, 100u);
    rspCalls++;
    return cycles;
}

TEST(RunRsp, StartsOnlyDisplayAndAudioTasksOfARunningProcessor) {
    ASSERT_TRUE(ResetMachine());
    // DoRspCycles is a global pointer, so it is saved here and put back at the end; otherwise
    // later tests would call the fake.
    auto *saved = DoRspCycles;
    DoRspCycles = FakeDoRspCycles;
    struct Case {
        uint32_t status, type;
        int calls, alists;
    } cases[] = {
        {SP_STATUS_HALT, 2, 0, 0},
        {SP_STATUS_BROKE, 1, 0, 0},
        {0, 4, 0, 0},
        {0, 0, 0, 0},
        {0, 1, 1, 0},
        {0, 2, 1, 1},
    };
    for (const Case &c : cases) {
        rspCalls = 0;
        // The counter is global and is compared per case, so it starts again from zero.
        AlistCount = 0;
        SP_STATUS_REG = c.status;
        std::memcpy(DMEM + 0xFC0, &c.type, 4);
        RunRsp();
        EXPECT_EQ(rspCalls, c.calls) << "type " << c.type;
        EXPECT_EQ(AlistCount, uint32_t(c.alists)) << "type " << c.type;
        EXPECT_EQ(SP_STATUS_REG, c.status); // the fake finishes nothing
    }
    DoRspCycles = saved;
    Release_Memory();
}

TEST(RunRsp, LowLevelHandsEveryStartOfTheProcessorToTheLibrary) {
    ASSERT_TRUE(Allocate_Memory());
    SetupRegisters(&Registers);
    auto *saved = DoRspCycles;
    DoRspCycles = FakeDoRspCycles;
    RspPath = RSP_PATH_LLE;
    // Types 0 and 4 are not started on the default path, but here each type must reach the
    // library. Only type 2 still adds to AlistCount.
    for (uint32_t type : {0u, 1u, 2u, 4u, 0xFFFFFFFFu}) {
        rspCalls = 0;
        AlistCount = 0;
        SP_STATUS_REG = 0;
        std::memcpy(DMEM + 0xFC0, &type, 4);
        RunRsp();
        EXPECT_EQ(rspCalls, 1) << "type " << type;
        EXPECT_EQ(AlistCount, type == 2 ? 1u : 0u) << "type " << type;
    }
    SP_STATUS_REG = SP_STATUS_HALT; // still nothing for a halted processor
    rspCalls = 0;
    RunRsp();
    EXPECT_EQ(rspCalls, 0);
    // The path is global too and would change what RunRsp starts in later tests.
    RspPath = RSP_PATH_AUTO;
    DoRspCycles = saved;
    Release_Memory();
}

// Our library's choice of path, with a program in IMEM: "break" after
// storing a mark, or a loop that never ends.
struct PathCase {
    int path;
    uint32_t type, mark; // task type; word at 0x30 of the microcode data
    // Both are false when a task is merely reported as finished, as for type 1 on the automatic
    // path.
    bool highLevel, lowLevel;
};

// On the automatic path the mark decides for audio tasks: the first one goes high level, the
// second low level. A forced path overrides this, so the same marks then give the opposite result.
TEST(RspLibrary, ChoosesTheHighOrLowLevelPathPerTask) {
    const PathCase cases[] = {
        {RSP_PATH_AUTO, 2, 0xF0000F00, true, false}, {RSP_PATH_AUTO, 2, 0x0B396696, false, true},
        {RSP_PATH_AUTO, 1, 0x0B396696, false, false}, {RSP_PATH_HLE, 2, 0x0B396696, true, false},
        {RSP_PATH_LLE, 2, 0xF0000F00, false, true},  {RSP_PATH_LLE, 1, 0, false, true},
    };
    for (const PathCase &c : cases) {
        FakeMachine m;
        machine = &m;
        events.clear();
        std::vector<uint8_t> rdram(0x800000), imem(0x1000);
        uint32_t ori = 0x34080000 | 0x5A, sw = 0xAC080100, brk = 0x0000000D; // ori $t0,$0,0x5A; sw $t0,0x100($0)
        std::memcpy(imem.data(), &ori, 4);
        std::memcpy(imem.data() + 4, &sw, 4);
        std::memcpy(imem.data() + 8, &brk, 4);
        // The mark sits 0x30 bytes into the data at RDRAM address 0x1000, the address stored in
        // the task header below.
        std::memcpy(rdram.data() + 0x1000 + 0x30, &c.mark, 4);
        RSP_SETUP s = SetupFor(m);
        s.RDRAM = rdram.data();
        s.IMEM = imem.data();
        uint32_t cycles = 0, ucode = 0x1000;
        RspInitiateRSP(s, &cycles);
        RspSetPath(c.path);
        SetTask(m, c.type);
        // 0xFD8 is 0x18 bytes into the header at 0xFC0, the word that holds the address of the
        // microcode data.
        std::memcpy(m.dmem + 0xFD8, &ucode, 4);
        m.sp[4] = SP_STATUS_INTR_BREAK;
        RspDoRspCycles(100);
        uint32_t stored;
        // DMEM starts zeroed, so 0x5A at 0x100 appears only if the program in IMEM really ran.
        std::memcpy(&stored, m.dmem + 0x100, 4);
        SCOPED_TRACE("path " + std::to_string(c.path) + " type " + std::to_string(c.type));
        EXPECT_EQ(!events.empty() && events[0] == "alist", c.highLevel);
        EXPECT_EQ(stored == 0x5A, c.lowLevel);
        // Bits 0 and 1 are halt and broke. Both must be set whichever path was taken, even when
        // neither was.
        EXPECT_EQ(m.sp[4] & 3, 3u);
        EXPECT_EQ(m.mi_intr, uint32_t(MI_INTR_SP));
        // The break is the third instruction, at address 8, so the counter stops at 0xC. Without
        // low-level execution it keeps its initial 0.
        EXPECT_EQ(m.sp[8], c.lowLevel ? 0xCu : 0u); // SP_PC after the break
        uint32_t hle = 0, lle = 0;
        // Each case expects at most 1, so the counts must start afresh when the library is
        // initiated again.
        RspTaskCounts(&hle, &lle);
        EXPECT_EQ(hle, c.highLevel ? 1u : 0u);
        EXPECT_EQ(lle, c.lowLevel ? 1u : 0u);
        RspSetPath(RSP_PATH_AUTO);
        RspCloseDLL();
    }
}

TEST(RspLibrary, AProgramThatNeverHaltsIsEndedAndReportedOnce) {
    FakeMachine m;
    machine = &m;
    events.clear();
    std::vector<uint8_t> imem(0x1000); // all nops: the PC wraps round for ever
    RSP_SETUP s = SetupFor(m);
    s.IMEM = imem.data();
    uint32_t cycles = 0;
    RspInitiateRSP(s, &cycles);
    RspSetPath(RSP_PATH_LLE);
    // IMEM holds 1024 instructions, so 50000 steps wrap the program counter more than 48 times
    // before the task is ended.
    RspSetInstructionBudget(50000);
    testing::internal::CaptureStdout();
    for (int task = 0; task < 2; task++) {
        // The first task leaves halt and broke set; overwriting the status lets the second one
        // start, and clearing the interrupt word shows that it raises its own.
        m.sp[4] = SP_STATUS_INTR_BREAK;
        m.mi_intr = 0;
        RspDoRspCycles(100);
        EXPECT_EQ(m.sp[4] & 3, 3u);
        EXPECT_EQ(m.mi_intr, uint32_t(MI_INTR_SP));
    }
    std::string out = testing::internal::GetCapturedStdout();
    // Equal first and last positions rule out a second report. They would also be equal if the
    // text were absent, so the next check proves it is there.
    EXPECT_EQ(out.find("did not halt"), out.rfind("did not halt")) << out;
    EXPECT_NE(out.find("did not halt within 50000 instructions"), std::string::npos) << out;
    // Both tasks use their full budget, 2 times 50000, although only the first is reported.
    EXPECT_EQ(RspInstructions(), 100000u);
    // Budget and path are settings of the library, so neither may carry over into later tests.
    RspSetInstructionBudget(0);
    RspSetPath(RSP_PATH_AUTO);
    RspCloseDLL();
}

} // namespace
