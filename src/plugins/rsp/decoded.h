// The scalar unit's decoded IMEM and its data memory accesses, shared by the
// interpreter (su.cpp) and the compiled blocks (blocks.cpp).
#pragma once

#include <cstdint>
#include <cstring>

#include "plugins/rsp/core.h"

// Decoded IMEM: each word is taken apart once, into what it does and its
// operands, and run from there until the word changes. IMEM changes only
// between runs (the CPU's stores and DMA, snapshots, save states) or through
// a DMA into IMEM the program starts itself (an MTC0 of the read length), so
// the cache is checked against a copy of IMEM at the start of every run and
// after such a DMA, and the changed words are decoded again.
enum Kind : uint8_t {
    NOP, SLL, SRL, SRA, SLLV, SRLV, SRAV, JR, JALR, BREAK, ADDU, SUBU, AND, OR, XOR, NOR, SLT, SLTU,
    BLTZ, BGEZ, BLTZAL, BGEZAL, J, JAL, BEQ, BNE, BLEZ, BGTZ,
    ADDIU, SLTI, SLTIU, ANDI, ORI, XORI, LUI, MFC0, MTC0,
    LB, LH, LW, LBU, LHU, SB, SH, SW,
    CALL, // vector unit, COP2 moves, vector loads and stores: fn(inst)
};

struct Decoded { // 16 bytes: CALL takes its word from DecodeCache.words
    Kind kind = NOP;
    uint8_t rs = 0, rt = 0, rd = 0; // rd: the register written, where there is one
    uint32_t imm = 0;               // immediate, shift amount or branch/jump target
    RspVectorFn fn = nullptr;
};

struct DecodeCache {
    Decoded at[1024];   // by word address; all NOP, as word 0 decodes
    uint32_t words[1024]{}; // the IMEM words they were decoded from
};
extern DecodeCache RspImem;

// Data memory: DMEM's 4 KiB wrap; aligned words and halfwords are host words
// and halfwords, the rest is taken byte by byte.
inline uint32_t LoadN(uint32_t a, int n) {
    a &= 0xFFF;
    if (n == 4 && !(a & 3)) { // an aligned word is one host word
        uint32_t w;
        std::memcpy(&w, RspCore.Info.DMEM + a, 4);
        return w;
    }
    if (n == 2 && !(a & 1)) { // an aligned halfword is one host halfword, the other of its word
        uint16_t h;
        std::memcpy(&h, RspCore.Info.DMEM + (a ^ 2), 2);
        return h;
    }
    uint32_t v = 0;
    for (int k = 0; k < n; k++) v = (v << 8) | DmemByte(a + k);
    return v;
}

inline void StoreN(uint32_t a, int n, uint32_t v) {
    a &= 0xFFF;
    if (n == 4 && !(a & 3)) {
        std::memcpy(RspCore.Info.DMEM + a, &v, 4);
        return;
    }
    if (n == 2 && !(a & 1)) {
        const uint16_t h = uint16_t(v);
        std::memcpy(RspCore.Info.DMEM + (a ^ 2), &h, 2);
        return;
    }
    for (int k = n - 1; k >= 0; k--, v >>= 8) DmemSetByte(a + k, uint8_t(v));
}

// Straight-line code compiled to host code: a block starts at a word with no
// branch pending and runs to the end of its first jump or branch's delay slot
// (or to the word before an MTC0 or BREAK, or 64 words) and goes on to the
// block at the address it ends at while the budget has room for all of it.
// Its words all run as the interpreter runs them; a block of length 0 is one
// the interpreter steps through.
struct RspBlock {
    const void *code = nullptr; // jumped to, from RspRunBlocks
    uint32_t length = 0;
    bool compiled = false;
};
extern RspBlock RspBlocks[1024];
void RspCompileBlock(uint32_t pc); // fills RspBlocks[pc >> 2]
// Runs `first` (its length already taken from `left`, the instructions the
// budget has left) and the blocks it goes on to while the budget has room;
// returns the address where it stopped, with `left` what remains.
uint32_t RspRunBlocks(const RspBlock &first, uint64_t &left);
void RspDropBlocks();               // IMEM changed: every block goes
