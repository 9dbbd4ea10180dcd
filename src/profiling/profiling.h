// Named time-stamp timers for finding where emulation time goes. Switched off
// by the fixed settings, so every call returns at once.
#pragma once

#include <cstdint>

inline constexpr uint32_t Timer_None = 0;

uint32_t StartTimer(uint32_t Address);
void StopTimer();
void DisplayCPUPer();
