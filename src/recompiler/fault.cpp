// Host faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE) raised while the emulation
// thread runs compiled code end the song with a message and status 1.
//
// A fault whose instruction lies in the code buffer is left by rewriting the
// signal context: the handler returns into FaultExit, which shows the
// message and ends the thread the usual way
// (StopEmulationOnError, a jump back to the thread's entry). Generated code
// holds no lock and no heap block, so nothing is left half done. A fault in a
// C++ routine that compiled code called may have struck inside the heap,
// stdio or a lock the host waits on: the message goes out with write() and
// the process ends at once with _exit(1), since jumping out could hang.
//
// A fault at an access of the fast window is no error: the access's site is
// rewritten to take the page-map path (backpatch.cpp) and runs again.
//
// Faults on other threads, or outside compiled code, go to the handler that
// was installed before (the sanitizer's, say) or get the default action.
#include "recompiler/fault.h"

#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <xbyak/xbyak.h>

#include <cstdint>
#include <cstring>

#include "base/console.h"
#include "cpu/cpu.h"
#include "cpu/state.h"
#include "platform/win32.h"
#include "recompiler/codegen.h"
#include "recompiler/backpatch.h"
#include "recompiler/internal.h"
#include "recompiler/recompiler.h"
#include "recompiler/x86.h"

int RecompFaultTest = 0;

namespace {

constexpr int Signals[4] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

struct sigaction Previous[4];
bool Installed = false;
pthread_mutex_t InstallLock = PTHREAD_MUTEX_INITIALIZER;

// Per thread: whether it runs the recompiler and whether compiled code is on
// its stack right now. Plain words, so that the handler reading them on any
// thread sets nothing up (a thread_local with a destructor would allocate).
struct ThreadGuard {
    bool guarded;
    volatile sig_atomic_t inBlock;
};
thread_local ThreadGuard Guard;


int FaultSignal = 0;
uint32_t FaultPC = 0;
uint64_t PassesBeforeFault = 0;

const char *SignalName(int sig) {
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    default:
        return "SIGFPE";
    }
}

// Runs in place of the faulting instruction, in normal context.
// Still marked as in compiled code: should this fault too, the process ends.
[[noreturn]] void FaultExit() {
    DisplayError("Recompiled code faulted (%s) at PC %08X\n\nEmulation stopped", SignalName(FaultSignal), FaultPC);
    StopEmulationOnError();
}

// What a handler may call: no stdio, no heap.
void WriteHex(char *&p, uint32_t v) {
    for (int shift = 28; shift >= 0; shift -= 4)
        *p++ = "0123456789ABCDEF"[(v >> shift) & 15];
}

[[noreturn]] void FaultExitNow(int sig) {
    char text[160];
    char *p = text;
    auto put = [&p](const char *s) {
        while (*s)
            *p++ = *s++;
    };
    put("Routine called from recompiled code faulted (");
    put(SignalName(sig));
    put(") at PC ");
    WriteHex(p, PROGRAM_COUNTER);
    put("\n\nEmulation stopped\n");
    ssize_t ignored = write(1, text, static_cast<size_t>(p - text));
    (void)ignored;
    _exit(1);
}

void PassOn(int sig, siginfo_t *info, void *context) {
    int k = 0;
    while (Signals[k] != sig)
        k++;
    const struct sigaction &old = Previous[k];
    if ((old.sa_flags & SA_SIGINFO) && old.sa_sigaction != nullptr) {
        old.sa_sigaction(sig, info, context);
        return;
    }
    if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
        old.sa_handler(sig);
        return;
    }
    // The default action: a fault strikes again on return; a signal sent
    // by kill() is raised again (it is delivered once the handler returns).
    signal(sig, SIG_DFL);
    if (info == nullptr || info->si_code <= 0) raise(sig);
}

void OnFault(int sig, siginfo_t *info, void *context) {
    auto *uc = static_cast<ucontext_t *>(context);
    auto pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    auto base = reinterpret_cast<uintptr_t>(RecompCode);
    bool inCode = RecompCode != nullptr && pc - base < RecompCodeSize;
    if (inCode && (sig == SIGSEGV || sig == SIGBUS) && info != nullptr && info->si_code > 0) {
        // An access the fast window does not serve: its site takes the
        // page-map path from now on, this time too (on whichever thread
        // runs compiled code: tests run it on their own).
        if (uint8_t *resume = BackpatchFastSite(pc)) {
            uc->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(reinterpret_cast<uintptr_t>(resume));
            return;
        }
    }
    if (!Guard.guarded || (!inCode && !Guard.inBlock) || (info != nullptr && info->si_code <= 0)) {
        PassOn(sig, info, context);
        return;
    }
    if (!inCode) FaultExitNow(sig);
    FaultSignal = sig;
    FaultPC = PROGRAM_COUNTER;
    // Return into FaultExit as if called from the faulting instruction, on
    // the thread's stack below the red zone. Should that stack be what
    // faulted, FaultExit faults in turn and the process ends at once.
    auto top = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]) - 256;
    top &= ~uintptr_t(15);
    top -= 8; // a call's return address
    uc->uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(top);
    uc->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(reinterpret_cast<uintptr_t>(&FaultExit));
}


// An unmapped address that is not null (the sanitizers stop at null).
volatile uintptr_t Unmapped = 16;

[[noreturn]] void FaultInCall() {
    *reinterpret_cast<volatile uint32_t *>(Unmapped) = 1;
    __builtin_trap();
}

// A block that faults the way RecompFaultTest asks, emitted into the code
// buffer like any block.
const uint8_t *FaultingBlock() {
    using namespace Xbyak::util;
    Xbyak::CodeGenerator g(256, Pass.RecompPos);
    const uint8_t *code = g.getCurr();
    switch (RecompFaultTest) {
    case RecompFaultSegv:
        g.mov(eax, g.dword[reinterpret_cast<const void *>(0x10)]);
        break;
    case RecompFaultIll:
        g.ud2();
        break;
    case RecompFaultFpe:
        g.xor_(ecx, ecx);
        g.xor_(eax, eax);
        g.cdq();
        g.idiv(ecx);
        break;
    default:
        g.mov(rax, reinterpret_cast<size_t>(&FaultInCall));
        g.call(rax);
        break;
    }
    g.ret();
    g.ready();
    Pass.RecompPos += g.getSize();
    return code;
}

} // namespace

void RecompInstallFaultHandlers() {
    pthread_mutex_lock(&InstallLock);
    if (!Installed) {
        for (int k = 0; k < 4; k++) {
            struct sigaction action {};
            action.sa_sigaction = OnFault;
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&action.sa_mask);
            sigaction(Signals[k], &action, &Previous[k]);
        }
        Installed = true;
    }
    pthread_mutex_unlock(&InstallLock);
}

void RecompGuardThread() {
    RecompInstallFaultHandlers();
    UseSignalStack();
    Guard.guarded = true;
    Guard.inBlock = 0;
    PassesBeforeFault = 200;
}

void RecompEnter(const uint8_t *code) {
    auto enter = reinterpret_cast<void (*)(const uint8_t *)>(const_cast<uint8_t *>(RecompStubs.Enter));
    if (RecompFaultTest != 0 && Guard.guarded && PassesBeforeFault-- == 0) code = FaultingBlock();
    Guard.inBlock = 1;
    enter(code);
    Guard.inBlock = 0;
}
