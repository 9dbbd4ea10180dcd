// The signal processor's scalar unit: a 32-bit MIPS subset without
// multiply/divide, 64-bit forms, branch-likely forms or exceptions, running
// from the 4 KiB IMEM with a 12-bit PC and one delay slot, its data in DMEM.
// Also its COP0: the SP registers (DMA, status, semaphore) and the DP
// command registers, the same words the CPU sees.
#include "plugins/rsp/core.h"

#include <cstring>

#include "machine/register_bits.h" // the registers themselves come through RSP_SETUP

RSP_CORE RspCore;

void RspCoreReset() {
    RSP_SETUP info = RspCore.Info;
    RspCore = RSP_CORE{};
    RspCore.Info = info;
    RspBuildTables();
}

namespace {

inline uint32_t Fetch(uint32_t pc) {
    uint32_t w;
    std::memcpy(&w, RspCore.Info.IMEM + (pc & 0xFFC), 4); // host-order word = instruction
    return w;
}

inline uint32_t LoadN(uint32_t a, int n) {
    a &= 0xFFF;
    if (n == 4 && !(a & 3)) { // an aligned word is one host word
        uint32_t w;
        std::memcpy(&w, RspCore.Info.DMEM + a, 4);
        return w;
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
    for (int k = n - 1; k >= 0; k--, v >>= 8) DmemSetByte(a + k, uint8_t(v));
}

inline void Link(unsigned r, uint32_t cur) {
    if (r) RspCore.GPR[r] = (cur + 8) & 0xFFC;
}

inline void Branch(bool taken, uint32_t cur, uint32_t inst) {
    if (taken) RspCore.NextPC = (cur + 4 + (uint32_t(int16_t(inst)) << 2)) & 0xFFC;
}

uint32_t *Reg(unsigned n) {
    RSP_SETUP &i = RspCore.Info;
    switch (n) {
    case 0: return i.SP__MEM_ADDR_REG;
    case 1: return i.SP__DRAM_ADDR_REG;
    case 2: return i.SP__RD_LEN_REG;
    case 3: return i.SP__WR_LEN_REG;
    case 4: return i.SP__STATUS_REG;
    case 5: return i.SP__DMA_FULL_REG;
    case 6: return i.SP__DMA_BUSY_REG;
    case 7: return i.SP__SEMAPHORE_REG;
    case 8: return i.DPC__START_REG;
    case 9: return i.DPC__END_REG;
    case 10: return i.DPC__CURRENT_REG;
    case 11: return i.DPC__STATUS_REG;
    case 12: return i.DPC__CLOCK_REG;
    case 13: return i.DPC__BUFBUSY_REG;
    case 14: return i.DPC__PIPEBUSY_REG;
    default: return i.DPC__TMEM_REG;
    }
}

void RaiseSpInterrupt() {
    if (RspCore.Info.MI__INTR_REG) *RspCore.Info.MI__INTR_REG |= MI_INTR_SP;
    if (RspCore.Info.CheckInterrupts) RspCore.Info.CheckInterrupts();
}

// Clear first, then set: where both bits of a pair are written, set wins.
inline void ClearSet(uint32_t &reg, uint32_t value, uint32_t clr, uint32_t set, uint32_t bit) {
    if (value & clr) reg &= ~bit;
    if (value & set) reg |= bit;
}

void WriteStatus(uint32_t value) {
    uint32_t *p = RspCore.Info.SP__STATUS_REG;
    if (!p) return;
    uint32_t &s = *p;
    ClearSet(s, value, SP_CLR_HALT, SP_SET_HALT, SP_STATUS_HALT);
    if (value & SP_CLR_BROKE) s &= ~SP_STATUS_BROKE;
    ClearSet(s, value, SP_CLR_SSTEP, SP_SET_SSTEP, SP_STATUS_SSTEP);
    ClearSet(s, value, SP_CLR_INTR_BREAK, SP_SET_INTR_BREAK, SP_STATUS_INTR_BREAK);
    for (int k = 0; k < 8; k++) {
        ClearSet(s, value, SP_CLR_SIG0 << (2 * k), SP_SET_SIG0 << (2 * k), SP_STATUS_SIG0 << k);
    }
    if (value & SP_CLR_INTR && RspCore.Info.MI__INTR_REG) *RspCore.Info.MI__INTR_REG &= ~uint32_t(MI_INTR_SP);
    if (value & SP_SET_INTR) RaiseSpInterrupt();
    if (s & SP_STATUS_HALT) RspCore.Running = false;
}

constexpr uint32_t DPC_STATUS_CBUF_READY = 0x080;
constexpr uint32_t DPC_STATUS_START_VALID = 0x400;

void Break() {
    uint32_t *p = RspCore.Info.SP__STATUS_REG;
    RspCore.Running = false;
    if (!p) return;
    *p |= SP_STATUS_HALT | SP_STATUS_BROKE;
    if (*p & SP_STATUS_INTR_BREAK) RaiseSpInterrupt();
}

} // namespace

uint32_t RspCop0Read(unsigned reg) {
    reg &= 15;
    uint32_t *p = Reg(reg);
    if (!p) return 0;
    switch (reg) {
    case 4: return *p & 0x7FFF;
    case 5: case 6: return 0; // every DMA is complete by the time it could be polled
    case 7: {
        uint32_t v = *p & 1;
        *p = 1; // test-and-set
        return v;
    }
    case 11: return (*p & ~DPC_STATUS_START_VALID & 0x3FF) | DPC_STATUS_CBUF_READY;
    default: return *p;
    }
}

void RspCop0Write(unsigned reg, uint32_t value) {
    reg &= 15;
    RSP_SETUP &i = RspCore.Info;
    uint32_t *p = Reg(reg);
    if (!p) return;
    switch (reg) {
    case 0: case 1: case 2: case 3:
        if (i.SpDmaStore) i.SpDmaStore(reg, value);
        break;
    case 4: WriteStatus(value); break;
    case 7: *p = 0; break;
    case 8: *p = value & 0xFFFFF8; break;
    case 9:
        // The display processor is not emulated: its commands are dropped
        // and it is at once done with everything up to END.
        *p = value & 0xFFFFF8;
        if (i.DPC__START_REG && i.DPC__CURRENT_REG) *i.DPC__CURRENT_REG = *p;
        break;
    case 11: {
        uint32_t &s = *p;
        ClearSet(s, value, 0x01, 0x02, DPC_STATUS_XBUS_DMEM_DMA);
        ClearSet(s, value, 0x04, 0x08, DPC_STATUS_FREEZE);
        ClearSet(s, value, 0x10, 0x20, DPC_STATUS_FLUSH);
        break;
    }
    default: break; // DMA_FULL, DMA_BUSY, DPC counters and CURRENT are read-only
    }
}

namespace {

// One instruction; inlined into the run loop, which is where the time goes.
inline __attribute__((always_inline)) void Step() {
    RSP_CORE &c = RspCore;
    uint32_t *gpr = c.GPR;
    const uint32_t cur = c.PC;
    const uint32_t inst = Fetch(cur);
    c.PC = c.NextPC;
    c.NextPC = (c.NextPC + 4) & 0xFFC;

    const unsigned rs = (inst >> 21) & 31, rt = (inst >> 16) & 31, rd = (inst >> 11) & 31;
    const uint32_t vs = gpr[rs], vt = gpr[rt];
    const uint32_t simm = uint32_t(int32_t(int16_t(inst)));
    const uint32_t imm = inst & 0xFFFF;
    uint32_t result = 0;
    unsigned dest = 0; // register written (0 = none)

    switch (inst >> 26) {
    case 0x00: // SPECIAL
        dest = rd;
        switch (inst & 63) {
        case 0x00: result = vt << ((inst >> 6) & 31); break;
        case 0x02: result = vt >> ((inst >> 6) & 31); break;
        case 0x03: result = uint32_t(int32_t(vt) >> ((inst >> 6) & 31)); break;
        case 0x04: result = vt << (vs & 31); break;
        case 0x06: result = vt >> (vs & 31); break;
        case 0x07: result = uint32_t(int32_t(vt) >> (vs & 31)); break;
        case 0x08: c.NextPC = vs & 0xFFC; dest = 0; break;
        case 0x09: c.NextPC = vs & 0xFFC; result = (cur + 8) & 0xFFC; break;
        case 0x0D: Break(); dest = 0; break;
        case 0x20: case 0x21: result = vs + vt; break;
        case 0x22: case 0x23: result = vs - vt; break;
        case 0x24: result = vs & vt; break;
        case 0x25: result = vs | vt; break;
        case 0x26: result = vs ^ vt; break;
        case 0x27: result = ~(vs | vt); break;
        case 0x2A: result = int32_t(vs) < int32_t(vt); break;
        case 0x2B: result = vs < vt; break;
        default: dest = 0; break; // no reserved-instruction exception: nothing happens
        }
        break;
    case 0x01: // REGIMM
        switch (rt) {
        case 0x00: Branch(int32_t(vs) < 0, cur, inst); break;
        case 0x01: Branch(int32_t(vs) >= 0, cur, inst); break;
        case 0x10: Branch(int32_t(vs) < 0, cur, inst); Link(31, cur); break;
        case 0x11: Branch(int32_t(vs) >= 0, cur, inst); Link(31, cur); break;
        default: break;
        }
        break;
    case 0x02: c.NextPC = (inst << 2) & 0xFFC; break;
    case 0x03: c.NextPC = (inst << 2) & 0xFFC; Link(31, cur); break;
    case 0x04: Branch(vs == vt, cur, inst); break;
    case 0x05: Branch(vs != vt, cur, inst); break;
    case 0x06: Branch(int32_t(vs) <= 0, cur, inst); break;
    case 0x07: Branch(int32_t(vs) > 0, cur, inst); break;
    case 0x08: case 0x09: dest = rt; result = vs + simm; break;
    case 0x0A: dest = rt; result = int32_t(vs) < int32_t(simm); break;
    case 0x0B: dest = rt; result = vs < simm; break;
    case 0x0C: dest = rt; result = vs & imm; break;
    case 0x0D: dest = rt; result = vs | imm; break;
    case 0x0E: dest = rt; result = vs ^ imm; break;
    case 0x0F: dest = rt; result = imm << 16; break;
    case 0x10: // COP0
        if (rs == 0x00) {
            dest = rt;
            result = RspCop0Read(rd);
        } else if (rs == 0x04) {
            RspCop0Write(rd, vt);
        }
        break;
    case 0x12: // COP2
        if (inst & (1u << 25)) {
            RspVectorOp(inst);
        } else {
            RspCop2Move(inst);
        }
        break;
    case 0x20: dest = rt; result = uint32_t(int32_t(int8_t(LoadN(vs + simm, 1)))); break;
    case 0x21: dest = rt; result = uint32_t(int32_t(int16_t(LoadN(vs + simm, 2)))); break;
    case 0x23: case 0x27: dest = rt; result = LoadN(vs + simm, 4); break; // LWU acts as LW
    case 0x24: dest = rt; result = LoadN(vs + simm, 1); break;
    case 0x25: dest = rt; result = LoadN(vs + simm, 2); break;
    case 0x28: StoreN(vs + simm, 1, vt); break;
    case 0x29: StoreN(vs + simm, 2, vt); break;
    case 0x2B: StoreN(vs + simm, 4, vt); break;
    case 0x32: RspVectorLoad(inst); break;
    case 0x3A: RspVectorStore(inst); break;
    default: break;
    }
    if (dest) gpr[dest] = result;
}

} // namespace

void RspStep() { Step(); }

uint64_t RspRun(uint64_t budget) {
    RSP_CORE &c = RspCore;
    uint32_t *status = c.Info.SP__STATUS_REG;
    uint32_t *pcReg = c.Info.SP__PC_REG;
    if (!status || !c.Info.IMEM || !c.Info.DMEM) {
        c.Running = false;
        return 0;
    }
    c.PC = pcReg ? *pcReg & 0xFFC : 0;
    c.NextPC = (c.PC + 4) & 0xFFC;
    c.Running = true;
    uint64_t n = 0;
    const bool step = *status & SP_STATUS_SSTEP;
    while (c.Running && n < budget) {
        Step();
        n++;
        if (step) {
            *status |= SP_STATUS_HALT;
            c.Running = false;
        }
    }
    c.Instructions += n;
    if (pcReg) *pcReg = c.PC;
    return n;
}
