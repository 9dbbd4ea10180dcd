// Entry plans: which registers a section with several ways in (a loop
// head, a join) keeps mapped on entry, found over the passes of a block's
// compile, and the code at its ways in that brings them (SyncRegState) and
// at the block's own entry that checks them (EmitRootEntry).
#include "recompiler/codegen.h"

#include <bit>
#include <cstdint>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/state.h"
#include "machine/registers.h"
#include "recompiler/internal.h"
#include "recompiler/recompiler.h"
#include "recompiler/x86.h"

namespace {

// Sections with several ways in (loop heads, joins) start with the
// registers that every way in holds as sign-extended 32-bit values kept in
// x86 registers. A first compile of the block, entering them with nothing
// mapped, finds the candidates; a way in that cannot bring one vetoes it and
// the block is compiled again. The block's own entry checks its registers'
// high words at run time and has the interpreter run the first instruction
// when one is not a sign extension. The plans (Pass.Entry) are what the
// passes hand on to each other.
constexpr int MaxEntryMapped = RegCacheSize - 3;

bool KnownConstant(const BLOCK_SECTION *sec, int r) {
    int state = sec->KnownRegs.GprState[r];
    return state == STATE_CONST_32 || state == STATE_CONST_64;
}

ENTRY_PLAN *PlanFor(uint32_t startPC) {
    for (auto &p : Pass.Entry.Plans)
        if (p.StartPC == startPC) return &p;
    return nullptr;
}

} // namespace

void ClearEntryPlans() {
    Pass.Entry.Plans.clear();
}

void StartEntryPass(bool planning) {
    Pass.Entry.Planning = planning;
}

bool EntryPlanning() {
    return Pass.Entry.Planning;
}

bool SettleEntryPlans() {
    bool again = false;
    for (auto &p : Pass.Entry.Plans) {
        uint32_t kept = p.Mapped & ~p.Veto;
        // The entry checks need a free x86 register, and the section's
        // code a few temporaries.
        int n = 0;
        for (int r = 1; r < 32; r++)
            if ((kept & (1u << r)) != 0 && ++n > MaxEntryMapped) kept &= ~(1u << r);
        if (Pass.Entry.Planning ? kept != 0 : kept != p.Mapped) again = true;
        p.Mapped = kept;
    }
    return again;
}

void RecordWayIn(BLOCK_SECTION *s, BLOCK_SECTION *child) {
    ENTRY_PLAN *p = PlanFor(child->StartPC);
    if (p == nullptr) {
        Pass.Entry.Plans.push_back(ENTRY_PLAN{child->StartPC, 0, 0, {}});
        p = &Pass.Entry.Plans.back();
    }
    for (int r = 1; r < 32; r++) {
        uint32_t bit = 1u << r;
        int state = s->WorkRegs.GprState[r];
        // A way in holding it otherwise vetoes it in the next compile (in
        // this one the ways may come from sections entered with nothing).
        if (state != STATE_MAPPED_32_SIGN || (p->Mapped & bit) != 0 || KnownConstant(child, r)) continue;
        X86Reg x = MipsRegLo(s, r);
        bool taken = false;
        for (int q = 1; q < 32; q++)
            taken = taken || ((p->Mapped & (1u << q)) != 0 && p->Host[q] == x);
        if (taken) continue;
        p->Mapped |= bit;
        p->Host[r] = x;
    }
}

void SetEntryRegs(BLOCK_SECTION *sec) {
    InitilizeRegSet(sec->EntryRegs);
    sec->EntryRegs.TimerLive = sec->InLoop && LiveTimerPossible() ? 1 : 0;
    // A constant on every way in stays one.
    for (int r = 1; r < 32; r++) {
        if (!KnownConstant(sec, r)) continue;
        sec->EntryRegs.GprState[r] = sec->KnownRegs.GprState[r];
        sec->EntryRegs.GprValue[r] = sec->KnownRegs.GprValue[r];
    }
    const ENTRY_PLAN *p = Pass.Entry.Planning ? nullptr : PlanFor(sec->StartPC);
    if (p == nullptr) return;
    for (int r = 1; r < 32; r++) {
        if ((p->Mapped & (1u << r)) == 0 || KnownConstant(sec, r)) continue;
        sec->EntryRegs.GprState[r] = STATE_MAPPED_32_SIGN;
        sec->EntryRegs.GprValue[r].DW = 0;
        sec->EntryRegs.GprValue[r].UW[0] = static_cast<uint32_t>(Index(p->Host[r]));
        sec->EntryRegs.X86Use[p->Host[r]] = X86_GPR;
        sec->EntryRegs.X86Age[p->Host[r]] = 1;
    }
}

// The end of a jump into another section of the block. Into a section only
// this path leads to, the cached registers and the counts not yet charged
// come along; into one with several ways in, the registers it keeps mapped
// are brought into its x86 registers, the others written back, and the
// counts charged.
void SyncRegState(BLOCK_SECTION *s, BLOCK_SECTION *child) {
    const REG_INFO &target = child->EntryRegs;
    UnMap_AllFPRs(s);
    if (target.TimerLive && !s->WorkRegs.TimerLive) StartLiveTimer(s);
    if (!target.TimerLive) EndLiveTimer(s);
    auto same = [&](int r) {
        int state = s->WorkRegs.GprState[r];
        if (state != target.GprState[r]) return false;
        if (state == STATE_UNKNOWN) return true;
        if (state == STATE_MAPPED_32_SIGN)
            return Index(MipsRegLo(s, r)) == static_cast<int>(target.GprValue[r].UW[0]);
        return s->WorkRegs.GprValue[r].DW == target.GprValue[r].DW;
    };
    uint32_t checked = 0; // in the register file only: its high word is checked
    uint32_t moves = 0;   // mapped in another x86 register: moved there
    for (int r = 1; r < 32; r++) {
        if (same(r)) continue;
        if (KnownConstant(child, r)) {
            // Its value is the constant on every way in: nothing to bring
            // (the section writes it back where it must).
            UnMap_GPR(s, r, false);
            s->WorkRegs.GprState[r] = target.GprState[r];
            s->WorkRegs.GprValue[r] = target.GprValue[r];
            continue;
        }
        if (target.GprState[r] == STATE_MAPPED_32_SIGN && s->WorkRegs.GprState[r] == STATE_MAPPED_32_SIGN) {
            moves |= 1u << r;
            continue;
        }
        if (target.GprState[r] != STATE_UNKNOWN) {
            int state = s->WorkRegs.GprState[r];
            if (state == STATE_UNKNOWN) {
                checked |= 1u << r;
            } else if (state != STATE_MAPPED_32_SIGN && state != STATE_CONST_32) {
                // Its high word may not be the sign of the low one.
                ENTRY_PLAN *p = PlanFor(child->StartPC);
                if (p != nullptr) p->Veto |= 1u << r;
            }
        }
        UnMap_GPR(s, r, true);
    }
    // The moves in an order that frees each target first; a cycle is broken
    // through the register file.
    while (moves != 0) {
        bool moved = false;
        for (int r = 1; r < 32; r++) {
            if ((moves & (1u << r)) == 0) continue;
            X86Reg x = X86RegOf(static_cast<int>(target.GprValue[r].UW[0]));
            if (s->WorkRegs.X86Use[x] != X86_FREE) continue;
            X86Reg from = MipsRegLo(s, r);
            MoveX86RegToX86Reg(x, from);
            s->WorkRegs.X86Use[from] = X86_FREE;
            s->WorkRegs.X86Age[from] = 0;
            s->WorkRegs.X86Use[x] = X86_GPR;
            s->WorkRegs.X86Age[x] = 1;
            s->WorkRegs.GprValue[r].UW[0] = static_cast<uint32_t>(Index(x));
            moves &= ~(1u << r);
            moved = true;
        }
        if (!moved) {
            int r = std::countr_zero(moves);
            UnMap_GPR(s, r, true);
            moves &= ~(1u << r);
        }
    }
    // Every x86 register the target wants is free now.
    for (int r = 1; r < 32; r++) {
        if (target.GprState[r] == STATE_UNKNOWN || same(r) || KnownConstant(child, r)) continue;
        X86Reg x = X86RegOf(static_cast<int>(target.GprValue[r].UW[0]));
        MoveVariableToX86reg(x, GprLoAddr(r), "GPR lo");
        s->WorkRegs.GprState[r] = target.GprState[r];
        s->WorkRegs.GprValue[r] = target.GprValue[r];
        s->WorkRegs.X86Use[x] = X86_GPR;
        s->WorkRegs.X86Age[x] = 1;
    }
    if (checked == 0) return;
    // A high word that is not the sign of the low one: the section's code
    // cannot take it, the interpreter runs its first instruction.
    X86Reg scratch = x86_Unknown;
    for (X86Reg x :
         {x86_ECX, x86_EDX, x86_EAX, x86_EBX, x86_ESI, x86_EDI, x86_EBP, x86_R14, x86_R13, x86_R12})
        if (s->WorkRegs.X86Use[x] == X86_FREE && scratch == x86_Unknown) scratch = x;
    if (scratch == x86_Unknown) {
        DisplayError("No free register for the entry check of a section");
        return;
    }
    std::vector<uint8_t *> fails;
    for (int r = 1; r < 32; r++) {
        if ((checked & (1u << r)) == 0) continue;
        MoveX86RegToX86Reg(scratch, MipsRegLo(s, r));
        ShiftRightSignImmed(scratch, 31);
        CompX86regToVariable(scratch, GprHiAddr(r), "GPR hi");
        JneLabel32("NotSigned", 0);
        fails.push_back(Pass.RecompPos - 4);
    }
    EXIT_RECORD &e = DeferExit(s, child->StartPC, EXIT_INTERPRET);
    e.PatchLocation = fails[0];
    for (int r = 1; r < 32; r++) {
        if ((checked & (1u << r)) == 0) continue;
        // The register file keeps the value there.
        X86Reg x = MipsRegLo(s, r);
        e.ExitRegs.GprState[r] = STATE_UNKNOWN;
        e.ExitRegs.GprValue[r].DW = 0;
        e.ExitRegs.X86Use[x] = X86_FREE;
        e.ExitRegs.X86Age[x] = 0;
    }
    if (fails.size() > 1) {
        // The others meet at a second jump to the exit.
        JmpLabel8("Checked", 0);
        uint8_t *over = Pass.RecompPos - 1;
        for (size_t i = 1; i < fails.size(); i++)
            SetJump32(fails[i], Pass.RecompPos);
        JmpLabel32("NotSigned", 0);
        e.PatchLocation2 = Pass.RecompPos - 4;
        SetJump8(over, Pass.RecompPos);
    }
}

// The block's entry into a root that keeps registers mapped: their low words
// loaded, their high words checked.
void EmitRootEntry(BLOCK_SECTION *root) {
    const REG_INFO &e = root->EntryRegs;
    if (e.TimerLive) MoveVariableToX86reg(x86_R11, &Timers.Timer, "Timer");
    std::vector<uint8_t *> fails;
    // Its ways in from the block's own sections have tested the CPU
    // requests; one still made when the block is entered (left by a call
    // before the jump here) is served at the first jump, so the interpreter
    // runs the first instruction then.
    CompConstToVariable(&CPU_Action.DoSomething, "DoSomething", 0);
    JneLabel32("Requests", 0);
    fails.push_back(Pass.RecompPos - 4);
    X86Reg scratch = x86_Unknown;
    for (X86Reg x :
         {x86_ECX, x86_EDX, x86_EAX, x86_EBX, x86_ESI, x86_EDI, x86_EBP, x86_R14, x86_R13, x86_R12})
        if (e.X86Use[x] == X86_FREE && scratch == x86_Unknown) scratch = x;
    for (int r = 1; r < 32; r++) {
        if (e.GprState[r] != STATE_MAPPED_32_SIGN) continue;
        X86Reg x = X86RegOf(static_cast<int>(e.GprValue[r].UW[0]));
        MoveVariableToX86reg(x, GprLoAddr(r), "GPR lo");
        MoveX86RegToX86Reg(scratch, x);
        ShiftRightSignImmed(scratch, 31);
        CompX86regToVariable(scratch, GprHiAddr(r), "GPR hi");
        JneLabel32("NotSigned", 0);
        fails.push_back(Pass.RecompPos - 4);
    }
    JmpLabel8("Entered", 0);
    uint8_t *entered = Pass.RecompPos - 1;
    for (uint8_t *f : fails)
        SetJump32(f, Pass.RecompPos);
    MoveConstToVariable(&PROGRAM_COUNTER, "PROGRAM_COUNTER", root->StartPC);
    JumpTo(RecompStubs.Interpret);
    SetJump8(entered, Pass.RecompPos);
}

