// The fault guard takes only faults of compiled code on a guarded thread:
// any other fault keeps the behaviour it had before the guard was installed
// (the default action, or the sanitizer's report). The guarded
// faults themselves are tested end to end (tests/e2e, --fault-test).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <thread>

#include "recompiler/fault.h"

namespace {

// The exit status of a sanitizer's report of the fault; 0: none, the
// default action kills the process.
#if defined(__SANITIZE_ADDRESS__)
constexpr int SanitizerStatus = 1;
#elif defined(__SANITIZE_THREAD__)
constexpr int SanitizerStatus = 66;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int SanitizerStatus = 1;
#elif __has_feature(thread_sanitizer)
constexpr int SanitizerStatus = 66;
#else
constexpr int SanitizerStatus = 0;
#endif
#else
constexpr int SanitizerStatus = 0;
#endif

volatile uintptr_t Unmapped = 16;

void Fault() {
    *reinterpret_cast<volatile uint32_t *>(Unmapped) = 1;
}

void ExpectUnguardedFault(void (*body)()) {
    if (SanitizerStatus != 0)
        EXPECT_EXIT(body(), ::testing::ExitedWithCode(SanitizerStatus), "SEGV on unknown address");
    else
        EXPECT_EXIT(body(), ::testing::KilledBySignal(SIGSEGV), "");
}

TEST(FaultGuard, AFaultOnAnotherThreadKeepsItsDefault) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ExpectUnguardedFault([] {
        std::thread guarded(RecompGuardThread);
        guarded.join();
        Fault();
    });
}

TEST(FaultGuard, AFaultOutsideCompiledCodeKeepsItsDefault) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ExpectUnguardedFault([] {
        RecompGuardThread();
        Fault();
    });
}

} // namespace
