#include "profiling/profiling.h"

#include "base/settings.h"

// Kept as real calls so that callers stay unchanged when profiling is wanted.
uint32_t StartTimer(uint32_t Address) {
    if (!Profiling) return Timer_None;
    return Address;
}

void StopTimer() {}

void DisplayCPUPer() {
    if (!ShowCPUPer) return;
}
