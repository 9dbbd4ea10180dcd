// The scalar unit's straight-line runs compiled to x86-64: the fetch, the
// dispatch and the delay-slot bookkeeping of every word are done once, when
// the block is made, instead of each time it runs. The registers stay in
// RspCore.GPR (rbx points at them), so the vector routines, the memory
// accesses and COP0 are the interpreter's own, called with their word.
#include "plugins/rsp/decoded.h"

#include <memory>

#include <xbyak/xbyak.h>

RspBlock RspBlocks[1024];
bool RspUseBlocks = true;

namespace {

constexpr size_t CodeSize = 1 << 20;
constexpr size_t LargestBlock = 8 << 10; // 64 words of the largest code and the frame
constexpr uint32_t MostWords = 64;
std::unique_ptr<Xbyak::CodeGenerator> Code;

// The interpreter's data accesses with plain signatures, for calls.
uint32_t LoadB(uint32_t a) { return uint32_t(int32_t(int8_t(LoadN(a, 1)))); }
uint32_t LoadH(uint32_t a) { return uint32_t(int32_t(int16_t(LoadN(a, 2)))); }
uint32_t LoadW(uint32_t a) { return LoadN(a, 4); }
uint32_t LoadBu(uint32_t a) { return LoadN(a, 1); }
uint32_t LoadHu(uint32_t a) { return LoadN(a, 2); }
void StoreB(uint32_t a, uint32_t v) { StoreN(a, 1, v); }
void StoreH(uint32_t a, uint32_t v) { StoreN(a, 2, v); }
void StoreW(uint32_t a, uint32_t v) { StoreN(a, 4, v); }

bool IsControl(Kind k) { return k == JR || k == JALR || (k >= BLTZ && k <= BGTZ); }
bool EndsRun(Kind k) { return k == MTC0 || k == BREAK; } // may stop the processor: the interpreter's

class Emitter {
  public:
    explicit Emitter(Xbyak::CodeGenerator &g) : g(g) {}

    void Prologue() {
        g.push(g.rbx);
        g.push(g.r12);
        g.sub(g.rsp, 8); // calls from here see a 16-byte aligned stack
        g.mov(g.rbx, reinterpret_cast<size_t>(RspCore.GPR));
    }
    // Returns with the next address in eax (from r12d, or `pc`).
    void Return(bool fromR12, uint32_t pc = 0) {
        if (fromR12) {
            g.mov(g.eax, g.r12d);
        } else {
            g.mov(g.eax, pc);
        }
        g.add(g.rsp, 8);
        g.pop(g.r12);
        g.pop(g.rbx);
        g.ret();
    }

    // A word that neither jumps nor may stop the processor.
    void Plain(const Decoded &d, uint32_t word) {
        const int32_t imm = int32_t(d.imm);
        switch (d.kind) {
        case NOP: break;
        case SLL: Shift(d, [&] { g.shl(g.eax, uint8_t(d.imm)); }); break;
        case SRL: Shift(d, [&] { g.shr(g.eax, uint8_t(d.imm)); }); break;
        case SRA: Shift(d, [&] { g.sar(g.eax, uint8_t(d.imm)); }); break;
        case SLLV: ShiftV(d, [&] { g.shl(g.eax, g.cl); }); break;
        case SRLV: ShiftV(d, [&] { g.shr(g.eax, g.cl); }); break;
        case SRAV: ShiftV(d, [&] { g.sar(g.eax, g.cl); }); break;
        case ADDU: Alu(d, [&] { g.add(g.eax, R(d.rt)); }); break;
        case SUBU: Alu(d, [&] { g.sub(g.eax, R(d.rt)); }); break;
        case AND: Alu(d, [&] { g.and_(g.eax, R(d.rt)); }); break;
        case OR: Alu(d, [&] { g.or_(g.eax, R(d.rt)); }); break;
        case XOR: Alu(d, [&] { g.xor_(g.eax, R(d.rt)); }); break;
        case NOR: Alu(d, [&] { g.or_(g.eax, R(d.rt)); g.not_(g.eax); }); break;
        case SLT: Set(d, [&] { g.cmp(g.eax, R(d.rt)); g.setl(g.cl); }); break;
        case SLTU: Set(d, [&] { g.cmp(g.eax, R(d.rt)); g.setb(g.cl); }); break;
        case ADDIU: Alu(d, [&] { g.add(g.eax, imm); }); break;
        case SLTI: Set(d, [&] { g.cmp(g.eax, imm); g.setl(g.cl); }); break;
        case SLTIU: Set(d, [&] { g.cmp(g.eax, imm); g.setb(g.cl); }); break;
        case ANDI: Alu(d, [&] { g.and_(g.eax, imm); }); break;
        case ORI: Alu(d, [&] { g.or_(g.eax, imm); }); break;
        case XORI: Alu(d, [&] { g.xor_(g.eax, imm); }); break;
        case LUI: g.mov(R(d.rd), imm); break;
        case MFC0: // its effects (the semaphore) even into r0
            g.mov(g.edi, uint32_t(d.rd));
            Call(reinterpret_cast<const void *>(RspCop0Read));
            if (d.rt) g.mov(R(d.rt), g.eax);
            break;
        case LB: Load(d, LoadB); break;
        case LH: Load(d, LoadH); break;
        case LW: Load(d, LoadW); break;
        case LBU: Load(d, LoadBu); break;
        case LHU: Load(d, LoadHu); break;
        case SB: Store(d, StoreB); break;
        case SH: Store(d, StoreH); break;
        case SW: Store(d, StoreW); break;
        case CALL:
            g.mov(g.edi, word);
            Call(reinterpret_cast<const void *>(d.fn));
            break;
        default: break; // jumps and stops never come here
        }
    }

    // A jump or branch at `cur`: its next address into r12d, its link
    // written, both from the registers as they are before the delay slot.
    void Control(const Decoded &d, uint32_t cur) {
        const uint32_t link = (cur + 8) & 0xFFC;
        switch (d.kind) {
        case JR: case JALR:
            g.mov(g.r12d, R(d.rs));
            g.and_(g.r12d, 0xFFC);
            if (d.kind == JALR && d.rd) g.mov(R(d.rd), link);
            break;
        case J: case JAL:
            g.mov(g.r12d, d.imm);
            if (d.kind == JAL) g.mov(R(31), link);
            break;
        case BEQ: case BNE:
            g.mov(g.eax, R(d.rs));
            g.cmp(g.eax, R(d.rt));
            Choose(d, link, d.kind == BEQ ? Eq : Ne);
            break;
        case BLTZ: case BLTZAL: Compare(d, link, Lt); break;
        case BGEZ: case BGEZAL: Compare(d, link, Ge); break;
        case BLEZ: Compare(d, link, Le); break;
        case BGTZ: Compare(d, link, Gt); break;
        default: break;
        }
        if (d.kind == BLTZAL || d.kind == BGEZAL) g.mov(R(31), link);
    }

  private:
    Xbyak::CodeGenerator &g;

    Xbyak::Address R(unsigned r) { return g.dword[g.rbx + 4 * r]; }
    void Call(const void *fn) {
        g.mov(g.rax, reinterpret_cast<size_t>(fn));
        g.call(g.rax);
    }
    template <class F> void Alu(const Decoded &d, F op) {
        g.mov(g.eax, R(d.rs));
        op();
        g.mov(R(d.rd), g.eax);
    }
    template <class F> void Shift(const Decoded &d, F op) {
        g.mov(g.eax, R(d.rt));
        op();
        g.mov(R(d.rd), g.eax);
    }
    template <class F> void ShiftV(const Decoded &d, F op) {
        g.mov(g.ecx, R(d.rs)); // x86 takes the count modulo 32, as the processor does
        g.mov(g.eax, R(d.rt));
        op();
        g.mov(R(d.rd), g.eax);
    }
    template <class F> void Set(const Decoded &d, F compare) {
        g.xor_(g.ecx, g.ecx);
        g.mov(g.eax, R(d.rs));
        compare();
        g.mov(R(d.rd), g.ecx);
    }
    void Load(const Decoded &d, uint32_t (*fn)(uint32_t)) {
        g.mov(g.edi, R(d.rs));
        g.add(g.edi, int32_t(d.imm));
        Call(reinterpret_cast<const void *>(fn));
        g.mov(R(d.rd), g.eax);
    }
    void Store(const Decoded &d, void (*fn)(uint32_t, uint32_t)) {
        g.mov(g.edi, R(d.rs));
        g.add(g.edi, int32_t(d.imm));
        g.mov(g.esi, R(d.rt));
        Call(reinterpret_cast<const void *>(fn));
    }
    // r12d = the target where the flags say so, else the word after the
    // delay slot.
    enum Cond { Eq, Ne, Lt, Ge, Le, Gt };
    void Choose(const Decoded &d, uint32_t link, Cond cond) {
        g.mov(g.r12d, link);
        g.mov(g.ecx, d.imm);
        switch (cond) {
        case Eq: g.cmove(g.r12d, g.ecx); break;
        case Ne: g.cmovne(g.r12d, g.ecx); break;
        case Lt: g.cmovl(g.r12d, g.ecx); break;
        case Ge: g.cmovge(g.r12d, g.ecx); break;
        case Le: g.cmovle(g.r12d, g.ecx); break;
        case Gt: g.cmovg(g.r12d, g.ecx); break;
        }
    }
    void Compare(const Decoded &d, uint32_t link, Cond cond) {
        g.cmp(R(d.rs), 0);
        Choose(d, link, cond);
    }
};

} // namespace

void RspDropBlocks() {
    for (RspBlock &b : RspBlocks) b = RspBlock{};
    if (Code) Code->reset();
}

void RspCompileBlock(uint32_t pc) {
    RspBlock &b = RspBlocks[(pc >> 2) & 1023];
    b = RspBlock{};
    b.compiled = true;
    // The words it covers: plain ones, then a jump or branch with a plain
    // delay slot.
    uint32_t words = 0, index = (pc >> 2) & 1023;
    bool control = false;
    while (words < MostWords) {
        const Kind k = RspImem.at[index].kind;
        if (EndsRun(k)) break;
        if (IsControl(k)) {
            const Kind slot = RspImem.at[(index + 1) & 1023].kind;
            if (!IsControl(slot) && !EndsRun(slot)) control = true;
            break;
        }
        words++;
        index = (index + 1) & 1023;
    }
    if (words == 0 && !control) return; // the interpreter's word
    try {
        if (!Code) Code = std::make_unique<Xbyak::CodeGenerator>(CodeSize);
        if (Code->getSize() + LargestBlock > CodeSize) {
            RspDropBlocks(); // full: start again (b stays compiled below)
            b.compiled = true;
        }
        Xbyak::CodeGenerator &g = *Code;
        Emitter e(g);
        auto *start = g.getCurr<uint32_t (*)()>();
        e.Prologue();
        uint32_t at = (pc >> 2) & 1023;
        for (uint32_t i = 0; i < words; i++, at = (at + 1) & 1023) e.Plain(RspImem.at[at], RspImem.words[at]);
        if (control) {
            const uint32_t slot = (at + 1) & 1023;
            e.Control(RspImem.at[at], at * 4);
            e.Plain(RspImem.at[slot], RspImem.words[slot]);
            e.Return(true);
        } else {
            e.Return(false, at * 4);
        }
        b.code = start;
        b.length = words + (control ? 2 : 0);
    } catch (...) {
        // No code memory: this block is the interpreter's.
        b.code = nullptr;
        b.length = 0;
    }
}
