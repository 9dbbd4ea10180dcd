// A machine of just RDRAM and DMEM to run audio commands on, with the helpers
// every command-set test uses. Samples are addressed in the game's order.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio/hle.h"

using alist::k0;
using alist::t9;


class AudioMachine : public ::testing::Test {
  protected:
    static inline std::vector<uint8_t> rdram, dmem;
    uint8_t *savedRdram = nullptr, *savedDmem = nullptr;
    uint32_t savedSize = 0;

    void SetUp() override {
        rdram.assign(0x800000, 0);
        dmem.assign(0x1000, 0);
        savedRdram = RDRAM, savedDmem = DMEM, savedSize = RdramSize;
        RDRAM = rdram.data(), DMEM = dmem.data(), RdramSize = 0x800000;
        ResetHleState(); // every test starts as a song does
        ResetAudioWatchdog();
    }
    void TearDown() override {
        ChangeABI(0);
        RDRAM = savedRdram, DMEM = savedDmem, RdramSize = savedSize;
    }

    static void Run(p_func f, uint32_t w0, uint32_t w1) {
        k0 = w0;
        t9 = w1;
        f();
    }
    // Sample k of the buffer at byte offset b, or of RDRAM at a.
    static int16_t Get(uint32_t b, uint32_t k) { return BufElem(b + 2 * (k ^ 1)); }
    static void Put(uint32_t b, uint32_t k, int16_t v) { SetBufElem(b + 2 * (k ^ 1), v); }
    static int16_t RdGet(uint32_t a, uint32_t k) { return RdramElem(a + 2 * (k ^ 1)); }
    static void RdPut(uint32_t a, uint32_t k, int16_t v) { SetRdramElem(a + 2 * (k ^ 1), v); }
};
