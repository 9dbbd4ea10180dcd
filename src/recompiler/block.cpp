// Block analysis: the sections of the block at the entry address, joined by
// their branch paths inside the entry's 4 KiB page, the loops among them, and
// the register constants known along every path. Code generation follows the
// graph built here; a path that leaves the page, or that the graph has no
// room for, is an exit.
#include "recompiler/block.h"

#include <cstring>

#include "base/console.h"
#include "cpu/cpu.h"
#include "cpu/decode.h"
#include "cpu/interpreter.h"
#include "cpu/state.h"
#include "machine/access.h"
#include "machine/memory.h"
#include "machine/tlb.h"
#include "recompiler/codegen.h"
#include "recompiler/recompiler.h"

namespace {
// Bounds that keep one block well inside the code buffer's margin.
constexpr uint32_t MaxSectionInstructions = 256;
// Checked before a section is added, not after, so a block can pass it by one section: at 1023
// words one more of up to 257 words still gets in.
constexpr uint32_t MaxBlockWords = 1024;
constexpr uint32_t MaxSections = 128; // the graph walks recurse per section

FILL_KEY &FillKeyOf(const BLOCK_SECTION *s) {
    if (Pass.BlockInfo->FillKeys.size() <= s->SectionID) Pass.BlockInfo->FillKeys.resize(s->SectionID + 1);
    return Pass.BlockInfo->FillKeys[s->SectionID];
}
bool SameFill(const FILL_KEY &k, const BLOCK_SECTION *s) {
    return k.Valid && k.InLoop == s->InLoop &&
           std::memcmp(k.GprState, s->EntryRegs.GprState, sizeof k.GprState) == 0 &&
           std::memcmp(k.GprValue, s->EntryRegs.GprValue, sizeof k.GprValue) == 0;
}

bool SamePage(uint32_t a, uint32_t b) {
    return (a & ~0xFFFu) == (b & ~0xFFFu);
}

// Register constants of the analysis: CONST_32 or CONST_64, else unknown.
bool Known(const REG_INFO &r, int reg) {
    return (r.GprState[reg] & 3) == 1;
}
// Meaningful only when Known says so; for a forgotten register it yields 0, which must not be
// taken for a constant.
int64_t Value(const REG_INFO &r, int reg) {
    if (r.GprState[reg] == STATE_CONST_32) return r.GprValue[reg].W[0];
    return r.GprValue[reg].DW;
}
// Picks the narrowest state that holds v: CONST_32 when the upper half merely repeats the sign of
// the lower. 0xFFFFFFFF80000000 is CONST_32, but 0x0000000080000000 needs CONST_64, since its low
// word would sign-extend to something else. Writes to register 0 are dropped.
void Set(REG_INFO &r, int reg, int64_t v) {
    if (reg == 0) return;
    uint32_t hi = static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32);
    int32_t lo = static_cast<int32_t>(v);
    r.GprState[reg] = ((hi == 0 && lo >= 0) || (hi == 0xFFFFFFFF && lo < 0)) ? STATE_CONST_32 : STATE_CONST_64;
    r.GprValue[reg].DW = v;
}
// 32-bit MIPS results are sign-extended to 64 bits: 0x80001000 is stored as 0xFFFFFFFF80001000.
void Set32(REG_INFO &r, int reg, uint32_t v) {
    Set(r, reg, static_cast<int32_t>(v));
}
void Forget(REG_INFO &r, int reg) {
    if (reg == 0) return;
    r.GprState[reg] = STATE_UNKNOWN;
    r.GprValue[reg].DW = 0;
}
void ForgetAll(REG_INFO &r) {
    for (int i = 1; i < 32; i++)
        Forget(r, i);
}

// The effect of one (non-branch) instruction on the known constants.
void ApplyConstants(BLOCK_SECTION *s, OPCODE op) {
    REG_INFO &w = s->WorkRegs;
    if (op.op == OP_COP1 && (op.fmt == COP1_MF || op.fmt == COP1_DMF || op.fmt == COP1_CF)) {
        Forget(w, op.rt); // the delay-slot analysis counts some of these as writing nothing
        return;
    }
    InstructionInfo info = Describe(op);
    int dest = info.writes == Writes::Rt ? op.rt : info.writes == Writes::Rd ? op.rd : -1;
    if (info.writes == Writes::Unknown) {
        ForgetAll(w);
        return;
    }
    if (info.fpu && info.bytes != 0) return; // LWC1/LDC1 write an FPU register
    if (dest <= 0) return;
    uint32_t imm = static_cast<uint32_t>(static_cast<int32_t>(op.offset));
    uint32_t uimm = op.offset & 0xFFFF;
    bool rs = Known(w, op.rs), rt = Known(w, op.rt);
    uint32_t a = static_cast<uint32_t>(Value(w, op.rs)), b = static_cast<uint32_t>(Value(w, op.rt));
    int64_t A = Value(w, op.rs), B = Value(w, op.rt);
    switch (op.op) {
    case OP_SPECIAL:
        switch (op.funct) {
        case SPECIAL_SLL:
            if (rt) return Set32(w, dest, b << op.sa);
            break;
        case SPECIAL_SRL:
            if (rt) return Set32(w, dest, b >> op.sa);
            break;
        case SPECIAL_SRA:
            if (rt) return Set32(w, dest, static_cast<uint32_t>(static_cast<int32_t>(b) >> op.sa));
            break;
        case SPECIAL_ADD:
        case SPECIAL_ADDU:
            if (rs && rt) return Set32(w, dest, a + b);
            break;
        case SPECIAL_SUB:
        case SPECIAL_SUBU:
            if (rs && rt) return Set32(w, dest, a - b);
            break;
        case SPECIAL_AND:
            if (rs && rt) return Set(w, dest, A & B);
            break;
        case SPECIAL_OR:
            if (rs && rt) return Set(w, dest, A | B);
            break;
        case SPECIAL_XOR:
            if (rs && rt) return Set(w, dest, A ^ B);
            break;
        case SPECIAL_NOR:
            if (rs && rt) return Set(w, dest, ~(A | B));
            break;
        case SPECIAL_DADDU:
            if (rs && rt) return Set(w, dest, static_cast<int64_t>(static_cast<uint64_t>(A) + static_cast<uint64_t>(B)));
            break;
        default:
            break;
        }
        break;
    case OP_ADDI:
    case OP_ADDIU:
        if (rs) return Set32(w, dest, a + imm);
        break;
    case OP_DADDI:
    case OP_DADDIU:
        if (rs) return Set(w, dest, static_cast<int64_t>(static_cast<uint64_t>(A) + static_cast<uint64_t>(int64_t{static_cast<int32_t>(imm)})));
        break;
    case OP_ANDI:
        if (rs) return Set32(w, dest, a & uimm);
        break;
    case OP_ORI:
        if (rs) return Set(w, dest, A | uimm);
        break;
    case OP_XORI:
        if (rs) return Set(w, dest, A ^ uimm);
        break;
    case OP_LUI:
        return Set32(w, dest, uimm << 16);
    default:
        break;
    }
    Forget(w, dest);
}

bool IsRoot(const BLOCK_SECTION *s) {
    return s == &Pass.BlockInfo->RootSection;
}

BLOCK_SECTION *NewSection() {
    Pass.BlockInfo->Sections.push_back(std::make_unique<BLOCK_SECTION>());
    return Pass.BlockInfo->Sections.back().get();
}

// Whether pc is where a call returns (the word after a linking jump's delay
// slot) and a block is compiled for it already. The program enters such code
// from the dispatcher anyway, after every call.
bool CompiledReturnPoint(uint32_t pc) {
    OPCODE call;
    uint32_t paddr = pc;
    if (!ReadCodeWord(pc - 8, &call.Hex) || !IsBranch(call) || !Describe(call).links) return false;
    if (!TranslateVaddr(&paddr) || paddr >= RdramSize) return false;
    return JumpTable[paddr >> 2] != 0 && JumpTableVaddr[paddr >> 2] == pc;
}

// Whether a path from the branch at from may end at the block compiled for pc
// already, pc heading a loop (a branch further on in its page jumps back to
// it): that loop was hot on its own before this block was and runs for many
// passes once entered, so one linked jump into it costs less than compiling
// the loop once more. Not when a loop of this block holds the path too (a
// back branch past from to code between the block's start and from): the
// jump would then be taken on every pass of that loop.
bool CompiledLoopHead(uint32_t pc, uint32_t from) {
    uint32_t paddr = pc;
    if (!TranslateVaddr(&paddr) || paddr >= RdramSize) return false;
    if (JumpTable[paddr >> 2] == 0 || JumpTableVaddr[paddr >> 2] != pc) return false;
    bool head = false;
    for (uint32_t at = from + 4; SamePage(at, from); at += 4) {
        OPCODE op;
        uint32_t target = 0;
        if (!ReadCodeWord(at, &op.Hex)) return false;
        if (!IsBranch(op) || Describe(op).links || !JumpTarget(op, at, &target)) continue;
        if (target >= Pass.BlockInfo->BlockStartPC && target <= from) return false;
        if (target == pc && at >= pc) head = true;
    }
    return head;
}

// The link state a parent hands to this section.
const REG_INFO *ParentLinkRegs(const BLOCK_SECTION *s, const BLOCK_SECTION *parent) {
    if (parent->ContChild == s) return &parent->Cont.LinkRegs;
    if (parent->JumpChild == s) return &parent->Jump.LinkRegs;
    return nullptr;
}
} // namespace

uint32_t GetNewTestValue() {
    if (++Pass.BlockInfo->TestCounter == 0xFFFFFFFF) Pass.BlockInfo->TestCounter = 1;
    return Pass.BlockInfo->TestCounter;
}

bool EndsBlock(OPCODE op) {
    if (op.op == OP_SPECIAL && (op.funct == SPECIAL_SYSCALL || op.funct == SPECIAL_BREAK)) return true;
    if (op.op == OP_COP0 && op.rs >= COP0_CO && op.funct == COP0_CO_ERET) return true;
    return false;
}

void InitilzeSection(BLOCK_SECTION *s, BLOCK_SECTION *parent, uint32_t startPC, uint32_t id) {
    s->SectionID = id;
    s->StartPC = s->CompilePC = startPC;
    s->Jump = SECTION_LINK{};
    s->Cont = SECTION_LINK{};
    s->Jump.TargetLabel = "Jump";
    s->Cont.TargetLabel = "Continue";
    AddParent(s, parent);
}

void AddParent(BLOCK_SECTION *s, BLOCK_SECTION *parent) {
    if (parent == nullptr) {
        InitilizeRegSet(s->EntryRegs);
        s->WorkRegs = s->EntryRegs;
        return;
    }
    for (BLOCK_SECTION *p : s->ParentList) {
        if (p == parent) return;
    }
    s->ParentList.push_back(parent);
    const REG_INFO *link = ParentLinkRegs(s, parent);
    if (link == nullptr) {
        DisplayError("How are these sections joined?????");
        return;
    }
    if (s->ParentList.size() == 1 && !IsRoot(s)) {
        s->EntryRegs = *link;
    } else {
        for (int r = 1; r < 32; r++) {
            if (s->EntryRegs.GprState[r] != link->GprState[r]) Forget(s->EntryRegs, r);
        }
    }
    s->WorkRegs = s->EntryRegs;
}

// Walks the section from StartPC to its end, applying every instruction to
// the constants; finds the end and the two paths' targets.
void FillSectionInfo(BLOCK_SECTION *s) {
    FILL_KEY &key = FillKeyOf(s);
    key.Valid = true;
    key.InLoop = s->InLoop;
    std::memcpy(key.GprState, s->EntryRegs.GprState, sizeof key.GprState);
    std::memcpy(key.GprValue, s->EntryRegs.GprValue, sizeof key.GprValue);
    s->CompilePC = s->StartPC;
    s->WorkRegs = s->EntryRegs;
    s->Words = 0;
    s->Jump.TargetPC = s->Cont.TargetPC = 0xFFFFFFFF;
    s->Jump.PermLoop = 0;
    uint32_t pc = s->StartPC;
    for (;;) {
        OPCODE op;
        if (!ReadCodeWord(pc, &op.Hex)) {
            s->EndKind = END_EXIT_AT;
            break;
        }
        if (IsBranch(op)) {
            if (JumpNeedsInterpreter(pc, op)) {
                s->EndKind = END_EXIT_AT;
                break;
            }
            s->EndKind = END_BRANCH;
            if ((pc & 0xFFC) == 0xFFC) {
                // Its delay slot is on the next page: the block ends there.
                s->Words += 1;
                break;
            }
            s->Words += 2;
            InstructionInfo info = Describe(op);
            REG_INFO &w = s->WorkRegs;
            uint32_t target = 0;
            bool hasTarget = JumpTarget(op, pc, &target);
            if (info.branch == Branch::JumpRegister) {
                if (Known(w, op.rs)) s->Jump.TargetPC = static_cast<uint32_t>(Value(w, op.rs));
                if (op.funct == SPECIAL_JALR) s->Jump.TargetPC = 0xFFFFFFFF; // calls leave the block
            } else if (info.branch == Branch::Jump) {
                // JAL never links inside the block.
                if (!info.links && hasTarget) s->Jump.TargetPC = target;
            } else {
                s->Jump.TargetPC = target;
                s->Cont.TargetPC = pc + 8;
            }
            if (info.links) Set32(w, op.op == OP_SPECIAL ? op.rd : 31, pc + 8);
            bool likely = info.branch == Branch::ConditionalLikely || info.branch == Branch::Cop1Likely;
            if (likely) s->Cont.LinkRegs = w;
            OPCODE slot;
            if (ReadCodeWord(pc + 4, &slot.Hex)) ApplyConstants(s, slot);
            s->Jump.LinkRegs = w;
            if (!likely) s->Cont.LinkRegs = w;
            break;
        }
        s->Words++;
        ApplyConstants(s, op);
        if (EndsBlock(op) || (pc & 0xFFC) == 0xFFC || s->Words >= MaxSectionInstructions) {
            s->EndKind = END_EXIT_AFTER;
            break;
        }
        pc += 4;
    }
    s->EndPC = pc;
    s->CompilePC = pc;
    if (!SamePage(s->Jump.TargetPC, s->StartPC)) s->Jump.TargetPC = 0xFFFFFFFF;
    if (!SamePage(s->Cont.TargetPC, s->StartPC)) s->Cont.TargetPC = 0xFFFFFFFF;
}

// Depth-first search that matches section starts only: a jump into the middle of a section gets a
// section of its own. The mark ends the search in cyclic graphs.
BLOCK_SECTION *ExistingSection(BLOCK_SECTION *s, uint32_t pc, uint32_t test) {
    if (s == nullptr) return nullptr;
    if (s->StartPC == pc) return s;
    if (s->VisitMark == test) return nullptr;
    s->VisitMark = test;
    if (BLOCK_SECTION *found = ExistingSection(s->JumpChild, pc, test)) return found;
    return ExistingSection(s->ContChild, pc, test);
}

void CreateSectionLinkage(BLOCK_SECTION *s) {
    InheritConstants(s);
    FillSectionInfo(s);
    Pass.BlockInfo->Words += s->Words;
    SECTION_LINK *first = &s->Cont, *second = &s->Jump;
    BLOCK_SECTION **firstChild = &s->ContChild, **secondChild = &s->JumpChild;
    if (s->Jump.TargetPC < s->Cont.TargetPC) {
        std::swap(first, second);
        std::swap(firstChild, secondChild);
    }
    SECTION_LINK *links[2] = {first, second};
    BLOCK_SECTION **children[2] = {firstChild, secondChild};
    BLOCK_SECTION *root = &Pass.BlockInfo->RootSection;
    for (int i = 0; i < 2; i++) {
        uint32_t target = links[i]->TargetPC;
        if (target == 0xFFFFFFFF || *children[i] != nullptr) continue;
        BLOCK_SECTION *found = ExistingSection(root->ContChild, target, GetNewTestValue());
        if (found == nullptr) found = ExistingSection(root->JumpChild, target, GetNewTestValue());
        if (found != nullptr) {
            *children[i] = found;
            AddParent(found, s);
            continue;
        }
        if (Pass.BlockInfo->SectionCount >= MaxSections || Pass.BlockInfo->Words >= MaxBlockWords)
            continue; // an exit
        // Code before the entry (a loop entered in its middle, after a call
        // returns or an interrupt) is the block of its own start, and a
        // call's return point compiled already is that block: exits, linked
        // to those blocks, instead of compiling the code once more for every
        // way into it. So is a loop compiled already on its own (an inner
        // loop hot before its outer one). Other forward paths stay in the
        // block (a loop's body split over blocks would link on every pass).
        if (target < Pass.BlockInfo->BlockStartPC || CompiledReturnPoint(target) || CompiledLoopHead(target, s->EndPC))
            continue;
        BLOCK_SECTION *child = NewSection();
        Pass.BlockInfo->SectionCount++;
        *children[i] = child;
        InitilzeSection(child, s, target, Pass.BlockInfo->SectionCount);
        CreateSectionLinkage(child);
    }
}

// Searches from s for a way back to section testID. The first arrival there marks it with test2
// and walks on; a second arrival under the same mark proves a cycle and sets InLoop. Then each
// child is tried as a start, with test2 fresh per search and test limiting every section to one
// turn. With A to B and B to B, only B is in a loop.
void DetermineLoop(BLOCK_SECTION *s, uint32_t test, uint32_t test2, uint32_t testID) {
    if (s == nullptr) return;
    if (s->SectionID != testID) {
        if (s->LoopMark == test2) return;
        s->LoopMark = test2;
        DetermineLoop(s->ContChild, test, test2, testID);
        DetermineLoop(s->JumpChild, test, test2, testID);
        return;
    }
    if (s->LoopMark == test2) {
        s->InLoop = 1;
        return;
    }
    s->LoopMark = test2;
    DetermineLoop(s->ContChild, test, test2, testID);
    DetermineLoop(s->JumpChild, test, test2, testID);
    if (s->VisitMark == test) return;
    s->VisitMark = test;
    if (s->ContChild != nullptr) DetermineLoop(s->ContChild, test, GetNewTestValue(), s->ContChild->SectionID);
    if (s->JumpChild != nullptr) DetermineLoop(s->JumpChild, test, GetNewTestValue(), s->JumpChild->SectionID);
}

void InheritConstants(BLOCK_SECTION *s) {
    // The dispatcher's way into the first section brings nothing known.
    if (s->ParentList.empty() || IsRoot(s)) {
        InitilizeRegSet(s->EntryRegs);
        s->WorkRegs = s->EntryRegs;
        return;
    }
    const REG_INFO *first = ParentLinkRegs(s, s->ParentList[0]);
    if (first == nullptr) return;
    s->WorkRegs = *first;
    for (size_t i = 1; i < s->ParentList.size(); i++) {
        const REG_INFO *link = ParentLinkRegs(s, s->ParentList[i]);
        if (link == nullptr) continue;
        for (int r = 1; r < 32; r++) {
            if (!Known(s->WorkRegs, r)) continue;
            if (link->GprState[r] != s->WorkRegs.GprState[r] || Value(*link, r) != Value(s->WorkRegs, r))
                Forget(s->WorkRegs, r);
        }
    }
    s->EntryRegs = s->WorkRegs;
}

// One pass over the graph: recomputes each section's entry constants and walks it again if they,
// or InLoop, differ from its last walk. Only a changed link state sets changed, since nothing else
// can affect the children.
void FixConstants(BLOCK_SECTION *s, uint32_t test, int *changed) {
    if (s == nullptr || s->VisitMark == test) return;
    s->VisitMark = test;
    InheritConstants(s);
    for (BLOCK_SECTION *p : s->ParentList) {
        for (const REG_INFO *link : {p->ContChild == s ? &p->Cont.LinkRegs : nullptr,
                                     p->JumpChild == s ? &p->Jump.LinkRegs : nullptr}) {
            if (link == nullptr) continue;
            for (int r = 1; r < 32; r++) {
                if (s->EntryRegs.GprState[r] != link->GprState[r]) Forget(s->EntryRegs, r);
            }
        }
    }
    s->WorkRegs = s->EntryRegs;
    if (!SameFill(FillKeyOf(s), s)) {
        REG_INFO cont = s->Cont.LinkRegs, jump = s->Jump.LinkRegs;
        uint32_t jumpTarget = s->Jump.TargetPC, contTarget = s->Cont.TargetPC;
        FillSectionInfo(s);
        // The graph is built: a JR target that only a later pass could name
        // stays as it was linked.
        s->Jump.TargetPC = jumpTarget;
        s->Cont.TargetPC = contTarget;
        if (std::memcmp(&cont, &s->Cont.LinkRegs, sizeof cont) != 0 ||
            std::memcmp(&jump, &s->Jump.LinkRegs, sizeof jump) != 0)
            *changed = 1;
    }
    FixConstants(s->JumpChild, test, changed);
    FixConstants(s->ContChild, test, changed);
}

void AnalyseBlock(uint32_t pc) {
    Pass.BlockInfo->Sections.clear();
    Pass.BlockInfo->FillKeys.clear();
    Pass.BlockInfo->BlockStartPC = pc;
    Pass.BlockInfo->SectionCount = 1;
    Pass.BlockInfo->Words = 0;
    BLOCK_SECTION *root = &Pass.BlockInfo->RootSection;
    *root = BLOCK_SECTION{};
    InitilzeSection(root, nullptr, pc, 1);
    CreateSectionLinkage(root);
    uint32_t a = GetNewTestValue(), b = GetNewTestValue();
    DetermineLoop(root, b, a, root->SectionID);
    // Each pass can only forget, so they settle; should a bound be reached
    // first, no constant is trusted at a join.
    bool settled = false;
    for (uint32_t pass = 0; pass <= 4 * Pass.BlockInfo->SectionCount + 32 && !settled; pass++) {
        int changed = 0;
        FixConstants(root, GetNewTestValue(), &changed);
        settled = changed == 0;
    }
    auto known = [settled](BLOCK_SECTION *s) {
        InitilizeRegSet(s->KnownRegs);
        if (!settled || IsRoot(s)) return;
        for (int r = 1; r < 32; r++) {
            if (!Known(s->EntryRegs, r)) continue;
            s->KnownRegs.GprState[r] = s->EntryRegs.GprState[r];
            s->KnownRegs.GprValue[r] = s->EntryRegs.GprValue[r];
        }
    };
    known(root);
    for (auto &s : Pass.BlockInfo->Sections)
        known(s.get());
    auto count = [](BLOCK_SECTION *s) {
        if (s->ContChild != nullptr) s->ContChild->Incoming++;
        if (s->JumpChild != nullptr) s->JumpChild->Incoming++;
    };
    count(root);
    for (auto &s : Pass.BlockInfo->Sections)
        count(s.get());
}
