// Weak stand-ins until the owners' definitions land; no behaviour here.
#include "audio/audio.h"
#include "cpu/cpu.h"
#include "plugins/plugin.h"

__attribute__((weak)) SYSTEM_TIMERS Timers;
__attribute__((weak)) void CheckInterrupts() {}
__attribute__((weak)) void CheckTimer() {}
__attribute__((weak)) void RunRsp() {}
__attribute__((weak)) void AiLenChanged() {}
__attribute__((weak)) void AiDacrateChanged(int) {}
__attribute__((weak)) uint32_t AiReadLength() { return 0; }
