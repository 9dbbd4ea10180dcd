// The fault guard takes only faults of compiled code on a guarded thread:
// any other fault keeps the behaviour it had before the guard was installed
// (the default action, or the sanitizer's report under ASan). The guarded
// faults themselves are tested end to end (tests/e2e, --fault-test).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <thread>

#include "recompiler/fault.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool UnderAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UnderAsan = true;
#else
constexpr bool UnderAsan = false;
#endif
#else
constexpr bool UnderAsan = false;
#endif

volatile uintptr_t Unmapped = 16;

void Fault() {
    *reinterpret_cast<volatile uint32_t *>(Unmapped) = 1;
}

void ExpectUnguardedFault(void (*body)()) {
    if (UnderAsan)
        EXPECT_EXIT(body(), ::testing::ExitedWithCode(1), "SEGV on unknown address");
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
