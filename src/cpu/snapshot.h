// A copy of the whole machine's state, and a compare that names the first
// place where two copies differ: the tool for running two cores in lockstep
// from one start, and for tests.
#pragma once

#include <cstdint>
#include <type_traits>
#include <string>
#include <vector>

#include "cpu/state.h"
#include "machine/dma.h"
#include "machine/tlb.h"

struct MachineSnapshot {
    CPU_STATE Cpu;
    N64_REGISTERS Registers;
    std::vector<uint8_t> Rdram; // RdramSize bytes
    std::vector<uint8_t> Dmem, Imem;
    TLB_ENTRY Tlb[32];
    uint32_t HalfLine, ViFieldNumber, RegModValue, AudioIntrReg;
    bool WrittenToRom;
    uint32_t WroteToRom;
    SP_DMA_LATCHES SpDma;
};

MachineSnapshot TakeMachineSnapshot();
// Puts a snapshot back (the page maps are rebuilt from its TLB).
void RestoreMachineSnapshot(const MachineSnapshot &s);

// The first difference between a and b, as the field's name and both values
// ("GPR[4] a0: 0000000000000001 / 0000000000000002", "RDRAM 0x001230: ..."),
// or an empty text when they are equal.
std::string FirstDifference(const MachineSnapshot &a, const MachineSnapshot &b);

// The whole machine as bytes, for seek points: the snapshot's fields, the
// CPU core's other state and every area the layers above registered (the
// audio buffer, the command sets, the signal processor). Taken on the
// emulation thread between instructions (no jump pending); put back before
// the emulation thread starts, over a machine started from the song.
void RegisterStateArea(void *data, size_t size);
// The same for one object or array, its size taken from its type.
template <class T> void RegisterState(T &area) {
    static_assert(!std::is_pointer_v<T>, "register what the pointer points to");
    RegisterStateArea(&area, sizeof area);
}
std::vector<uint8_t> SaveMachineState();
// False (and nothing changed) when the bytes are not a state of this
// machine's size.
bool LoadMachineState(const std::vector<uint8_t> &state);
