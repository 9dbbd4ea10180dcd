// Shared fixture of the machine tests: a fresh machine with a small image.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "machine/access.h"
#include "machine/device_registers.h"
#include "machine/dma.h"
#include "machine/hooks.h"
#include "machine/memory.h"
#include "machine/registers.h"
#include "machine/tlb.h"

// Calls made into the doubled neighbours, in order ("CheckInterrupts",
// "RunRsp", "AiLenChanged", "AiDacrateChanged(0)", "CheckTimer").
extern std::vector<std::string> Calls;
extern uint32_t AiReadLengthValue;
extern int TimerCountdownValue; // what the CPU's timer countdown reads
void InstallRecordingHooks(); // makes the machine's hooks record into Calls

class Machine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ResetMachine());
        RomFileSize = 0x10000;
        ASSERT_TRUE(Allocate_ROM());
        for (uint32_t i = 0; i < RomFileSize; i += 4) StoreRom(i, 0xC0000000 | i);
        SaveUsing = 0;
        DMAUsed = 1;
        InstallRecordingHooks();
        Calls.clear();
        AiReadLengthValue = 0;
        TimerCountdownValue = 0;
    }
    void TearDown() override {
        Release_Memory();
        ResetMachineHooks();
    }

    static void StoreRom(uint32_t offset, uint32_t w) { std::memcpy(ROM + offset, &w, 4); }
    static uint32_t Rdram(uint32_t offset) {
        uint32_t w;
        std::memcpy(&w, RDRAM + offset, 4);
        return w;
    }
    static uint32_t Load(uint32_t vaddr) {
        uint32_t w = 0xDEADBEEF;
        EXPECT_EQ(r4300i_LW_VAddr(vaddr, &w), 1) << std::hex << vaddr;
        return w;
    }
    static void Store(uint32_t vaddr, uint32_t w) { EXPECT_EQ(r4300i_SW_VAddr(vaddr, w), 1) << std::hex << vaddr; }
};

// Everything the code under test printed to standard output while f ran.
template <class F> std::string Output(F f) {
    ::testing::internal::CaptureStdout();
    f();
    return ::testing::internal::GetCapturedStdout();
}
