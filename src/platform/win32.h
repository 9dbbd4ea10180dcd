// Windows-style threads, events and mutexes over POSIX threads and semaphores,
// with the few other Windows calls the core is written against.
//
// The semantics are the ones the core relies on, not Windows' own:
//  - CreateThread runs the start function with a null argument; the parameter,
//    attributes, stack size, flags and id are ignored.
//  - GetExitCodeThread reports 1 while the thread runs (or after it was
//    killed), else the code given to ExitThread (or returned by the start
//    function).
//  - PulseEvent is never lost: a pulse with no waiter satisfies the next wait.
//  - WaitForSingleObjectEx waits without limit whatever the timeout.

#pragma once

#include <csetjmp>

#include <cstdint>

typedef uint32_t DWORD;
typedef int BOOL;
typedef void *LPVOID;
typedef DWORD *LPDWORD;
typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID);

struct HandleRecord; // defined in platform/win32.cpp
typedef HandleRecord *HANDLE;

inline constexpr DWORD INFINITE = 0xFFFFFFFF;

// Thread priorities, indexed by the CPUPriority setting. SetThreadPriority has
// no effect, so these are only names and numbers.
extern const int priarray[7];
extern const char *const pristr[7];

// Whether a fault at `address` on this thread lies just below its stack: a
// thread made by CreateThread ran out of stack. Safe in a signal handler;
// such threads handle signals on a stack of their own, so the handler runs.
bool StackExhausted(const void *address);
// Gives this thread a stack of its own to handle signals on, unless it has one
// already; it is released when the thread ends. Threads made by CreateThread
// get one from the start.
void UseSignalStack();
HANDLE CreateThread(void *attributes, DWORD stacksize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD id);
[[noreturn]] void ExitThread(DWORD code);
// A thread whose stack may hold frames that cannot be unwound (generated
// code) names a point in its own frame: ExitThread then jumps there with the
// code instead of unwinding, and the owner ends the thread from that frame
// with ExitThread again (the point is cleared by the jump). Null clears it.
void SetThreadExitPoint(jmp_buf *point);
DWORD ThreadExitPointCode(); // the code the jump carried
// Last resort of a stop that failed; see win32.cpp for what it does to a
// thread that holds a lock.
void TerminateThread(HANDLE thread, DWORD code);
// Called by TerminateThread right before it ends the process (after the
// error message, before the terminal is restored); the host installs it.
extern void (*BeforeForcedExit)();
// The program instance handed to the plug-ins (set when the application starts).
extern void *hInst;
void GetExitCodeThread(HANDLE thread, LPDWORD code);
// Waits at most ms for the thread's function to have ended (unwound); true
// when it has. Returns as soon as it ends, not at fixed steps.
bool WaitForThreadEnd(HANDLE thread, DWORD ms);
void SetThreadPriority(HANDLE thread, int priority);

HANDLE CreateEvent(void *attributes, BOOL manualreset, BOOL initialstate, const char *name);
void PulseEvent(HANDLE event);
void WaitForSingleObjectEx(HANDLE handle, DWORD timeout, BOOL alertable);

HANDLE CreateMutex(void *attributes, BOOL initialowner, const char *name);
void ReleaseMutex(HANDLE mutex);

void CloseHandle(HANDLE handle);

void Sleep(DWORD ms);
DWORD timeGetTime();
DWORD GetLastError();

// Whether the caller is the process's first thread (the host's), which must
// never be ended by ExitThread: the process would live on without its host.
bool IsProcessMainThread();
