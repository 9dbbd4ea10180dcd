// Weak stand-ins until the owners' definitions land; no behaviour here.
#include "audio/audio.h"
#include "cpu/cpu.h"
#include "plugins/plugin.h"

__attribute__((weak)) SYSTEM_TIMERS Timers;
__attribute__((weak)) void CheckInterrupts() {}
__attribute__((weak)) void CheckTimer() {}
