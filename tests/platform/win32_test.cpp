#include "platform/win32.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cstdint>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <mutex>
#include <string>

namespace {

std::atomic<int> stage{0};
HANDLE event = nullptr;

TEST(Win32, PulsesAreNotLost) {
    HANDLE e = CreateEvent(nullptr, 0, 0, nullptr);
    // On Windows a pulse without a waiter is lost. Here both are counted, and if they merged into
    // one, the second wait would hang.
    PulseEvent(e);
    PulseEvent(e);
    WaitForSingleObjectEx(e, 0, 0); // neither wait blocks
    WaitForSingleObjectEx(e, 0, 0);
    CloseHandle(e);
}

DWORD WaitThenMark(LPVOID param) {
    EXPECT_EQ(param, nullptr);          // the parameter is not passed on
    WaitForSingleObjectEx(event, 1, 0); // the timeout is ignored
    stage = 2;
    return 0;
}

TEST(Win32, WaitBlocksUntilPulsed) {
    event = CreateEvent(nullptr, 0, 0, nullptr);
    stage = 0;
    HANDLE t = CreateThread(nullptr, 0, WaitThenMark, &stage, 0, nullptr);
    // Far longer than the 1 ms timeout the thread asks for, so a stage of 0 afterwards shows that
    // the wait is still blocked.
    Sleep(100);
    EXPECT_EQ(stage.load(), 0);
    DWORD code = 99;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 1u); // still running
    PulseEvent(event);
    for (int i = 0; i < 500 && stage != 2; i++)
        Sleep(2);
    EXPECT_EQ(stage.load(), 2);
    CloseHandle(t);
    CloseHandle(event);
}

// The wait for a thread's end gives up after its time while the thread runs,
// and returns true once it has ended.
TEST(Win32, WaitForThreadEndWaitsForTheEnd) {
    event = CreateEvent(nullptr, 0, 0, nullptr);
    stage = 0;
    HANDLE t = CreateThread(nullptr, 0, WaitThenMark, nullptr, 0, nullptr);
    EXPECT_FALSE(WaitForThreadEnd(t, 20)); // blocked until pulsed
    PulseEvent(event);
    EXPECT_TRUE(WaitForThreadEnd(t, 60000));
    EXPECT_EQ(stage.load(), 2);
    DWORD code = 99;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(WaitForThreadEnd(t, 0)); // ended: at once
    CloseHandle(t);
    CloseHandle(event);
}

// The destructor is the only writer of true, so a set flag proves that a stack frame was unwound.
struct Marker {
    bool *flag;
    ~Marker() { *flag = true; }
};
bool unwound = false;

// Deep(20) builds 21 frames, each with its own Marker, before the innermost one ends the thread.
[[noreturn]] void Deep(int n) {
    Marker m{&unwound};
    if (n == 0) ExitThread(7);
    Deep(n - 1);
}

DWORD ExitFromDeep(LPVOID) {
    Deep(20);
}

DWORD Forever(LPVOID) {
    for (;;)
        Sleep(5);
}

DWORD ReturnFive(LPVOID) {
    return 5;
}

// Gives up after 1000 polls, about two seconds, and then returns 1. A thread function that itself
// returned 1 could not be told from a running one.
DWORD WaitCode(HANDLE t) {
    DWORD code = 1;
    for (int i = 0; i < 1000 && code == 1; i++) {
        Sleep(2);
        GetExitCodeThread(t, &code);
    }
    return code;
}

TEST(Win32, ExitCodes) {
    unwound = false;
    HANDLE t = CreateThread(nullptr, 0, ExitFromDeep, nullptr, 0, nullptr);
    EXPECT_EQ(WaitCode(t), 7u);
    EXPECT_TRUE(unwound); // ExitThread unwinds C++ frames: destructors ran
    CloseHandle(t);

    t = CreateThread(nullptr, 0, ReturnFive, nullptr, 0, nullptr);
    EXPECT_EQ(WaitCode(t), 5u);
    CloseHandle(t);

    // A killed thread keeps reporting 1, and TerminateThread has waited for it.
    t = CreateThread(nullptr, 0, Forever, nullptr, 0, nullptr);
    Sleep(20);
    TerminateThread(t, 0);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 1u);
    TerminateThread(t, 0); // a second kill of an ended thread does nothing
    CloseHandle(t);

    code = 99;
    // A null handle yields 0, whereas a handle of another kind leaves the variable alone.
    GetExitCodeThread(nullptr, &code);
    EXPECT_EQ(code, 0u);
}

// Two events, so that the first thread can be let go while the second stays blocked.
HANDLE first = nullptr, second = nullptr;
std::atomic<int> firstdone{0};
DWORD WaitFirst(LPVOID) {
    WaitForSingleObjectEx(first, INFINITE, 0);
    firstdone = 1;
    return 0;
}
DWORD WaitSecond(LPVOID) {
    WaitForSingleObjectEx(second, INFINITE, 0);
    return 3;
}

TEST(Win32, AThreadWhoseHandleWasClosedNeverTouchesAnotherRecord) {
    first = CreateEvent(nullptr, 0, 0, nullptr);
    second = CreateEvent(nullptr, 0, 0, nullptr);
    firstdone = 0;
    HANDLE a = CreateThread(nullptr, 0, WaitFirst, nullptr, 0, nullptr);
    CloseHandle(a); // still running
    // The allocator may well hand the closed record out again here.
    HANDLE b = CreateThread(nullptr, 0, WaitSecond, nullptr, 0, nullptr);
    PulseEvent(first);
    for (int i = 0; i < 1000 && !firstdone; i++)
        Sleep(1);
    Sleep(20); // let the first thread end completely
    DWORD code = 0;
    GetExitCodeThread(b, &code);
    // If the first thread, on ending, wrote its exit code into a record reused for b, this would
    // read 0.
    EXPECT_EQ(code, 1u); // the second thread still runs
    PulseEvent(second);
    for (int i = 0; i < 1000 && code != 3; i++) {
        Sleep(1);
        GetExitCodeThread(b, &code);
    }
    EXPECT_EQ(code, 3u);
    CloseHandle(b);
    CloseHandle(first);
    CloseHandle(second);
}

std::mutex ring;
std::atomic<int> holding{0};
DWORD HoldLockAndSleep(LPVOID) {
    std::lock_guard<std::mutex> guard(ring);
    holding = 1;
    for (;;)
        Sleep(10); // a cancellation point while holding the lock
}

TEST(Win32, KillingAThreadReleasesItsScopedLocks) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP()
        << "ThreadSanitizer takes the lock released by the cancelled thread's unwinding as still held";
#endif
    holding = 0;
    HANDLE t = CreateThread(nullptr, 0, HoldLockAndSleep, nullptr, 0, nullptr);
    // The kill must come after the lock is taken, or the test would prove nothing.
    while (!holding)
        Sleep(1);
    TerminateThread(t, 0);
    // try_lock reports a lock that is still held as a failure, where lock() would hang the test.
    // On success the lock is ours and must be given back.
    EXPECT_TRUE(ring.try_lock()); // the unwind released it: nothing can deadlock on it
    ring.unlock();
    CloseHandle(t);
}

DWORD Spin(LPVOID) {
    // volatile keeps the compiler from removing the endless loop.
    volatile unsigned n = 0;
    for (;;)
        n = n + 1; // no cancellation point ever
}

TEST(Win32DeathTest, AThreadThatCannotBeStoppedEndsTheProgram) {
    // This style runs the test afresh in a new process, which suits a test that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            HANDLE t = CreateThread(nullptr, 0, Spin, nullptr, 0, nullptr);
            Sleep(10);
            TerminateThread(t, 0);
        },
        testing::ExitedWithCode(1), "");
}

TEST(Win32, InvalidHandlesAreReported) {
    HANDLE e = CreateEvent(nullptr, 0, 0, nullptr);
    HANDLE m = CreateMutex(nullptr, 0, nullptr);
    testing::internal::CaptureStdout();
    PulseEvent(nullptr);
    PulseEvent(m);
    WaitForSingleObjectEx(nullptr, INFINITE, 0);
    ReleaseMutex(nullptr);
    ReleaseMutex(e);
    TerminateThread(nullptr, 0);
    // The event is a valid handle of the wrong kind. TerminateThread prints nothing for it, so the
    // expected text has one line less than there are bad calls.
    TerminateThread(e, 0); // other kinds: nothing
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "PulseEvent invalid handle!!\nPulseEvent invalid type!!\nWaitForSingleObjectEx invalid handle!!\n"
        "ReleaseMutex invalid handle!!\nReleaseMutex invalid type!!\nTerminateThread invalid handle!!\n");
    DWORD code = 42;
    GetExitCodeThread(e, &code); // not a thread: left unchanged
    EXPECT_EQ(code, 42u);
    CloseHandle(e);
    CloseHandle(m);
}

std::atomic<int> inside{0};
HANDLE mutex = nullptr;
DWORD Locker(LPVOID) {
    // Blocks in spite of the timeout of 0, until the test releases the mutex. Only then can inside
    // become 1.
    WaitForSingleObjectEx(mutex, 0, 0);
    inside = 1;
    ReleaseMutex(mutex);
    return 0;
}

TEST(Win32, MutexExcludes) {
    mutex = CreateMutex(nullptr, 0, nullptr);
    inside = 0;
    WaitForSingleObjectEx(mutex, 0, 0);
    HANDLE t = CreateThread(nullptr, 0, Locker, nullptr, 0, nullptr);
    Sleep(50);
    EXPECT_EQ(inside.load(), 0);
    ReleaseMutex(mutex);
    EXPECT_EQ(WaitCode(t), 0u);
    EXPECT_EQ(inside.load(), 1);
    WaitForSingleObjectEx(t, 0, 0); // a thread handle returns at once
    CloseHandle(t);
    CloseHandle(mutex);
}

TEST(Win32, SleepAndClock) {
    DWORD before = timeGetTime();
    Sleep(50);
    // Unsigned subtraction stays right even if the clock wraps between the two readings.
    DWORD elapsed = timeGetTime() - before;
    EXPECT_GE(elapsed, 49u);
    EXPECT_EQ(priarray[3], 3);
    EXPECT_STREQ(pristr[3], "Normal");
    EXPECT_STREQ(pristr[6], "Time Critical");
    errno = 2;
    // GetLastError hands back errno.
    EXPECT_EQ(GetLastError(), 2u);
    SetThreadPriority(nullptr, priarray[6]);
}

// Recursion without end (not a tail call: the frame is used after the call).
volatile bool deeper = true;
DWORD Recurse(void *) {
    volatile char frame[512];
    frame[0] = 1;
    return deeper ? Recurse(nullptr) + frame[0] : 0;
}
volatile uintptr_t unmapped = 16;
DWORD FaultAtSixteen(void *) {
    return *reinterpret_cast<volatile DWORD *>(unmapped);
}

TEST(Win32, AThreadThatRanOutOfStackIsToldApartFromOtherFaults) {
    // In a child: the fault ends it with 42 when it is the exhausted stack,
    // 43 for another fault; the handler runs on the thread's signal stack.
    for (auto body : {Recurse, FaultAtSixteen}) {
        pid_t pid = fork();
        if (pid == 0) {
            struct sigaction sa {};
            sa.sa_sigaction = [](int, siginfo_t *info, void *) { _exit(StackExhausted(info->si_addr) ? 42 : 43); };
            sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&sa.sa_mask);
            sigaction(SIGSEGV, &sa, nullptr);
            HANDLE t = CreateThread(nullptr, 256 * 1024, body, nullptr, 0, nullptr);
            WaitForThreadEnd(t, 20000);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), body == Recurse ? 42 : 43);
    }
}

} // namespace
