// Recording stand-ins for the parts the machine drives, installed as its hooks.
#include <string>
#include <vector>

#include "machine/hooks.h"
#include "machine_test.h"

// Hooks that return nothing append their name to Calls, so a test can check which ran and in what
// order; the two that return a value leave no entry there.
std::vector<std::string> Calls;
uint32_t AiReadLengthValue;
int TimerCountdownValue;

void InstallRecordingHooks() {
    MachineHooks.CheckInterrupts = [] { Calls.push_back("CheckInterrupts"); };
    MachineHooks.CheckTimer = [] { Calls.push_back("CheckTimer"); };
    MachineHooks.RunRsp = [] { Calls.push_back("RunRsp"); };
    MachineHooks.AiLenChanged = [] { Calls.push_back("AiLenChanged"); };
    MachineHooks.AiDacrateChanged = [](int SystemType) {
        Calls.push_back("AiDacrateChanged(" + std::to_string(SystemType) + ")");
    };
    // Reads the global at each call, so a test can change the answer after the hooks are
    // installed.
    MachineHooks.AiReadLength = [] { return AiReadLengthValue; };
    MachineHooks.TimerCountdown = [] { return TimerCountdownValue; };
}
