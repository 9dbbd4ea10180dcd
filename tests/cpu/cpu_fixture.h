// A machine with memory, page maps and interpreter tables, for running small
// programs placed in RDRAM one step at a time.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>

#include "cpu/cpu.h"
#include "cpu/interpreter.h"
#include "host/modules.h"
#include "machine/access.h"
#include "machine/hooks.h"
#include "machine/memory.h"
#include "machine/registers.h"
#include "machine/tlb.h"
#include "../common/mips_encode.h"
#include "platform/win32.h"
#include "host/player.h"
#include "psf/savestate.h"
#include "psf/usf.h"

namespace enc {
using mips::F;
using mips::I;
using mips::R;
constexpr uint32_t NOP = 0;
inline uint32_t ADDIU(uint32_t rt, uint32_t rs, int imm) {
    return I(OP_ADDIU, rs, rt, imm);
}
inline uint32_t BEQ(uint32_t rs, uint32_t rt, int off) {
    return I(OP_BEQ, rs, rt, off);
}
inline uint32_t BNE(uint32_t rs, uint32_t rt, int off) {
    return I(OP_BNE, rs, rt, off);
}
inline uint32_t BEQL(uint32_t rs, uint32_t rt, int off) {
    return I(OP_BEQL, rs, rt, off);
}
inline uint32_t LW(uint32_t rt, uint32_t base, int off) {
    return I(OP_LW, base, rt, off);
}
inline uint32_t J(uint32_t addr) {
    return mips::J(OP_J, addr);
}
} // namespace enc

// Runs fn as the core of an emulation thread (through the thread's real
// entry, so its early ends jump back there) and waits for it to end; returns
// the thread's exit code.
inline std::function<void()> &ThreadBody() {
    static std::function<void()> body;
    return body;
}

inline DWORD ThreadEntry(void *) {
    ThreadBody()();
    return 7; // returned normally
}

inline DWORD RunOnThread(std::function<void()> fn) {
    // Must be set before the thread starts, since ThreadEntry takes no argument and reads the body
    // from here.
    ThreadBody() = std::move(fn);
    EmulationCore = ThreadEntry;
    HANDLE h = CreateThread(nullptr, 0, EmulationThreadMain, nullptr, 0, nullptr);
    DWORD code = 1;
    // Polls until the code is something other than 1, for about a second at most; a returned 1
    // means that no other code was seen.
    for (int i = 0; i < 500 && code == 1; i++) {
        Sleep(2);
        GetExitCodeThread(h, &code);
    }
    CloseHandle(h);
    return code;
}

// The machine's state is global rather than held in members, so SetUp has to put it back for each
// test.
class CpuMachine : public ::testing::Test {
  protected:
    static constexpr uint32_t CodeBase = 0x80001000;

    void SetUp() override {
        ASSERT_TRUE(ResetMachine());
        InstallCpuHooks();
        InstallPlayerHooks();
        STATUS_REGISTER = 0x34000000; // CU1, CU0, FR
        // Comes after the status write because the FR bit decides where the FPU register pointers
        // point.
        SetFpuLocations();
        BuildInterpreter();
        ChangeTimer(ViTimer, 100000000);
        CountPerOp = 2;
        CPU_Type = 0;
        EnableCompare = 0;
        EmulationFailed = 0;
        quitting = 0;
        PROGRAM_COUNTER = CodeBase;
    }

    void TearDown() override {
        Release_Memory();
        ResetCpuHooks();
        ResetMachineHooks();
    }

    // A failed ASSERT_TRUE leaves only this function; the calling test goes on.
    static void Place(uint32_t addr, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            ASSERT_TRUE(r4300i_SW_VAddr(addr, w));
            addr += 4;
        }
    }
    static void Code(std::initializer_list<uint32_t> words) { Place(CodeBase, words); }
    static uint32_t Word(uint32_t addr) {
        uint32_t w = 0;
        r4300i_LW_VAddr(addr, &w);
        return w;
    }
    // Continues from the current program counter; a branch and its delay slot take one step each.
    static void Steps(int n) {
        for (int i = 0; i < n; i++) {
            ExecuteInterpreterOpCode();
        }
    }
    // Runs one instruction word at CodeBase.
    static void Exec(uint32_t word) {
        Code({word});
        PROGRAM_COUNTER = CodeBase;
        // Drops a jump left pending by an earlier Exec, such as a branch whose delay slot never
        // ran.
        NextInstruction = STEP_NORMAL;
        ExecuteInterpreterOpCode();
    }
};
