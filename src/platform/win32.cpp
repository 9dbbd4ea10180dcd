// Windows-style handles over POSIX threads, semaphores and mutexes.
//
// Thread end and cancellation. ExitThread ends the calling thread with
// pthread_exit, which in glibc unwinds the C++ stack (destructors run, so a
// lock held through std::lock_guard/unique_lock is released). No code in the
// program may catch (...) without rethrowing, or it would swallow that unwind.
//
// TerminateThread is the last resort of a stop that failed. It cancels the
// thread with deferred cancellation: the thread ends at its next cancellation
// point (Sleep, WaitForSingleObjectEx, the waits and prints of the sound
// output...), unwinding its stack like ExitThread. So:
//  - a lock taken through RAII is released during that unwind;
//  - a pthread mutex or std::mutex is never where the cancel lands: locking is
//    not a cancellation point, and malloc and friends are not cancelled inside;
//  - a lock taken by hand (lock() ... unlock()) around a cancellation point
//    would stay locked. The sound ring lock is taken only through RAII and
//    only for a copy, so nothing the player waits on afterwards (the ring, the
//    sound device, stdio) can be left locked.
// A thread that reaches no cancellation point within TerminateWaitMs is stuck
// in a loop of pure computation; it cannot be unwound safely from outside
// (asynchronous unwinding through C++ frames aborts), and the memory it runs
// on is about to be released. Then the terminal is restored, a render in
// progress is removed and the process ends with status 1 rather than crash
// later.
#include "platform/win32.h"

#include "base/console.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <semaphore.h>

namespace {
enum Kind : int32_t { KindEvent = 0, KindMutex = 1, KindThread = 2 };
constexpr int TerminateWaitMs = 1000;
} // namespace

struct HandleRecord {
    sem_t *semaphore = nullptr;      // event
    pthread_t thread{};              // thread
    volatile int32_t exitcode = 1;   // thread: 1 while running
    pthread_mutex_t *lock = nullptr; // mutex
    int32_t kind = KindEvent;
    HandleRecord *next = nullptr; // thread list
    // Our own bookkeeping for threads.
    LPTHREAD_START_ROUTINE start = nullptr;
    volatile int finished = 0; // the thread function has ended (unwound)
    bool joined = false;
    bool orphaned = false; // handle closed while running: the thread frees the record
};

const int priarray[7] = {0, 1, 2, 3, 4, 5, 6};
const char *const pristr[7] = {"Idle",         "Lowest",  "Below Normal", "Normal",
                               "Above Normal", "Highest", "Time Critical"};

// The list of thread records, newest first. Guarded, so that a thread ending
// and CloseHandle agree on who releases the record.
static HandleRecord *head = nullptr;
static std::mutex listlock;
static std::condition_variable threadended; // with listlock: a thread has finished

static thread_local HandleRecord *self = nullptr;
// The lowest address of this thread's stack (0: not a thread of ours), for
// telling a stack that ran out from other faults.
static thread_local uintptr_t stackLow = 0;
static thread_local bool exitrequested = false;
static thread_local int32_t requestedcode = 0;

namespace {
// Runs when the thread function ends by any way: return, ExitThread, or a
// cancellation. The exit code becomes visible only after the thread's own
// frames are gone, so a caller that sees it may release what they used.
struct ThreadEnd {
    ~ThreadEnd() {
        std::lock_guard<std::mutex> guard(listlock);
        if (self->orphaned) { // nobody can look at it any more
            delete self;
            return;
        }
        if (exitrequested) __atomic_store_n(&self->exitcode, requestedcode, __ATOMIC_RELEASE);
        __atomic_store_n(&self->finished, 1, __ATOMIC_RELEASE);
        threadended.notify_all();
    }
};
} // namespace

namespace {
// A stack to handle signals on: a handler must still run when the thread's
// own stack is what ran out. Large enough for the sanitizers' handlers.
constexpr size_t SignalStackBytes = 256 * 1024;
struct SignalStack {
    void *base = nullptr;
    ~SignalStack() {
        if (base == nullptr) return;
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == base) {
            stack_t none{};
            none.ss_flags = SS_DISABLE;
            sigaltstack(&none, nullptr);
        }
        munmap(base, SignalStackBytes);
    }
};
thread_local SignalStack OwnSignalStack;
} // namespace

void UseSignalStack() {
    // An alternate stack set already (the sanitizer's) serves as well.
    stack_t current{};
    if (OwnSignalStack.base != nullptr || sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE))
        return;
    void *p = mmap(nullptr, SignalStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    stack_t mine{};
    mine.ss_sp = p;
    mine.ss_size = SignalStackBytes;
    if (sigaltstack(&mine, nullptr) == 0)
        OwnSignalStack.base = p;
    else
        munmap(p, SignalStackBytes);
}

bool StackExhausted(const void *address) {
    // Just below the stack's lowest address: its guard, or a frame that
    // stepped over it.
    auto a = reinterpret_cast<uintptr_t>(address);
    return stackLow != 0 && a < stackLow + 4096 && a + (uintptr_t{1} << 20) >= stackLow;
}

static void *ThreadMain(void *arg) {
    self = static_cast<HandleRecord *>(arg);
    ThreadEnd end;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void *low = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &low, &size) == 0) stackLow = reinterpret_cast<uintptr_t>(low);
        pthread_attr_destroy(&attr);
    }
    UseSignalStack();
    DWORD code = self->start(nullptr); // the parameter is not passed on
    exitrequested = true;
    requestedcode = static_cast<int32_t>(code);
    return nullptr;
}

void (*BeforeForcedExit)() = nullptr;
void *hInst = nullptr;

// A thread's stack has a size of its own (or the one asked for), not the one
// the shell's limit (ulimit -s) gives new threads: the recompiler and the
// signal processor need more than a small limit leaves.
constexpr size_t ThreadStackBytes = size_t{8} << 20;

HANDLE CreateThread(void *, DWORD stackSize, LPTHREAD_START_ROUTINE start, LPVOID, DWORD, LPDWORD) {
    auto *record = new HandleRecord;
    record->kind = KindThread;
    record->start = start;
    record->exitcode = 1;
    // Linked before the thread runs, so the thread always finds itself.
    {
        std::lock_guard<std::mutex> guard(listlock);
        record->next = head;
        head = record;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackSize != 0 ? std::max<size_t>(stackSize, PTHREAD_STACK_MIN) : ThreadStackBytes);
    int rc = pthread_create(&record->thread, &attr, ThreadMain, record);
    pthread_attr_destroy(&attr);
    if (rc == 0) pthread_setname_np(record->thread, "win32_thread");
    if (rc != 0) {
        // Callers don't test the handle: give one of a thread that has ended.
        DisplayError("CreateThread failed (error %d)", rc);
        record->exitcode = 0;
        record->finished = 1;
        record->joined = true;
    }
    return record;
}

static thread_local jmp_buf *exitpoint = nullptr;
static thread_local DWORD exitpointcode = 0;

void SetThreadExitPoint(jmp_buf *point) {
    exitpoint = point;
}

DWORD ThreadExitPointCode() {
    return exitpointcode;
}

void ExitThread(DWORD code) {
    if (exitpoint != nullptr) {
        jmp_buf *point = exitpoint;
        exitpoint = nullptr;
        exitpointcode = code;
        std::longjmp(*point, 1);
    }
    exitrequested = true;
    requestedcode = static_cast<int32_t>(code);
    pthread_exit(nullptr);
}

void TerminateThread(HANDLE h, DWORD) {
    if (!h) {
        std::printf("TerminateThread invalid handle!!\n");
        std::fflush(stdout);
        return;
    }
    if (h->kind != KindThread || __atomic_load_n(&h->finished, __ATOMIC_ACQUIRE)) return;
    if (pthread_equal(h->thread, pthread_self())) return; // never cancel ourselves
    pthread_cancel(h->thread);
    if (WaitForThreadEnd(h, TerminateWaitMs)) return;
    DisplayError("The emulation thread does not stop; ending the program");
    std::fflush(stderr);
    if (BeforeForcedExit != nullptr) BeforeForcedExit();
    RestoreTerminal();
    std::_Exit(1);
}

bool WaitForThreadEnd(HANDLE h, DWORD ms) {
    if (!h || h->kind != KindThread) return true;
    std::unique_lock<std::mutex> lock(listlock);
    return threadended.wait_for(lock, std::chrono::milliseconds(ms),
                                [h] { return __atomic_load_n(&h->finished, __ATOMIC_ACQUIRE) != 0; });
}

void GetExitCodeThread(HANDLE h, LPDWORD code) {
    if (!h) {
        if (code) *code = 0;
        return;
    }
    if (h->kind == KindThread && code)
        *code = static_cast<DWORD>(__atomic_load_n(&h->exitcode, __ATOMIC_ACQUIRE));
}

void SetThreadPriority(HANDLE, int) {}

HANDLE CreateEvent(void *, BOOL, BOOL, const char *) {
    auto *record = new HandleRecord;
    record->kind = KindEvent;
    record->semaphore = new sem_t;
    sem_init(record->semaphore, 0, 0);
    return record;
}

void PulseEvent(HANDLE h) {
    if (!h) {
        std::printf("PulseEvent invalid handle!!\n");
    } else if (h->kind != KindEvent) {
        std::printf("PulseEvent invalid type!!\n");
    } else {
        sem_post(h->semaphore); // kept until the next wait: a pulse is never lost
        return;
    }
    std::fflush(stdout);
}

void WaitForSingleObjectEx(HANDLE h, DWORD, BOOL) {
    if (!h) {
        std::printf("WaitForSingleObjectEx invalid handle!!\n");
        std::fflush(stdout);
        return;
    }
    switch (h->kind) {
    case KindEvent:
        while (sem_wait(h->semaphore) != 0 && errno == EINTR) {
        }
        break;
    case KindMutex:
        pthread_mutex_lock(h->lock);
        break;
    default: // a thread handle returns at once
        break;
    }
}

HANDLE CreateMutex(void *, BOOL, const char *) {
    auto *record = new HandleRecord;
    record->kind = KindMutex;
    record->lock = new pthread_mutex_t;
    pthread_mutex_init(record->lock, nullptr);
    return record;
}

void ReleaseMutex(HANDLE h) {
    if (!h) {
        std::printf("ReleaseMutex invalid handle!!\n");
    } else if (h->kind != KindMutex) {
        std::printf("ReleaseMutex invalid type!!\n");
    } else {
        pthread_mutex_unlock(h->lock);
        return;
    }
    std::fflush(stdout);
}

// The semaphore or lock behind a handle goes with it (none is left to leak);
// closing a handle that another thread still waits on is the caller's error.
void CloseHandle(HANDLE h) {
    if (!h) return;
    switch (h->kind) {
    case KindThread: {
        bool finished;
        pthread_t thread = h->thread;
        bool joined = h->joined;
        {
            std::lock_guard<std::mutex> guard(listlock);
            for (HandleRecord **p = &head; *p; p = &(*p)->next)
                if (*p == h) {
                    *p = h->next;
                    break;
                }
            finished = __atomic_load_n(&h->finished, __ATOMIC_ACQUIRE);
            // A thread still running (or not yet started: it reads its start
            // function from the record) keeps the record and releases it when
            // it ends, so it never touches freed or reused memory.
            if (!finished) h->orphaned = true;
        }
        if (!finished) {
            pthread_detach(thread); // left to end by itself
            return;
        }
        if (!joined) pthread_join(thread, nullptr);
        break;
    }
    case KindEvent:
        sem_destroy(h->semaphore);
        delete h->semaphore;
        break;
    case KindMutex:
        pthread_mutex_destroy(h->lock);
        delete h->lock;
        break;
    }
    delete h;
}

// Not instrumented by ASan: a thread killed inside the sleep unwinds from the
// cancellation signal, past this frame's epilogue, and redzones left poisoned
// here would be taken for errors by the frames above.
__attribute__((no_sanitize("address"))) void Sleep(DWORD ms) {
    uint32_t us = ms * 1000u; // taken in 32 bits
    struct timespec ts = {static_cast<time_t>(us / 1000000u), static_cast<long>(us % 1000000u) * 1000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

DWORD timeGetTime() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t us = static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
    return static_cast<DWORD>(us / 1000u);
}

DWORD GetLastError() {
    return static_cast<DWORD>(errno);
}

bool IsProcessMainThread() {
    return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}
