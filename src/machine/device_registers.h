// The device registers, each declared once, in its device's file: what a word
// load there gives and what a word store does. The physical routines
// (access.cpp) carry the declarations out; the recompiler reads the same
// ones to specialise loads and stores at addresses it knows while compiling
// (a direct load of a plain register, a constant, a call of the routine).
#pragma once

#include <cstdint>
#include <span>

struct RegisterRead {
    enum Kind : uint8_t {
        None,     // not answered: the word reads 0
        Constant, // always value
        Plain,    // *var as it stands, no side effect
        Routine,  // routine(PAddr, Value); false when it did not answer. PAddr
                  // is the load's, the word the one at PAddr & ~3 (only the
                  // unconnected bus's value shows the low bits)
    } kind = None;
    const uint32_t *var = nullptr;
    uint32_t value = 0;
    bool (*routine)(uint32_t PAddr, uint32_t *Value) = nullptr;
};

struct RegisterWrite {
    enum Kind : uint8_t {
        None,    // not taken: nothing happens
        Drop,    // taken, and nothing happens
        Plain,   // *var = Value & mask, no side effect
        Routine, // routine(PAddr, Value); false when it did not take it
    } kind = None;
    uint32_t *var = nullptr;
    uint32_t mask = 0;
    bool (*routine)(uint32_t PAddr, uint32_t Value) = nullptr;
};

// A byte or halfword load (PAddr even for a halfword); false when it did not
// answer.
using NarrowRead = bool (*)(uint32_t PAddr, uint32_t *Value, int SignExtend);

// One register, or a span of words served by routines (the PIF's ROM and
// RAM). A memory (the signal processor's, the cartridge) is reached by every
// width; the recompiler leaves its accesses to the run-time path. Only the
// rows with byte and halfword routines, all memories, answer those loads (the
// others read 0).
struct DeviceRegister {
    uint32_t PAddr; // its first word
    RegisterRead Read;
    RegisterWrite Write;
    uint32_t Bytes = 4;
    bool Memory = false;
    NarrowRead ReadByte = nullptr, ReadHalf = nullptr;
};

constexpr RegisterRead NoRead{};
constexpr RegisterRead ReadsAs(const uint32_t &reg) { return {RegisterRead::Plain, &reg, 0, nullptr}; }
constexpr RegisterRead ReadsConstant(uint32_t value) { return {RegisterRead::Constant, nullptr, value, nullptr}; }
constexpr RegisterRead ReadsBy(bool (*routine)(uint32_t, uint32_t *)) {
    return {RegisterRead::Routine, nullptr, 0, routine};
}
constexpr RegisterWrite NoWrite{};
constexpr RegisterWrite Drops{RegisterWrite::Drop, nullptr, 0, nullptr};
constexpr RegisterWrite Keeps(uint32_t &reg, uint32_t mask = 0xFFFFFFFF) {
    return {RegisterWrite::Plain, &reg, mask, nullptr};
}
constexpr RegisterWrite WritesBy(bool (*routine)(uint32_t, uint32_t)) {
    return {RegisterWrite::Routine, nullptr, 0, routine};
}

// A device's physical range (whole megabytes, the cartridge several) and its
// registers; words in the range that no register names read 0 and take no
// stores.
struct DeviceRange {
    const char *Name;
    uint32_t First, Last;
    const std::span<const DeviceRegister> &Registers;
};

// Every device, by address.
std::span<const DeviceRange> DeviceSpace();
// The register holding the word at PAddr (aligned), or null.
const DeviceRegister *FindDeviceRegister(uint32_t PAddr);
// What a word load from PAddr gives when no register holds it: 0 inside a
// device's range, else the unconnected bus's value.
uint32_t UnansweredWord(uint32_t PAddr);
// The declared register's answer for a word load from PAddr; false when it
// did not answer (Value is then what the load gives).
bool ReadRegister(const DeviceRegister &r, uint32_t PAddr, uint32_t *Value);
bool WriteRegister(const DeviceRegister &r, uint32_t PAddr, uint32_t Value);
