// Recompiler memory, the jump tables and the dispatcher.
//
// Compiled blocks are entered from the dispatcher through a trampoline that
// saves the host's callee-saved registers; a block runs with the stack
// 16-byte aligned, so its calls into C++ need no adjustment, and it leaves
// by returning to the trampoline or by jumping straight into the next block.
// Every exit runs the interpreter's end-of-jump work (timer event, CPU
// requests) at the same instruction boundaries as the interpreter does.
//
// The thread never unwinds through generated code: its ends, called from a
// routine that compiled code called, jump back to the emulation thread's
// entry (ExitEmulation); and cancellation is held off while compiled code
// runs and tested between blocks.
#include "recompiler/recompiler.h"

#include <pthread.h>

#include <xbyak/xbyak.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "cpu/cpu.h"
#include "cpu/interpreter.h"
#include "base/console.h"
#include "machine/memory.h"
#include "machine/registers.h"
#include "machine/tlb.h"
#include "cpu/state.h"
#include "recompiler/backpatch.h"
#include "recompiler/codegen.h"
#include "recompiler/fault.h"
#include "recompiler/internal.h"
#include "recompiler/x86.h"

uint32_t *JumpTable = nullptr;
uint32_t *JumpTableVaddr = nullptr;
uint32_t *DelaySlotTable = nullptr;
uint32_t *TargetInfo = nullptr;
uint32_t *OrigMem = nullptr;
uint8_t *RecompCode = nullptr;
int32_t N64_Blocks[N64BlockCounters];
uint32_t TargetIndex = 0;
RECOMPILER_STATS RecompStats;
int RecompCountInstructions = 0;
uint64_t RecompInstructionCount = 0;
uint64_t RecompFetchMisses = 0;
uint32_t RecompStopFrame = 0xFFFFFFFF;
int RecompNoLinking = 0;

RECOMPILER_STUBS RecompStubs;
int RecompCodeChanged = 0;
uint8_t CodeWords[0x800000 / 4 / 8];
// The RDRAM words compiled since the start (never cleared): counts the distinct ones.
static uint8_t EverCompiledWords[0x800000 / 4 / 8];
// Whether the two tables above were written since they were last cleared:
// zero at the program's start, they are cleared again only when used (the
// shortest songs take less time than faulting their pages in).
static bool WordTablesUsed = false;

namespace {
constexpr uint32_t StubAreaSize = 0x1000;
constexpr uint32_t TargetInfoRecords = 50000;
// Room kept free for the largest block; below it the cache starts over.
constexpr uint32_t BlockMargin = 0x80000;

// The program counter and (SelfModCompareWords) the word each RDRAM page's delay-slot
// stub was compiled for.
uint32_t DelaySlotVaddr[0x800000 >> 12];
uint32_t DelaySlotWord[0x800000 >> 12];

void ForgetChurn(); // every page compiled again
void ForgetEntrySteps();
// Interpreter steps taken from each entry (by RDRAM word) since its page was
// compiled or cleared, up to 65535.
uint16_t EntrySteps[0x800000 >> 2];
// Pages with counts in EntrySteps (cleared at the start: the rest never touched).
bool EntryStepPages[0x800000 >> 12];

void ForgetEntrySteps() {
    for (uint32_t page = 0; page < (0x800000 >> 12); page++) {
        if (EntryStepPages[page]) std::memset(EntrySteps + (page << 10), 0, 2048);
        EntryStepPages[page] = false;
    }
}
// The fast window the compiled code addresses.
const uint8_t *CodeWindow = nullptr;

void ClearPage(uint32_t page) {
    N64_Blocks[page] = 0;
    SetFastWindowCode(page, false);
    std::memset(CodeWords + (page << 7), 0, 128);
    std::memset(JumpTable + (page << 10), 0, 4096);
    if (EntryStepPages[page]) std::memset(EntrySteps + (page << 10), 0, 2048);
    DelaySlotTable[page] = 0;
}

// Stubs shared by all blocks, at the start of the code buffer.
void BuildStubs() {
    using namespace Xbyak::util;
    Xbyak::CodeGenerator g(StubAreaSize, RecompCode);
    auto abs = [](const void *p) { return reinterpret_cast<size_t>(p); };

    RecompStubs.Enter = g.getCurr();
    g.push(rbx);
    g.push(rbp);
    g.push(r12);
    g.push(r13);
    g.push(r14);
    g.push(r15);
    g.mov(r15, g.qword[static_cast<const void *>(&FastWindow)]); // FastWindowReg in every block
    g.call(rdi); // the stack is 16-byte aligned inside the block
    g.pop(r15);
    g.pop(r14);
    g.pop(r13);
    g.pop(r12);
    g.pop(rbp);
    g.pop(rbx);
    g.ret();

    Xbyak::Label noCheck, ret, noTimer;
    g.align(16);
    RecompStubs.JumpExit = g.getCurr();
    g.mov(eax, g.dword[static_cast<const void *>(&JumpToLocation)]);
    g.mov(g.dword[static_cast<const void *>(&PROGRAM_COUNTER)], eax);
    g.mov(g.dword[static_cast<const void *>(&NextInstruction)], 0);
    g.align(16);
    RecompStubs.CheckExit = g.getCurr();
    g.cmp(g.dword[static_cast<const void *>(&Timers.Timer)], 0);
    g.jns(noTimer);
    g.call(reinterpret_cast<const void *>(RecompTimerDone));
    g.L(noTimer);
    g.cmp(g.dword[static_cast<const void *>(&CPU_Action.DoSomething)], 0);
    g.je(noCheck);
    g.call(reinterpret_cast<const void *>(RecompDoSomething));
    g.align(16);
    g.L(noCheck);
    RecompStubs.NoCheckExit = g.getCurr();
    // Link straight to the next block when it is compiled for this address
    // and nothing asks for the dispatcher.
    g.mov(eax, g.dword[static_cast<const void *>(&WaitMode)]);
    g.or_(eax, g.dword[static_cast<const void *>(&RecompNoLinking)]);
    g.jnz(ret, Xbyak::CodeGenerator::T_NEAR);
    g.cmp(g.dword[static_cast<const void *>(&SelfModCheck)], SelfModCompareWords); // it checks every entry
    g.je(ret, Xbyak::CodeGenerator::T_NEAR);
    g.test(eax, eax);
    g.jnz(ret, Xbyak::CodeGenerator::T_NEAR);
    g.mov(eax, g.dword[static_cast<const void *>(&CurrentFrame)]);
    g.cmp(eax, g.dword[static_cast<const void *>(&RecompStopFrame)]);
    g.jae(ret, Xbyak::CodeGenerator::T_NEAR);
    g.mov(edx, g.dword[static_cast<const void *>(&PROGRAM_COUNTER)]);
    g.test(dl, 3);
    g.jnz(ret, Xbyak::CodeGenerator::T_NEAR);
    // The physical address through the page map as it is now, kseg0/kseg1
    // and TLB pages alike (TranslateVaddr's way): a TLB write since the
    // target was compiled changes where this finds it, nothing to unlink.
    g.mov(eax, edx);
    g.shr(eax, 12);
    g.mov(r8, g.qword[static_cast<const void *>(&TLB_ReadMap)]);
    g.mov(rax, g.qword[r8 + rax * 8]);
    g.test(rax, rax);
    g.jz(ret, Xbyak::CodeGenerator::T_NEAR);
    g.add(rax, rdx); // edx's upper half is clear
    g.sub(rax, g.qword[static_cast<const void *>(&N64MEM)]);
    g.mov(r9d, g.dword[static_cast<const void *>(&RdramSize)]);
    g.cmp(rax, r9);
    g.jae(ret, Xbyak::CodeGenerator::T_NEAR);
    g.cmp(g.dword[rax + abs(JumpTableVaddr)], edx);
    g.jne(ret, Xbyak::CodeGenerator::T_NEAR);
    g.mov(ecx, g.dword[rax + abs(JumpTable)]);
    g.test(ecx, ecx);
    g.jz(ret, Xbyak::CodeGenerator::T_NEAR);
    Xbyak::Label link;
    g.cmp(g.dword[static_cast<const void *>(&SelfModCheck)], SelfModMarkers);
    g.jne(link);
    // SelfModMarkers: the target's word must still be the marker of this code's record.
    g.mov(r8, g.qword[static_cast<const void *>(&N64MEM)]);
    g.mov(r9d, g.dword[r8 + rax]);
    g.mov(r10d, r9d);
    g.shr(r10d, 16);
    g.cmp(r10d, MarkerWord >> 16);
    g.jne(ret, Xbyak::CodeGenerator::T_NEAR);
    g.and_(r9d, 0xFFFF);
    g.cmp(r9d, g.dword[static_cast<const void *>(&TargetIndex)]);
    g.jae(ret, Xbyak::CodeGenerator::T_NEAR);
    g.mov(r8, g.qword[static_cast<const void *>(&OrigMem)]);
    g.test(r8, r8);
    g.jz(ret, Xbyak::CodeGenerator::T_NEAR);
    g.shl(r9d, 4);
    g.add(r8, r9);
    g.cmp(g.dword[r8], eax);
    g.jne(ret, Xbyak::CodeGenerator::T_NEAR);
    g.cmp(g.dword[r8 + 4], edx);
    g.jne(ret, Xbyak::CodeGenerator::T_NEAR);
    g.cmp(g.dword[r8 + 12], ecx);
    g.jne(ret, Xbyak::CodeGenerator::T_NEAR);
    g.L(link);
    g.jmp(rcx);
    g.L(ret);
    g.ret();

    g.align(16);
    RecompStubs.Interpret = g.getCurr();
    g.call(reinterpret_cast<const void *>(RecompInterpretBranch));
    g.ret();

    // RANDOM counts down to WIRED and wraps to 31. With WIRED 0 (the usual
    // case) and RANDOM in 0..31 that is a count modulo 32; other settings
    // take RecompChargeRandom.
    auto random = [](uint32_t *r) { return static_cast<const void *>(r); };
    for (int shift = 0; shift < 3; shift++) {
        Xbyak::Label slow;
        g.align(16);
        RecompStubs.TimerFlush[shift] = g.getCurr();
        g.add(r11d, g.dword[static_cast<const void *>(&LiveTimerBias)]);
        g.mov(g.dword[static_cast<const void *>(&LiveTimerBias)], 0);
        // R11 becomes minus the lag, then the lag's instructions.
        g.sub(r11d, g.dword[static_cast<const void *>(&Timers.Timer)]);
        g.sub(g.dword[random(&COUNT_REGISTER)], r11d);
        g.add(g.dword[static_cast<const void *>(&Timers.Timer)], r11d);
        g.neg(r11d);
        if (shift > 0) g.shr(r11d, shift);
        g.cmp(g.dword[random(&RANDOM_REGISTER)], 32);
        g.jae(slow);
        g.cmp(g.dword[random(&WIRED_REGISTER)], 0);
        g.jne(slow);
        g.neg(r11d);
        g.add(r11d, g.dword[random(&RANDOM_REGISTER)]);
        g.and_(r11d, 31);
        g.mov(g.dword[random(&RANDOM_REGISTER)], r11d);
        g.ret();
        g.L(slow);
        // Five pushes after the call's return address: the stack aligned.
        for (const auto &r : {rax, rcx, rdx, rsi, rdi})
            g.push(r);
        g.mov(edi, r11d);
        g.call(reinterpret_cast<const void *>(RecompChargeRandom));
        for (const auto &r : {rdi, rsi, rdx, rcx, rax})
            g.pop(r);
        g.ret();
    }
    {
        Xbyak::Label general, slow;
        g.align(16);
        RecompStubs.ChargeRandom = g.getCurr();
        g.mov(eax, g.dword[random(&RANDOM_REGISTER)]);
        g.cmp(eax, 32);
        g.jae(general);
        g.cmp(g.dword[random(&WIRED_REGISTER)], 0);
        g.jne(general);
        g.sub(eax, edi);
        g.and_(eax, 31);
        g.mov(g.dword[random(&RANDOM_REGISTER)], eax);
        g.ret();
        g.L(general);
        g.sub(eax, edi);
        g.jo(slow);
        g.cmp(eax, g.dword[random(&WIRED_REGISTER)]);
        g.jl(slow);
        g.mov(g.dword[random(&RANDOM_REGISTER)], eax);
        g.ret();
        g.L(slow);
        g.sub(rsp, 8);
        g.call(reinterpret_cast<const void *>(RecompChargeRandom));
        g.add(rsp, 8);
        g.ret();
    }
    // The control words are loaded as they are, never stored and read back:
    // a store of the word with the load right after it could cost more than
    // the arithmetic around them.
    const void *fcsr = &FSTATUS_REGISTER;
    for (int model = ROUNDING_DEFAULT; model <= ROUNDING_UP; model++) {
        int mode = model == ROUNDING_TRUNCATE ? 1 : model == ROUNDING_UP ? 2 : model == ROUNDING_DOWN ? 3 : 0;
        g.align(16);
        RecompStubs.Rounding[model] = g.getCurr();
        if (model == ROUNDING_DEFAULT) {
            g.push(rax);
            g.mov(eax, g.dword[fcsr]);
            g.and_(eax, 3);
            g.fldcw(g.word[rax * 2 + abs(FpuControlWords)]);
            g.pop(rax);
        } else {
            g.fldcw(g.word[&FpuControlWords[mode]]);
        }
        g.ret();
    }
    g.ready();
}

// SelfModMarkers: the OrigMem record a marker word names for the word at paddr, or
// null (not a marker, a stale one, or one copied from elsewhere).
uint32_t *MarkerRecord(uint32_t word, uint32_t paddr) {
    if ((word >> 16) != (MarkerWord >> 16) || OrigMem == nullptr) return nullptr;
    uint32_t n = word & 0xFFFF;
    if (n >= TargetIndex || n >= OrigMemRecords || OrigMem[n * 4] != paddr) return nullptr;
    return OrigMem + n * 4;
}

uint32_t *RdramWord(uint32_t paddr) {
    return reinterpret_cast<uint32_t *>(RDRAM + paddr);
}

// Whether the interpreter's fetch at pc finds a word (else it raises a TLB
// miss): a host page, or a page over device space.
bool Fetches(uint32_t pc) {
    uint32_t pa;
    pc &= ~3u;
    return PageHost(TLB_ReadMap, pc) != nullptr || UnmappedPhysicalAddress(pc, false, &pa);
}

// One interpreter step, as the interpreter core would take it (its idle-loop
// test included). In SelfModMarkers the instruction's word may be a block's marker:
// the step runs over the saved word, and the marker goes back unless the
// step wrote the word itself.
void InterpretStep() {
    RecompStats.InterpreterSteps++;
    uint32_t *marked = nullptr, marker = 0, saved = 0, paddr = PROGRAM_COUNTER;
    if (SelfModCheck == SelfModMarkers) {
        if ((paddr & 3) == 0 && TranslateVaddr(&paddr) && paddr < RdramSize) {
            marker = *RdramWord(paddr);
            if (uint32_t *record = MarkerRecord(marker, paddr)) {
                marked = RdramWord(paddr);
                saved = record[2];
                *marked = saved;
            }
        }
    }
    // Counted first, as the interpreter counts: a step that ends the song
    // does not return. A step whose fetch misses runs no instruction.
    if (RecompCountInstructions) {
        if (Fetches(PROGRAM_COUNTER)) {
            RecompInstructionCount++;
        } else {
            RecompFetchMisses++;
        }
    }
    int type = CPU_Type;
    CPU_Type = 0;
    ExecuteInterpreterOpCode();
    CPU_Type = type;
    if (marked != nullptr && *marked == saved && MarkerRecord(marker, paddr) != nullptr) *marked = marker;
}

void HoldCancellation(bool hold) {
    int old;
    pthread_setcancelstate(hold ? PTHREAD_CANCEL_DISABLE : PTHREAD_CANCEL_ENABLE, &old);
}

uint8_t *CompileAtPC();

uint32_t WordAt(uint32_t paddr) {
    uint32_t w = 0;
    if (paddr + 4 <= RdramSize) std::memcpy(&w, RDRAM + paddr, 4);
    return w;
}

// SelfModCompareWords: the table names a record of the block's code and its first two
// MIPS words; the block is used only while both words are unchanged.
const uint8_t *CheckedBlock(uint32_t index, uint32_t paddr, uint32_t pc) {
    uint32_t *record = reinterpret_cast<uint32_t *>(static_cast<uintptr_t>(JumpTable[index]));
    if (record != nullptr && JumpTableVaddr[index] == pc && record[1] == WordAt(paddr) &&
        record[2] == WordAt(paddr + 4)) {
        return reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(record[0]));
    }
    const uint8_t *code = CompileAtPC();
    if (TargetIndex >= TargetInfoRecords) {
        // A reset during the compilation emptied the records.
        DisplayError("Max Code blocks reached");
        StopEmulationOnError();
    }
    record = TargetInfo + 3 * TargetIndex;
    record[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(code));
    record[1] = WordAt(paddr);
    record[2] = WordAt(paddr + 4);
    JumpTable[index] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record));
    JumpTableVaddr[index] = pc;
    TargetIndex++;
    if (TargetIndex >= TargetInfoRecords) {
        DisplayError("Max Code blocks reached");
        StopEmulationOnError();
    }
    return code;
}

// Compiles the block (or with stub, the delay-slot stub) at PROGRAM_COUNTER;
// on a failure the cache starts over and it is compiled once more.
uint8_t *CompileAtPC(bool stub) {
    auto compile = stub ? CompileDelaySlot : Compiler4300iBlock;
    if (Pass.RecompPos + BlockMargin > RecompCode + RecompCodeSize) {
        RecompStats.Resets++;
        ResetRecompCode();
    }
    try {
        return compile();
    } catch (const std::exception &) {
        RecompStats.CompileFailures++;
        MessageBox(nullptr, "Resetting Compiler Block", "Reset", 0);
        ResetRecompCode();
        uint8_t *code = nullptr;
        NoUnwind([&] { code = compile(); });
        return code;
    }
}

uint8_t *CompileAtPC() {
    return CompileAtPC(false);
}

// SelfModMarkers: a new record for code compiled at paddr; its marker is returned.
// The saved word is the one a marker already there stands for.
uint32_t AppendMarkerRecord(uint32_t paddr, uint32_t pc, const uint8_t *code) {
    if (TargetIndex >= OrigMemRecords) {
        DisplayError("Out of Mem sections");
        StopEmulationOnError();
    }
    uint32_t word = *RdramWord(paddr);
    if (const uint32_t *record = MarkerRecord(word, paddr)) word = record[2];
    uint32_t *record = OrigMem + TargetIndex * 4;
    record[0] = paddr;
    record[1] = pc;
    record[2] = word;
    record[3] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(code));
    return MarkerWord | TargetIndex++;
}

void AllocateOrigMem() {
    if (OrigMem != nullptr) return;
    OrigMem = static_cast<uint32_t *>(AllocateLowMemory(OrigMemRecords * 16, false));
    if (OrigMem == nullptr) {
        DisplayError("Failed to allocateMemory for Target Info table, emulation stoping.");
        StopEmulationOnError();
    }
}

// SelfModMarkers: the block at paddr is used while its word there is still the
// marker of its record (and its page was not cleared since).
const uint8_t *MarkedBlock(uint32_t index, uint32_t paddr, uint32_t pc) {
    AllocateOrigMem();
    const uint32_t *record = MarkerRecord(*RdramWord(paddr), paddr);
    if (record != nullptr && record[1] == pc && JumpTable[index] == record[3] && JumpTableVaddr[index] == pc)
        return reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(record[3]));
    const uint8_t *code = CompileAtPC(false);
    *RdramWord(paddr) = AppendMarkerRecord(paddr, pc, code);
    JumpTable[index] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(code));
    JumpTableVaddr[index] = pc;
    return code;
}

// The delay-slot stub of the page at paddr (offset 0) for pc, compiled on
// first use. SelfModMarkers keeps a marker in the table; SelfModCompareWords checks the word.
const uint8_t *DelaySlotStub(uint32_t paddr, uint32_t pc) {
    uint32_t page = paddr >> 12;
    uint32_t entry = DelaySlotTable[page];
    if (SelfModCheck == SelfModMarkers) {
        AllocateOrigMem();
        uint32_t n = entry & 0xFFFF;
        if ((entry >> 16) == (MarkerWord >> 16) && n < TargetIndex && OrigMem[n * 4] == paddr &&
            OrigMem[n * 4 + 1] == pc)
            return reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(OrigMem[n * 4 + 3]));
        const uint8_t *code = CompileAtPC(true);
        DelaySlotTable[page] = AppendMarkerRecord(paddr, pc, code); // not in memory
        return code;
    }
    if (entry != 0 && DelaySlotVaddr[page] == pc &&
        (SelfModCheck != SelfModCompareWords || DelaySlotWord[page] == WordAt(paddr)))
        return reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(entry));
    const uint8_t *code = CompileAtPC(true);
    DelaySlotTable[page] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(code));
    DelaySlotVaddr[page] = pc;
    DelaySlotWord[page] = WordAt(paddr);
    return code;
}
} // namespace

void RecompTimerDone() {
    NoUnwind(TimerDone);
}

void RecompDoSomething() {
    NoUnwind(DoSomething);
}

void RecompInterpretBranch() {
    NoUnwind([] {
        do {
            InterpretStep();
        } while (NextInstruction != STEP_NORMAL);
    });
}

void RecompChargeRandom(uint32_t count) {
    int64_t random = static_cast<int32_t>(RANDOM_REGISTER), wired = static_cast<int32_t>(WIRED_REGISTER);
    int64_t after = random - count;
    if (after >= wired) {
        RANDOM_REGISTER = static_cast<uint32_t>(after); // no wrap on the way
        return;
    }
    if (wired >= 0 && wired <= 31 && random >= wired && random <= 31) {
        // Down to WIRED, then round the cycle WIRED..31 from 31.
        int64_t left = count - (random - wired) - 1;
        RANDOM_REGISTER = static_cast<uint32_t>(31 - left % (32 - wired));
        return;
    }
    for (uint32_t i = 0; i < count; i++) {
        RANDOM_REGISTER -= 1;
        if (static_cast<int32_t>(RANDOM_REGISTER) < static_cast<int32_t>(WIRED_REGISTER))
            RANDOM_REGISTER = 31;
    }
}

bool RunInterpreterRoutine(uint32_t word, uint32_t pc, R4300iOp routine) {
    PROGRAM_COUNTER = pc;
    Opcode.Hex = word;
    int before = NextInstruction;
    RecompCodeChanged = 0;
    NoUnwind(routine);
    GPR[0].DW = 0;
    return NextInstruction != before;
}

uint32_t RecompFallback(uint32_t word, uint32_t pc, R4300iOp routine, uint32_t pending) {
    // Charged before the instruction runs, as the interpreter does.
    uint32_t cycles = pending >> 16;
    pending &= 0xFFFF;
    COUNT_REGISTER += cycles;
    Timers.Timer = static_cast<int>(static_cast<uint32_t>(Timers.Timer) - cycles);
    RecompChargeRandom(pending);
    if (RecompCountInstructions) RecompInstructionCount += pending;
    RecompStats.FallbackCalls++;
    if (RunInterpreterRoutine(word, pc, routine)) return 1; // continue at JumpToLocation
    if (RecompCodeChanged || WaitMode) return 2;
    return 0;
}

bool RecompilerSupported() {
#if defined(__x86_64__)
    return BelowTwoGiB(reinterpret_cast<const void *>(&RecompilerSupported), 1) &&
           BelowTwoGiB(&Registers, sizeof Registers) && BelowTwoGiB(&PROGRAM_COUNTER, 4) &&
           BelowTwoGiB(N64MEM, RdramSize) && BelowTwoGiB(TLB_ReadMap, PageMapBytes) &&
           BelowTwoGiB(GPR, 32 * sizeof(MIPS_DWORD)) && BelowTwoGiB(&HI, sizeof HI) &&
           BelowTwoGiB(&JumpToLocation, 4) && BelowTwoGiB(&Timers, sizeof Timers) &&
           BelowTwoGiB(&RecompInstructionCount, 8) && BelowTwoGiB(&LiveTimerBias, 4);
#else
    return false;
#endif
}

void FreeRecompMemory() {
    RdramWriteHook = nullptr;
    FreeEmulatedMemory(OrigMem, OrigMemRecords * 16);
    OrigMem = nullptr;
    FreeEmulatedMemory(JumpTable, RdramSize);
    FreeEmulatedMemory(JumpTableVaddr, RdramSize);
    FreeEmulatedMemory(RecompCode, RecompCodeSize);
    FreeEmulatedMemory(DelaySlotTable, DelaySlotTableSize);
    FreeEmulatedMemory(TargetInfo, TargetInfoRecords * 12);
    JumpTable = JumpTableVaddr = DelaySlotTable = TargetInfo = nullptr;
    RecompCode = nullptr;
    Pass.RecompPos = nullptr;
}

int AllocateRecompMemory() {
    FreeRecompMemory();
    JumpTable = static_cast<uint32_t *>(AllocateLowMemory(RdramSize, false));
    JumpTableVaddr = static_cast<uint32_t *>(AllocateLowMemory(RdramSize, false));
    if (JumpTable == nullptr || JumpTableVaddr == nullptr) {
        DisplayError("Not enough memory for Jump Table! %i", static_cast<int>(GetLastError()));
        FreeRecompMemory();
        return 0;
    }
    RecompCode = static_cast<uint8_t *>(AllocateLowMemory(RecompCodeSize, true));
    if (RecompCode == nullptr) {
        DisplayError("Not enough memory for RecompCode!");
        FreeRecompMemory();
        return 0;
    }
    DelaySlotTable = static_cast<uint32_t *>(AllocateLowMemory(DelaySlotTableSize, false));
    if (DelaySlotTable == nullptr) {
        DisplayError("Not enough memory for Delay Slot Table!");
        FreeRecompMemory();
        return 0;
    }
    TargetInfo = static_cast<uint32_t *>(AllocateLowMemory(TargetInfoRecords * 12, false));
    if (TargetInfo == nullptr) {
        DisplayError("Failed to allocateMemory for Target Info table, emulation stoping.");
        FreeRecompMemory();
        return 0;
    }
    std::memset(N64_Blocks, 0, sizeof N64_Blocks);
    if (WordTablesUsed) {
        std::memset(CodeWords, 0, sizeof CodeWords);
        std::memset(EverCompiledWords, 0, sizeof EverCompiledWords);
        WordTablesUsed = false;
    }
    ForgetChurn();
    for (uint32_t page = 0; page < (RdramSize >> 12); page++)
        SetFastWindowCode(page, false);
    std::memset(&RecompStats, 0, sizeof RecompStats);
    FastSitesPatched = 0;
    RecompInstructionCount = 0;
    RecompFetchMisses = 0;
    RecompInstallFaultHandlers();
    BuildStubs();
    BuildRecompilerTables();
    SetFpuControlWords();
    SetEmitterBuffer(RecompCode, RecompCodeSize);
    Pass.RecompPos = RecompCode + StubAreaSize;
    RdramWriteHook = RecompRdramWritten;
    return 1;
}

void ResetRecompCode() {
    Pass.RecompPos = RecompCode + StubAreaSize;
    ClearFastSites();
    CodeWindow = FastWindow;
    if (SelfModCheck == SelfModMarkers && OrigMem != nullptr) {
        // The blocks' first words back as they were.
        for (uint32_t i = 0; i < TargetIndex && i < OrigMemRecords; i++) {
            const uint32_t *record = OrigMem + 4 * i;
            if (record[0] < RdramSize && *RdramWord(record[0]) == (MarkerWord | i))
                *RdramWord(record[0]) = record[2];
        }
    }
    TargetIndex = 0;
    ForgetEntrySteps();
    for (uint32_t page = 0; page < (RdramSize >> 12); page++) {
        if (N64_Blocks[page] != 0) ClearPage(page);
    }
    for (int i = RdramSize >> 12; i < N64BlockCounters; i++)
        N64_Blocks[i] = 0;
    DelaySlotTable[0x4000] = 0;
    DelaySlotTable[0x4001] = 0;
    ClearBlockListing();
}

void ClearRecomplierCache(uint32_t vaddr) {
    uint32_t paddr = vaddr;
    if (!TranslateVaddr(&paddr)) {
        DisplayError("Cache: Failed to translate: %X", vaddr);
        return;
    }
    if (paddr >= RdramSize) {
        DisplayError("ClearRecomplierCache: %X", paddr);
        return;
    }
    if (N64_Blocks[paddr >> 12] != 0) ClearPage(paddr >> 12);
}

void MarkCodeBlock(uint32_t paddr) {
    if (paddr < RdramSize) {
        N64_Blocks[paddr >> 12]++;
        // Stores through the fast window into the page fault from now on,
        // and their sites take the page-map path, which checks for code.
        SetFastWindowCode(paddr >> 12, true);
    } else if (paddr - 0x04000000 <= 0xFFC) {
        N64_Blocks[2048]++;
    } else if (paddr - 0x04001000 <= 0xFFC) {
        N64_Blocks[2049]++;
    } else if (paddr - 0x1FC00000 <= 0x800) {
        N64_Blocks[2050]++;
    } else {
        DisplayError("Ummm... Which code block should be marked on\nPC = 0x%08X\nRdramSize: %X", paddr,
                     RdramSize);
        StopEmulationOnError();
    }
}

void MarkCodeWords(uint32_t paddr, uint32_t count) {
    WordTablesUsed = true;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t w = (paddr >> 2) + i;
        if (w >= (RdramSize >> 2)) continue;
        uint8_t bit = static_cast<uint8_t>(1u << (w & 7));
        CodeWords[w >> 3] |= bit;
        if ((EverCompiledWords[w >> 3] & bit) == 0) {
            EverCompiledWords[w >> 3] |= bit;
            RecompStats.DistinctInstructions++;
        }
    }
}

RECOMPILER_CHURN RecompChurn = {3, 16, 30, 960};

namespace {
// Code that keeps changing (a loop that rewrites itself, routines generated
// by the thousand) costs a compile for every run: a page whose code was
// cleared Limit times within Window retraces runs on the interpreter for a
// hold, then is compiled again; a page cleared again soon after goes back at
// once, for twice as long.
struct PAGE_CHURN {
    uint32_t Count; // clears since Since
    uint32_t Since;
    uint32_t Until; // the hold's end (CurrentFrame)
    uint32_t Hold;  // its length; 0 while the page never churned
};
PAGE_CHURN Churn[0x800000 >> 12];
bool ChurnUsed = false; // Churn written since it was last cleared

void ForgetChurn() {
    if (ChurnUsed) std::memset(Churn, 0, sizeof Churn);
    ChurnUsed = false;
}

void NoteCodeCleared(uint32_t page) {
    if (RecompChurn.Limit == 0) return;
    PAGE_CHURN &c = Churn[page];
    ChurnUsed = true;
    uint32_t now = CurrentFrame;
    // Cleared again within Window of a hold's end: straight back.
    bool again = c.Hold != 0 && now - c.Until <= RecompChurn.Window;
    if (!again) {
        if (c.Count == 0 || now - c.Since > RecompChurn.Window) {
            c.Since = now;
            c.Count = 0;
        }
        if (++c.Count < RecompChurn.Limit) return;
    }
    c.Hold = again ? std::min(c.Hold * 2, RecompChurn.MaxHold) : RecompChurn.Hold;
    c.Until = now + c.Hold;
    c.Count = 0;
    RecompStats.InterpretedPages++;
}

// Within its hold (a clock set back, by a seek, ends the hold).
bool PageInterpreted(uint32_t page) {
    const PAGE_CHURN &c = Churn[page];
    uint32_t left = c.Until - CurrentFrame;
    return c.Hold != 0 && left != 0 && left <= c.Hold;
}

// Interpreter steps while the program stays in the page, up to a pass's
// worth: the page's code is compiled again only when its hold has ended.
void InterpretPage(uint32_t pc) {
    if (SelfModCheck != SelfModMarkers && !RecompCountInstructions && !RecompNoLinking) {
        // Nothing to do between the steps: the interpreter's own loop.
        NoUnwind([] {
            int type = CPU_Type;
            CPU_Type = 0;
            RecompStats.InterpreterSteps += ExecuteInterpreterInPage(1024, RecompStopFrame);
            CPU_Type = type;
        });
        return;
    }
    NoUnwind([pc] {
        for (int i = 0; i < 64; i++) {
            InterpretStep();
            if (RecompNoLinking || WaitMode || CurrentFrame >= RecompStopFrame) return;
            // The same virtual page is the same physical one (a TLB write
            // could move it: the interpreter runs any page alike).
            if (((PROGRAM_COUNTER ^ pc) & ~0xFFFu) != 0) return;
        }
    });
}
// Whether the entry at paddr (RDRAM) for pc runs on the interpreter: not
// compiled, and its runs there took fewer than RecompTiers.Steps steps.
bool ColdEntry(uint32_t paddr, uint32_t pc) {
    uint32_t index = paddr >> 2;
    return (JumpTable[index] == 0 || JumpTableVaddr[index] != pc) &&
           EntrySteps[index] < std::min<uint32_t>(RecompTiers.Steps, 65535);
}

void ChargeEntry(uint32_t paddr, uint64_t steps) {
    EntryStepPages[paddr >> 12] = true;
    uint16_t &charged = EntrySteps[paddr >> 2];
    charged = static_cast<uint16_t>(std::min<uint64_t>(charged + steps, 65535));
    RecompStats.ColdSteps += steps;
}

// Compiling a block costs about as much as a few thousand interpreter
// steps, and most code runs a few times only (a song's start, its setup):
// an entry runs on the interpreter, to its first jump taken, until its runs
// there have cost about that much, never more than twice what compiling it
// at once would have. The interpreter goes on from one such entry to the
// next without the dispatcher, up to a pass's worth.
void InterpretCold(uint32_t paddr) {
    if (SelfModCheck != SelfModMarkers && !RecompCountInstructions && !RecompNoLinking) {
        NoUnwind([paddr] {
            int type = CPU_Type;
            CPU_Type = 0;
            uint32_t at = paddr;
            for (int run = 0; run < 64; run++) {
                uint32_t n = ExecuteInterpreterToJump(RecompTiers.RunSteps, RecompStopFrame);
                RecompStats.InterpreterSteps += n;
                ChargeEntry(at, n);
                uint32_t pc = PROGRAM_COUNTER;
                at = pc;
                if (WaitMode || CurrentFrame >= RecompStopFrame || NextInstruction != STEP_NORMAL || (pc & 3) != 0 ||
                    !TranslateVaddr(&at) || at >= RdramSize || PageInterpreted(at >> 12) || !ColdEntry(at, pc))
                    break;
            }
            CPU_Type = type;
        });
        return;
    }
    uint64_t before = RecompStats.InterpreterSteps;
    NoUnwind([] {
        for (uint32_t i = 0;; i++) {
            uint32_t pc = PROGRAM_COUNTER;
            InterpretStep();
            uint32_t moved = PROGRAM_COUNTER - pc;
            if (moved != 4 && moved != 8) return;
            if (WaitMode || CurrentFrame >= RecompStopFrame) return;
            if (i + 1 >= RecompTiers.RunSteps && NextInstruction == STEP_NORMAL) return;
        }
    });
    ChargeEntry(paddr, RecompStats.InterpreterSteps - before);
}
} // namespace

RECOMPILER_TIERS RecompTiers = {4000, 4000};

bool RecompPageInterpreted(uint32_t paddr) {
    return paddr < RdramSize && PageInterpreted(paddr >> 12);
}

namespace {
__attribute__((noinline)) void CodePagesWritten(uint32_t paddr, uint32_t length) {
    uint32_t last = paddr + length - 1 < RdramSize ? paddr + length - 1 : RdramSize - 1;
    for (uint32_t page = paddr >> 12; page <= (last >> 12); page++) {
        if (N64_Blocks[page] == 0) continue;
        uint32_t first = page == (paddr >> 12) ? paddr >> 2 : page << 10;
        uint32_t end = page == (last >> 12) ? last >> 2 : (page << 10) + 1023;
        bool code = false;
        for (uint32_t w = first; w <= end && !code; w++)
            code = (CodeWords[w >> 3] >> (w & 7)) & 1;
        if (code) {
            ClearPage(page);
            RecompCodeChanged = 1;
            RecompStats.Invalidations++;
            NoteCodeCleared(page);
        }
    }
}
} // namespace

void RecompRdramWritten(uint32_t paddr, uint32_t length) {
    if (length == 0 || paddr >= RdramSize) return;
    // Every store the interpreter makes comes here: most are within a page
    // without code, told without saving a register.
    if (((paddr ^ (paddr + length - 1)) >> 12) == 0 && N64_Blocks[paddr >> 12] == 0) return;
    CodePagesWritten(paddr, length);
}

void RecompRunPass() {
    uint32_t pc = PROGRAM_COUNTER;
    uint32_t paddr = pc;
    // Fetch faults (a TLB miss on a delay slot too), code outside RDRAM, the
    // steps while WaitMode holds and a delay slot elsewhere than at a page's
    // start (after an interpreted jump) run on the interpreter.
    if (WaitMode || (pc & 3) != 0 || !TranslateVaddr(&paddr) || paddr >= RdramSize ||
        (NextInstruction != STEP_NORMAL && (NextInstruction != STEP_JUMP || (pc & 0xFFF) != 0))) {
        NoUnwind(InterpretStep);
        return;
    }
    // Code compiled for another fast window (memory allocated again) goes.
    if (CodeWindow != FastWindow) ResetRecompCode();
    if (PageInterpreted(paddr >> 12)) {
        InterpretPage(pc);
        return;
    }
    if (NextInstruction == STEP_JUMP) {
        // The delay slot of a jump in the last word of the page before.
        RecompEnter(DelaySlotStub(paddr, pc));
        return;
    }
    uint32_t index = paddr >> 2;
    const uint8_t *code = nullptr;
    if (SelfModCheck == SelfModCompareWords) {
        RecompEnter(CheckedBlock(index, paddr, pc));
        return;
    }
    if (SelfModCheck == SelfModMarkers) {
        RecompEnter(MarkedBlock(index, paddr, pc));
        return;
    }
    if (JumpTable[index] != 0 && JumpTableVaddr[index] == pc) {
        code = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(JumpTable[index]));
    } else if (ColdEntry(paddr, pc)) {
        InterpretCold(paddr);
        return;
    } else {
        code = CompileAtPC();
        JumpTable[index] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(code));
        JumpTableVaddr[index] = pc;
    }
    RecompEnter(code);
}

// Runs as the emulation thread's core (EmulationThreadMain): its ends, from
// inside compiled code too, jump back to that entry (ExitEmulation).
DWORD StartRecompilerCPU(void *) {
    HoldCancellation(true);
    RecompGuardThread();
    if (SelfModCheck == SelfModMarkers) {
        AllocateOrigMem();
    } else {
        FreeEmulatedMemory(OrigMem, OrigMemRecords * 16);
        OrigMem = nullptr;
    }
    ResetRecompCode();
    std::memset(N64_Blocks, 0, sizeof N64_Blocks);
    NextInstruction = STEP_NORMAL;
    for (uint32_t pass = 0;; pass++) {
        if ((pass & 0x3FF) == 0) {
            HoldCancellation(false);
            pthread_testcancel();
            HoldCancellation(true);
        }
        if (CurrentFrame >= RecompStopFrame) ExitEmulation();
        RecompRunPass();
    }
}
