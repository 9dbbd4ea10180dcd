// Recording stand-ins for the parts the machine drives.
#include <string>
#include <vector>

#include "audio/audio.h"
#include "cpu/cpu.h"
#include "plugins/plugin.h"

std::vector<std::string> Calls;
uint32_t AiReadLengthValue;

void CheckInterrupts() { Calls.push_back("CheckInterrupts"); }
void CheckTimer() { Calls.push_back("CheckTimer"); }
void RunRsp() { Calls.push_back("RunRsp"); }
void AiLenChanged() { Calls.push_back("AiLenChanged"); }
void AiDacrateChanged(int SystemType) { Calls.push_back("AiDacrateChanged(" + std::to_string(SystemType) + ")"); }
uint32_t AiReadLength() { return AiReadLengthValue; }
