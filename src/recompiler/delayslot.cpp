// Jumps in the last word of a page. The block holding the jump ends at the
// page's end with the delay slot still to run; the delay slot, the first word
// of the next page, is compiled on its own into a stub per page (kept in
// DelaySlotTable by the dispatcher), which ends the jump as the interpreter
// does: timer event and CPU requests after the delay slot, an exception or
// TLB miss in it raised with the delay-slot flag.
#include <cstdint>

#include "base/console.h"
#include "cpu/cpu.h"
#include "cpu/interpreter.h"
#include "cpu/state.h"
#include "machine/memory.h"
#include "machine/tlb.h"
#include "recompiler/codegen.h"
#include "recompiler/internal.h"
#include "recompiler/recompiler.h"
#include "recompiler/regcache.h"
#include "recompiler/x86.h"

void CompilePageEndJump(BLOCK_SECTION *s) {
    WriteBackRegisters(s);
    EmitCharge(s);
    MoveConstToVariable(&PROGRAM_COUNTER, "PROGRAM_COUNTER", s->CompilePC + 4);
    MoveConstToVariable(&NextInstruction, "NextInstruction", STEP_JUMP);
    LeaveOpcode(Pass.CompileOp.Hex); // the jump: its delay slot has not run
    Ret(); // to the dispatcher, never linked: the stub comes first
}

uint8_t *CompileDelaySlot() {
    uint32_t pc = PROGRAM_COUNTER;
    if ((pc & 0xFFF) != 0) {
        DisplayError("Why are you compiling the Delay Slot at %X", pc);
        StopEmulationOnError();
    }
    uint32_t word;
    if (!ReadCodeWord(pc, &word)) {
        DisplayError("TLB Miss in delay slot\nEmulation will know stop");
        StopEmulationOnError();
    }
    uint32_t paddr = pc;
    if (!TranslateVaddr(&paddr) || paddr >= RdramSize) {
        DisplayError("Ummm... Where does this block go");
        StopEmulationOnError();
    }
    MarkCodeBlock(paddr);
    MarkCodeWords(paddr, 1); // a store into the word forgets the stub
    StartCompileBlock();
    RecompStats.DelaySlotStubs++;
    RecompStats.Instructions++;
    Pass.CompileOp.Hex = word;
    // A jump in a delay slot: the interpreter runs it with its own delay slot.
    if (IsBranch(Pass.CompileOp)) return const_cast<uint8_t *>(RecompStubs.Interpret);
    uint8_t *start = Pass.RecompPos;
    BLOCK_SECTION section;
    BLOCK_SECTION *s = &section;
    s->StartPC = pc;
    s->CompilePC = pc;
    InitilizeRegSet(s->WorkRegs);
    s->WorkRegs.PendingCycles = static_cast<uint32_t>(CountPerOp);
    s->WorkRegs.PendingRandom = 1;
    LeaveOpcode(word);
    CompileInstruction(s, true);
    CompileExit(s, JumpToLocationTarget, EXIT_NORMAL);
    RecompStats.CodeBytes += static_cast<uint64_t>(Pass.RecompPos - start);
    if (RecompKeepListing)
        RecordBlockListing(pc, &word, 1, start, static_cast<uint32_t>(Pass.RecompPos - start));
    return start;
}
