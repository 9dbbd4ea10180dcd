// The signal processor's scalar unit: a 32-bit MIPS subset without
// multiply/divide, 64-bit forms, branch-likely forms or exceptions, running
// from the 4 KiB IMEM with a 12-bit PC and one delay slot, its data in DMEM.
// Also its COP0: the SP registers (DMA, status, semaphore) and the DP
// command registers, the same words the CPU sees.
#include "plugins/rsp/core.h"
#include "plugins/rsp/decoded.h"

#include <cstring>

#include "machine/register_bits.h" // the registers themselves come through RSP_SETUP

RSP_CORE RspCore;
DecodeCache RspImem;

// Info is carried across because the whole record is replaced. The instruction count is zeroed
// too, so a caller that wants a running total must save it first, as RspRomClosed does.
void RspCoreReset() {
    RSP_SETUP info = RspCore.Info;
    RspCore = RSP_CORE{};
    RspCore.Info = info;
    RspBuildTables();
}

namespace {

// An entry may be null if the setup record lacks it, so callers test the result. They also mask n
// to 0..15, which makes the default case register 15.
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

// The pending bit is set before the callback, which would otherwise find nothing to act on.
void RaiseSpInterrupt() {
    if (RspCore.Info.MI__INTR_REG) *RspCore.Info.MI__INTR_REG |= MI_INTR_SP;
    if (RspCore.Info.CheckInterrupts) RspCore.Info.CheckInterrupts();
}

// Clear first, then set: where both bits of a pair are written, set wins.
inline void ClearSet(uint32_t &reg, uint32_t value, uint32_t clr, uint32_t set, uint32_t bit) {
    if (value & clr) reg &= ~bit;
    if (value & set) reg |= bit;
}

// The value is a set of commands, not the new contents: a bit pair left at zero keeps its status
// bit. Broke can only be cleared this way; Break is what sets it.
void WriteStatus(uint32_t value) {
    uint32_t *p = RspCore.Info.SP__STATUS_REG;
    if (!p) return;
    uint32_t &s = *p;
    ClearSet(s, value, SP_CLR_HALT, SP_SET_HALT, SP_STATUS_HALT);
    if (value & SP_CLR_BROKE) s &= ~SP_STATUS_BROKE;
    ClearSet(s, value, SP_CLR_SSTEP, SP_SET_SSTEP, SP_STATUS_SSTEP);
    ClearSet(s, value, SP_CLR_INTR_BREAK, SP_SET_INTR_BREAK, SP_STATUS_INTR_BREAK);
    // Each signal has a clear and a set bit side by side, hence the shift by 2k against k in the
    // status. For k = 3 the commands move up 6 bits and the status bit 3.
    for (int k = 0; k < 8; k++) {
        ClearSet(s, value, SP_CLR_SIG0 << (2 * k), SP_SET_SIG0 << (2 * k), SP_STATUS_SIG0 << k);
    }
    if (value & SP_CLR_INTR && RspCore.Info.MI__INTR_REG) *RspCore.Info.MI__INTR_REG &= ~uint32_t(MI_INTR_SP);
    if (value & SP_SET_INTR) RaiseSpInterrupt();
    // Tested last, so it also sees a halt set by the interrupt callback. The loop in RspRun then
    // stops after the current instruction.
    if (s & SP_STATUS_HALT) RspCore.Running = false;
}

constexpr uint32_t DPC_STATUS_CBUF_READY = 0x080;
constexpr uint32_t DPC_STATUS_START_VALID = 0x400;

// Running is cleared before the null test, so the program stops even without a status register.
// Halt and broke are set before the interrupt, so the callback sees a finished task.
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
    // The first read returns 0, meaning the semaphore was free and is now taken; later reads
    // return 1 until a write to register 7 frees it.
    case 7: {
        uint32_t v = *p & 1;
        *p = 1; // test-and-set
        return v;
    }
    // Keeps the low ten bits and always reports the command buffer ready, so a stored 0x402 reads
    // as 0x082.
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
        if (reg >= 2) RspCore.DmaWork += uint64_t(((value >> 12) & 0xFF) + 1) * ((((value & 0xFFF) | 7) + 1) / 8);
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

Decoded Decode(uint32_t pc, uint32_t inst) {
    Decoded d;
    d.rs = uint8_t((inst >> 21) & 31);
    d.rt = uint8_t((inst >> 16) & 31);
    const unsigned rd = (inst >> 11) & 31;
    const uint32_t simm = uint32_t(int32_t(int16_t(inst)));
    const uint32_t branch = (pc + 4 + (simm << 2)) & 0xFFC;
    // An ALU result for r0 is dropped: such words do nothing.
    auto alu = [&](Kind k, unsigned dest, uint32_t imm) {
        if (dest) {
            d.kind = k;
            d.rd = uint8_t(dest);
            d.imm = imm;
        }
    };
    auto call = [&](RspVectorFn fn) {
        d.kind = CALL;
        d.fn = fn;
    };
    switch (inst >> 26) {
    case 0x00: { // SPECIAL
        const uint32_t sa = (inst >> 6) & 31;
        switch (inst & 63) {
        case 0x00: alu(SLL, rd, sa); break;
        case 0x02: alu(SRL, rd, sa); break;
        case 0x03: alu(SRA, rd, sa); break;
        case 0x04: alu(SLLV, rd, 0); break;
        case 0x06: alu(SRLV, rd, 0); break;
        case 0x07: alu(SRAV, rd, 0); break;
        case 0x08: d.kind = JR; break;
        case 0x09: d.kind = JALR; d.rd = uint8_t(rd); break;
        case 0x0D: d.kind = BREAK; break;
        case 0x20: case 0x21: alu(ADDU, rd, 0); break;
        case 0x22: case 0x23: alu(SUBU, rd, 0); break;
        case 0x24: alu(AND, rd, 0); break;
        case 0x25: alu(OR, rd, 0); break;
        case 0x26: alu(XOR, rd, 0); break;
        case 0x27: alu(NOR, rd, 0); break;
        case 0x2A: alu(SLT, rd, 0); break;
        case 0x2B: alu(SLTU, rd, 0); break;
        default: break; // no reserved-instruction exception: nothing happens
        }
        break;
    }
    case 0x01: // REGIMM
        d.imm = branch;
        switch (d.rt) {
        case 0x00: d.kind = BLTZ; break;
        case 0x01: d.kind = BGEZ; break;
        case 0x10: d.kind = BLTZAL; break;
        case 0x11: d.kind = BGEZAL; break;
        default: break;
        }
        break;
    case 0x02: d.kind = J; d.imm = (inst << 2) & 0xFFC; break;
    case 0x03: d.kind = JAL; d.imm = (inst << 2) & 0xFFC; break;
    case 0x04: d.kind = BEQ; d.imm = branch; break;
    case 0x05: d.kind = BNE; d.imm = branch; break;
    case 0x06: d.kind = BLEZ; d.imm = branch; break;
    case 0x07: d.kind = BGTZ; d.imm = branch; break;
    case 0x08: case 0x09: alu(ADDIU, d.rt, simm); break;
    case 0x0A: alu(SLTI, d.rt, simm); break;
    case 0x0B: alu(SLTIU, d.rt, simm); break;
    case 0x0C: alu(ANDI, d.rt, inst & 0xFFFF); break;
    case 0x0D: alu(ORI, d.rt, inst & 0xFFFF); break;
    case 0x0E: alu(XORI, d.rt, inst & 0xFFFF); break;
    case 0x0F: alu(LUI, d.rt, (inst & 0xFFFF) << 16); break;
    case 0x10: // COP0: a read has its effects (the semaphore) even into r0
        d.rd = uint8_t(rd);
        if (d.rs == 0x00) {
            d.kind = MFC0;
        } else if (d.rs == 0x04) {
            d.kind = MTC0;
        }
        break;
    case 0x12: call(inst & (1u << 25) ? RspVectorOps[inst & 63] : RspCop2Move); break;
    case 0x20: alu(LB, d.rt, simm); break;
    case 0x21: alu(LH, d.rt, simm); break;
    case 0x23: case 0x27: alu(LW, d.rt, simm); break; // LWU acts as LW
    case 0x24: alu(LBU, d.rt, simm); break;
    case 0x25: alu(LHU, d.rt, simm); break;
    case 0x28: d.kind = SB; d.imm = simm; break;
    case 0x29: d.kind = SH; d.imm = simm; break;
    case 0x2B: d.kind = SW; d.imm = simm; break;
    case 0x32: call(RspVectorLoadFor(inst)); break;
    case 0x3A: call(RspVectorStoreFor(inst)); break;
    default: break;
    }
    return d;
}

// Brings the cache up to IMEM: the words that differ from the ones decoded.
void Revalidate() {
    const uint8_t *imem = RspCore.Info.IMEM;
    if (std::memcmp(imem, RspImem.words, sizeof RspImem.words) == 0) return;
    RspDropBlocks();
    for (uint32_t i = 0; i < 1024; i++) {
        uint32_t w;
        std::memcpy(&w, imem + 4 * i, 4); // host-order word = instruction
        if (w != RspImem.words[i]) {
            RspImem.words[i] = w;
            RspImem.at[i] = Decode(4 * i, w);
        }
    }
}

// One instruction at pc; next is the address after it (the delay-slot
// protocol: a jump or branch sets the one after that). True when it stopped
// the processor: a BREAK, or a halt written to the status (nothing else
// clears RspCore.Running).
// A DMA from RDRAM has just run: it wrote IMEM where the SP address it left
// behind is in IMEM's bank (the address wraps inside its bank).
inline bool DmaReachedImem(unsigned reg) {
    const uint32_t *mem = RspCore.Info.SP__MEM_ADDR_REG;
    return reg == 2 && mem && (*mem & 0x1000);
}

// n counts the run's work: the instruction itself is counted by the caller,
// the DMAs it starts here.
inline __attribute__((always_inline)) bool Step(uint32_t &pc, uint32_t &next, uint64_t &n) {
    RSP_CORE &c = RspCore;
    uint32_t *gpr = c.GPR;
    const uint32_t cur = pc;
    const Decoded &d = RspImem.at[cur >> 2];
    pc = next;
    next = (next + 4) & 0xFFC;

    const uint32_t vs = gpr[d.rs], vt = gpr[d.rt];
    switch (d.kind) {
    case NOP: break;
    case SLL: gpr[d.rd] = vt << d.imm; break;
    case SRL: gpr[d.rd] = vt >> d.imm; break;
    case SRA: gpr[d.rd] = uint32_t(int32_t(vt) >> d.imm); break;
    case SLLV: gpr[d.rd] = vt << (vs & 31); break;
    case SRLV: gpr[d.rd] = vt >> (vs & 31); break;
    case SRAV: gpr[d.rd] = uint32_t(int32_t(vt) >> (vs & 31)); break;
    case JR: next = vs & 0xFFC; break;
    case JALR:
        next = vs & 0xFFC;
        if (d.rd) gpr[d.rd] = (cur + 8) & 0xFFC;
        break;
    case BREAK: Break(); return true;
    case ADDU: gpr[d.rd] = vs + vt; break;
    case SUBU: gpr[d.rd] = vs - vt; break;
    case AND: gpr[d.rd] = vs & vt; break;
    case OR: gpr[d.rd] = vs | vt; break;
    case XOR: gpr[d.rd] = vs ^ vt; break;
    case NOR: gpr[d.rd] = ~(vs | vt); break;
    case SLT: gpr[d.rd] = int32_t(vs) < int32_t(vt); break;
    case SLTU: gpr[d.rd] = vs < vt; break;
    case BLTZ: if (int32_t(vs) < 0) next = d.imm; break;
    case BGEZ: if (int32_t(vs) >= 0) next = d.imm; break;
    case BLTZAL:
        if (int32_t(vs) < 0) next = d.imm;
        gpr[31] = (cur + 8) & 0xFFC;
        break;
    case BGEZAL:
        if (int32_t(vs) >= 0) next = d.imm;
        gpr[31] = (cur + 8) & 0xFFC;
        break;
    case J: next = d.imm; break;
    case JAL:
        next = d.imm;
        gpr[31] = (cur + 8) & 0xFFC;
        break;
    case BEQ: if (vs == vt) next = d.imm; break;
    case BNE: if (vs != vt) next = d.imm; break;
    case BLEZ: if (int32_t(vs) <= 0) next = d.imm; break;
    case BGTZ: if (int32_t(vs) > 0) next = d.imm; break;
    case ADDIU: gpr[d.rd] = vs + d.imm; break;
    case SLTI: gpr[d.rd] = int32_t(vs) < int32_t(d.imm); break;
    case SLTIU: gpr[d.rd] = vs < d.imm; break;
    case ANDI: gpr[d.rd] = vs & d.imm; break;
    case ORI: gpr[d.rd] = vs | d.imm; break;
    case XORI: gpr[d.rd] = vs ^ d.imm; break;
    case LUI: gpr[d.rd] = d.imm; break;
    case MFC0: {
        uint32_t v = RspCop0Read(d.rd);
        if (d.rt) gpr[d.rt] = v;
        break;
    }
    case MTC0:
        RspCop0Write(d.rd, vt);
        if (DmaReachedImem(d.rd)) Revalidate(); // new code
        n += c.DmaWork;
        c.DmaWork = 0;
        return !c.Running;
    case LB: gpr[d.rd] = uint32_t(int32_t(int8_t(LoadN(vs + d.imm, 1)))); break;
    case LH: gpr[d.rd] = uint32_t(int32_t(int16_t(LoadN(vs + d.imm, 2)))); break;
    case LW: gpr[d.rd] = LoadN(vs + d.imm, 4); break;
    case LBU: gpr[d.rd] = LoadN(vs + d.imm, 1); break;
    case LHU: gpr[d.rd] = LoadN(vs + d.imm, 2); break;
    case SB: StoreN(vs + d.imm, 1, vt); break;
    case SH: StoreN(vs + d.imm, 2, vt); break;
    case SW: StoreN(vs + d.imm, 4, vt); break;
    case CALL: d.fn(RspImem.words[cur >> 2]); break;
    default: __builtin_unreachable(); // every kind is above
    }
    return false;
}

} // namespace

void RspStep() {
    RSP_CORE &c = RspCore;
    if (!c.Info.IMEM || !c.Info.DMEM) return; // no memories: nothing to run
    Revalidate();
    uint64_t n = 0;
    Step(c.PC, c.NextPC, n);
}

uint64_t RspRun(uint64_t budget) {
    RSP_CORE &c = RspCore;
    uint32_t *status = c.Info.SP__STATUS_REG;
    uint32_t *pcReg = c.Info.SP__PC_REG;
    if (!status || !c.Info.IMEM || !c.Info.DMEM) {
        c.Running = false;
        return 0;
    }
    Revalidate();
    uint32_t pc = pcReg ? *pcReg & 0xFFC : 0, next = (pc + 4) & 0xFFC;
    c.Running = true;
    uint64_t n = 0;
    if (*status & SP_STATUS_SSTEP) {
        if (budget) {
            n = 1;
            Step(pc, next, n);
            *status |= SP_STATUS_HALT;
            c.Running = false;
        }
    } else {
        while (n < budget) {
            // A block where no branch is pending and the budget has room
            // for all of it; the interpreter for the rest.
            if (RspUseBlocks && next == ((pc + 4) & 0xFFC)) {
                RspBlock &b = RspBlocks[pc >> 2];
                if (!b.compiled) RspCompileBlock(pc);
                if (b.length && b.length <= budget - n) {
                    uint64_t left = budget - n - b.length;
                    pc = RspRunBlocks(b, left);
                    next = (pc + 4) & 0xFFC;
                    n = budget - left;
                    continue;
                }
            }
            n++;
            if (Step(pc, next, n)) break;
        }
    }
    c.PC = pc;
    c.NextPC = next;
    c.Instructions += n;
    if (pcReg) *pcReg = c.PC;
    return n;
}
