// A machine of our own for the signal-processor core: DMEM, IMEM, a small
// RDRAM, the SP/DPC/MI words and a DMA that copies one row the way the
// machine's does, so the core's tests need no emulator.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugins/rsp/core.h"
#include "rspasm.h"

struct RspMachine {
    uint8_t dmem[0x1000] = {};
    uint8_t imem[0x1000] = {};
    uint8_t rdram[0x10000] = {};
    uint32_t sp[10] = {};
    uint32_t dpc[8] = {};
    uint32_t mi = 0;
    int interruptChecks = 0;
    int dmaReads = 0, dmaWrites = 0;
    uint32_t latch[2] = {}; // SP and RDRAM address
};
inline RspMachine *Machine = nullptr;

// Address stores set the fake's latches; a length store copies one row of
// (L | 7) + 1 bytes from them and leaves the SP address register where it
// stopped, in its bank (the machine's own rules are tested with the machine,
// in machine_dma_test.cpp).
inline void FakeDmaStore(unsigned reg, uint32_t value) {
    RspMachine &m = *Machine;
    if (reg < 2) {
        m.latch[reg] = value & (reg == 0 ? 0x1FF8 : 0xFFFFF8);
        return;
    }
    (reg == 2 ? m.dmaReads : m.dmaWrites)++;
    uint32_t n = ((value & 0xFFF) | 7) + 1, mem = m.latch[0], ram = m.latch[1];
    for (uint32_t i = 0; i < n; i++) {
        uint32_t a = mem + i;
        uint8_t *sp = a & 0x1000 ? m.imem : m.dmem;
        uint8_t &r = m.rdram[((ram + i) & 0xFFFF) ^ 3];
        if (reg == 2) {
            sp[(a & 0xFFF) ^ 3] = r;
        } else {
            r = sp[(a & 0xFFF) ^ 3];
        }
    }
    m.sp[0] = (mem & 0x1000) | ((mem + n) & 0xFFF);
}

class RspTest : public ::testing::Test {
  protected:
    RspMachine m;

    void SetUp() override {
        Machine = &m;
        RSP_SETUP i{};
        i.RDRAM = m.rdram;
        i.DMEM = m.dmem;
        i.IMEM = m.imem;
        i.MI__INTR_REG = &m.mi;
        i.SP__MEM_ADDR_REG = &m.sp[0];
        i.SP__DRAM_ADDR_REG = &m.sp[1];
        i.SP__RD_LEN_REG = &m.sp[2];
        i.SP__WR_LEN_REG = &m.sp[3];
        i.SP__STATUS_REG = &m.sp[4];
        i.SP__DMA_FULL_REG = &m.sp[5];
        i.SP__DMA_BUSY_REG = &m.sp[6];
        i.SP__SEMAPHORE_REG = &m.sp[7];
        i.SP__PC_REG = &m.sp[8];
        i.DPC__START_REG = &m.dpc[0];
        i.DPC__END_REG = &m.dpc[1];
        i.DPC__CURRENT_REG = &m.dpc[2];
        i.DPC__STATUS_REG = &m.dpc[3];
        i.DPC__CLOCK_REG = &m.dpc[4];
        i.DPC__BUFBUSY_REG = &m.dpc[5];
        i.DPC__PIPEBUSY_REG = &m.dpc[6];
        i.DPC__TMEM_REG = &m.dpc[7];
        i.CheckInterrupts = [] { Machine->interruptChecks++; };
        i.SpDmaStore = FakeDmaStore;
        RspCore.Info = i;
        RspCoreReset();
    }
    void TearDown() override { Machine = nullptr; }

    // Assembles `source` into IMEM/DMEM (failing the test on an error).
    void Load(const std::string &source) {
        RspImage image;
        std::string error;
        ASSERT_TRUE(RspAssemble(source, image, error)) << error;
        // The image is in big-endian order, hence the XOR. Bytes beyond its end keep what the test
        // stored there before.
        for (size_t a = 0; a < image.text.size(); a++) m.imem[a ^ 3] = image.text[a];
        for (size_t a = 0; a < image.data.size(); a++) m.dmem[a ^ 3] = image.data[a];
    }
    // Runs from SP_PC 0 until the program halts; returns the instruction count.
    uint64_t Run(uint64_t budget = 100000) {
        m.sp[8] = 0;
        // Clears halt and broke so that a second Run starts after a BREAK, and leaves other bits,
        // such as interrupt on break, as the test set them.
        m.sp[4] &= ~3u;
        return RspRun(budget);
    }
    uint8_t Dmem(uint32_t a) const { return m.dmem[(a & 0xFFF) ^ 3]; }
    void SetDmem(uint32_t a, uint8_t v) { m.dmem[(a & 0xFFF) ^ 3] = v; }
    uint16_t Dmem16(uint32_t a) const { return uint16_t(Dmem(a) << 8 | Dmem(a + 1)); }
    void SetDmem16(uint32_t a, uint16_t v) {
        SetDmem(a, uint8_t(v >> 8));
        SetDmem(a + 1, uint8_t(v));
    }
};
