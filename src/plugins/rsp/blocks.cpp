// The scalar unit's straight-line runs compiled to x86-64: the fetch, the
// dispatch and the delay-slot bookkeeping of every word are done once, when
// the block is made, instead of each time it runs. The registers stay in
// RspCore.GPR (rbx points at them), so the vector routines, the memory
// accesses and COP0 are the interpreter's own, called with their word.
#include "plugins/rsp/decoded.h"

#include <cstddef>
#include <memory>

#include <xbyak/xbyak.h>

RspBlock RspBlocks[1024];
bool RspUseBlocks = true;

namespace {

constexpr size_t CodeSize = 1 << 20;
constexpr size_t LargestBlock = 8 << 10; // 64 words of the largest code and the frame
constexpr uint32_t MostWords = 64;
std::unique_ptr<Xbyak::CodeGenerator> Code;

// The interpreter's unaligned data accesses with plain signatures, for calls.
uint32_t LoadH(uint32_t a) { return uint32_t(int32_t(int16_t(LoadN(a, 2)))); }
uint32_t LoadW(uint32_t a) { return LoadN(a, 4); }
uint32_t LoadHu(uint32_t a) { return LoadN(a, 2); }
void StoreH(uint32_t a, uint32_t v) { StoreN(a, 2, v); }
void StoreW(uint32_t a, uint32_t v) { StoreN(a, 4, v); }

// The vector words the blocks do inline: the multiplies and VSAR.
bool Inline(uint32_t word) {
    if (word >> 26 != 0x12 || !(word & (1u << 25))) return false;
    const unsigned op = word & 63;
    return op == 29 || (op < 16 && (op & 7) != 2 && (op & 7) != 3);
}

// Whether the register an inline word writes is written again by a later
// inline word of the block before anything can read it (another vector
// word, a move or a load or store of the vector unit): then its result need
// not be made.
bool ResultDead(const uint32_t *words, uint32_t i, uint32_t count) {
    const unsigned vd = (words[i] >> 6) & 31;
    for (uint32_t j = i + 1; j < count; j++) {
        const uint32_t w = words[j];
        if (Inline(w)) {
            const bool vsar = (w & 63) == 29;
            if (!vsar && (((w >> 11) & 31) == vd || ((w >> 16) & 31) == vd)) return false;
            if (((w >> 6) & 31) == vd) return true;
        } else if (w >> 26 == 0x12 || w >> 26 == 0x32 || w >> 26 == 0x3A) {
            return false;
        }
    }
    return false; // the block's end: the register must be there
}

bool IsControl(Kind k) { return k == JR || k == JALR || (k >= BLTZ && k <= BGTZ); }
bool EndsRun(Kind k) { return k == MTC0 || k == BREAK; } // may stop the processor: the interpreter's

class Emitter {
  public:
    explicit Emitter(Xbyak::CodeGenerator &g) : g(g) {}

    // Where a block goes on: the block at the address in eax, entered when
    // it is there and the budget left (r14) has room for all of it, or back
    // to the interpreter's loop with the address.
    void GoOn() {
        Xbyak::Label undo;
        g.mov(g.ecx, g.eax);
        g.shr(g.ecx, 2);
        g.shl(g.ecx, 4); // sizeof(RspBlock)
        g.mov(g.rdx, g.qword[g.r15 + g.rcx]);
        g.test(g.rdx, g.rdx);
        g.jz(Leave);
        g.mov(g.r8d, g.dword[g.r15 + g.rcx + int32_t(offsetof(RspBlock, length))]);
        g.sub(g.r14, g.r8);
        g.jb(undo);
        g.jmp(g.rdx);
        g.L(undo);
        g.add(g.r14, g.r8);
        g.jmp(Leave);
    }
    void GoOn(bool fromR12, uint32_t pc = 0) {
        Spill();
        if (fromR12) {
            g.mov(g.eax, g.r12d);
        } else {
            g.mov(g.eax, pc);
        }
        GoOn();
    }

    // A word that neither jumps nor may stop the processor.
    void Plain(const Decoded &d, uint32_t word, bool dead = false) {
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
        case LB: Load(d, 1, [&] { g.movsx(g.eax, g.byte[g.r13 + g.rax]); }); break;
        case LBU: Load(d, 1, [&] { g.movzx(g.eax, g.byte[g.r13 + g.rax]); }); break;
        case LH: Load(d, 2, [&] { g.movsx(g.eax, g.word[g.r13 + g.rax]); }, LoadH); break;
        case LHU: Load(d, 2, [&] { g.movzx(g.eax, g.word[g.r13 + g.rax]); }, LoadHu); break;
        case LW: Load(d, 4, [&] { g.mov(g.eax, g.dword[g.r13 + g.rax]); }, LoadW); break;
        case SB: Store(d, 1, [&] { g.mov(g.byte[g.r13 + g.rax], g.cl); }); break;
        case SH: Store(d, 2, [&] { g.mov(g.word[g.r13 + g.rax], g.cx); }, StoreH); break;
        case SW: Store(d, 4, [&] { g.mov(g.dword[g.r13 + g.rax], g.ecx); }, StoreW); break;
        case CALL:
            if (LineMove(word) || Multiply(word, dead)) break;
            g.mov(g.edi, word);
            Call(reinterpret_cast<const void *>(d.fn));
            dirty = false; // the accumulator as the routine left it, in both places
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

    static const void *Leave; // back to the interpreter's loop

  private:
    Xbyak::CodeGenerator &g;

    // LQV, LRV, SQV and SRV at element 0 with SSSE3, as the routine the
    // word was decoded to does it (RspShuffles); false for other words.
    bool LineMove(uint32_t word) {
        const uint32_t op = word >> 26, kind = (word >> 11) & 31;
        if (!RspSsse3 || (op != 0x32 && op != 0x3A) || (kind != 4 && kind != 5) || ((word >> 7) & 15)) return false;
        const bool store = op == 0x3A;
        const unsigned shuffle = (store ? 2 : 0) + (kind == 5 ? 1 : 0);
        const int32_t offset = (int32_t(word << 25) >> 25) * 16;
        const auto reg = g.xword[g.rbx + int32_t(offsetof(RSP_CORE, VR) - offsetof(RSP_CORE, GPR)) +
                                 int32_t(16 * ((word >> 16) & 31))];
        g.mov(g.eax, R((word >> 21) & 31));
        if (offset) g.add(g.eax, offset);
        g.mov(g.ecx, g.eax);
        g.and_(g.eax, 0xFF0); // the line
        g.and_(g.ecx, 15);    // the offset in it
        g.shl(g.ecx, 4);
        g.movdqa(g.xmm1, g.xword[g.rbp + g.rcx + int32_t(offsetof(RspLineShuffles, from) + 256 * shuffle)]);
        g.movdqa(g.xmm2, g.xword[g.rbp + g.rcx + int32_t(offsetof(RspLineShuffles, keep) + 256 * shuffle)]);
        if (store) {
            g.movdqa(g.xmm0, reg);
            g.movdqu(g.xmm3, g.xword[g.r13 + g.rax]);
        } else {
            g.movdqu(g.xmm0, g.xword[g.r13 + g.rax]);
            g.movdqa(g.xmm3, reg);
        }
        g.pshufb(g.xmm0, g.xmm1);
        g.pand(g.xmm3, g.xmm2);
        g.por(g.xmm0, g.xmm3);
        if (store) {
            g.movdqu(g.xword[g.r13 + g.rax], g.xmm0);
        } else {
            g.movdqa(reg, g.xmm0);
        }
        return true;
    }

    Xbyak::Address R(unsigned r) { return g.dword[g.rbx + 4 * r]; }
    // Every xmm register is the callee's: the accumulator held in xmm13-15
    // goes to RspCore first and comes back after.
    void Call(const void *fn) {
        if (dirty) StoreAcc();
        g.mov(g.rax, reinterpret_cast<size_t>(fn));
        g.call(g.rax);
        constants = false;
        if (held) LoadAcc();
    }

    // The vector unit inline: the multiplies and VSAR, the accumulator's
    // slices held in xmm13 (high), xmm14 (middle) and xmm15 (low) from the
    // first of them on, and written back before a call and at the block's
    // end. Each is the intrinsic form of vu.cpp's Multiply, instruction for
    // instruction.
    bool held = false, dirty = false;
    const Xbyak::Xmm &h = g.xmm13, &m = g.xmm14, &l = g.xmm15, &ones = g.xmm8, &top = g.xmm9;
    bool constants = false;

    Xbyak::Address Vr(unsigned r) {
        return g.xword[g.rbx + int32_t(offsetof(RSP_CORE, VR) - offsetof(RSP_CORE, GPR)) + int32_t(16 * r)];
    }
    Xbyak::Address Acc(const uint16_t (&slice)[8]) {
        return g.xword[g.rbx + int32_t(reinterpret_cast<const char *>(slice) - reinterpret_cast<const char *>(RspCore.GPR))];
    }
    void StoreAcc() {
        g.movdqa(Acc(RspCore.AccH), h);
        g.movdqa(Acc(RspCore.AccM), m);
        g.movdqa(Acc(RspCore.AccL), l);
    }
    void LoadAcc() {
        g.movdqa(h, Acc(RspCore.AccH));
        g.movdqa(m, Acc(RspCore.AccM));
        g.movdqa(l, Acc(RspCore.AccL));
    }
    void Hold() {
        if (!held) LoadAcc();
        held = true;
    }
    void Spill() {
        if (dirty) StoreAcc();
        held = dirty = false;
        constants = false;
    }
    void Constants() {
        if (constants) return;
        g.pcmpeqw(ones, ones);
        g.movdqa(top, ones);
        g.psllw(top, 15);
        constants = true;
    }
    // VT' by the element field into x (vu.cpp's Select).
    void Select(const Xbyak::Xmm &x, unsigned e) {
        static constexpr uint8_t Pick[4] = {0x00, 0x55, 0xAA, 0xFF};
        if (e < 2) return;
        if (e < 4) {
            const uint8_t k = e == 2 ? 0xA0 : 0xF5;
            g.pshuflw(x, x, k);
            g.pshufhw(x, x, k);
        } else if (e < 8) {
            g.pshuflw(x, x, Pick[e - 4]);
            g.pshufhw(x, x, Pick[e - 4]);
        } else if (e < 12) {
            g.pshuflw(x, x, Pick[e - 8]);
            g.punpcklqdq(x, x);
        } else {
            g.pshufhw(x, x, Pick[e - 12]);
            g.punpckhqdq(x, x);
        }
    }
    // Carry(a, sum) of vu.cpp into a (t a scratch register).
    void Carry(const Xbyak::Xmm &a, const Xbyak::Xmm &sum, const Xbyak::Xmm &t) {
        g.pxor(a, top);
        g.movdqa(t, sum);
        g.pxor(t, top);
        g.pcmpgtw(a, t);
    }
    // `dead`: the result goes unread (ResultDead); only the accumulator is made.
    bool Multiply(uint32_t word, bool dead) {
        if (!Inline(word)) return false;
        const unsigned op = word & 63, e = (word >> 21) & 15, vt = (word >> 16) & 31, vs = (word >> 11) & 31,
                       vd = (word >> 6) & 31;
        enum P { F, L, M, N, H } p;
        bool accumulate = op >= 8, round = false;
        enum C { S, U, Low } clamp = S;
        switch (op & 7) {
        case 0: p = F; round = !accumulate; break;               // VMULF, VMACF
        case 1: p = F; round = !accumulate; clamp = U; break;    // VMULU, VMACU
        case 4: p = L; clamp = Low; break;                       // VMUDL, VMADL
        case 5: p = M; break;                                    // VMUDM, VMADM
        case 6: p = N; clamp = Low; break;                       // VMUDN, VMADN
        case 7: p = H; break;                                    // VMUDH, VMADH
        default: p = F; break;
        }
        if (op == 29) { // VSAR: a slice of the accumulator, or zero
            if (dead) return true;
            Hold();
            if (e >= 8 && e <= 10) {
                g.movdqa(Vr(vd), e == 8 ? h : e == 9 ? m : l);
            } else {
                g.pxor(g.xmm0, g.xmm0);
                g.movdqa(Vr(vd), g.xmm0);
            }
            return true;
        }
        const Xbyak::Xmm &s = g.xmm0, &t = g.xmm1, &pl = g.xmm2, &pm = g.xmm3, &ph = g.xmm4;
        const Xbyak::Xmm &x5 = g.xmm5, &x6 = g.xmm6, &x7 = g.xmm7;
        Constants();
        if (accumulate) Hold();
        g.movdqa(s, Vr(vs));
        g.movdqa(t, Vr(vt));
        Select(t, e);
        switch (p) {
        case F: // 2 * s * t, signed
            g.movdqa(pl, s);
            g.pmullw(pl, t);
            g.movdqa(ph, s);
            g.pmulhw(ph, t);
            g.movdqa(pm, ph);
            g.psllw(pm, 1);
            g.movdqa(x5, pl);
            g.psrlw(x5, 15);
            g.por(pm, x5);
            g.psllw(pl, 1);
            g.psraw(ph, 15);
            break;
        case L: // (s * t) >> 16, unsigned
            g.movdqa(pl, s);
            g.pmulhuw(pl, t);
            g.pxor(pm, pm);
            g.pxor(ph, ph);
            break;
        case M: case N: { // signed by unsigned
            const Xbyak::Xmm &sgn = p == M ? s : t, &uns = p == M ? t : s;
            g.movdqa(pl, s);
            g.pmullw(pl, t);
            g.movdqa(pm, s);
            g.pmulhuw(pm, t);
            g.movdqa(x5, sgn);
            g.psraw(x5, 15);
            g.pand(x5, uns);
            g.psubw(pm, x5);
            g.movdqa(ph, pm);
            g.psraw(ph, 15);
            break;
        }
        case H: // (s * t) << 16, signed
            g.pxor(pl, pl);
            g.movdqa(pm, s);
            g.pmullw(pm, t);
            g.movdqa(ph, s);
            g.pmulhw(ph, t);
            break;
        }
        if (accumulate) {
            g.movdqa(x5, m);
            g.paddw(x5, pm); // m1
            g.movdqa(x6, m);
            Carry(x6, x5, x7); // c2
            g.paddw(h, ph);
            g.psubw(h, x6);
            if (p == H) {
                g.movdqa(m, x5);
            } else {
                g.movdqa(x6, l);
                g.paddw(l, pl);
                Carry(x6, l, x7); // c1
                g.movdqa(m, x5);
                g.psubw(m, x6);
                g.pcmpeqw(x5, ones);
                g.pand(x5, x6);
                g.psubw(h, x5);
            }
        } else if (round) { // + 0x8000
            g.movdqa(l, pl);
            g.pxor(l, top);
            g.movdqa(x6, pl);
            g.psraw(x6, 15); // c1
            g.movdqa(m, pm);
            g.psubw(m, x6);
            g.pcmpeqw(pm, ones);
            g.pand(pm, x6);
            g.movdqa(h, ph);
            g.psubw(h, pm);
        } else {
            g.movdqa(h, ph);
            g.movdqa(m, pm);
            g.movdqa(l, pl);
        }
        held = dirty = true;
        if (dead) return true;
        switch (clamp) {
        case S:
            g.movdqa(s, m);
            g.punpcklwd(s, h);
            g.movdqa(t, m);
            g.punpckhwd(t, h);
            g.packssdw(s, t);
            break;
        case U: // ~sra(h) & (~InRange(h, m) | m)
            g.movdqa(x5, m);
            g.psraw(x5, 15);
            g.pcmpeqw(x5, h);
            g.pxor(x5, ones);
            g.por(x5, m);
            g.movdqa(s, h);
            g.psraw(s, 15);
            g.pandn(s, x5);
            break;
        case Low: // InRange(h, m) ? l : ~sra(h)
            g.movdqa(x5, m);
            g.psraw(x5, 15);
            g.pcmpeqw(x5, h);
            g.movdqa(x6, h);
            g.psraw(x6, 15);
            g.pxor(x6, ones);
            g.movdqa(s, l);
            g.pand(s, x5);
            g.pandn(x5, x6);
            g.por(s, x5);
            break;
        }
        g.movdqa(Vr(vd), s);
        return true;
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
    // DMEM's address of the access into rax (its host byte for a byte, its
    // host halfword for an aligned halfword, the word itself for an aligned
    // word); to `slow` where it is not aligned.
    void Address(const Decoded &d, int size, Xbyak::Label &slow) {
        g.mov(g.eax, R(d.rs));
        if (d.imm) g.add(g.eax, int32_t(d.imm));
        g.and_(g.eax, 0xFFF);
        if (size > 1) {
            g.test(g.al, size - 1);
            g.jnz(slow, Xbyak::CodeGenerator::T_NEAR);
        }
        if (size < 4) g.xor_(g.eax, size == 1 ? 3 : 2);
    }
    // The interpreter's forms for the unaligned rest (the address in eax).
    template <class F> void Load(const Decoded &d, int size, F fast, uint32_t (*slow)(uint32_t) = nullptr) {
        Xbyak::Label other, done;
        Address(d, size, other);
        fast();
        g.mov(R(d.rd), g.eax);
        if (size > 1) {
            g.jmp(done, Xbyak::CodeGenerator::T_NEAR);
            g.L(other);
            g.mov(g.edi, g.eax);
            Call(reinterpret_cast<const void *>(slow));
            g.mov(R(d.rd), g.eax);
            g.L(done);
        }
    }
    template <class F> void Store(const Decoded &d, int size, F fast, void (*slow)(uint32_t, uint32_t) = nullptr) {
        Xbyak::Label other, done;
        Address(d, size, other);
        g.mov(g.ecx, R(d.rt));
        fast();
        if (size > 1) {
            g.jmp(done, Xbyak::CodeGenerator::T_NEAR);
            g.L(other);
            g.mov(g.edi, g.eax);
            g.mov(g.esi, R(d.rt));
            Call(reinterpret_cast<const void *>(slow));
            g.L(done);
        }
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

const void *Emitter::Leave = nullptr;

static_assert(sizeof(RspBlock) == 16 && offsetof(RspBlock, code) == 0, "GoOn indexes the blocks by 16 bytes");

// Runs blocks from `code` on (the first already counted in `left`) and
// returns the address they left at; the budget left back in *left. The
// registers of every block: rbx the GPRs, rbp RspShuffles, r13 DMEM, r14 the
// budget left, r15 the blocks, r12 a jump's next address.
using EnterFn = uint32_t (*)(const void *code, uint64_t *left);
EnterFn Enter = nullptr;

void EmitEnter(Xbyak::CodeGenerator &g) {
    Enter = g.getCurr<EnterFn>();
    for (const Xbyak::Reg64 &r : {g.rbx, g.rbp, g.r12, g.r13, g.r14, g.r15, g.rsi}) g.push(r); // 16-byte aligned
    g.mov(g.rbx, reinterpret_cast<size_t>(RspCore.GPR));
    g.mov(g.r13, reinterpret_cast<size_t>(&RspCore.Info.DMEM));
    g.mov(g.r13, g.qword[g.r13]);
    g.mov(g.r15, reinterpret_cast<size_t>(RspBlocks));
    g.mov(g.rbp, reinterpret_cast<size_t>(&RspShuffles));
    g.mov(g.r14, g.qword[g.rsi]);
    g.jmp(g.rdi);
    Emitter::Leave = g.getCurr();
    g.pop(g.rsi);
    g.mov(g.qword[g.rsi], g.r14);
    for (const Xbyak::Reg64 &r : {g.r15, g.r14, g.r13, g.r12, g.rbp, g.rbx}) g.pop(r);
    g.ret();
}

} // namespace

void RspDropBlocks() {
    for (RspBlock &b : RspBlocks) b = RspBlock{};
    if (Code) Code->reset();
    Enter = nullptr;
}

uint32_t RspRunBlocks(const RspBlock &first, uint64_t &left) {
    return Enter(first.code, &left);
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
        if (!Enter) EmitEnter(g);
        Emitter e(g);
        const void *start = g.getCurr();
        uint32_t at = (pc >> 2) & 1023;
        const uint32_t count = words + (control ? 2 : 0);
        uint32_t all[MostWords + 2];
        for (uint32_t i = 0; i < count; i++) all[i] = RspImem.words[(at + i) & 1023];
        for (uint32_t i = 0; i < words; i++, at = (at + 1) & 1023) {
            e.Plain(RspImem.at[at], all[i], ResultDead(all, i, count));
        }
        if (control) {
            const uint32_t slot = (at + 1) & 1023;
            e.Control(RspImem.at[at], at * 4);
            e.Plain(RspImem.at[slot], all[words + 1], ResultDead(all, words + 1, count));
            e.GoOn(true);
        } else {
            e.GoOn(false, at * 4);
        }
        b.code = start;
        b.length = words + (control ? 2 : 0);
    } catch (...) {
        // No code memory: this block is the interpreter's.
        b.code = nullptr;
        b.length = 0;
    }
}
