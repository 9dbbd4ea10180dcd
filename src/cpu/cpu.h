// The time base of the emulated machine and everything that breaks straight-line
// execution: the timer countdown, interrupts, exceptions, requests to the CPU
// thread, idle-loop detection and the emulation thread itself.
#pragma once

#include <atomic>
#include <cstdint>

#include "cpu/state.h"
#include "platform/win32.h"

// Requests to the emulation thread, read by the CPU core at its check points
// (after every jump). The host's thread writes StopCpu, SingleStep and
// DoSomething, so those are atomics; the rest belong to the emulation thread.
struct CPU_ACTION {
    HANDLE StepEvent;             // created at machine start; pulsed to wake the CPU thread
    std::atomic<int> DoSomething; // one of the requests below is pending
    std::atomic<int> StopCpu;     // the CPU thread must exit
    int RequestA;                 // never set; cleared when served
    int RecheckInterrupts;
    int Unused;
    int RequestB;
    int RequestC;
    int InterruptPending; // take the interrupt exception
    int SeekPoint;        // call CpuHooks.SeekPoint at the next jump with no delay slot pending
    std::atomic<int> SingleStep;
};
extern CPU_ACTION CPU_Action;
void ClearCpuAction(); // every request 0; StepEvent kept

// Other CPU-core state.
extern int VI_INTR_TIME;      // video period in cycles (500000 at start)
extern int LimitFPS;          // frame limiter on/off (off)
extern uint32_t CurrentFrame; // retraces since the machine start
extern int CPU_Paused;
extern int ManualPaused;

// Set on the emulation thread when it ends through an unrecoverable error (an
// unknown instruction, no active timer, a permanent loop that cannot be left,
// an exception escaping an instruction), after the error message has been shown
// and together with `quitting` (host/modules.h), right before the thread exits.
// The host reads it once the thread has ended to exit with status 1. Cleared by
// StartEmulation.
extern std::atomic<int> EmulationFailed;

struct FPS_TIMER {
    uint32_t FrameCount;
    uint32_t LastTime; // ms
    double FrameMs;
};
extern FPS_TIMER FPSTimer;

// Timers.
void ChangeTimer(int kind, int cycles); // cycles 0 cancels the kind
void CheckTimer();
void ChangeCompareTimer();
void TimerDone();
void RefreshScreen();

// Interrupts and requests.
void CheckInterrupts();
void DoSomething();
void InPermLoop();
void CheckWaitMode();

// Exceptions: each sets Cause, EPC and EXL and moves PROGRAM_COUNTER to the
// vector; the caller continues there (STEP_JUMP to PROGRAM_COUNTER).
void DoAddressError(int DelaySlot, uint32_t BadVaddr, int FromRead);
void DoSysCallException(int DelaySlot);
void DoTrapException(int DelaySlot);
void DoFloatingPointException(int DelaySlot);
void DoCopUnusableException(int DelaySlot, int Coprocessor);
void DoIntrException(int DelaySlot);
void DoTLBMiss(int DelaySlot, uint32_t BadVaddr, const char *where);

// Emulation thread. StartEmulation runs the interpreter (CPU_Type 0, and also
// CPU_Type 1 while no recompiler is linked); CloseCpu stops the thread (asks,
// then kills it after 20 x 10 ms), and returns at once when there is none.
//
// The thread starts at EmulationThreadMain, which runs EmulationCore (the
// chosen core's loop). Every early end of the thread (a stop request, the
// song's end, an unrecoverable error) goes through ExitEmulation, which jumps
// back to that entry without unwinding: the ends are reached from inside
// stores to device registers, and so from inside generated code, which has
// no unwind tables. Nothing between the entry and an exit point may own a
// resource (a lock, a heap block, an object with a destructor); what the
// thread holds is released at the entry.
extern LPTHREAD_START_ROUTINE EmulationCore;
DWORD EmulationThreadMain(void *);
// Outside a thread started at EmulationThreadMain (a test's own thread) it
// ends the calling thread through ExitThread instead.
[[noreturn]] void ExitEmulation();
void StartEmulation();
void CloseCpu();
void PauseCpu();
void StepOpcode();
void SetCoreToStepping();
void SetCoreToRunning();

// Ends the emulation thread after an unrecoverable error whose message has
// been shown: sets EmulationFailed and quitting, then ExitEmulation.
[[noreturn]] void StopEmulationOnError();

// The emulation thread from StartEmulation until CloseCpu has seen it end;
// null when none. It stays set when the song ends by itself, so that CloseCpu
// waits for the thread to be gone before the machine is released.
extern std::atomic<HANDLE> hCPU;

// Calls from the CPU core to the layers above it, through pointers those
// layers install (the player, the plug-in binding); each starts at a routine
// that does nothing (SongOver: false).
struct CPU_HOOKS {
    bool (*SongOver)();    // asked whenever interrupts are evaluated: length or silence reached
    void (*SongEnded)();   // then called (the player's InternalShutdown); the thread ends after it
    void (*RequestQuit)(); // the emulation has ended by itself on an error: the host is to stop
    void (*Retrace)(int ViIntrTime); // every video retrace, with the video period in cycles
    void (*RomClosed)();   // the machine stops: the plug-ins let go of the song
    void (*SeekPoint)();   // asked for by CPU_Action.SeekPoint: the whole state may be saved now
};
extern CPU_HOOKS CpuHooks;
void ResetCpuHooks();
// Installs the CPU core's own routines into the machine's hooks
// (CheckInterrupts, CheckTimer).
void InstallCpuHooks();

// Frame limiter (used only when LimitFPS is set).
void Timer_Initialize(double fps);
void Timer_Start();
bool Timer_Process(uint32_t *FrameRate);
void Timer_Stop();
