// Timers, interrupts, exceptions, requests and the emulation thread.
#include "cpu/cpu.h"

#include <cfenv>
#include <csetjmp>
#include <cstring>

#include "base/console.h"
#include "base/settings.h"
#include "cpu/interpreter.h"
#include "machine/access.h"
#include "machine/hooks.h"
#include "machine/memory.h"
#include "machine/registers.h"
#include "machine/tlb.h"
#include "platform/win32.h"

// Keeps emulated time and turns its events into interrupts, and starts and ends the thread that
// runs a core. Timers.Timer counts down to the nearest event; TimerDone handles that event and
// raises its interrupt bit, CheckInterrupts turns enabled bits into flags in CPU_Action, and
// DoSomething acts on those by entering the exception vector. ExitEmulation leaves from any call
// depth by jumping back into EmulationThreadMain, while CloseCpu, called from outside, asks for
// that exit and waits for it. CpuHooks carries news of the song to the player.
CPU_ACTION CPU_Action;
int VI_INTR_TIME = 500000;
int LimitFPS = 0;
uint32_t CurrentFrame = 0;
int CPU_Paused = 0;
int ManualPaused = 0;
std::atomic<int> EmulationFailed{0};
FPS_TIMER FPSTimer;
std::atomic<HANDLE> hCPU{nullptr};
// Must be set before the thread is created, as EmulationThreadMain calls through it.
LPTHREAD_START_ROUTINE EmulationCore = nullptr;

// The recompiler's thread entry; absent while no recompiler is linked.
extern DWORD StartRecompilerCPU(void *) __attribute__((weak));

namespace {
void Nothing() {}
void NoRetrace(int) {}
bool NotOver() { return false; }
constexpr CPU_HOOKS Unhooked{NotOver, Nothing, Nothing, NoRetrace, Nothing, Nothing};
} // namespace

CPU_HOOKS CpuHooks = Unhooked;

void ResetCpuHooks() {
    CpuHooks = Unhooked;
}

void InstallCpuHooks() {
    MachineHooks.CheckInterrupts = CheckInterrupts;
    MachineHooks.CheckTimer = CheckTimer;
    MachineHooks.TimerCountdown = [] { return Timers.Timer; };
}

namespace {

constexpr int FarAway = 0x7FFFFFFF; // compare event too far away to track

// Timer arithmetic wraps like the 32-bit machine it was made for.
inline int Add(int a, int b) {
    // Done in unsigned arithmetic because signed overflow is undefined: 0x7FFFFFFF + 1 gives
    // -2147483648.
    return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int Sub(int a, int b) {
    return static_cast<int>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Whether a kind's time is stored relative to Timers.Timer. A compare event holding FarAway is
// left out of the shifting, so that CheckTimer can still recognise the marker.
bool Rebased(int kind) {
    return Timers.KindActive[kind] && !(kind == CompareTimer && Timers.KindTimer[0] == FarAway);
}

// EPC and BD for an exception taken at PROGRAM_COUNTER.
void SetEPC(int DelaySlot) {
    if (DelaySlot) {
        // Only sets the bit, so callers must assign CAUSE_REGISTER before calling, or the bit
        // would be lost. EPC then names the branch, and returning runs the branch and its slot
        // again.
        CAUSE_REGISTER |= CAUSE_BD;
        EPC_REGISTER = PROGRAM_COUNTER - 4;
    } else {
        EPC_REGISTER = PROGRAM_COUNTER;
    }
}

} // namespace

void ClearCpuAction() {
    CPU_Action.DoSomething = 0;
    CPU_Action.StopCpu = 0;
    CPU_Action.RequestA = 0;
    CPU_Action.RecheckInterrupts = 0;
    CPU_Action.Unused = 0;
    CPU_Action.RequestB = 0;
    CPU_Action.RequestC = 0;
    CPU_Action.InterruptPending = 0;
    CPU_Action.SeekPoint = 0;
    CPU_Action.SingleStep = 0;
}

namespace {
// The entry's jump buffer, armed while this thread runs a core.
thread_local std::jmp_buf *ExitPoint = nullptr;
} // namespace

DWORD EmulationThreadMain(void *) {
    std::jmp_buf entry;
    volatile DWORD code = 0; // read after a jump back, so kept in memory
    // Taken before the core runs, since CPU_Type can differ by the time the thread ends.
    const volatile int core = CPU_Type;
    // Zero is the direct call. After ExitEmulation's longjmp setjmp returns 1, the core is skipped
    // and the cleanup below runs as on a normal return, with code still 0.
    if (setjmp(entry) == 0) {
        ExitPoint = &entry;
        code = EmulationCore(nullptr);
    }
    // The buffer lives in this stack frame, so the pointer must not outlast the function.
    ExitPoint = nullptr;
    // The end may come from inside a step the recompiler hands to the
    // interpreter, which stands for the interpreter in CPU_Type meanwhile.
    CPU_Type = core;
    // An end from inside a rounding instruction skips its restore.
    fesetround(FE_TONEAREST);
    return code;
}

// Does not return. The jump abandons the frames in between without running their cleanup; a thread
// with no armed buffer is ended directly.
void ExitEmulation() {
    if (ExitPoint != nullptr) {
        std::longjmp(*ExitPoint, 1);
    }
    ExitThread(0);
}

void StopEmulationOnError() {
    // Set before the quit is requested, so that whoever answers the request already sees the
    // failure.
    EmulationFailed = 1;
    CpuHooks.RequestQuit();
    ExitEmulation();
}

void ChangeTimer(int kind, int cycles) {
    // Zero disarms the event without choosing a new nearest one; the caller has to run CheckTimer
    // afterwards, as TimerDone does.
    if (cycles == 0) {
        Timers.KindTimer[kind] = 0;
        Timers.KindActive[kind] = 0;
        return;
    }
    // Stored relative to the running countdown, which CheckTimer adds back: with Timer at 100, an
    // event in 500 cycles is stored as 400.
    Timers.KindTimer[kind] = Sub(cycles, Timers.Timer);
    Timers.KindActive[kind] = 1;
    CheckTimer();
}

// Makes the times absolute, picks the smallest as the new countdown and makes them relative again.
// Events at 100 and 500 leave Timer = 100 with 0 and 400 stored, so counting down one number
// advances both.
void CheckTimer() {
    for (int k = 0; k < MaxTimers; k++) {
        if (Rebased(k)) {
            Timers.KindTimer[k] = Add(Timers.KindTimer[k], Timers.Timer);
        }
    }
    Timers.CurrentKind = -1;
    Timers.Timer = 0x7FFFFFFF;
    for (int k = 0; k < MaxTimers; k++) {
        // The strict comparison means a compare event at FarAway is never chosen, and of two equal
        // times the lower kind wins.
        if (Timers.KindActive[k] && Timers.KindTimer[k] < Timers.Timer) {
            Timers.Timer = Timers.KindTimer[k];
            Timers.CurrentKind = k;
        }
    }
    if (Timers.CurrentKind == -1) {
        DisplayError("No active timers ???\nEmulation Stoped");
        // A song's state is loaded on the host's thread, before any emulation
        // thread exists, and can leave no timer armed: ending the host's thread
        // would leave the process hanging, so the machine start fails instead.
        if (IsProcessMainThread()) {
            EmulationFailed = 1;
            CpuHooks.RequestQuit();
            return;
        }
        StopEmulationOnError();
    }
    for (int k = 0; k < MaxTimers; k++) {
        if (Rebased(k)) {
            Timers.KindTimer[k] = Sub(Timers.KindTimer[k], Timers.Timer);
        }
    }
    if (Timers.KindTimer[0] == FarAway) {
        // Rescheduling can land on the marker value again; one retry is enough
        // and keeps the recursion bounded.
        static bool rescheduling = false;
        // The unsigned difference read as signed works across a wrap of Count: from 0xFFFFFFF0 to
        // 0x10 is 32 cycles.
        int d = static_cast<int>(COMPARE_REGISTER - COUNT_REGISTER);
        if (d >= 0 && d != FarAway && !rescheduling) {
            rescheduling = true;
            ChangeTimer(CompareTimer, d != 0 ? d : 1);
            rescheduling = false;
        }
    }
}

void ChangeCompareTimer() {
    int d = static_cast<int>(COMPARE_REGISTER - COUNT_REGISTER);
    // Negative means Compare is behind Count or over 2^31 - 1 cycles ahead, too far for the signed
    // timer.
    if (d < 0) {
        d = FarAway;
    }
    // A distance of 0 would disarm the timer, so it becomes 1.
    ChangeTimer(CompareTimer, d != 0 ? d : 1);
}

void TimerDone() {
    switch (Timers.CurrentKind) {
    case CompareTimer: {
        // EnableCompare decides only about the interrupt; the event is rescheduled either way.
        if (EnableCompare) {
            FAKE_CAUSE_REGISTER |= CAUSE_IP7;
        }
        CheckInterrupts();
        int d = static_cast<int>(COMPARE_REGISTER - COUNT_REGISTER);
        if (d < 0) {
            d = FarAway;
        }
        ChangeTimer(CompareTimer, d != 0 ? d : 1);
        break;
    }
    case SiTimer:
        // One-shot event: it is disarmed before its interrupt is reported, and CheckTimer at the
        // end finds the next one.
        ChangeTimer(SiTimer, 0);
        MI_INTR_REG |= MI_INTR_SI;
        SI_STATUS_REG |= 0x1000;
        CheckInterrupts();
        break;
    case PiTimer:
        ChangeTimer(PiTimer, 0);
        PI_STATUS_REG &= ~1u;
        MI_INTR_REG |= MI_INTR_PI;
        CheckInterrupts();
        break;
    case ViTimer:
        RefreshScreen();
        MI_INTR_REG |= MI_INTR_VI;
        CheckInterrupts();
        // The retrace ends a wait; until then CheckWaitMode keeps expiring the countdown.
        WaitMode = 0;
        break;
    }
    CheckTimer();
}

void RefreshScreen() {
    // Ten bits, also when a save state holds more: the period never wraps
    // to a retrace that takes no time.
    uint32_t lines = VI_V_SYNC_REG & 0x3FF;
    VI_INTR_TIME = lines != 0 ? static_cast<int>((lines + 1) * 1500) : 500000;
    ChangeTimer(ViTimer, Add(Add(Timers.Timer, Timers.KindTimer[ViTimer]), VI_INTR_TIME));
    if ((VI_STATUS_REG & 0x10) != 0 && ViFieldNumber == 0) {
        ViFieldNumber = 1;
    } else {
        ViFieldNumber = 0;
    }
    if (LimitFPS) {
        Timer_Process(nullptr);
    }
    CurrentFrame += 1;
    CpuHooks.Retrace(VI_INTR_TIME);
}

void CheckInterrupts() {
    // Tested first: once the song is over ExitEmulation does not return, and nothing below runs.
    if (CpuHooks.SongOver()) {
        CpuHooks.SongEnded();
        ExitEmulation();
    }
    MI_INTR_REG &= ~static_cast<uint32_t>(MI_INTR_AI);
    // IP2 follows the unmasked machine interrupts in both directions, so it also drops when they
    // are acknowledged or masked.
    if ((MI_INTR_REG & MI_INTR_MASK_REG) != 0) {
        FAKE_CAUSE_REGISTER |= CAUSE_IP2;
    } else {
        FAKE_CAUSE_REGISTER &= ~CAUSE_IP2;
    }
    if ((STATUS_REGISTER & STATUS_IE) == 0 || (STATUS_REGISTER & STATUS_EXL) != 0 ||
        (STATUS_REGISTER & STATUS_ERL) != 0) {
        return;
    }
    // At least one pending line must also be enabled in the status register's mask. The exception
    // is only requested here; DoSomething takes it.
    if ((STATUS_REGISTER & FAKE_CAUSE_REGISTER & 0xFF00) != 0 && !CPU_Action.InterruptPending) {
        CPU_Action.DoSomething = 1;
        CPU_Action.InterruptPending = 1;
    }
}

void DoSomething() {
    if (CPU_Action.StopCpu) {
        ExitEmulation();
    }
    if (CPU_Action.RecheckInterrupts) {
        CPU_Action.RecheckInterrupts = 0;
        CheckInterrupts();
    }
    if (CPU_Action.InterruptPending) {
        CPU_Action.InterruptPending = 0;
        DoIntrException(0);
    }
    if (CPU_Action.RequestA) {
        CPU_Action.RequestA = 0;
    }
    CPU_Action.DoSomething = 0;
    if (CPU_Action.RequestB) {
        CPU_Action.RequestB = 0;
    }
    if (CPU_Action.RequestC) {
        CPU_Action.RequestC = 0;
    }
    if (CPU_Action.InterruptPending) {
        CPU_Action.DoSomething = 1;
    }
    // Last: the state saved is the one the core goes on from. Both cores
    // come here with every register in memory.
    if (CPU_Action.SeekPoint) {
        if (NextInstruction == 0) {
            CPU_Action.SeekPoint = 0;
            CpuHooks.SeekPoint();
        } else {
            CPU_Action.DoSomething = 1;
        }
    }
}

void InPermLoop() {
    if (CPU_Action.InterruptPending) {
        return;
    }
    // The same 5 cycles go to the countdown and to Count, which must stay in step.
    Timers.Timer = Sub(Timers.Timer, 5);
    COUNT_REGISTER += 5;
    // With interrupts off, a level bit set or no line enabled, nothing could ever break the loop,
    // so the emulation is stopped as failed.
    if ((STATUS_REGISTER & STATUS_IE) == 0 || (STATUS_REGISTER & STATUS_EXL) != 0 ||
        (STATUS_REGISTER & STATUS_ERL) != 0 || (STATUS_REGISTER & 0xFF00) == 0) {
        DisplayError("In a permanent loop that can not be exited\n\nEmulation will now stop\n%08x",
                     PROGRAM_COUNTER);
        StopEmulationOnError();
    }
    // While audio is still being read, time advances only by the small step above.
    if (MachineHooks.AiReadLength() != 0) {
        return;
    }
    if (Timers.Timer > 0) {
        // Skips the idle time up to the next event: with Timer at 1000, Count gains 1001 and Timer
        // becomes -1, which is expired.
        COUNT_REGISTER += static_cast<uint32_t>(Timers.Timer) + 1;
        Timers.Timer = -1;
    }
}

void CheckWaitMode() {
    if (WaitMode) {
        Timers.Timer = -1;
    }
}

void DoAddressError(int DelaySlot, uint32_t BadVaddr, int FromRead) {
    uint32_t word = 0;
    if (RDRAM != nullptr) {
        // Serves the message only: the low 22 bits of the PC, aligned to a word, so 0x80001236
        // reads offset 0x1234.
        uint32_t offset = (PROGRAM_COUNTER & 0x3FFFFF) & ~3u;
        std::memcpy(&word, RDRAM + offset, sizeof word);
    }
    DisplayError("AddressError\nPC: %08x=%08x\nBadVaddr=%08x", PROGRAM_COUNTER, word, BadVaddr);
    if (STATUS_REGISTER & STATUS_EXL) {
        DisplayError("EXL set in AddressError Exception");
    }
    if (STATUS_REGISTER & STATUS_ERL) {
        DisplayError("ERL set in AddressError Exception");
    }
    // The exception code starts at bit 2: 4 for a failed read, 5 for a failed write.
    CAUSE_REGISTER = FromRead ? 0x10 : 0x14;
    BAD_VADDR_REGISTER = BadVaddr;
    SetEPC(DelaySlot);
    STATUS_REGISTER |= STATUS_EXL;
    // Must come last, as SetEPC reads the old PROGRAM_COUNTER.
    PROGRAM_COUNTER = 0x80000180;
}

void DoSysCallException(int DelaySlot) {
    if (STATUS_REGISTER & STATUS_EXL) {
        DisplayError("EXL set in SysCall Exception");
    }
    if (STATUS_REGISTER & STATUS_ERL) {
        DisplayError("ERL set in SysCall Exception");
    }
    CAUSE_REGISTER = 0x20;
    SetEPC(DelaySlot);
    STATUS_REGISTER |= STATUS_EXL;
    PROGRAM_COUNTER = 0x80000180;
}

void DoTrapException(int DelaySlot) {
    CAUSE_REGISTER = 0x34;
    SetEPC(DelaySlot);
    STATUS_REGISTER |= STATUS_EXL;
    PROGRAM_COUNTER = 0x80000180;
}

void DoFloatingPointException(int DelaySlot) {
    CAUSE_REGISTER = 0x3C;
    SetEPC(DelaySlot);
    STATUS_REGISTER |= STATUS_EXL;
    PROGRAM_COUNTER = 0x80000180;
}

void DoCopUnusableException(int DelaySlot, int Coprocessor) {
    // The unit's number in Cause.CE (bits 29-28).
    CAUSE_REGISTER = 0x2C | (static_cast<uint32_t>(Coprocessor) & 3) << 28;
    SetEPC(DelaySlot);
    STATUS_REGISTER |= STATUS_EXL;
    PROGRAM_COUNTER = 0x80000180;
}

void DoIntrException(int DelaySlot) {
    // Checked again because the status may have changed since the interrupt was requested.
    if ((STATUS_REGISTER & STATUS_IE) == 0 || (STATUS_REGISTER & STATUS_EXL) != 0 ||
        (STATUS_REGISTER & STATUS_ERL) != 0) {
        return;
    }
    // The pending lines are collected in FAKE_CAUSE_REGISTER and copied to the program's Cause
    // only when the exception is taken.
    CAUSE_REGISTER = FAKE_CAUSE_REGISTER;
    SetEPC(DelaySlot);
    STATUS_REGISTER |= STATUS_EXL;
    PROGRAM_COUNTER = 0x80000180;
}

void DoTLBMiss(int DelaySlot, uint32_t BadVaddr, const char *where) {
    uint32_t what = 0;
    if (!r4300i_LW_VAddr(PROGRAM_COUNTER, &what)) {
        what = 0;
    }
    DisplayError("TLB ERROR\nBadVaddr:%08x PC:%08x\nwhat:%08x where:%s", BadVaddr, PROGRAM_COUNTER, what,
                 where);
    CAUSE_REGISTER = 0x8;
    BAD_VADDR_REGISTER = BadVaddr;
    CONTEXT_REGISTER = (CONTEXT_REGISTER & 0xFF80000F) | ((BadVaddr >> 9) & 0x007FFFF0);
    ENTRYHI_REGISTER = (BadVaddr & 0xFFFFE000) | (ENTRYHI_REGISTER & 0xFF); // the ASID stays
    if (STATUS_REGISTER & STATUS_EXL) {
        PROGRAM_COUNTER = 0x80000180;
        return;
    }
    SetEPC(DelaySlot);
    PROGRAM_COUNTER = AddressDefined(BadVaddr) ? 0x80000180 : 0x80000000;
    STATUS_REGISTER |= STATUS_EXL;
}

void StartEmulation() {
    EmulationFailed = 0;
    LPTHREAD_START_ROUTINE entry = StartInterpreterCPU;
    // A weak symbol that was not linked has a null address, which leaves the interpreter as the
    // choice.
    if (CPU_Type == 1 && StartRecompilerCPU != nullptr) {
        entry = StartRecompilerCPU;
    } else {
        // The interpreter is what runs, whatever was asked for.
        CPU_Type = 0;
        if (R4300i_Opcode[0] == nullptr) {
            BuildInterpreter();
        }
    }
    EmulationCore = entry;
    hCPU = CreateThread(nullptr, 0, EmulationThreadMain, nullptr, 0, nullptr);
    SetThreadPriority(hCPU, priarray[CPUPriority]);
}

namespace {
bool ThreadEnded(HANDLE thread) {
    // Code 1 stands for a thread still running. Starting from 1 also counts a failed query as
    // running, and a core must not return 1 as its own result.
    DWORD code = 1;
    GetExitCodeThread(thread, &code);
    return code != 1;
}
} // namespace

// Whether the song ended by itself or is stopped here, the thread must have
// left (and is joined by CloseHandle) before the output and the machine it
// uses are released.
void CloseCpu() {
    HANDLE thread = hCPU.load();
    if (thread == nullptr) {
        return;
    }
    ManualPaused = 0;
    bool ended = ThreadEnded(thread);
    for (int round = 0; round < 20 && !ended; round++) {
        CPU_Action.StopCpu = 1;
        CPU_Action.SingleStep = 0;
        CPU_Action.DoSomething = 1;
        PulseEvent(CPU_Action.StepEvent);
        // It stops at its next jump: up to 10 ms a round, returning when it has.
        WaitForThreadEnd(thread, 10);
        ended = ThreadEnded(thread);
    }
    if (!ended) {
        TerminateThread(thread, 0); // returns once the thread has unwound, or ends the program
    }
    CloseHandle(thread);
    hCPU = nullptr;
    Timer_Stop();
    CpuHooks.RomClosed();
    CloseHandle(CPU_Action.StepEvent);
    CPU_Action.StepEvent = nullptr;
}

void PauseCpu() {
    if (hCPU != nullptr) {
        DisplayError("Pause not supported");
    }
}

void StepOpcode() {
    PulseEvent(CPU_Action.StepEvent);
}

void SetCoreToStepping() {
    CPU_Action.SingleStep = 1;
}

void SetCoreToRunning() {
    // Cleared before the pulse, so a thread woken by it finds stepping already off.
    CPU_Action.SingleStep = 0;
    PulseEvent(CPU_Action.StepEvent);
}

void Timer_Initialize(double fps) {
    // Milliseconds per frame, about 16.67 at 60 fps; fps must be above zero to give a finite wait.
    FPSTimer.FrameMs = 1000.0 / fps;
}

void Timer_Start() {
    FPSTimer.FrameCount = 0;
    FPSTimer.LastTime = timeGetTime();
}

bool Timer_Process(uint32_t *FrameRate) {
    FPSTimer.FrameCount += 1;
    DWORD now = timeGetTime();
    // Measured from the start of the window, not from the last frame, so rounding errors do not
    // add up: at 60 fps frame 30 is due at 500 ms, and after 480 ms the thread sleeps 20.
    double due = FPSTimer.FrameCount * FPSTimer.FrameMs;
    double elapsed = static_cast<double>(now - FPSTimer.LastTime);
    if (elapsed < due) {
        int wait = static_cast<int>(due - elapsed);
        if (wait > 0) {
            Sleep(static_cast<DWORD>(wait));
        }
        now = timeGetTime();
    }
    // The unsigned difference stays right when the millisecond clock wraps. Once a second the
    // count is reported, if asked for, and a new window starts.
    if (now - FPSTimer.LastTime >= 1000) {
        if (FrameRate != nullptr) {
            *FrameRate = FPSTimer.FrameCount;
        }
        FPSTimer.FrameCount = 0;
        FPSTimer.LastTime = now;
        return true;
    }
    return false;
}

// The timer holds only numbers, so there is nothing to release.
void Timer_Stop() {}
