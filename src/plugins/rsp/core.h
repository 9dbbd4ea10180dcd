// The signal processor's low-level core: the scalar unit with its COP0, the
// vector unit (COP2) and the vector loads and stores. One record holds the
// whole processor; the memories and the shared device registers are reached
// through the RSP_SETUP record the core was given (RspCore.Info).
#pragma once

#include <array>
#include <cstdint>

#include "plugins/plugin.h"

struct RSP_CORE {
    RSP_SETUP Info{};         // memories, SP/DPC registers, callbacks
    uint32_t GPR[32]{};       // scalar registers; GPR[0] stays 0
    uint32_t PC = 0;          // address of the next instruction (12 bits)
    uint32_t NextPC = 4;      // delay-slot protocol: the one after it
    // Vector registers, lane 0 (most significant) first: lane i is 16-bit
    // element i of the register's 16 bytes, so one register is one SSE
    // register's worth in lane order.
    alignas(16) uint16_t VR[32][8]{};
    // The 48-bit accumulators as three slices of 16 bits per lane (high,
    // middle, low), each an SSE register's worth.
    alignas(16) uint16_t AccH[8]{};
    alignas(16) uint16_t AccM[8]{};
    alignas(16) uint16_t AccL[8]{};
    uint16_t VCO = 0, VCC = 0;
    uint8_t VCE = 0;
    uint16_t DivIn = 0, DivOut = 0;
    bool DivDp = false;
    bool Running = false;     // cleared by BREAK or a halt written from the program
    uint64_t Instructions = 0; // run since the core was reset (statistics)
    // Work of DMAs started since the run's last step, in instructions' worth
    // (a doubleword each): a task of largest DMAs over and over must not get
    // 8 Mi of them within its instruction budget.
    uint64_t DmaWork = 0;
};
extern RSP_CORE RspCore;

// Back to the power-on state (registers, accumulators, flags); the memories
// and the device registers are left alone.
void RspCoreReset();

// Runs the program at SP_PC until it halts or `budget` instructions have
// run (a DMA counts one per doubleword it moves). Returns the
// instructions executed and that work of their DMAs; RspCore.Running tells
// whether it stopped on its own (false) or ran out of budget (true). The
// caller must have checked that SP_STATUS has neither halt nor broke.
uint64_t RspRun(uint64_t budget);

// Straight-line runs of the program as compiled host code (true, the
// default) or every word through the interpreter (the reference).
extern bool RspUseBlocks;

// One instruction word executed at the current PC (tests use it directly).
void RspStep();

// Vector unit, for the interpreter and for tests.
void RspVectorOp(uint32_t inst);       // COP2 with bit 25 set
void RspVectorOpScalar(uint32_t inst); // the same, one lane at a time (the reference)
using RspVectorFn = void (*)(uint32_t inst);
extern const std::array<RspVectorFn, 64> RspVectorOps; // RspVectorOp by funct
extern bool RspSsse3; // the processor has SSSE3 (set at start): the line loads and stores shuffle with it
// With SSSE3, LQV, LRV, SQV and SRV at element 0 are one byte shuffle of
// the line (or the register) and a blend with what the destination keeps:
// by operation (in that order) and the address's offset in its line, the
// source byte of every host byte of the destination (0x80: none) and the
// mask of the bytes it keeps.
struct RspLineShuffles {
    alignas(16) uint8_t from[4][16][16];
    alignas(16) uint8_t keep[4][16][16];
};
extern const RspLineShuffles RspShuffles;
RspVectorFn RspVectorLoadFor(uint32_t inst);  // the fastest routine for this LWC2 word
RspVectorFn RspVectorStoreFor(uint32_t inst); // ... and for this SWC2 word
void RspVectorLoad(uint32_t inst);     // LWC2
void RspVectorStore(uint32_t inst);    // SWC2
void RspCop2Move(uint32_t inst);       // MFC2/CFC2/MTC2/CTC2
uint32_t RspRcp(int32_t in);           // 32-bit reciprocal of the divide unit
uint32_t RspRsq(int32_t in);           // 32-bit inverse square root
extern uint16_t RspRcpTable[512];
extern uint16_t RspRsqTable[512];      // odd-shift half first, then even
void RspBuildTables();                 // computes both tables (idempotent)

// Lane i's accumulator as a signed 48-bit number, and set from one (taken
// modulo 2^48).
inline int64_t RspAcc(int i) {
    uint64_t u = uint64_t(RspCore.AccH[i]) << 32 | uint64_t(RspCore.AccM[i]) << 16 | RspCore.AccL[i];
    return int64_t(u << 16) >> 16;
}
inline void RspSetAcc(int i, int64_t v) {
    RspCore.AccH[i] = uint16_t(uint64_t(v) >> 32);
    RspCore.AccM[i] = uint16_t(uint64_t(v) >> 16);
    RspCore.AccL[i] = uint16_t(v);
}

// Byte k (0 = most significant) of a vector register.
inline uint8_t VrByte(int r, int k) {
    uint16_t h = RspCore.VR[r][k >> 1];
    return uint8_t(k & 1 ? h : h >> 8);
}
inline void VrSetByte(int r, int k, uint8_t v) {
    uint16_t &h = RspCore.VR[r][k >> 1];
    h = k & 1 ? uint16_t((h & 0xFF00) | v) : uint16_t((h & 0x00FF) | (v << 8));
}

// DMEM is held as host-order 32-bit words, like the rest of the machine's
// memory: byte a of the processor's view lives at host offset a ^ 3.
inline uint8_t DmemByte(uint32_t a) { return RspCore.Info.DMEM[(a & 0xFFF) ^ 3]; }
inline void DmemSetByte(uint32_t a, uint8_t v) { RspCore.Info.DMEM[(a & 0xFFF) ^ 3] = v; }

// COP0 register reads and writes (number 0..15), shared with the tests.
uint32_t RspCop0Read(unsigned reg);
void RspCop0Write(unsigned reg, uint32_t value);
