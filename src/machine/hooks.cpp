/*
 * Starts the hook table with do-nothing routines, so callers need no null test.
 */
#include "machine/hooks.h"

namespace {
void Nothing() {}
void NoDacrate(int) {}
uint32_t NoLength() { return 0; }
constexpr MACHINE_HOOKS Unhooked{Nothing, Nothing, Nothing, Nothing, NoDacrate, NoLength};
} // namespace

MACHINE_HOOKS MachineHooks = Unhooked;

void ResetMachineHooks() { MachineHooks = Unhooked; }
