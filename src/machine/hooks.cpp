/*
 * Keeps the shared hook table, filled with do-nothing routines so that callers need no null test.
 */
#include "machine/hooks.h"

namespace {
void Nothing() {}
void NoDacrate(int) {}
uint32_t NoLength() { return 0; }
int NoCountdown() { return 0; }
constexpr MACHINE_HOOKS Unhooked{Nothing, Nothing, Nothing, Nothing, NoDacrate, NoLength, NoCountdown};
} // namespace

MACHINE_HOOKS MachineHooks = Unhooked;

void ResetMachineHooks() { MachineHooks = Unhooked; }
