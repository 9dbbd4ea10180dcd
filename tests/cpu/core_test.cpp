// Timers, interrupts, requests, exceptions, the delay-slot protocol and the
// emulation thread.
#include "cpu_fixture.h"

#include <set>
#include <vector>

#include "base/console.h"
#include "psf/usf.h"

using namespace enc;

namespace {

class Timing : public CpuMachine {};

// Adding a nearer event moves the base that the others are measured from. Video is due in 100
// cycles and compare in 50, so compare becomes current with Timer 50, and video is stored as 100 -
// 50 = 50 cycles after it. Its absolute moment is unchanged.
TEST_F(Timing, RebasingKeepsEveryEventWhereItWas) {
    Timers = {};
    Timers.CurrentKind = ViTimer;
    Timers.Timer = 100;
    Timers.KindActive[ViTimer] = 1;
    ChangeTimer(CompareTimer, 50);
    EXPECT_EQ(Timers.CurrentKind, CompareTimer);
    EXPECT_EQ(Timers.Timer, 50);
    EXPECT_EQ(Timers.KindTimer[CompareTimer], 0);
    EXPECT_EQ(Timers.KindTimer[ViTimer], 50);
}

TEST_F(Timing, TieGoesToTheLowerKindAndTheOtherFollowsAtZero) {
    Timers = {};
    // No kind is current yet, so the first ChangeTimer has no running countdown to fold in.
    // Leaving the zero from the line above would name a kind that was never armed.
    Timers.CurrentKind = -1;
    ChangeTimer(ViTimer, 300);
    ChangeTimer(CompareTimer, 300);
    EXPECT_EQ(Timers.CurrentKind, CompareTimer);
    COMPARE_REGISTER = 0;
    // Compare is rescheduled from COMPARE - COUNT when it is served. 0 - 1 wraps to 0xFFFFFFFF,
    // which puts it far behind the video event and leaves video as the next one.
    COUNT_REGISTER = 1; // next compare far away
    Timers.Timer = -1;
    TimerDone();
    EXPECT_EQ(Timers.CurrentKind, ViTimer);
    // Video sat at distance 0 from compare, so it inherits the lateness: -1 + 0 = -1. It is
    // overdue at once and must not get a fresh countdown.
    EXPECT_EQ(Timers.Timer, -1); // due at the same moment
}

// 999 - 1000 wraps to 0xFFFFFFFF, more than a signed countdown can hold. The distance becomes the
// marker 0x7FFFFFFF instead of -1, which would read as an event already overdue and fire compare
// immediately.
TEST_F(Timing, CompareOneBehindCountIsFarAway) {
    COUNT_REGISTER = 1000;
    COMPARE_REGISTER = 999;
    ChangeCompareTimer();
    EXPECT_EQ(Timers.KindTimer[CompareTimer], 0x7FFFFFFF);
    EXPECT_EQ(Timers.CurrentKind, ViTimer);
}

TEST_F(Timing, FarCompareThatLandsOnTheMarkerAgainDoesNotRecurse) {
    // With an event one cycle overdue, a compare 0x7FFFFFFE cycles away is
    // rescheduled onto the marker value itself.
    Timers = {};
    Timers.CurrentKind = -1;
    Timers.KindActive[ViTimer] = 1;
    Timers.KindTimer[ViTimer] = -1;
    Timers.KindActive[CompareTimer] = 1;
    Timers.KindTimer[CompareTimer] = 0x7FFFFFFF;
    COUNT_REGISTER = 0;
    COMPARE_REGISTER = 0x7FFFFFFE;
    // Relative to the overdue video event the compare distance is 0x7FFFFFFE - (-1) = 0x7FFFFFFF,
    // equal to the marker that asks for a reschedule. Treating that result as a new request would
    // repeat the same calculation without end.
    CheckTimer();
    EXPECT_EQ(Timers.CurrentKind, ViTimer);
    EXPECT_EQ(Timers.Timer, -1);
}

// Serving the compare event and raising its interrupt line are separate: the event is re-armed in
// both passes, while IP7 appears only when EnableCompare is 1.
TEST_F(Timing, CompareRaisesIP7OnlyWithEnableCompare) {
    for (int enable : {0, 1}) {
        EnableCompare = enable;
        FAKE_CAUSE_REGISTER = 0;
        COUNT_REGISTER = 0;
        COMPARE_REGISTER = 10;
        ChangeCompareTimer();
        ASSERT_EQ(Timers.CurrentKind, CompareTimer);
        Timers.Timer = -1;
        // Two cycles past the compare value, as if the event were served a little late. The next
        // match is then almost a full wrap of the counter away.
        COUNT_REGISTER = 12;
        TimerDone();
        EXPECT_EQ((FAKE_CAUSE_REGISTER & CAUSE_IP7) != 0, enable == 1);
        EXPECT_TRUE(Timers.KindActive[CompareTimer]); // the event recurs either way
        // MTC0 to Compare clears it.
        GPR[8].DW = 500;
        Exec(0x40885800); // mtc0 t0, Compare
        EXPECT_EQ(FAKE_CAUSE_REGISTER & CAUSE_IP7, 0u);
        EXPECT_EQ(COMPARE_REGISTER, 500u);
    }
}

// The period follows the vertical sync register: 0x20C is 524, and 525 * 1500 = 787500. A register
// of zero gives 500000 instead, so the video event still recurs before a program has set the mode.
// The field number alternates only with the status value 0x10.
TEST_F(Timing, VideoPeriodAndFieldNumber) {
    struct Case {
        uint32_t vsync, status;
        int period;
        uint32_t fields[3];
    } cases[] = {{0x20C, 0x10, 787500, {1, 0, 1}}, {0, 0, 500000, {0, 0, 0}}};
    for (const Case &c : cases) {
        VI_V_SYNC_REG = c.vsync;
        VI_STATUS_REG = c.status;
        ViFieldNumber = 0;
        Timers = {};
        Timers.CurrentKind = -1;
        ChangeTimer(ViTimer, 10);
        for (uint32_t field : c.fields) {
            Timers.Timer = -3; // served 3 cycles late
            uint32_t frame = CurrentFrame;
            TimerDone();
            EXPECT_EQ(VI_INTR_TIME, c.period);
            // The new period is added to the overdue count instead of replacing it: -3 + 787500 =
            // 787497. Otherwise each late service would push all later retraces back and the
            // lateness would add up.
            EXPECT_EQ(Timers.Timer, c.period - 3); // measured from the due time
            EXPECT_EQ(ViFieldNumber, field);
            EXPECT_EQ(CurrentFrame, frame + 1);
            EXPECT_NE(MI_INTR_REG & MI_INTR_VI, 0u);
        }
    }
}

// These events fire once, unlike video and compare: TimerDone switches the kind off and the video
// event becomes current again. Each touches its own status register only: SI gains 0x1000, while
// PI goes from 3 to 2 by losing its lowest bit.
TEST_F(Timing, SerialAndPeripheralEventsRaiseTheirInterrupts) {
    struct Case {
        int kind;
        uint32_t mi;
    } cases[] = {{SiTimer, MI_INTR_SI}, {PiTimer, MI_INTR_PI}};
    for (const Case &c : cases) {
        MI_INTR_REG = 0;
        SI_STATUS_REG = 0;
        PI_STATUS_REG = 3;
        ChangeTimer(c.kind, 10);
        // Ten cycles must be nearer than the video event already armed. If it were not, TimerDone
        // below would serve video instead.
        ASSERT_EQ(Timers.CurrentKind, c.kind);
        Timers.Timer = -1;
        TimerDone();
        EXPECT_FALSE(Timers.KindActive[c.kind]);
        EXPECT_EQ(MI_INTR_REG, c.mi);
        EXPECT_EQ(SI_STATUS_REG, c.kind == SiTimer ? 0x1000u : 0u);
        EXPECT_EQ(PI_STATUS_REG, c.kind == PiTimer ? 2u : 3u);
        EXPECT_EQ(Timers.CurrentKind, ViTimer);
    }
}

// An idle loop can only be left by an interrupt, so the wait is skipped by moving both clocks
// together. Timer goes from 1000 to -1, which is 1001 cycles, and COUNT advances by the same 5 +
// 995 + 1 = 1001, from 50 to 1051.
TEST_F(Timing, PermanentLoopSkipsToTheNextEvent) {
    STATUS_REGISTER |= STATUS_IE | 0x0400;
    Timers.Timer = 1000;
    COUNT_REGISTER = 50;
    InPermLoop();
    EXPECT_EQ(Timers.Timer, -1);
    EXPECT_EQ(COUNT_REGISTER, 50u + 5 + 995 + 1);
}

TEST_F(Timing, InterruptCheckThenRequestServesTheException) {
    // Delivery needs the global enable and the mask bit 0x0400, which belongs to IP2, the line the
    // MI interrupts arrive on.
    STATUS_REGISTER = STATUS_IE | 0x0400;
    MI_INTR_REG = MI_INTR_VI | MI_INTR_AI;
    MI_INTR_MASK_REG = MI_INTR_VI;
    PROGRAM_COUNTER = 0x80002000;
    CheckInterrupts();
    EXPECT_EQ(MI_INTR_REG, static_cast<uint32_t>(MI_INTR_VI)); // AI never reaches the CPU
    EXPECT_NE(FAKE_CAUSE_REGISTER & CAUSE_IP2, 0u);
    EXPECT_TRUE(CPU_Action.DoSomething);
    EXPECT_TRUE(CPU_Action.InterruptPending);
    // CheckInterrupts only posts the request; the program counter moves here. The interrupted
    // address goes to EPC, and EXL is set so that the handler is not interrupted by the same line,
    // which is still raised.
    DoSomething();
    EXPECT_FALSE(CPU_Action.DoSomething);
    EXPECT_FALSE(CPU_Action.InterruptPending);
    EXPECT_EQ(PROGRAM_COUNTER, 0x80000180u);
    EXPECT_EQ(EPC_REGISTER, 0x80002000u);
    EXPECT_EQ(CAUSE_REGISTER, FAKE_CAUSE_REGISTER);
    EXPECT_NE(STATUS_REGISTER & STATUS_EXL, 0u);
    // With EXL set the line is still tracked but nothing more is requested.
    CheckInterrupts();
    EXPECT_FALSE(CPU_Action.InterruptPending);
    // A recheck request that raises the interrupt again keeps DoSomething set.
    STATUS_REGISTER &= ~STATUS_EXL;
    CPU_Action.RecheckInterrupts = 1;
    CPU_Action.DoSomething = 1;
    PROGRAM_COUNTER = 0x80002000;
    // One call does both steps: it re-evaluates the lines, finds the video interrupt still raised,
    // and enters the handler. InterruptPending was clear beforehand, so the recheck has to come
    // before pending interrupts are served.
    DoSomething();
    EXPECT_EQ(PROGRAM_COUNTER, 0x80000180u);
    EXPECT_FALSE(CPU_Action.RecheckInterrupts);
}

// The address picks the vector: a miss at 0x00400000 goes to the refill vector 0x80000000, one at
// 0x80400000 to the general vector 0x80000180. Cause 8 is exception code 2, a miss on a load,
// shifted left by two.
TEST_F(Timing, TLBMissVectors) {
    struct Case {
        uint32_t addr, vector;
    } cases[] = {{0x80400000, 0x80000180}, {0x00400000, 0x80000000}};
    for (const Case &c : cases) {
        STATUS_REGISTER = 0x34000000;
        PROGRAM_COUNTER = CodeBase;
        // All ones show which bits the miss replaces. The top nine and the low four must survive,
        // and the middle takes the page number: for 0x00400000 the shift by 9 gives 0x2000, so
        // Context ends as 0xFF80200F.
        CONTEXT_REGISTER = 0xFFFFFFFF;
        testing::internal::CaptureStdout();
        DoTLBMiss(0, c.addr, "LW");
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("TLB ERROR"), std::string::npos);
        EXPECT_EQ(PROGRAM_COUNTER, c.vector);
        EXPECT_EQ(CAUSE_REGISTER, 8u);
        EXPECT_EQ(BAD_VADDR_REGISTER, c.addr);
        EXPECT_EQ(ENTRYHI_REGISTER, c.addr & 0xFFFFE000);
        EXPECT_EQ(CONTEXT_REGISTER, 0xFF80000F | ((c.addr >> 9) & 0x7FFFF0));
        EXPECT_EQ(EPC_REGISTER, CodeBase);
    }
}

// The handler must return to the branch, since resuming at the slot would lose the jump. EPC is
// therefore CodeBase, not CodeBase + 4, and Cause is bit 31 (in a delay slot) plus code 4 (address
// error on load) shifted left by two.
TEST_F(Timing, ExceptionInDelaySlotPointsEPCAtTheBranch) {
    GPR[1].DW = static_cast<int32_t>(0x80100001); // misaligned
    Code({BEQ(0, 0, 4), LW(2, 1, 0)});
    testing::internal::CaptureStdout();
    Steps(2);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("AddressError"), std::string::npos);
    EXPECT_EQ(CAUSE_REGISTER, 0x80000010u);
    EXPECT_EQ(EPC_REGISTER, CodeBase);
    EXPECT_EQ(BAD_VADDR_REGISTER, 0x80100001u);
    EXPECT_EQ(PROGRAM_COUNTER, 0x80000180u);
    // The branch had already set up a jump after its slot. The exception must drop it, or the
    // first handler instruction would be followed by a jump to the old target.
    EXPECT_EQ(NextInstruction, STEP_NORMAL);
}

// An offset of -1 counts from the slot, so the branch targets itself. Skipping ahead is right only
// if nothing in the loop can end it: with the decrement in the slot r1 goes from 1 to 0 and the
// next test fails, so only the branch's own two cycles may pass, 1000 to 998.
TEST_F(Timing, BranchToSelfIdlesOnlyWhenTheSlotCannotChangeTheTest) {
    STATUS_REGISTER |= STATUS_IE | 0x0400;
    // A NOP in the slot: the loop skips to the next event.
    Code({BNE(1, 0, -1), NOP});
    GPR[1].DW = 1;
    Timers.Timer = 1000;
    ExecuteInterpreterOpCode();
    EXPECT_EQ(Timers.Timer, -1);
    // Changing the compared register in the slot: time passes normally.
    Code({BNE(1, 0, -1), ADDIU(1, 1, -1)});
    PROGRAM_COUNTER = CodeBase;
    // The first run stopped with its jump still pending, so the step state has to be reset along
    // with the program counter.
    NextInstruction = STEP_NORMAL;
    Timers.Timer = 1000;
    ExecuteInterpreterOpCode();
    EXPECT_EQ(Timers.Timer, 998);
}

TEST_F(Timing, UnexitableLoopEndsTheThreadAsAFailure) {
    Code({BEQ(0, 0, -1), NOP});
    // With interrupts disabled nothing can leave the loop, so the idle skip would never end. The
    // core reports it and ends the thread; the exit code is 0 for ordinary ends too, and
    // EmulationFailed is what tells them apart.
    STATUS_REGISTER &= ~STATUS_IE;
    testing::internal::CaptureStdout();
    DWORD code = RunOnThread([] { ExecuteInterpreterOpCode(); });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 0u);
    EXPECT_NE(out.find("In a permanent loop that can not be exited\n\nEmulation will now stop\n80001000"),
              std::string::npos);
    EXPECT_EQ(EmulationFailed, 1);
    EXPECT_EQ(quitting, 1);
}

TEST_F(Timing, UnknownOpcodeEndsTheThreadAsAFailure) {
    Code({I(28, 0, 0, 0)}); // primary opcode 28: reserved
    testing::internal::CaptureStdout();
    DWORD code = RunOnThread([] { ExecuteInterpreterOpCode(); });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 0u);
    EXPECT_NE(out.find("Unhandled R4300i OpCode at 80001000"), std::string::npos);
    EXPECT_EQ(EmulationFailed, 1);
}

TEST_F(Timing, NoActiveTimerEndsTheThreadAsAFailure) {
    testing::internal::CaptureStdout();
    DWORD code = RunOnThread([] {
        // A distance of 0 switches the kind off instead of making it due now. Video was the last
        // active event, so CheckTimer finds nothing to count down to.
        ChangeTimer(ViTimer, 0);
        CheckTimer();
    });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 0u);
    EXPECT_NE(out.find("No active timers ???\nEmulation Stoped"), std::string::npos);
    EXPECT_EQ(EmulationFailed, 1);
}

// A likely branch that is not taken cancels its slot, so two steps cover the branch and the
// instruction after the slot. The ordinary branch needs three, because its slot runs whether or
// not the jump is taken.
TEST_F(Timing, BranchLikelyNotTakenSkipsItsSlot) {
    GPR[1].DW = 1;
    Code({BEQL(1, 0, 10), ADDIU(2, 0, 5), ADDIU(3, 0, 6)});
    Steps(2);
    EXPECT_EQ(GPR[2].DW, 0);
    EXPECT_EQ(GPR[3].DW, 6);
    // The ordinary branch runs its slot.
    PROGRAM_COUNTER = CodeBase;
    Code({BEQ(1, 0, 10), ADDIU(2, 0, 5), ADDIU(3, 0, 7)});
    Steps(3);
    EXPECT_EQ(GPR[2].DW, 5);
    EXPECT_EQ(GPR[3].DW, 7);
}

// Each instruction costs two cycles, so Timer runs 3, 1, -1, -3 and is overdue well before the
// branch completes. The event waits until the slot has run. The target is counted from the slot at
// offset 12: 12 + 4 + 4 * 1 = 20, or equally the slot address plus 2 * 4.
TEST_F(Timing, TimersAreServedOnlyAfterAJump) {
    Code({NOP, NOP, BEQ(0, 0, 2), NOP, NOP, NOP});
    Timers.Timer = 3; // expires during the second instruction
    MI_INTR_REG = 0;
    Steps(3);
    EXPECT_LT(Timers.Timer, 0);
    EXPECT_EQ(MI_INTR_REG & MI_INTR_VI, 0u);
    Steps(1); // the delay slot completes the jump
    EXPECT_NE(MI_INTR_REG & MI_INTR_VI, 0u);
    EXPECT_GT(Timers.Timer, 0);
    EXPECT_EQ(PROGRAM_COUNTER, CodeBase + 20);
}

TEST_F(Timing, RegisterZeroStaysZero) {
    GPR[1].DW = 10;
    Exec(ADDIU(0, 1, 5));
    EXPECT_EQ(GPR[0].DW, 0);
    Exec(I(15, 0, 0, 0x1234)); // lui r0
    EXPECT_EQ(GPR[0].DW, 0);
}

// Without a thread CloseCpu returns early and does not close the step event, so the test still
// owns the handle. After a real run the event is closed and cleared, as the next test expects.
TEST_F(Timing, CloseCpuWithoutAThreadLeavesTheEventAlone) {
    HANDLE event = CreateEvent(nullptr, 0, 0, nullptr);
    CPU_Action.StepEvent = event;
    hCPU = nullptr;
    CloseCpu();
    EXPECT_EQ(CPU_Action.StepEvent, event);
    CloseHandle(event);
}

TEST_F(Timing, EmulationThreadRunsAndStopsOnRequest) {
    // A counting loop: r1 += 1 forever.
    Code({ADDIU(1, 1, 1), J(CodeBase), NOP});
    CPU_Action.StepEvent = CreateEvent(nullptr, 0, 0, nullptr);
    StartEmulation();
    ASSERT_NE(hCPU, nullptr);
    Sleep(30);
    // The registers are read only after this call, because until the thread has left it is still
    // writing them.
    CloseCpu(); // returns once the thread has left; its handle is closed
    EXPECT_EQ(hCPU, nullptr);
    EXPECT_GT(GPR[1].DW, 1000);
    EXPECT_EQ(EmulationFailed, 0);
    EXPECT_EQ(CPU_Action.StepEvent, nullptr);
}

TEST_F(Timing, MissedFetchServesDueTimersLikeAJump) {
    // The refill vector runs off the end of memory without ever jumping: each
    // fetch miss still serves the video event, so retraces keep coming.
    PROGRAM_COUNTER = 0x00400000; // unmapped user address
    Timers.Timer = -1;
    uint32_t frames = CurrentFrame;
    Steps(1);
    EXPECT_EQ(PROGRAM_COUNTER, 0x80000000u);
    EXPECT_EQ(CurrentFrame, frames + 1);
    EXPECT_GE(Timers.Timer, 0);
}

// Every slot of every dispatch table: the listed ones hold an instruction,
// all others the unknown-opcode routine.
TEST_F(Timing, DispatchTablesLeaveOnlyTheUnlistedSlotsUnknown) {
    struct Table {
        const char *name;
        R4300iOp *slots;
        int size;
        std::vector<int> known;
    };
    // Both ends are included, so range(0, 27) lists 28 slots.
    auto range = [](int from, int to) {
        std::vector<int> v;
        for (int i = from; i <= to; i++)
            v.push_back(i);
        return v;
    };
    auto join = [](std::vector<int> a, const std::vector<int> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Table tables[] = {
        {"Opcode", R4300i_Opcode, 64,
         join(range(0, 27), range(32, 63))}, // 28-31 are reserved
        {"Special", R4300i_Special, 64,
         join(range(16, 20),
              {0,  2,  3,  4,  6,  7,  8,  9,  12, 13, 15, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
               32, 33, 34, 35, 36, 37, 38, 39, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 54, 56, 58,
               59, 60, 62, 63})},
        {"Regimm", R4300i_Regimm, 32, {0, 1, 2, 3, 8, 9, 10, 11, 12, 14, 16, 17, 18, 19}},
        {"CoP0", R4300i_CoP0, 32, join(range(16, 31), {0, 1, 4, 5})},
        {"CoP0_Function", R4300i_CoP0_Function, 64, {1, 2, 6, 8, 24}},
        {"CoP1", R4300i_CoP1, 32, {0, 1, 2, 4, 5, 6, 8, 16, 17, 20, 21}},
        {"CoP1_BC", R4300i_CoP1_BC, 32, {0, 1, 2, 3}},
        {"CoP1_S", R4300i_CoP1_S, 64, join(range(48, 63), join(range(0, 15), {33, 36, 37}))},
        {"CoP1_D", R4300i_CoP1_D, 64, join(range(48, 63), join(range(0, 15), {32, 36, 37}))},
        {"CoP1_W", R4300i_CoP1_W, 64, {32, 33}},
        {"CoP1_L", R4300i_CoP1_L, 64, {32, 33}},
    };
    for (const Table &t : tables) {
        std::set<int> known(t.known.begin(), t.known.end());
        for (int i = 0; i < t.size; i++) {
            // The comparison works both ways: a listed slot holding the unknown routine fails, and
            // so does an unlisted slot holding an instruction. Null needs its own check, since it
            // differs from the unknown routine and would pass as an instruction. Two listed slots
            // exchanged go unnoticed here, which is why single entries are compared afterwards.
            bool unknown = t.slots[i] == R4300i_UnknownOpcode;
            EXPECT_NE(t.slots[i], nullptr) << t.name << " " << i;
            EXPECT_EQ(unknown, known.count(i) == 0) << t.name << " " << i;
        }
    }
    // Neighbours that are easy to swap.
    EXPECT_EQ(R4300i_Opcode[24], r4300i_DADDI);
    EXPECT_EQ(R4300i_Opcode[25], r4300i_DADDIU);
    EXPECT_EQ(R4300i_Opcode[44], r4300i_SDL);
    EXPECT_EQ(R4300i_Opcode[46], r4300i_SWR);
    EXPECT_EQ(R4300i_Special[52], r4300i_SPECIAL_TEQ);
    EXPECT_EQ(R4300i_CoP1_S[9], r4300i_COP1_S_TRUNC_L);
    EXPECT_EQ(R4300i_CoP1_S[15], r4300i_COP1_S_FLOOR_W);
    EXPECT_EQ(R4300i_CoP1_S[8], r4300i_COP1_S_ROUND_L);
    EXPECT_EQ(R4300i_CoP1_S[14], r4300i_COP1_S_CEIL_W);
    EXPECT_EQ(R4300i_CoP1_D[9], r4300i_COP1_D_TRUNC_L);
    EXPECT_EQ(R4300i_CoP1_D[15], r4300i_COP1_D_FLOOR_W);
    EXPECT_EQ(R4300i_CoP1_D[32], r4300i_COP1_D_CVT_S);
    EXPECT_EQ(R4300i_CoP1_W[32], r4300i_COP1_W_CVT_S);
    EXPECT_EQ(R4300i_CoP1_L[33], r4300i_COP1_L_CVT_D);
}

// The fields are views of one word, so writing Hex changes them all. The low 16 bits of the first
// word read as -4 through offset and as 0xFFFC through immediate: one is sign-extended, the other
// is not. The target of 0x0C123456 is its low 26 bits, without the opcode 3 above them.
TEST(Opcode, FieldsFollowTheInstructionWord) {
    OPCODE o;
    o.Hex = 0x8D4BFFFC; // lw t3, -4(t2)
    EXPECT_EQ(o.op, 35u);
    EXPECT_EQ(o.rs, 10u);
    EXPECT_EQ(o.rt, 11u);
    EXPECT_EQ(o.offset, -4);
    EXPECT_EQ(o.immediate, 0xFFFCu);
    o.Hex = 0x46041082; // mul.s f2, f2, f4
    EXPECT_EQ(o.fmt, 16u);
    EXPECT_EQ(o.ft, 4u);
    EXPECT_EQ(o.fs, 2u);
    EXPECT_EQ(o.fd, 2u);
    EXPECT_EQ(o.funct, 2u);
    o.Hex = 0x0C123456;
    EXPECT_EQ(o.target, 0x0123456u);
    o.Hex = 0x00031E03; // sra v1, v1, 24
    EXPECT_EQ(o.rd, 3u);
    EXPECT_EQ(o.sa, 24u);
}

} // namespace

// The thread's early ends jump back to its entry from deep inside an
// instruction: here from a store to a device register, as generated code
// would reach them. Nothing after the store runs, the thread reports its end
// as before, and it leaves nothing behind (the asan preset checks for leaks).
namespace {
// Set only if control returns from the store. It outlives a single test, so each test that uses it
// clears it first.
bool AfterTheStore = false;
} // namespace

TEST_F(Timing, SongEndInsideADeviceStoreEndsTheThreadAtItsEntry) {
    AfterTheStore = false;
    silencedetected = 1;
    DWORD code = RunOnThread([] {
        r4300i_SW_VAddr(0xA4400010, 0); // VI_CURRENT_REG: clears the line, evaluates interrupts
        AfterTheStore = true;
    });
    // The flag is global and would end the thread of a later test at its next interrupt check, so
    // it is cleared as soon as this thread has finished.
    silencedetected = 0;
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(AfterTheStore);
    EXPECT_EQ(quitting, 1);
    EXPECT_EQ(EmulationFailed, 0);
    EXPECT_EQ(hCPU, nullptr);
}

// Clearing the halt bit starts the RSP from within the store, so the error is raised several calls
// deep. It ends the thread like the song's end does, but with EmulationFailed set.
TEST_F(Timing, FatalErrorInsideADeviceStoreEndsTheThreadAtItsEntry) {
    AfterTheStore = false;
    MachineHooks.RunRsp = [] { // an RSP task that fails beyond repair
        DisplayError("RSP task failed");
        StopEmulationOnError();
    };
    testing::internal::CaptureStdout();
    DWORD code = RunOnThread([] {
        r4300i_SW_VAddr(0xA4040010, SP_CLR_HALT);
        AfterTheStore = true;
    });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(AfterTheStore);
    EXPECT_NE(out.find("RSP task failed"), std::string::npos);
    EXPECT_EQ(EmulationFailed, 1);
    EXPECT_EQ(quitting, 1);
}

TEST_F(Timing, StopRequestEndsTheThreadAtItsEntry) {
    AfterTheStore = false;
    CPU_Action.StopCpu = 1;
    // The request alone is not enough to interrupt the loop: DoSomething is the flag that makes
    // the core look at its requests, so the two are set together.
    CPU_Action.DoSomething = 1;
    Code({NOP, J(CodeBase), NOP}); // a loop, but no permanent one
    DWORD code = RunOnThread([] {
        StartInterpreterCPU(nullptr);
        AfterTheStore = true;
    });
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(AfterTheStore);
    EXPECT_EQ(EmulationFailed, 0);
}
