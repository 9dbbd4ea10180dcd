// Lockstep differential test of the recompiler against the interpreter. From
// one machine state, the recompiler runs one block; the state is put back and
// the interpreter runs the same number of instructions; registers, COP0,
// timers, the delay-slot state and memory must agree, and the first
// difference is reported by name with the block it came from.
//
// Programs are random (a fixed, printed seed; RECOMP_LOCKSTEP_SEED overrides
// it) and hand-made: branches and branch-likely forms, delay slots, a branch
// in the last word of a page, backward loops, jumps into the middle of
// compiled blocks, stores into code, exceptions (address errors, SYSCALL)
// and video interrupts arriving at block ends, served by a small handler.
#include "host/player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../common/mips_encode.h"
#include "audio/audio.h"
#include "base/console.h"
#include "cpu/cpu.h"
#include "cpu/interpreter.h"
#include "cpu/state.h"
#include "host/audiobind.h"
#include "host/modules.h"
#include "machine/access.h"
#include "machine/device_registers.h"
#include "machine/dma.h"
#include "machine/hooks.h"
#include "machine/memory.h"
#include "machine/registers.h"
#include "machine/tlb.h"
#include "platform/win32.h"
#include "plugins/plugin.h"
#include "psf/savestate.h"
#include "psf/usf.h"
#include "recompiler/backpatch.h"
#include "recompiler/recompiler.h"

namespace {

constexpr uint32_t CodeBase = 0x80001000; // two pages of program
constexpr uint32_t CodeEnd = 0x80003000;
constexpr uint32_t DataBase = 0x80004000; // r16 points here
constexpr uint32_t DataSize = 0x400;
// Physical ranges saved, restored and compared: all a program can store to
// (a jump into the middle of a code store's LUI/ORI pair stores through an
// old r21, anywhere in the first 64 KiB).
constexpr uint32_t Compared[][2] = {{0x0000, 0x10000}};

using mips::Cop0;
using mips::I;
using mips::J;
using mips::R;
constexpr uint32_t NOP = 0, ERET = 0x42000018, SYSCALL = 12, BREAK = 13;

// The calls the devices make of the machine's hooks, counted by a test that
// watches them: part of the compared state, so a routine that runs on one
// core only (or twice) shows.
enum Hook { HookInterrupts, HookTimer, HookRsp, HookAiLen, HookAiDacrate, HookAiLength, Hooks };
const char *const HookNames[Hooks] = {"CheckInterrupts", "CheckTimer",       "RunRsp",
                                      "AiLenChanged",    "AiDacrateChanged", "AiReadLength"};
struct HookCalls {
    uint32_t count[Hooks];
};
HookCalls Calls;

struct Snapshot {
    N64_REGISTERS regs;
    uint32_t pc;
    MIPS_DWORD hi, lo;
    SYSTEM_TIMERS timers;
    int doSomething, interruptPending, waitMode, next;
    uint32_t jumpTo, llbit, lladdr;
    int rounding;
    uint32_t viField, halfLine, audioIntr; // device state outside the register file
    TLB_ENTRY tlbs[32];
    FASTTLB fastTlb[64];
    // No heap here: a program that ends the emulation jumps out of the
    // frames holding snapshots.
    uint8_t mem[0x10000];
    uint8_t dmem[0x2000]; // the signal processor's memories (DMEM, IMEM)
    uint8_t pifRom[sizeof PifRom];
    SP_DMA_LATCHES spLatch;
    bool romWritten; // the cartridge's write latch
    uint32_t romWord;
    HookCalls calls;
};

Snapshot Take() {
    Snapshot s;
    s.regs = Registers;
    s.pc = PROGRAM_COUNTER;
    s.hi = HI;
    s.lo = LO;
    s.timers = Timers;
    s.doSomething = CPU_Action.DoSomething;
    s.interruptPending = CPU_Action.InterruptPending;
    s.waitMode = WaitMode;
    s.next = NextInstruction;
    s.jumpTo = JumpToLocation;
    s.llbit = LLBit;
    s.lladdr = LLAddr;
    s.rounding = RoundingModel;
    s.viField = ViFieldNumber;
    s.halfLine = HalfLine;
    s.audioIntr = AudioIntrReg;
    std::memcpy(s.tlbs, tlb, sizeof tlb);
    std::memcpy(s.fastTlb, FastTlb, sizeof FastTlb);
    size_t at = 0;
    for (auto &r : Compared) {
        std::memcpy(s.mem + at, RDRAM + r[0], r[1]);
        at += r[1];
    }
    std::memcpy(s.dmem, DMEM, sizeof s.dmem);
    std::memcpy(s.pifRom, PifRom, sizeof PifRom);
    s.spLatch = SpDmaLatch;
    s.romWritten = WrittenToRom;
    s.romWord = WroteToRom;
    s.calls = Calls;
    return s;
}

void Restore(const Snapshot &s) {
    Registers = s.regs;
    SetFpuLocations(); // they follow Status.FR, which the pass may have changed
    PROGRAM_COUNTER = s.pc;
    HI = s.hi;
    LO = s.lo;
    Timers = s.timers;
    CPU_Action.DoSomething = s.doSomething;
    CPU_Action.InterruptPending = s.interruptPending;
    WaitMode = s.waitMode;
    NextInstruction = s.next;
    JumpToLocation = s.jumpTo;
    LLBit = s.llbit;
    LLAddr = s.lladdr;
    RoundingModel = s.rounding;
    ViFieldNumber = s.viField;
    HalfLine = s.halfLine;
    AudioIntrReg = s.audioIntr;
    for (int i = 0; i < 32; i++) {
        if (std::memcmp(&tlb[i], &s.tlbs[i], sizeof tlb[i]) == 0 &&
            std::memcmp(&FastTlb[2 * i], &s.fastTlb[2 * i], 2 * sizeof FastTlb[0]) == 0)
            continue;
        // An entry written during the pass: its pages go, the old entry's
        // come back (the programs that write the TLB reach no page through it).
        for (int k = 2 * i; k <= 2 * i + 1; k++) {
            const FASTTLB &r = FastTlb[k];
            if (!r.Defined || !r.ValidBit) continue;
            for (uint64_t v = r.VirtStart; v < r.VirtEnd; v += 0x1000)
                TLB_ReadMap[v >> 12] = TLB_WriteMap[v >> 12] = 0;
        }
        tlb[i] = s.tlbs[i];
        FastTlb[2 * i] = s.fastTlb[2 * i];
        FastTlb[2 * i + 1] = s.fastTlb[2 * i + 1];
        SetupTLB_Entry(i);
    }
    size_t at = 0;
    for (auto &r : Compared) {
        std::memcpy(RDRAM + r[0], s.mem + at, r[1]);
        at += r[1];
    }
    std::memcpy(DMEM, s.dmem, sizeof s.dmem);
    std::memcpy(PifRom, s.pifRom, sizeof PifRom);
    SpDmaLatch = s.spLatch;
    WrittenToRom = s.romWritten;
    WroteToRom = s.romWord;
    Calls = s.calls;
}

const char *const Cp0Names[32] = {
    "Index",    "Random", "EntryLo0", "EntryLo1", "Context",  "PageMask", "Wired",    "7",
    "BadVAddr", "Count",  "EntryHi",  "Compare",  "Status",   "Cause",    "EPC",      "PRId",
    "Config",   "LLAddr", "WatchLo",  "WatchHi",  "XContext", "21",       "22",       "23",
    "24",       "25",     "26",       "27",       "TagLo",    "TagHi",    "ErrorEPC", "31"};

// The first difference between the recompiler's state a and the
// interpreter's b, by name; empty when they agree.
std::string FirstDifference(const Snapshot &a, const Snapshot &b) {
    char text[200];
    auto hex = [&](const char *name, uint64_t x, uint64_t y) {
        std::snprintf(text, sizeof text, "%s: recompiler %016" PRIx64 ", interpreter %016" PRIx64, name, x,
                      y);
        return std::string(text);
    };
    if (a.pc != b.pc) return hex("PC", a.pc, b.pc);
    for (int i = 0; i < 32; i++) {
        if (a.regs.GPR[i].UDW != b.regs.GPR[i].UDW) {
            char name[8];
            std::snprintf(name, sizeof name, "r%d", i);
            return hex(name, a.regs.GPR[i].UDW, b.regs.GPR[i].UDW);
        }
    }
    if (a.hi.UDW != b.hi.UDW) return hex("HI", a.hi.UDW, b.hi.UDW);
    if (a.lo.UDW != b.lo.UDW) return hex("LO", a.lo.UDW, b.lo.UDW);
    for (int i = 0; i < 32; i++) {
        if (a.regs.FPR[i].UDW != b.regs.FPR[i].UDW) {
            char name[8];
            std::snprintf(name, sizeof name, "f%d", i);
            return hex(name, a.regs.FPR[i].UDW, b.regs.FPR[i].UDW);
        }
    }
    if (a.regs.FPCR[31] != b.regs.FPCR[31]) return hex("FCSR", a.regs.FPCR[31], b.regs.FPCR[31]);
    if (a.rounding != b.rounding) return hex("RoundingModel", uint32_t(a.rounding), uint32_t(b.rounding));
    for (int i = 0; i < 33; i++) {
        if (a.regs.CP0[i] != b.regs.CP0[i])
            return hex(i < 32 ? Cp0Names[i] : "FakeCause", a.regs.CP0[i], b.regs.CP0[i]);
    }
    if (a.timers.Timer != b.timers.Timer)
        return hex("Timer", uint32_t(a.timers.Timer), uint32_t(b.timers.Timer));
    if (a.timers.CurrentKind != b.timers.CurrentKind)
        return hex("CurrentKind", a.timers.CurrentKind, b.timers.CurrentKind);
    for (int k = 0; k < MaxTimers; k++) {
        if (a.timers.KindTimer[k] != b.timers.KindTimer[k] ||
            a.timers.KindActive[k] != b.timers.KindActive[k])
            return hex("KindTimer", uint32_t(a.timers.KindTimer[k]), uint32_t(b.timers.KindTimer[k]));
    }
    if (a.next != b.next) return hex("NextInstruction", a.next, b.next);
    if (a.jumpTo != b.jumpTo) return hex("JumpToLocation", a.jumpTo, b.jumpTo);
    if (a.waitMode != b.waitMode) return hex("WaitMode", a.waitMode, b.waitMode);
    if (a.llbit != b.llbit || a.lladdr != b.lladdr) return hex("LLAddr", a.lladdr, b.lladdr);
    for (int i = 0; i < 32; i++) {
        if (std::memcmp(&a.tlbs[i], &b.tlbs[i], sizeof a.tlbs[i]) != 0)
            return hex("TLB entry EntryHi", a.tlbs[i].EntryHi, b.tlbs[i].EntryHi);
    }
    if (a.viField != b.viField || a.halfLine != b.halfLine) return hex("HalfLine", a.halfLine, b.halfLine);
    if (a.doSomething != b.doSomething || a.interruptPending != b.interruptPending)
        return hex("CPU_Action", a.interruptPending, b.interruptPending);
    if (std::memcmp(a.regs.MI, b.regs.MI, sizeof a.regs.MI) != 0)
        return hex("MI_INTR", a.regs.MI[2], b.regs.MI[2]);
    if (std::memcmp(&a.regs.RDRAM, &b.regs.RDRAM, sizeof a.regs - offsetof(N64_REGISTERS, RDRAM)) != 0)
        return "device registers differ";
    size_t at = 0;
    for (auto &r : Compared) {
        for (uint32_t o = 0; o < r[1]; o += 4) {
            uint32_t x, y;
            std::memcpy(&x, a.mem + at + o, 4);
            std::memcpy(&y, b.mem + at + o, 4);
            if (x != y) {
                std::snprintf(text, sizeof text, "memory %08x: recompiler %08x, interpreter %08x",
                              0x80000000u + r[0] + o, x, y);
                return text;
            }
        }
        at += r[1];
    }
    for (uint32_t o = 0; o < sizeof a.dmem; o += 4) {
        uint32_t x, y;
        std::memcpy(&x, a.dmem + o, 4);
        std::memcpy(&y, b.dmem + o, 4);
        if (x != y) {
            std::snprintf(text, sizeof text, "SP memory %04x: recompiler %08x, interpreter %08x", o, x, y);
            return text;
        }
    }
    if (std::memcmp(a.pifRom, b.pifRom, sizeof a.pifRom) != 0) return "PIF ROM differs";
    if (a.spLatch.Mem != b.spLatch.Mem || a.spLatch.Dram != b.spLatch.Dram)
        return hex("SP DMA latch", a.spLatch.Dram, b.spLatch.Dram);
    if (a.romWritten != b.romWritten || a.romWord != b.romWord)
        return hex("cartridge write latch", a.romWord, b.romWord);
    for (int h = 0; h < Hooks; h++) {
        if (a.calls.count[h] != b.calls.count[h])
            return hex((std::string(HookNames[h]) + " calls").c_str(), a.calls.count[h], b.calls.count[h]);
    }
    return "";
}

const RECOMPILER_CHURN kChurn = RecompChurn;
const RECOMPILER_TIERS kTiers = RecompTiers;

class Lockstep : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Allocate_Memory());
        std::memset(RDRAM, 0, RdramSize);
        std::memset(&Registers, 0, sizeof Registers);
        SetupRegisters(&Registers);
        InitilizeTLB();
        BuildInterpreter();
        CountPerOp = 2;
        CPU_Type = 1;
        EnableCompare = 0;
        RoundingModel = 7;
        EmulationFailed = 0;
        quitting = 0;
        TrackLength = 0;
        silencedetected = 0;
        if (!RecompilerSupported()) GTEST_SKIP() << "no recompiler on this host";
        ASSERT_EQ(AllocateRecompMemory(), 1);
        RecompCountInstructions = 1;
        RecompNoLinking = 1;
        // Compiled code whatever a program writes (the tests of pages that
        // go to the interpreter set their own bounds).
        RecompChurn.Limit = 0;
        // Compiled at the first entry (the tests of tiers set their own budget).
        RecompTiers.Steps = 0;
    }
    void TearDown() override {
        RecompChurn = kChurn;
        RecompTiers = kTiers;
        RecompNoLinking = 0;
        RecompCountInstructions = 0;
        FreeRecompMemory();
        Release_Memory();
    }

    static void Place(uint32_t addr, const std::vector<uint32_t> &words) {
        for (uint32_t w : words) {
            ASSERT_TRUE(r4300i_SW_VAddr(addr, w));
            addr += 4;
        }
    }

    // A fresh machine around the program: registers from the generator,
    // interrupts on, the video interrupt every 3000 cycles.
    void Start(std::mt19937 &rng) {
        std::memset(RDRAM, 0, 0x8000);
        ResetRecompCode();
        AiRomClosed(); // no sound here: the silence count starts again
        silencedetected = 0;
        ClearCpuAction();
        std::memset(&Timers, 0, sizeof Timers);
        Timers.CurrentKind = -1;
        VI_V_SYNC_REG = 1;
        ChangeTimer(ViTimer, 1000 + static_cast<int>(rng() % 3000));
        for (int i = 1; i < 32; i++) {
            uint64_t v = (uint64_t(rng()) << 32) | rng();
            switch (rng() % 4) {
            case 0:
                v = uint64_t(int64_t(int32_t(v)));
                break; // sign-extended
            case 1:
                v &= 0xFF;
                break;
            case 2:
                v = uint64_t(int64_t(int32_t(v)) >> 16);
                break;
            default:
                break;
            }
            GPR[i].UDW = v;
        }
        GPR[16].DW = int32_t(DataBase);
        GPR[20].DW = int32_t(CodeBase);
        GPR[21].DW = int32_t(CodeBase + 4);
        GPR[22].DW = 0;
        HI.UDW = rng();
        LO.UDW = rng();
        STATUS_REGISTER = 0x34000401; // CU1, CU0, FR, IM2, IE
        MI_INTR_MASK_REG = 0x08;      // video
        RANDOM_REGISTER = 31;
        WIRED_REGISTER = rng() % 8;
        COUNT_REGISTER = rng();
        COMPARE_REGISTER = COUNT_REGISTER - 1;
        SetFpuLocations();
        WaitMode = 0;
        LLBit = 0;
        NextInstruction = STEP_NORMAL;
        JumpToLocation = 0;
        PROGRAM_COUNTER = CodeBase;
        // Exception handler (also at the refill vector): interrupts clear the
        // video interrupt, other exceptions skip the instruction.
        std::vector<uint32_t> handler = {Cop0(0, 27, 13),
                                         I(12, 27, 27, 0x7C),
                                         I(4, 27, 0, 5),
                                         NOP,
                                         Cop0(0, 26, 14),
                                         I(9, 26, 26, 4),
                                         Cop0(4, 26, 14),
                                         ERET,
                                         I(15, 0, 26, 0xA440),
                                         I(43, 26, 0, 0x10),
                                         ERET};
        Place(0x80000000, handler);
        Place(0x80000180, handler);
        // Code that runs off the program's end slides over NOPs to here.
        Place(0x80003FF8, {J(2, CodeBase), NOP});
    }

    // The compare interrupt on, and a handler that also takes it back (Compare
    // set just behind Count, far away).
    void StartWithCompare() {
        EnableCompare = 1;
        std::vector<uint32_t> handler = {Cop0(0, 27, 13), I(12, 27, 27, 0x7C), I(4, 27, 0, 5), NOP,
                                         Cop0(0, 26, 14), I(9, 26, 26, 4),   Cop0(4, 26, 14), ERET,
                                         Cop0(0, 26, 9),  I(9, 26, 26, uint32_t(-1)), Cop0(4, 26, 11),
                                         I(15, 0, 26, 0xA440), I(43, 26, 0, 0x10), ERET};
        Place(0x80000000, handler);
        Place(0x80000180, handler);
    }

    // Runs passes blocks in lockstep; returns the first difference. A
    // program that ends the emulation (no timer left, say) ends there: the
    // thread's end jumps back here instead of ending the test's thread.
    std::string Run(int passes, const std::string &what) {
        static jmp_buf point;
        if (setjmp(point) != 0) {
            if (RecompStats.CompileFailures != 0) {
                EmulationFailed = 0;
                quitting = 0;
                return what + ": a block failed to compile";
            }
            quitting = 0;
            return "";
        }
        SetThreadExitPoint(&point);
        std::string diff = Passes(passes, what);
        SetThreadExitPoint(nullptr);
        return diff;
    }

    // The interpreter steps the recompiler's work takes: its instructions, and
    // the steps whose fetch missed (they ran none, but the interpreter takes
    // each as a step).
    static uint64_t InterpreterSteps() { return RecompInstructionCount + RecompFetchMisses; }

    std::string Passes(int passes, const std::string &what) {
        for (int pass = 0; pass < passes; pass++) {
            Snapshot start = Take();
            uint64_t count = InterpreterSteps();
            uint64_t invalidations = RecompStats.Invalidations;
            uint32_t blockPC = PROGRAM_COUNTER;
            uint32_t word = 0;
            r4300i_LW_VAddr(blockPC, &word);
            RecompRunPass();
            uint64_t n = InterpreterSteps() - count;
            Snapshot rec = Take();
            Restore(start);
            if (RecompStats.Invalidations != invalidations) {
                // Code written during the pass is written again below.
                RecompRdramWritten(0x1000, 0x2000);
            }
            int type = CPU_Type;
            CPU_Type = 0;
            for (uint64_t i = 0; i < n; i++)
                ExecuteInterpreterOpCode();
            CPU_Type = type;
            Snapshot interp = Take();
            std::string diff = FirstDifference(rec, interp);
            if (!diff.empty()) {
                char where[160];
                std::snprintf(where, sizeof where,
                              "%s, pass %d: block at %08x (%s), %" PRIu64 " instructions: ", what.c_str(),
                              pass, blockPC, MipsText(word, blockPC).c_str(), n);
                std::string words;
                for (uint64_t i = 0; i < n + 1 && i < 24; i++) {
                    uint32_t w = 0, at = blockPC + 4 * uint32_t(i);
                    r4300i_LW_VAddr(at, &w);
                    char t[32];
                    std::snprintf(t, sizeof t, "\n    %08x %08x  ", at, w);
                    words += t;
                    words += MipsText(w, at);
                }
                std::string report = where;
                report += diff;
                report += "\n  the block:";
                report += words;
                return report;
            }
        }
        return "";
    }

    // The program run in marker mode for passes from PROGRAM_COUNTER, then on
    // the interpreter for as many steps from the same start, expecting no
    // difference. compared is false when the program ended the emulation part
    // way through a pass (an idle loop with interrupts off, say): nothing to
    // compare then.
    void MarkerRun(int passes, bool *compared) {
        *compared = false;
        Snapshot start = Take();
        uint32_t first = PROGRAM_COUNTER, firstWord = 0;
        ASSERT_TRUE(r4300i_LW_VAddr(first, &firstWord));
        SelfModCheck = SelfModMarkers;
        uint64_t count = InterpreterSteps();
        static jmp_buf point;
        if (setjmp(point) == 0) {
            SetThreadExitPoint(&point);
            RecompRunPass();
            // A compiled block's first word holds the marker of its record.
            uint32_t word = 0, through = 0;
            ASSERT_TRUE(r4300i_LW_VAddr(first, &word));
            EXPECT_EQ(word >> 16, 0x7C7Cu);
            ASSERT_TRUE(ReadCodeWord(first, &through));
            EXPECT_EQ(through, firstWord);
            for (int pass = 1; pass < passes; pass++)
                RecompRunPass();
        }
        SetThreadExitPoint(nullptr);
        quitting = 0;
        if (EmulationFailed) {
            EmulationFailed = 0;
            SelfModCheck = SelfModTrust;
            return;
        }
        *compared = true;
        uint64_t n = InterpreterSteps() - count;
        ResetRecompCode(); // the saved words back
        SelfModCheck = SelfModTrust;
        Snapshot rec = Take();
        Restore(start);
        int type = CPU_Type;
        CPU_Type = 0;
        if (setjmp(point) == 0) {
            SetThreadExitPoint(&point);
            for (uint64_t i = 0; i < n; i++)
                ExecuteInterpreterOpCode();
        }
        SetThreadExitPoint(nullptr);
        quitting = 0;
        CPU_Type = type;
        EXPECT_EQ(FirstDifference(rec, Take()), "");
    }
};

// Random instructions over r1..r15 (r16 is the data base, r20-r22 serve
// jumps and code stores, r26/r27 the handler).
struct Generator {
    std::mt19937 &rng;
    std::vector<uint32_t> code;
    uint32_t base = CodeBase; // where the program is placed
    uint32_t Reg() { return 1 + rng() % 15; }
    uint32_t Any() { return rng() % 16; } // r0 too
    uint32_t Pick(std::initializer_list<uint32_t> l) { return *(l.begin() + rng() % l.size()); }
    uint32_t Alu() {
        switch (rng() % 5) {
        case 0: {
            uint32_t f =
                Pick({0,  2,  3,  4,  6,  7,  16, 17, 18, 19, 24, 25, 26, 27, 32, 33, 34, 35, 36, 37, 38,
                      39, 42, 43, 44, 45, 46, 47, 56, 58, 59, 60, 62, 63, 20, 22, 23, 28, 29, 30, 31, 15,
                      48, 49, 50, 51, 52, 54}); // the traps last
            return R(Any(), Any(), Reg(), rng() % 32, f);
        }
        case 1:
            return I(Pick({8, 9, 10, 11, 12, 13, 14, 15, 24, 25}), Any(), Reg(), rng());
        case 2: {
            // Memory through r16, now and then misaligned.
            uint32_t op =
                Pick({32, 33, 35, 36, 37, 39, 55, 40, 41, 43, 63, 34, 38, 42, 46, 26, 27, 44, 45, 48, 56, 52, 60});
            uint32_t off = rng() % DataSize;
            if (rng() % 8 != 0) off &= ~7u;
            return I(op, 16, Reg(), off);
        }
        case 3: // the immediate traps
            return I(1, Any(), Pick({8, 9, 10, 11, 12, 14}), rng());
        default:
            return R(0, Any(), Reg(), rng() % 32, Pick({0, 2, 3, 60, 62, 63}));
        }
    }
    uint32_t Branch(uint32_t here) {
        int32_t off = static_cast<int32_t>(rng() % 24) - 12;
        uint32_t target = here + 4 + uint32_t(off) * 4;
        if (target < CodeBase || target >= CodeEnd) off = 2;
        switch (rng() % 5) {
        case 0:
            return I(Pick({4, 5, 20, 21}), Any(), Any(), uint32_t(off));
        case 1:
            return I(Pick({6, 7, 22, 23}), Any(), 0, uint32_t(off));
        case 2:
            return I(1, Any(), Pick({0, 1, 2, 3, 16, 17, 18, 19}), uint32_t(off));
        case 3:
            return J(Pick({2, 3}), CodeBase + 4 * (rng() % ((CodeEnd - CodeBase) / 4)));
        default:
            return I(4, 0, 0, 0xFFFF); // a branch to itself
        }
    }
    void Emit(uint32_t w) { code.push_back(w); }
    // FPU moves, arithmetic, conversions, compares, control moves and the
    // condition branches.
    void Fpu() {
        uint32_t f = rng() % 8 * 2, g = rng() % 8 * 2;
        switch (rng() % 6) {
        case 0:
            Emit((17u << 26) | (Pick({4, 5}) << 21) | (Reg() << 16) | (f << 11));
            break; // mtc1, dmtc1
        case 1:
            Emit((17u << 26) | (Pick({0, 1}) << 21) | (Reg() << 16) | (f << 11));
            break; // mfc1, dmfc1
        case 2:
            Emit(FpuOp(rng, f, g, rng() % 8 * 2));
            break;
        case 3:
            Emit((17u << 26) | (Pick({16, 17}) << 21) | (g << 16) | (f << 11) | (48 + rng() % 16));
            break; // c.cond
        case 4:
            Emit((17u << 26) | (Pick({2, 6}) << 21) | (Reg() << 16) | (Pick({31, 31, 0}) << 11));
            break; // cfc1, ctc1
        default: {
            int32_t off = static_cast<int32_t>(rng() % 10) - 4;
            uint32_t target = Here() + 4 + uint32_t(off) * 4;
            if (target < CodeBase || target >= CodeEnd) off = 2;
            Emit((17u << 26) | (8u << 21) | ((rng() % 4) << 16) | (uint32_t(off) & 0xFFFF)); // bc1f/t/fl/tl
            Emit(rng() % 2 ? NOP : Alu());
        }
        }
    }
    // A computational FPU instruction: S and D functions 0..15, the
    // conversions and compares; W and L conversions.
    static uint32_t FpuOp(std::mt19937 &rng, uint32_t fs, uint32_t ft, uint32_t fd) {
        static const uint32_t sFuncts[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                           12, 13, 14, 15, 33, 36, 37, 48, 49, 50, 51, 52,
                                           53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
        uint32_t fmt = rng() % 8;
        uint32_t fmtField, funct;
        if (fmt < 3) {
            fmtField = 16;
            funct = sFuncts[rng() % std::size(sFuncts)];
        } else if (fmt < 6) {
            fmtField = 17;
            funct = sFuncts[rng() % std::size(sFuncts)];
            if (funct == 33) funct = 32; // cvt.s.d
        } else {
            fmtField = fmt == 6 ? 20 : 21;
            funct = 32 + rng() % 2;
        }
        return (17u << 26) | (fmtField << 21) | (ft << 16) | (fs << 11) | (fd << 6) | funct;
    }
    uint32_t Here() const { return base + 4 * uint32_t(code.size()); }
    void Make(size_t words) {
        while (code.size() + 12 < words) {
            uint32_t k = rng() % 21;
            if (k < 11) {
                Emit(Alu());
            } else if (k < 16) {
                Emit(Branch(Here()));
                Emit(rng() % 4 == 0 ? NOP : Alu()); // delay slot
            } else if (k == 16) {
                // Store a plain instruction over a code word.
                uint32_t slot = base + 4 * (rng() % (words - 16));
                uint32_t w = R(Reg(), Reg(), Reg(), 0, Pick({33, 35, 36, 37}));
                Emit(I(15, 0, 21, slot >> 16));
                Emit(I(13, 21, 21, slot));
                Emit(I(15, 0, 22, w >> 16));
                Emit(I(13, 22, 22, w));
                Emit(I(43, 21, 22, 0));
            } else if (k == 17) {
                // JR / JALR into the program.
                uint32_t t = base + 4 * (rng() % (words - 16));
                Emit(I(15, 0, 20, t >> 16));
                Emit(I(13, 20, 20, t));
                Emit(R(20, 0, rng() % 2 ? 31 : 0, 0, rng() % 2 ? 8 : 9));
                Emit(Alu());
            } else if (k == 18) {
                Emit(rng() % 2 ? SYSCALL : BREAK);
            } else if (k == 19) {
                Fpu();
            } else {
                // Interrupts off or on (MTC0 Status re-evaluates them).
                uint32_t status = rng() % 2 ? 0x34000401 : 0x34000400;
                Emit(I(15, 0, 23, status >> 16));
                Emit(I(13, 23, 23, status));
                Emit(Cop0(4, 23, 12));
            }
        }
        Emit(J(2, CodeBase));
        Emit(NOP);
    }
};

uint32_t Pick(std::initializer_list<uint32_t> l, std::mt19937 &rng) {
    return *(l.begin() + rng() % l.size());
}

uint32_t Pick4(std::mt19937 &rng) {
    const uint32_t moves[] = {0, 1, 4, 5};
    return moves[rng() % 4];
}

// A destination register, now and then r0.
uint32_t rt_or_zero(std::mt19937 &rng, const std::function<uint32_t()> &reg) {
    return rng() % 10 == 0 ? 0 : reg();
}

uint32_t Seed() {
    if (const char *s = std::getenv("RECOMP_LOCKSTEP_SEED")) return uint32_t(std::strtoul(s, nullptr, 0));
    return 0x13A5;
}

TEST_F(Lockstep, RandomProgramsRunAlikeBlockByBlock) {
    uint32_t seed = Seed();
    std::printf("lockstep seed %u (RECOMP_LOCKSTEP_SEED)\n", seed);
    std::mt19937 rng(seed);
    for (int program = 0; program < 150; program++) {
        Start(rng);
        Generator g{rng, {}};
        g.Make(40 + rng() % 600);
        Place(CodeBase, g.code);
        std::string diff = Run(400, "program " + std::to_string(program));
        ASSERT_EQ(diff, "");
    }
}

// The same with pages going to the interpreter at every clear of their code
// (the random programs store into their code now and then) and coming back
// a retrace or two later.
TEST_F(Lockstep, RandomProgramsRunAlikeWithPagesGoingToTheInterpreter) {
    uint32_t seed = Seed() + 1;
    std::mt19937 rng(seed);
    RecompChurn = {1, 8, 1, 2};
    for (int program = 0; program < 60; program++) {
        Start(rng);
        Generator g{rng, {}};
        g.Make(40 + rng() % 600);
        Place(CodeBase, g.code);
        ASSERT_EQ(Run(400, "program " + std::to_string(program)), "");
    }
    EXPECT_EQ(RecompStats.InterpretedPages > 0, RecompStats.Invalidations > 0);
}

// The same with tiers: every entry is interpreted (to its first jump taken)
// until its runs took a few steps, then compiled; with the pages that keep changing
// going to the interpreter too in some programs.
TEST_F(Lockstep, RandomProgramsRunAlikeInterpretedBeforeTheyAreCompiled) {
    uint32_t seed = Seed() + 2;
    std::mt19937 rng(seed);
    for (int program = 0; program < 80; program++) {
        Start(rng);
        RecompTiers = {1 + uint32_t(rng() % 200), 1 + uint32_t(rng() % 64)};
        RecompChurn = program % 3 == 0 ? RECOMPILER_CHURN{1, 8, 1, 2} : RECOMPILER_CHURN{0, 16, 30, 960};
        Generator g{rng, {}};
        g.Make(40 + rng() % 600);
        Place(CodeBase, g.code);
        ASSERT_EQ(Run(400, "program " + std::to_string(program)), "")
            << "steps " << RecompTiers.Steps << ", a run " << RecompTiers.RunSteps;
    }
    EXPECT_GT(RecompStats.ColdSteps, 0u);
    EXPECT_GT(RecompStats.Blocks, 0u);
}

TEST_F(Lockstep, ABranchInTheLastWordOfAPageTakesItsDelaySlotFromTheNext) {
    std::mt19937 rng(1);
    Start(rng);
    // Straight code up to a loop branch in the page's last word.
    std::vector<uint32_t> code;
    for (uint32_t a = CodeBase; a < 0x80001FFC; a += 4)
        code.push_back(I(9, 1, 1, 1));
    code.push_back(I(5, 2, 0, uint32_t(-8))); // bne r2, r0, back: in the last word of the page
    code.push_back(I(9, 2, 2, uint32_t(-1))); // its delay slot, first word of the next page
    code.push_back(I(20, 0, 0, 4));           // beql r0, r0: taken likely
    code.push_back(I(9, 3, 3, 1));
    code.push_back(I(21, 0, 0, 4)); // bnel r0, r0: not taken, delay slot skipped
    code.push_back(I(9, 4, 4, 1));
    code.push_back(J(2, CodeBase));
    code.push_back(NOP);
    Place(CodeBase, code);
    GPR[2].DW = 5;
    EXPECT_EQ(Run(200, "page end"), "");
}

// Every kind of jump in the last word of a page, taken and not, with its
// operands known or not at compile time, over delay slots (the first word of
// the next page) of every sort: plain, writing the register compared, loads
// and stores, an address error, a TLB miss, SYSCALL, a jump, an interpreted
// instruction.
TEST_F(Lockstep, JumpsInTheLastWordOfAPageRunTheirDelaySlotFromTheNext) {
    const uint32_t branchAt = 0x80001FFC, slotAt = 0x80002000;
    // r1 = 0, r2 = 5, r3 = -3, r20 = a jump target.
    struct Kind {
        const char *name;
        uint32_t taken, notTaken; // the branch word for each outcome (0: always taken)
    };
    const uint32_t fwd = 4, back = uint32_t(-0x3FE); // from 0x80001FFC to 0x80002010, to CodeBase + 8
    const Kind kinds[] = {
        {"beq", I(4, 2, 2, fwd), I(4, 2, 1, fwd)},      {"bne", I(5, 2, 1, back), I(5, 2, 2, back)},
        {"blez", I(6, 3, 0, fwd), I(6, 2, 0, fwd)},     {"bgtz", I(7, 2, 0, back), I(7, 3, 0, back)},
        {"beql", I(20, 2, 2, fwd), I(20, 2, 1, fwd)},   {"bnel", I(21, 2, 1, back), I(21, 2, 2, back)},
        {"blezl", I(22, 3, 0, fwd), I(22, 2, 0, fwd)},  {"bgtzl", I(23, 2, 0, fwd), I(23, 3, 0, fwd)},
        {"bltz", I(1, 3, 0, fwd), I(1, 2, 0, fwd)},     {"bgez", I(1, 2, 1, back), I(1, 3, 1, back)},
        {"bltzl", I(1, 3, 2, fwd), I(1, 2, 2, fwd)},    {"bgezl", I(1, 2, 3, fwd), I(1, 3, 3, fwd)},
        {"bltzal", I(1, 3, 16, fwd), I(1, 2, 16, fwd)}, {"bgezal", I(1, 2, 17, back), I(1, 3, 17, back)},
        {"j", J(2, CodeBase + 8), 0},                    {"jal", J(3, 0x80002010), 0},
        {"jr", R(20, 0, 0, 0, 8), 0},                    {"jalr", R(20, 0, 9, 0, 9), 0},
    };
    const uint32_t slots[] = {
        I(9, 8, 8, 1),             // addiu r8, r8, 1
        I(9, 2, 2, 1),             // addiu r2, r2, 1: the register compared
        I(9, 20, 20, 0),           // addiu r20, r20, 0: the register jumped through
        I(35, 16, 10, 8),          // lw r10, 8(r16)
        I(43, 16, 8, 12),          // sw r8, 12(r16)
        I(63, 16, 2, 16),          // sd r2, 16(r16)
        I(35, 16, 10, 1),          // lw r10, 1(r16): address error
        I(35, 18, 10, 0),          // lw r10, 0(r18): TLB miss
        SYSCALL,                   //
        R(2, 3, 0, 0, 30),         // ddiv r2, r3
        I(26, 16, 11, 3),          // ldl: on the interpreter
        I(4, 0, 0, 3),             // beq r0, r0: a jump in the delay slot
        (17u << 26) | (4u << 21) | (8u << 16) | (2u << 11), // mtc1 r8, f2
    };
    for (const Kind &k : kinds) {
        for (int outcome = 0; outcome < (k.notTaken != 0 ? 2 : 1); outcome++) {
            for (int known = 0; known < 2; known++) {
                for (uint32_t slot : slots) {
                    std::string what = std::string(k.name) + (outcome ? " not taken" : " taken") +
                                       (known ? ", operands known" : "") + ", delay slot " + MipsText(slot, slotAt);
                    SCOPED_TRACE(what);
                    std::mt19937 rng(7);
                    Start(rng);
                    std::vector<uint32_t> code = {J(2, 0x80001FE8), NOP, I(9, 4, 4, 1), J(2, 0x80001FE8), NOP};
                    Place(CodeBase, code);
                    // The block before the jump; known: the operands set in it.
                    Place(0x80001FE8, {I(9, 5, 5, 1), known ? I(9, 2, 0, 5) : NOP, known ? I(9, 3, 0, uint32_t(-3)) : NOP,
                                       known ? I(15, 0, 20, 0x8000) : NOP, known ? I(13, 20, 20, 0x1008) : NOP,
                                       outcome ? k.notTaken : k.taken, slot, I(9, 6, 6, 1), J(2, CodeBase + 8), NOP,
                                       I(9, 7, 7, 1), J(2, CodeBase + 8), NOP});
                    uint32_t branch = 0;
                    ASSERT_TRUE(r4300i_LW_VAddr(branchAt, &branch));
                    ASSERT_EQ(branch, outcome ? k.notTaken : k.taken);
                    GPR[1].DW = 0;
                    GPR[2].DW = 5;
                    GPR[3].DW = -3;
                    GPR[18].DW = 0x00200000;
                    GPR[20].DW = int32_t(CodeBase + 8);
                    uint64_t stubs = RecompStats.DelaySlotStubs;
                    ASSERT_EQ(Run(60, what), "");
                    uint32_t op = branch >> 26, rt = (branch >> 16) & 31;
                    bool skipped = outcome == 1 && (op >= 20 || (op == 1 && (rt == 2 || rt == 3)));
                    if (!skipped) {
                        EXPECT_GT(RecompStats.DelaySlotStubs, stubs); // not the interpreter's
                    }
                }
            }
        }
    }
}

// A jump at the end of a TLB-mapped page whose next page is not mapped: the
// delay slot's fetch misses, as a TLB miss in a delay slot.
TEST_F(Lockstep, ADelaySlotOnAnUnmappedPageMissesInTheDelaySlot) {
    for (uint32_t branch : {I(4, 0, 0, 4), J(2, 0x00010000), I(5, 0, 0, 4)}) {
        SCOPED_TRACE(MipsText(branch, 0x00010FFC));
        std::mt19937 rng(8);
        Start(rng);
        // Virtual 0x10000 onto the code page at 0x1000; 0x11000 not valid.
        INDEX_REGISTER = 0;
        PAGE_MASK_REGISTER = 0;
        ENTRYHI_REGISTER = 0x00010000;
        ENTRYLO0_REGISTER = (0x1000 >> 12 << 6) | 0x17;
        ENTRYLO1_REGISTER = 0;
        WriteTLBEntry(0);
        Place(CodeBase, {J(2, 0x00010FF0), NOP});
        Place(0x80001FF0, {I(9, 5, 5, 1), I(9, 6, 6, 1), I(9, 7, 7, 1), branch});
        PROGRAM_COUNTER = 0x00010FF0;
        EXPECT_EQ(Run(40, "unmapped delay slot"), "");
        EXPECT_NE(BAD_VADDR_REGISTER, 0u);
    }
}

// Random programs across a page end, starting with straight code up to a
// jump or branch in the first page's last word (code before them is NOPs
// leading into them).
TEST_F(Lockstep, RandomProgramsAcrossAPageEndRunAlike) {
    uint32_t seed = Seed() + 1;
    std::printf("lockstep seed %u (RECOMP_LOCKSTEP_SEED + 1)\n", seed);
    std::mt19937 rng(seed);
    const uint32_t base = 0x80001FC0;
    for (int program = 0; program < 80; program++) {
        Start(rng);
        Generator g{rng, {}, base};
        g.Make(200 + rng() % 700);
        const size_t last = (0x80001FFC - base) / 4;
        for (size_t i = 0; i < last; i++) // straight code up to the jump
            g.code[i] = g.Alu();
        g.code[last] = g.Branch(0x80001FFC);
        g.code[last + 1] = rng() % 4 == 0 ? NOP : g.Alu();
        Place(base, g.code);
        PROGRAM_COUNTER = base;
        ASSERT_EQ(Run(500, "program " + std::to_string(program)), "");
    }
    std::printf("%llu delay-slot stubs\n", static_cast<unsigned long long>(RecompStats.DelaySlotStubs));
    EXPECT_GE(RecompStats.DelaySlotStubs, 20u); // many programs reach the page end
}

// DMULT, DMULTU, DDIV, DDIVU over edge values, with operands from the
// register file, constants and registers mapped 64-bit, 32-bit signed and
// zero-extended; each result stored so that every one is compared.
TEST_F(Lockstep, MultiplyAndDivideEdgesRunAlike) {
    const int64_t values[] = {0, 1, -1, INT64_MIN, INT64_MAX, 0xFFFFFFFF, int64_t(0x123456789ABCDEF0), -7};
    const uint32_t regs[] = {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 9};
    const std::vector<uint32_t> states = {
        I(9, 0, 11, 0xFFFF),  // addiu r11, r0, -1
        I(15, 0, 12, 0x8000), // lui r12, 0x8000
        I(13, 0, 13, 0),      // ori r13, r0, 0
        R(4, 0, 14, 0, 45),   // daddu r14, r4, r0: 64-bit mapped
        R(7, 0, 15, 0, 33),   // addu r15, r7, r0: 32-bit signed
        I(12, 3, 9, 0xFFFF),  // andi r9, r3, 0xFFFF: 32-bit zero-extended
    };
    for (uint32_t funct : {24u, 25u, 26u, 27u, 28u, 29u, 30u, 31u}) {
        SCOPED_TRACE(funct);
        std::mt19937 rng(9);
        Start(rng);
        std::vector<uint32_t> code;
        uint32_t at = 0;
        for (uint32_t a : regs) {
            for (uint32_t b : regs) {
                if (at % 8 == 0) code.insert(code.end(), states.begin(), states.end());
                code.push_back(R(a, b, 0, 0, funct));
                if (at % 4 == 1) {
                    // Work between the multiply and the moves that takes
                    // every register of the cache.
                    code.push_back(I(9, 1, 17, at)); // addiu r17, r1, at
                    for (uint32_t d = 18; d <= 23; d++)
                        code.push_back(R(0, d - 1, d, 3, 0)); // sll rd, rd-1, 3
                    code.push_back(R(23, 17, 26, 0, 42));     // slt r26, r23, r17
                    code.push_back(R(26, 22, 27, 0, 33));     // addu r27, r26, r22
                    code.push_back(I(13, 27, 28, 0x5A5A));    // ori r28, r27, 0x5a5a
                }
                code.push_back(R(0, 0, 24, 0, 16)); // mfhi r24
                code.push_back(R(0, 0, 25, 0, 18)); // mflo r25
                code.push_back(I(63, 16, 24, (at * 16) % DataSize));
                code.push_back(I(63, 16, 25, (at * 16 + 8) % DataSize));
                at++;
            }
        }
        code.push_back(J(2, CodeBase));
        code.push_back(NOP);
        ASSERT_LT(code.size(), (CodeEnd - CodeBase) / 4);
        Place(CodeBase, code);
        for (int i = 0; i < 8; i++)
            GPR[1 + i].DW = values[i];
        EXPECT_EQ(Run(30, "multiply and divide"), "");
    }
}

// DADDI and DADDIU compiled, never as calls of the interpreter: sums that
// carry into the high word, wrap past the largest and smallest doubleword
// (no overflow exception on either core) and cross the sign of the low word,
// from constants (32- and 64-bit), sign- and zero-extended words, doublewords
// in registers and values only in the register file, into another register
// and into the source itself.
TEST_F(Lockstep, DoublewordAddImmediateEdgesRunCompiled) {
    const int64_t values[] = {0, 1, -1, INT64_MIN, INT64_MAX, 0xFFFFFFFF, int64_t(0x7FFFFFFF), -0x8000};
    const uint32_t regs[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const uint32_t imms[] = {0, 1, 0xFFFF, 0x7FFF, 0x8000, 0x8001};
    const std::vector<uint32_t> states = {
        I(15, 0, 11, 0x7FFF), I(13, 11, 11, 0xFFFF), // r11 = 0x7fffffff, a constant
        I(9, 0, 12, 0xFFFF),                         // addiu r12, r0, -1
        I(25, 11, 13, 1),                            // daddiu r13, r11, 1: a 64-bit constant
        R(4, 0, 14, 0, 45),                          // daddu r14, r4, r0: 64-bit mapped
        R(7, 0, 15, 0, 33),                          // addu r15, r7, r0: 32-bit signed
        I(12, 3, 9, 0xFFFF),                         // andi r9, r3, 0xFFFF: 32-bit zero-extended
        R(0, 5, 10, 0, 62),                          // dsrl32 r10, r5, 0: a zero-extended high word
    };
    uint64_t fallbacks = RecompStats.Fallbacks;
    for (uint32_t op : {24u, 25u}) {
        SCOPED_TRACE(op);
        std::mt19937 rng(11);
        Start(rng);
        std::vector<uint32_t> code;
        uint32_t at = 0;
        for (uint32_t rs : regs) {
            for (uint32_t imm : imms) {
                if (at % 6 == 0) code.insert(code.end(), states.begin(), states.end());
                uint32_t rt = at % 3 == 0 ? rs : 17 + at % 6; // into itself now and then
                code.push_back(I(op, rs, rt, imm));
                code.push_back(R(24, rt, 24, 0, 38)); // xor r24, r24, rt: every result counts
                code.push_back(I(63, 16, rt, (at * 8) % DataSize));
                at++;
            }
        }
        code.push_back(J(2, CodeBase));
        code.push_back(NOP);
        ASSERT_LT(code.size(), (CodeEnd - CodeBase) / 4);
        Place(CodeBase, code);
        for (int i = 0; i < 8; i++)
            GPR[1 + i].DW = values[i];
        EXPECT_EQ(Run(20, "doubleword add immediate"), "");
    }
    EXPECT_EQ(RecompStats.Fallbacks, fallbacks) << "DADDI and DADDIU are compiled";
}

// Set on less than, signed and not, against registers and immediates, with
// operands equal, one apart and across the sign, as sign-extended words,
// zero-extended words and doublewords.
TEST_F(Lockstep, SetOnLessThanEdgesRunAlike) {
    const int64_t values[] = {0, 1, -1, 0x7FFF, -0x8000, INT32_MAX, INT32_MIN, 0x7FFE};
    const uint32_t imms[] = {0, 1, 0xFFFF, 0x7FFF, 0x8000, 0x7FFE, 0xFFFE};
    const std::vector<uint32_t> states = {
        R(1, 0, 9, 0, 33),   // addu r9, r1, r0: r1 as a sign-extended word
        I(12, 2, 10, 0xFFFF), // andi r10, r2, 0xFFFF: zero-extended
        R(3, 0, 11, 0, 45),   // daddu r11, r3, r0: a doubleword
    };
    std::mt19937 rng(12);
    Start(rng);
    std::vector<uint32_t> code;
    uint32_t at = 0;
    auto store = [&](uint32_t rt) { code.push_back(I(63, 16, rt, (at++ * 8) % DataSize)); };
    for (uint32_t a = 1; a <= 8; a++) {
        code.insert(code.end(), states.begin(), states.end());
        code.push_back(R(a, 0, 12, 0, 33)); // addu r12, ra, r0: ra as a sign-extended word
        for (uint32_t x : {a, 12u}) {
            for (uint32_t imm : imms) {
                code.push_back(I(10, x, 24, imm)); // slti r24, rx, imm
                code.push_back(I(11, x, 25, imm)); // sltiu r25, rx, imm
                store(24);
                store(25);
            }
            for (uint32_t b : {1u, 2u, 5u, 8u, 9u, 10u, 11u, 12u}) {
                code.push_back(R(x, b, 24, 0, 42)); // slt r24, rx, rb
                code.push_back(R(b, x, 25, 0, 43)); // sltu r25, rb, rx
                store(24);
                store(25);
            }
        }
    }
    code.push_back(J(2, CodeBase));
    code.push_back(NOP);
    ASSERT_LT(code.size(), (CodeEnd - CodeBase) / 4);
    Place(CodeBase, code);
    for (int i = 0; i < 8; i++)
        GPR[1 + i].DW = values[i];
    EXPECT_EQ(Run(20, "set on less than"), "");
}

TEST_F(Lockstep, StoresIntoCompiledCodeAreSeen) {
    std::mt19937 rng(2);
    Start(rng);
    // A loop whose body rewrites its own next instruction: addiu r5 -> addiu r6.
    uint32_t patch = CodeBase + 4 * 6;
    std::vector<uint32_t> code = {
        I(15, 0, 21, patch >> 16),
        I(13, 21, 21, patch),
        I(15, 0, 22, I(9, 6, 6, 1) >> 16),
        I(13, 22, 22, I(9, 6, 6, 1)),
        I(43, 21, 22, 0), // sw: overwrite the word below
        NOP,
        I(9, 5, 5, 1),            // rewritten to addiu r6, r6, 1
        I(4, 0, 0, uint32_t(-8)), // back to the store
        NOP,
    };
    Place(CodeBase, code);
    EXPECT_EQ(Run(100, "store into code"), "");
    EXPECT_GT(RecompStats.Invalidations, 0u);
}

// A loop rewriting the immediate of a later instruction by a byte, halfword,
// word or doubleword store, and storing into a data word of the same page.
TEST_F(Lockstep, StoresOfEveryWidthIntoCompiledCodeAreSeen) {
    const uint32_t patch = CodeBase + 48, data = CodeBase + 0x800;
    const uint32_t stores[] = {I(40, 21, 6, 3), I(41, 21, 6, 2), I(43, 21, 7, 0), I(63, 21, 9, 0)};
    for (uint32_t store : stores) {
        SCOPED_TRACE(MipsText(store, 0));
        std::mt19937 rng(6);
        Start(rng);
        std::vector<uint32_t> code = {
            I(15, 0, 21, patch >> 16), I(13, 21, 21, patch), I(15, 0, 22, data >> 16), I(13, 22, 22, data),
            I(15, 0, 8, 0x24A5),       // addiu r5, r5, 0 without its immediate
            I(9, 6, 6, 1),             // loop:
            I(12, 6, 6, 0x7F),         //
            R(8, 6, 7, 0, 37),         // or r7, r8, r6: the new instruction
            R(0, 7, 9, 0, 60),         // dsll32 r9, r7, 0: it and a nop
            store,                     //
            I(43, 22, 6, 0),           // sw r6 into the data word
            NOP,                       //
            I(9, 5, 5, 1),             // patch: rewritten
            NOP,                       //
            I(4, 0, 0, uint32_t(-10)), // back to the loop
            NOP,
        };
        Place(CodeBase, code);
        ASSERT_EQ(CodeBase + 4 * 12, patch);
        uint64_t before = RecompStats.Invalidations;
        EXPECT_EQ(Run(100, "store into code"), "");
        EXPECT_GT(RecompStats.Invalidations, before);
    }
}

// A loop that rewrites its own instruction every pass: after a few clears
// its page runs on the interpreter, then (the hold over, a few retraces on)
// compiled again, and back to the interpreter when it goes on changing; a
// page that stopped changing stays compiled. Every pass as on the interpreter.
TEST_F(Lockstep, PagesWhoseCodeKeepsChangingRunOnTheInterpreterAndComeBack) {
    for (int count : {0, 40}) { // 0: rewrites for ever
        SCOPED_TRACE(count);
        std::mt19937 rng(7);
        Start(rng);
        RecompChurn = {3, 4, 1, 2};
        uint32_t patch = CodeBase + 4 * 7;
        std::vector<uint32_t> code = {
            I(15, 0, 21, patch >> 16),
            I(13, 21, 21, patch),
            I(15, 0, 22, I(9, 6, 6, 1) >> 16),
            I(13, 22, 22, I(9, 6, 6, 1)),
            I(9, 0, 8, uint32_t(count)),
            I(9, 22, 22, 1),            // loop: a new immediate every pass
            I(43, 21, 22, 0),           // sw: overwrite the word below
            I(9, 5, 5, 1),              // rewritten
            I(9, 8, 8, uint32_t(-1)),
            I(5, 8, 0, uint32_t(-5)),   // bne r8, zero: back to the loop
            NOP,
            I(9, 7, 7, 1),              // then a loop that changes nothing
            I(4, 0, 0, uint32_t(-2)),
            NOP,
        };
        Place(CodeBase, code);
        GPR[7].DW = 0;
        ASSERT_EQ(Run(150, "changing page"), "");
        uint64_t sent = RecompStats.InterpretedPages, steps = RecompStats.InterpreterSteps;
        EXPECT_GE(sent, 1u);
        EXPECT_GT(steps, 100u);
        uint64_t blocks = RecompStats.Blocks;
        ASSERT_EQ(Run(1500, "changing page"), "");
        EXPECT_GT(RecompStats.Blocks, blocks) << "compiled again after the hold";
        if (count == 0) {
            EXPECT_GT(RecompStats.InterpretedPages, sent) << "back to the interpreter";
            continue;
        }
        ASSERT_GT(GPR[7].DW, 0) << "the last loop ran";
        EXPECT_FALSE(RecompPageInterpreted(CodeBase & 0x1FFFFFFF));
        steps = RecompStats.InterpreterSteps;
        blocks = RecompStats.Blocks;
        ASSERT_EQ(Run(200, "page no longer changing"), "");
        EXPECT_EQ(RecompStats.InterpreterSteps, steps) << "the page stays compiled";
        EXPECT_EQ(RecompStats.Blocks, blocks);
    }
}

// A loop with calls on some of its paths is entered at every call's return:
// each of those blocks runs to the back edge and links to the block of the
// loop's head, instead of compiling the whole loop once more.
TEST_F(Lockstep, ALoopEnteredAfterItsCallsIsCompiledOnce) {
    std::mt19937 rng(8);
    Start(rng);
    const uint32_t routine = CodeBase + 0x1000; // jr ra in the other page
    std::vector<uint32_t> code = {I(9, 0, 1, 60)}; // r1: passes
    const uint32_t head = CodeBase + 4;
    for (int call = 0; call < 4; call++) {
        for (int i = 0; i < 6; i++)
            code.push_back(I(9, uint32_t(5 + call), uint32_t(5 + call), uint32_t(i + 1)));
        code.push_back(I(12, 1, 9, uint32_t(1 << call))); // andi r9, r1, bit
        code.push_back(I(4, 9, 0, 3));                    // beq r9, zero: over the call
        code.push_back(NOP);
        code.push_back(J(3, routine));
        code.push_back(NOP);
    }
    code.push_back(I(9, 1, 1, uint32_t(-1)));
    uint32_t back = CodeBase + 4 * uint32_t(code.size());
    code.push_back(I(5, 1, 0, (head - back - 4) / 4 & 0xFFFF)); // bne r1, zero: the head
    code.push_back(NOP);
    code.push_back(J(2, CodeBase));
    code.push_back(NOP);
    Place(CodeBase, code);
    Place(routine, {R(31, 0, 0, 0, 8), NOP});
    ASSERT_EQ(Run(400, "loop with calls"), "");
    ASSERT_GT(RecompStats.DistinctInstructions, code.size());
    double perInstruction = double(RecompStats.Instructions) / double(RecompStats.DistinctInstructions);
    EXPECT_LE(perInstruction, 3.0) << RecompStats.Instructions << " compiled, "
                                   << RecompStats.DistinctInstructions << " distinct";
}

// A routine's inner loop runs hot before the routine's entry does and is
// compiled first; the routine's block, compiled later, links to that loop's
// block instead of compiling the loop again. The caller's loop around the
// call stays whole in its own block.
TEST_F(Lockstep, ALoopCompiledBeforeTheCodeAroundItIsLinkedNotCompiledAgain) {
    std::mt19937 rng(9);
    Start(rng);
    RecompTiers = {40, 4096};
    const uint32_t routine = CodeBase + 0x1000;
    const uint32_t top = CodeBase + 4;
    std::vector<uint32_t> code = {
        I(9, 0, 1, 30), // r1: calls
        J(3, routine),  // top: jal routine
        NOP,
        I(9, 1, 1, uint32_t(-1)),
        I(5, 1, 0, (top - (CodeBase + 16) - 4) / 4 & 0xFFFF), // bne r1, zero: top
        NOP,
        J(2, CodeBase),
        NOP,
    };
    std::vector<uint32_t> body = {
        I(9, 0, 5, 20),             // r5: passes of the inner loop
        I(4, 0, 5, 6),              // beq zero, r5: past the loop, never
        NOP,
        I(9, 6, 6, 1),              // head:
        I(9, 7, 7, 3),
        I(9, 5, 5, uint32_t(-1)),
        I(5, 5, 0, uint32_t(-4)),   // bne r5, zero: head
        NOP,
        I(9, 8, 8, 1),
        R(31, 0, 0, 0, 8),          // jr ra
        NOP,
    };
    Place(CodeBase, code);
    Place(routine, body);
    ASSERT_EQ(Run(600, "calls of a routine with a loop"), "");
    ASSERT_GE(RecompStats.DistinctInstructions, code.size() + body.size() - 2);
    EXPECT_GT(GPR[8].DW, 20) << "the routine ran compiled often";
    // Twice: the routine's tail (in the loop's block and the routine's) and
    // the call (at the caller's start and at its loop head); the loop once.
    EXPECT_LE(RecompStats.Instructions, RecompStats.DistinctInstructions + 6)
        << RecompStats.Instructions << " compiled, " << RecompStats.DistinctInstructions << " distinct";
}

// A loop's head is interpreted at its first entries (through a branch not
// taken, a likely one too, to the jump back) until they took 40 steps, and
// compiled at the next; a
// store into the loop's page clears the counts with the code, so the new
// code is interpreted again before it is compiled.
TEST_F(Lockstep, ColdEntriesAreInterpretedThenCompiled) {
    std::mt19937 rng(11);
    Start(rng);
    RecompTiers = {40, 4096}; // the loop's head: its fourth run compiles it
    const uint32_t patch = CodeBase + 4 * 4;
    std::vector<uint32_t> code = {
        I(9, 0, 1, 12),             // r1: passes
        I(9, 2, 2, 1),              // loop:
        I(4, 0, 1, 5),              // beq zero, r1: never
        I(9, 3, 3, 2),
        I(9, 4, 4, 3),              // rewritten at pass 6
        I(20, 0, 1, 3),             // beql zero, r1: never (skips its slot)
        I(9, 5, 5, 1),
        I(9, 1, 1, uint32_t(-1)),
        I(15, 0, 21, patch >> 16),
        I(13, 21, 21, patch),
        I(9, 0, 22, 6),
        I(5, 1, 22, 4),             // bne r1, r22: no store
        NOP,
        I(15, 0, 23, I(9, 6, 6, 7) >> 16),
        I(13, 23, 23, I(9, 6, 6, 7)),
        I(43, 21, 23, 0),           // sw: the loop's word changes
        I(5, 1, 0, uint32_t(-16)),  // bne r1, zero: back to the loop
        NOP,
        I(4, 0, 0, uint32_t(-1)),   // then for ever here
        NOP,
    };
    Place(CodeBase, code);
    std::string diff = Run(4, "cold");
    ASSERT_EQ(diff, "");
    EXPECT_EQ(RecompStats.Blocks, 0u) << "nothing compiled at the first entries";
    uint64_t cold = RecompStats.ColdSteps;
    EXPECT_GE(cold, code.size() - 6);
    ASSERT_EQ(Run(8, "compiled"), "");
    EXPECT_GT(RecompStats.Blocks, 0u) << "compiled once its runs took 40 steps";
    ASSERT_EQ(Run(40, "after the store"), "");
    EXPECT_GE(RecompStats.Invalidations, 1u);
    EXPECT_GT(RecompStats.ColdSteps, cold) << "the new code interpreted first";
    EXPECT_EQ(GPR[1].DW, 0);
    EXPECT_GT(GPR[6].DW, 0) << "the rewritten word ran";
}

// Without counting or single blocks the dispatcher interprets cold entries
// in the interpreter's own loop, from one to the next: the same steps as the
// interpreter takes.
TEST_F(Lockstep, ColdEntriesInTheInterpretersLoopRunAlike) {
    std::mt19937 rng(Seed() + 3);
    int ran = 0;
    for (int program = 0; program < 40; program++) {
        Start(rng);
        RecompTiers = {65535, 1 + uint32_t(rng() % 64)};
        RecompCountInstructions = 0;
        RecompNoLinking = 0;
        Generator g{rng, {}};
        g.Make(40 + rng() % 600);
        Place(CodeBase, g.code);
        static jmp_buf point;
        if (setjmp(point) != 0) {
            // The program ended the emulation (an idle loop with interrupts off).
            SetThreadExitPoint(nullptr);
            quitting = 0;
            EmulationFailed = 0;
            continue;
        }
        SetThreadExitPoint(&point);
        // A pass is up to 64 runs of up to 64 steps: 15 stay below the
        // budget of any entry (compiled code, linked, might never return).
        for (int pass = 0; pass < 15; pass++) {
            Snapshot start = Take();
            uint64_t steps = RecompStats.InterpreterSteps;
            RecompRunPass();
            uint64_t n = RecompStats.InterpreterSteps - steps;
            Snapshot rec = Take();
            Restore(start);
            int type = CPU_Type;
            CPU_Type = 0;
            for (uint64_t i = 0; i < n; i++)
                ExecuteInterpreterOpCode();
            CPU_Type = type;
            std::string diff = FirstDifference(rec, Take());
            ASSERT_EQ(diff, "") << "program " << program << ", pass " << pass;
        }
        SetThreadExitPoint(nullptr);
        ran++;
    }
    EXPECT_GT(ran, 10);
    EXPECT_EQ(RecompStats.Blocks, 0u);
}

TEST_F(Lockstep, JumpsIntoTheMiddleOfCompiledBlocksGetBlocksOfTheirOwn) {
    std::mt19937 rng(3);
    Start(rng);
    std::vector<uint32_t> code;
    for (int i = 0; i < 8; i++)
        code.push_back(I(9, uint32_t(1 + i), uint32_t(1 + i), uint32_t(i)));
    code.push_back(I(1, 9, 1, uint32_t(-6))); // bgez r9: back into the middle of the run above
    code.push_back(I(9, 9, 9, uint32_t(-3)));
    code.push_back(J(3, CodeBase + 8)); // jal into the middle
    code.push_back(NOP);
    Place(CodeBase, code);
    GPR[9].DW = 40;
    EXPECT_EQ(Run(300, "middle"), "");
}

TEST_F(Lockstep, DivisionEdgesRunAsOnTheInterpreter) {
    std::mt19937 rng(5);
    Start(rng);
    const int64_t values[] = {0, 1, -1, 7, -2, INT32_MIN, INT32_MAX, int64_t(0x123456789ABCDEF0)};
    std::vector<uint32_t> code;
    for (int a = 0; a < 8; a++) {
        for (int b = 0; b < 8; b++) {
            code.push_back(R(uint32_t(1 + a), uint32_t(1 + b), 0, 0, 26)); // div
            code.push_back(R(0, 0, 9, 0, 16));                           // mfhi
            code.push_back(R(0, 0, 10, 0, 18));                          // mflo
            code.push_back(R(uint32_t(1 + a), uint32_t(1 + b), 0, 0, 27)); // divu
        }
    }
    code.push_back(J(2, CodeBase));
    code.push_back(NOP);
    Place(CodeBase, code);
    for (int i = 0; i < 8; i++) GPR[1 + i].DW = values[i];
    EXPECT_EQ(Run(20, "division"), "");
}

// Loads and stores of every width at every alignment (the unaligned and
// linked forms too), through a base in a register and a LUI constant, in
// delay slots too, into RDRAM, DMEM, a
// TLB-mapped page (its odd half readable only), an unmapped page (TLB
// misses) and the device registers.
TEST_F(Lockstep, LoadsAndStoresOfEveryWidthAlignmentAndPageRunAlike) {
    const uint32_t ops[] = {32, 33, 35, 36, 37, 39, 55, 40, 41, 43, 63, 34, 38, 42,
                            46, 26, 27, 44, 45, 48, 56, 49, 53, 57, 61}; // ... LL, SC, LWC1, LDC1, SWC1, SDC1
    const uint32_t bases[] = {16, 17, 18, 19}; // RDRAM, TLB-mapped, unmapped, DMEM
    const uint32_t devices[] = {0xA4040010, 0xA4040014, 0xA4080000, 0xA4300000, 0xA4300004, 0xA4300008,
                                0xA430000C, 0xA4400010, 0xA4400004, 0xA450000C, 0xA4600010, 0xA4600014,
                                0xA470000C, 0xA4800018, 0xA4100000, 0xA4300020, 0xA4900000};
    for (uint32_t seed = 0; seed < 12; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(100 + seed);
        Start(rng);
        // TLB entry 0: virtual 0x10000 onto the data page (even, dirty) and
        // 0x11000 onto the next (valid, not writable).
        INDEX_REGISTER = 0;
        PAGE_MASK_REGISTER = 0;
        ENTRYHI_REGISTER = 0x00010000;
        ENTRYLO0_REGISTER = ((DataBase & 0x1FFFFFFF) >> 12 << 6) | 0x17;
        ENTRYLO1_REGISTER = (((DataBase & 0x1FFFFFFF) >> 12) + 1) << 6 | 0x13;
        WriteTLBEntry(0);
        for (uint32_t o = 0; o < 0x2000; o++) // the data pages and DMEM hold something
            RDRAM[(DataBase & 0x1FFFFFFF) + o] = uint8_t(rng());
        for (uint32_t o = 0; o < 0x200; o++)
            DMEM[o] = uint8_t(rng());
        GPR[17].DW = 0x00010000;
        GPR[18].DW = 0x00200000;
        GPR[19].DW = int32_t(0xA4000000);
        std::vector<uint32_t> code;
        auto reg = [&] { return 1 + rng() % 15; };
        for (int i = 0; i < 300; i++) {
            uint32_t op = ops[rng() % std::size(ops)];
            uint32_t base = bases[rng() % 4];
            uint32_t off = (rng() % 0x100) & ~7u;
            if (base == 17 && rng() % 4 == 0) off += 0x1000; // the read-only odd page
            if (rng() % 2) off += rng() % 8; // half of them aligned
            uint32_t access = I(op, base, rt_or_zero(rng, reg), off);
            switch (rng() % 8) {
            case 6: { // Status: the FPU usable or not, 16 or 32 FPU registers
                uint32_t status = 0x14000401 | (rng() % 4 != 0 ? 0x20000000 : 0) | (rng() % 2 ? 0x04000000 : 0);
                code.push_back(I(15, 0, 23, status >> 16));
                code.push_back(I(13, 23, 23, status));
                code.push_back(Cop0(4, 23, 12));
                break;
            }
            case 7: // mfc1, dmfc1, mtc1, dmtc1
                code.push_back((17u << 26) | (Pick4(rng) << 21) | (rt_or_zero(rng, reg) << 16) | ((rng() % 32) << 11));
                break;
            case 0: // a constant base
                code.push_back(I(15, 0, 24, 0x8000 | (DataBase >> 16 & 0x7FFF)));
                code.push_back(I(op, 24, reg(), (DataBase & 0xFFFF) + off));
                break;
            case 1: { // a device register
                uint32_t d = devices[rng() % std::size(devices)];
                bool store = rng() % 4 == 0 && (d & 0xFFFFFF) == 0x30000C; // the interrupt mask
                code.push_back(I(15, 0, 24, d >> 16));
                if (store) {
                    code.push_back(I(13, 0, 25, rng() % 2 ? 0x80 : 0x40)); // set or clear video
                    code.push_back(I(43, 24, 25, d & 0xFFFF));
                } else {
                    code.push_back(I(rng() % 2 ? 35 : 32, 24, reg(), d & 0xFFFF));
                }
                break;
            }
            case 2: // in a delay slot
                code.push_back(I(rng() % 2 ? 4 : 5, reg(), reg(), 2));
                code.push_back(access);
                code.push_back(NOP);
                break;
            default:
                code.push_back(access);
                break;
            }
            if (rng() % 3 == 0) code.push_back(I(9, reg(), reg(), rng())); // keep registers moving
        }
        code.push_back(J(2, CodeBase));
        code.push_back(NOP);
        ASSERT_LT(code.size(), (CodeEnd - CodeBase) / 4);
        Place(CodeBase, code);
        EXPECT_EQ(Run(500, "memory, seed " + std::to_string(seed)), "");
    }
}

// Device registers and the other regions outside RDRAM, read and written by
// every width through a LUI constant base (resolved while compiling) and
// through a base the compiler does not know (r22 holds 0 unseen), with
// constant values and values in registers.
TEST_F(Lockstep, DeviceRegistersAndRegionsReadAndWrittenRunAlike) {
    // Stores whose effects stay inside the compared state.
    const uint32_t stores[] = {0xA3F00004, 0xA3F04004, 0xA4040000, 0xA4040004, 0xA404001C, 0xA4080000,
                               0xA4100000, 0xA4100004, 0xA410000C, 0xA4300000, 0xA430000C, 0xA4300004,
                               0xA4400000, 0xA4400004, 0xA440000C, 0xA4400010, 0xA4400024, 0xA4500000,
                               0xA4500008, 0xA450000C, 0xA4500014, 0xA4600000, 0xA4600004, 0xA4600010,
                               0xA4600018, 0xA4700004, 0xA4800000, 0xA4800018, 0xA4900000, 0xBFC007C0,
                               0x84000100, 0xA4001F00, 0xA4002000, 0x80800000};
    const uint32_t loads[] = {0xA3F00008, 0xA3F00040, 0xA4040010, 0xA4040014, 0xA4040020, 0xA4080000,
                              0xA4100010, 0xA4100004, 0xA4300008, 0xA4300010, 0xA4400010, 0xA4400018,
                              0xA4400038, 0xA450000C, 0xA4500010, 0xA4600010, 0xA4600024, 0xA4600004,
                              0xA4700010, 0xA4700020, 0xA4800018, 0xA4800004, 0xA4900000, 0xBFC00010,
                              0xBFC007C4, 0xB0000010, 0x84000100, 0xA4001F08, 0xA4002000, 0x80700000,
                              0x80812344, 0xA0004010, 0xA4040000, 0xA4040004, 0xA404000C, 0xA4600000,
                              0xA460000C};
    const uint32_t values[] = {0, 1, 2, 0x40, 0x80, 0x800, 0xFFC, 0x12345678, 0xFFFFFFFF};
    const uint32_t loadOps[] = {35, 39, 32, 36, 33, 37, 55, 34, 38};
    const uint32_t storeOps[] = {43, 43, 43, 40, 41, 63};
    for (uint32_t seed = 0; seed < 20; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(300 + seed);
        Start(rng);
        for (uint32_t o = 0; o < 0x200; o++)
            DMEM[o] = uint8_t(rng());
        std::vector<uint32_t> code;
        auto reg = [&] { return 1 + rng() % 15; };
        for (int i = 0; i < 250; i++) {
            bool store = rng() % 2 == 0;
            uint32_t a = store ? stores[rng() % std::size(stores)] : loads[rng() % std::size(loads)];
            uint32_t op = store ? storeOps[rng() % std::size(storeOps)] : loadOps[rng() % std::size(loadOps)];
            if (op == 55 || op == 63) a &= ~7u;
            if (op == 33 || op == 37 || op == 41) a += rng() % 2 * 2;
            if (op == 32 || op == 36 || op == 40 || op == 34 || op == 38) a += rng() % 4;
            // The base: constant (LUI), or the same value unseen by the compiler.
            uint32_t hi = (a >> 16) + ((a & 0x8000) ? 1 : 0);
            code.push_back(I(15, 0, 24, hi));
            uint32_t base = 24;
            if (rng() % 3 == 0) {
                code.push_back(R(24, 22, 25, 0, 33)); // addu r25, r24, r22
                base = 25;
            }
            uint32_t rt = reg();
            if (store) {
                uint32_t v = values[rng() % std::size(values)];
                code.push_back(I(15, 0, rt, v >> 16));
                code.push_back(I(13, rt, rt, v));
                if (rng() % 2) code.push_back(R(rt, 22, rt, 0, 33)); // the value unseen too
            } else if (rng() % 8 == 0) {
                rt = 0;
            }
            code.push_back(I(op, base, rt, a & 0xFFFF));
            if (rng() % 4 == 0) code.push_back(I(9, reg(), reg(), rng()));
        }
        code.push_back(J(2, CodeBase));
        code.push_back(NOP);
        ASSERT_LT(code.size(), (CodeEnd - CodeBase) / 4);
        Place(CodeBase, code);
        EXPECT_EQ(Run(400, "devices, seed " + std::to_string(seed)), "");
    }
}

// Every device register as its device declares it (machine/device_registers.h),
// the first and last word of a span: read and written by word, halfword and
// byte through an address known while compiling (code specialised from the
// declaration) and through one the compiler does not know (the physical
// routines), with constant values and values in registers. The cores must
// agree on the values and on every effect, the hooks' calls included; a
// register declared later is covered here as it is.
TEST_F(Lockstep, EveryDeclaredDeviceRegisterRunsAlikeThroughBothPaths) {
    using namespace mips;
    const MACHINE_HOOKS saved = MachineHooks;
    MachineHooks.CheckInterrupts = [] { Calls.count[HookInterrupts]++; };
    MachineHooks.CheckTimer = [] { Calls.count[HookTimer]++; };
    MachineHooks.RunRsp = [] { Calls.count[HookRsp]++; };
    MachineHooks.AiLenChanged = [] { Calls.count[HookAiLen]++; };
    MachineHooks.AiDacrateChanged = [](int) { Calls.count[HookAiDacrate]++; };
    MachineHooks.AiReadLength = [] { return ++Calls.count[HookAiLength] * 8; }; // each read shows
    MachineHooks.TimerCountdown = [] { return Timers.Timer; };                   // VI_CURRENT follows the time
    std::vector<uint32_t> words;
    for (const DeviceRange &d : DeviceSpace()) {
        for (const DeviceRegister &r : d.Registers) {
            words.push_back(r.PAddr);
            if (r.Bytes > 4) words.push_back(r.PAddr + r.Bytes - 4);
        }
    }
    ASSERT_GT(words.size(), 70u);
    for (uint32_t pa : words) {
        for (uint32_t v : {0u, 0xFFFFFFFFu, 0x12345678u}) {
            char what[64];
            std::snprintf(what, sizeof what, "register %08x, value %08x", pa, v);
            SCOPED_TRACE(what);
            std::mt19937 rng(pa ^ v);
            Start(rng);
            Calls = {};
            const uint32_t a = 0xA0000000 | pa, lo = a & 0xFFFF, hi = (a >> 16) + ((a & 0x8000) ? 1 : 0);
            // r24 the base as a constant, r25 the same base unseen (r22 is 0).
            std::vector<uint32_t> code = {I(OP_LUI, 0, 24, hi),
                                          R(24, 22, 25, 0, SPECIAL_ADDU),
                                          I(OP_LW, 24, 5, lo),
                                          I(OP_LW, 25, 6, lo),
                                          I(OP_LUI, 0, 7, v >> 16),
                                          I(OP_ORI, 7, 7, v & 0xFFFF),
                                          I(OP_SW, 24, 7, lo),
                                          I(OP_LW, 24, 9, lo),
                                          R(7, 22, 8, 0, SPECIAL_ADDU), // the value unseen
                                          I(OP_SW, 24, 8, lo),
                                          I(OP_LW, 25, 10, lo),
                                          I(OP_SW, 25, 8, lo),
                                          I(OP_LWU, 24, 11, lo),
                                          I(OP_LB, 24, 12, lo + 3),
                                          I(OP_LHU, 25, 13, lo + 2),
                                          I(OP_LH, 24, 14, lo),
                                          I(OP_SB, 24, 7, lo + 1),
                                          I(OP_SH, 25, 8, lo + 2),
                                          I(OP_LW, 24, 15, lo),
                                          J(OP_J, CodeBase),
                                          NOP};
            Place(CodeBase, code);
            EXPECT_EQ(Run(2, what), "");
        }
    }
    MachineHooks = saved;
}

// Every COP0 move, 32- and 64-bit (constant values and values in registers), the TLB
// instructions, ERET with EXL and with ERL, LL/SC around them, and the
// interrupts that Compare, Status and Cause writes raise or hold back.
TEST_F(Lockstep, Cop0MovesTlbInstructionsAndEretRunAlike) {
    const uint32_t writable[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 26, 27, 28, 29};
    const uint32_t statuses[] = {0x34000401, 0x34000400, 0x34008401, 0x34000403, 0x34000405, 0x30000401,
                                 0x3400FF01, 0x34000001, 0x34000419, 0x24000401};
    for (uint32_t seed = 0; seed < 40; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(500 + seed);
        Start(rng);
        ERROREPC_REGISTER = CodeBase;
        StartWithCompare();
        std::vector<uint32_t> code;
        auto reg = [&] { return 1 + rng() % 15; };
        auto here = [&] { return CodeBase + 4 * uint32_t(code.size()); };
        // r8 = v, as a constant or (now and then) unseen by the compiler.
        auto value = [&](uint32_t v) {
            code.push_back(I(15, 0, 8, v >> 16));
            code.push_back(I(13, 8, 8, v));
            if (rng() % 3 == 0) code.push_back(R(8, 22, 8, 0, 33));
        };
        while (code.size() < 1400) {
            switch (rng() % 12) {
            case 0:
            case 1:
                // mfc0 or dmfc0, any register
                code.push_back(Cop0(rng() % 4 == 0 ? 1 : 0, rng() % 8 == 0 ? 0 : reg(), rng() % 32));
                break;
            case 2: {
                uint32_t rd = writable[rng() % std::size(writable)];
                uint32_t v = rng();
                if (rd == 10) v &= 0x0FFFE0FF; // EntryHi: user pages only
                if (rd == 5) v = rng() % 2 ? 0 : 0x6000;
                if (rd == 6) v %= 40;
                if (rd == 12) v = statuses[rng() % std::size(statuses)];
                if (rd == 13 && rng() % 8 != 0) v &= ~0x300u;
                if (rd == 11) {
                    // Compare a little ahead of Count: the interrupt comes soon.
                    code.push_back(Cop0(0, 9, 9));
                    code.push_back(I(9, 9, 8, rng() % 200));
                    if (rng() % 3 == 0) code.push_back(R(8, 22, 8, 0, 33));
                } else {
                    value(v);
                }
                code.push_back(Cop0(rng() % 4 == 0 ? 5 : 4, 8, rd)); // mtc0 or dmtc0
                break;
            }
            case 3: // a TLB entry over user pages
                value(rng() % 32);
                code.push_back(Cop0(4, 8, 0));
                value((rng() & 0x0FFFE000) | (rng() % 4));
                code.push_back(Cop0(4, 8, 10));
                value(((0x4000 + 0x1000 * (rng() % 4)) >> 12 << 6) | (rng() & 0x3F));
                code.push_back(Cop0(4, 8, 2));
                code.push_back(Cop0(4, 8, 3));
                code.push_back((16u << 26) | (16u << 21) | (rng() % 2 ? 2 : 6)); // tlbwi, tlbwr
                break;
            case 4:
                code.push_back((16u << 26) | (16u << 21) | (rng() % 2 ? 1 : 8)); // tlbr, tlbp
                break;
            case 5: { // eret to the next instruction (to ErrorEPC with ERL)
                uint32_t next = here() + 4 * 4; // past lui, ori, mtc0, eret
                code.push_back(I(15, 0, 8, next >> 16));
                code.push_back(I(13, 8, 8, next));
                code.push_back(Cop0(4, 8, 14));
                code.push_back(ERET);
                break;
            }
            case 6: // linked load and store around everything else
                code.push_back(I(rng() % 2 ? 48 : 56, 16, reg(), (rng() % 64) * 4));
                break;
            case 7: // a branch: interrupts are taken at block ends
                code.push_back(I(4, 0, 0, 1));
                code.push_back(rng() % 2 ? NOP : Cop0(0, reg(), rng() % 2 ? 9 : 1));
                break;
            default:
                code.push_back(I(9, reg(), reg(), rng()));
                break;
            }
        }
        code.push_back(J(2, CodeBase));
        code.push_back(NOP);
        ASSERT_LT(code.size(), (CodeEnd - CodeBase) / 4);
        Place(CodeBase, code);
        EXPECT_EQ(Run(600, "cop0, seed " + std::to_string(seed)), "");
    }
}

// Code changed behind the recompiler's back (no store or DMA it sees): mode
// SelfModTrust keeps running what it compiled, SelfModCacheOps forgets it at a CACHE
// instruction-cache operation, SelfModCompareWords when the block's first words differ,
// SelfModMarkers when the marker over the block's first word is gone.
TEST_F(Lockstep, SelfModifyingCodeModesNoticeChangedCode) {
    struct Mode {
        int mode;
        bool cache;
        int64_t r5;
    } modes[] = {{SelfModTrust, true, 1},        {SelfModCacheOps, true, 2}, {SelfModCacheOps, false, 1},
                 {SelfModCompareWords, false, 2}, {SelfModMarkers, false, 2},  {SelfModMarkers, true, 2}};
    for (const Mode &m : modes) {
        SCOPED_TRACE(m.mode);
        std::mt19937 rng(4);
        Start(rng);
        SelfModCheck = m.mode;
        uint32_t other = CodeBase + 0x1000; // another page
        Place(CodeBase, {I(9, 0, 5, 1), J(2, other), NOP});
        Place(other, {m.cache ? I(47, 20, 16, 0) : NOP, J(2, CodeBase), NOP});
        GPR[20].DW = int32_t(CodeBase);
        RecompRunPass(); // compiles and runs the first block
        EXPECT_EQ(GPR[5].DW, 1);
        uint32_t changed = I(9, 0, 5, 2);
        std::memcpy(RDRAM + (CodeBase & 0x1FFFFFFF), &changed, 4); // no store the recompiler sees
        for (int i = 0; i < 4 && PROGRAM_COUNTER != CodeBase; i++)
            RecompRunPass(); // the other page
        ASSERT_EQ(PROGRAM_COUNTER, CodeBase);
        RecompRunPass();
        EXPECT_EQ(GPR[5].DW, m.r5);
        SelfModCheck = SelfModTrust;
    }
}

// SelfModMarkers keeps a marker over each block's first word, looks through it when
// reading code, puts the words back at a reset, and runs programs as the
// interpreter does (the code's words aside, which hold the markers).
TEST_F(Lockstep, MarkerModeRunsProgramsAsTheInterpreterDoes) {
    std::mt19937 rng(Seed() + 2);
    int compared = 0;
    for (int program = 0; program < 30; program++) {
        SCOPED_TRACE(program);
        Start(rng);
        Generator g{rng, {}};
        g.Make(100 + rng() % 1500);
        Place(CodeBase, g.code);
        bool ran = false;
        MarkerRun(601, &ran);
        compared += ran;
    }
    EXPECT_GE(compared, 15);
}

// A jump to an unmapped address in marker mode: each fetch that misses is an
// interpreter step but no instruction, and the interpreter, run for the
// steps the recompiler took, ends where it does. The handler resumes the
// program after the jump.
TEST_F(Lockstep, MarkerModeCountsFetchesThatMissAsInterpreterSteps) {
    std::mt19937 rng(4);
    Start(rng);
    STATUS_REGISTER &= ~1u; // no interrupts: only the misses enter the handler
    std::vector<uint32_t> handler = {I(15, 0, 26, CodeBase >> 16), I(13, 26, 26, (CodeBase + 8) & 0xFFFF),
                                     Cop0(4, 26, 14), ERET};
    Place(0x80000000, handler);
    Place(0x80000180, handler);
    // jr r0 (virtual 0 is mapped by no entry); after the miss: count in r5, again.
    std::vector<uint32_t> code = {R(0, 0, 0, 0, 8), NOP, I(9, 5, 5, 1), J(2, CodeBase), NOP};
    Place(CodeBase, code);
    uint64_t misses = RecompFetchMisses;
    bool ran = false;
    MarkerRun(200, &ran);
    EXPECT_TRUE(ran);
    EXPECT_GE(RecompFetchMisses - misses, 50u);
}

// A jump past a code store's LUI stores through the old r21, here into the
// NOP slide after the program, which has run (and been compiled) before: the
// interpreter, run from the start, must find the slide as it was.
TEST_F(Lockstep, MarkerModeStoresOutsideTheProgramRunAlike) {
    std::mt19937 rng(5);
    Start(rng);
    GPR[21].DW = int32_t(CodeBase + 4); // | 0x2DFC: 0x80003DFC
    const uint32_t subu = R(14, 7, 7, 0, 35);
    std::vector<uint32_t> code = {J(2, CodeBase + 12),      NOP,
                                  I(15, 0, 21, 0x8000),     I(13, 21, 21, 0x2DFC),
                                  I(15, 0, 22, subu >> 16), I(13, 22, 22, subu & 0xFFFF),
                                  I(43, 21, 22, 0)};
    Place(CodeBase, code);
    PROGRAM_COUNTER = 0x80003000; // the slide first
    bool ran = false;
    MarkerRun(200, &ran);
    EXPECT_TRUE(ran);
    uint32_t word = 0;
    ASSERT_TRUE(r4300i_LW_VAddr(0x80003DFC, &word));
    EXPECT_EQ(word, subu);
}

TEST_F(Lockstep, MarkerModeStopsWhenItsRecordsRunOut) {
    std::mt19937 rng(10);
    Start(rng);
    Place(CodeBase, {I(9, 5, 5, 1), J(2, CodeBase), NOP});
    SelfModCheck = SelfModMarkers;
    RecompRunPass();
    TargetIndex = OrigMemRecords; // as after 65000 blocks
    ResetRecompCode();            // (keeps no record: put the count back)
    TargetIndex = OrigMemRecords;
    testing::internal::CaptureStdout();
    std::string diff = Run(1, "out of records");
    std::string out = testing::internal::GetCapturedStdout();
    SelfModCheck = SelfModTrust;
    EXPECT_EQ(diff, "");
    EXPECT_NE(out.find("Out of Mem sections"), std::string::npos) << out;
    EXPECT_EQ(EmulationFailed, 1);
    EmulationFailed = 0;
    TargetIndex = 0;
}

// FPU operands at the edges: signed zeros, halves (rounding ties), the
// largest and smallest values, denormals, infinities, quiet and signalling
// NaNs, the limits of the integer conversions and integers a float cannot
// hold exactly.
constexpr uint32_t SingleEdges[] = {
    0x00000000, 0x80000000, 0x3F800000, 0xBF800000, 0x40200000, 0xC0200000, 0x402CCCCD, 0x3F000000,
    0x3FC00000, 0xBFC00000, 0x7F7FFFFF, 0xFF7FFFFF, 0x00000001, 0x807FFFFF, 0x00800000, 0x7F800000,
    0xFF800000, 0x7FC00000, 0x7F800001, 0xFFC00001, 0x4F000000, 0xCF000000, 0x4EFFFFFF, 0x5F000000,
    0xDF000000, 0x5EFFFFFF, 0x3EAAAAAB, 0x4B7FFFFF, 0x3F7FFFFF, 0x4CBEBC20, 0xCF000001, 0x34000000};
constexpr uint64_t DoubleEdges[] = {
    0x0000000000000000, 0x8000000000000000, 0x3FF0000000000000, 0xBFF0000000000000, 0x4004000000000000,
    0xC004000000000000, 0x400599999999999A, 0x3FE0000000000000, 0x3FF8000000000000, 0xBFF8000000000000,
    0x7FEFFFFFFFFFFFFF, 0xFFEFFFFFFFFFFFFF, 0x0000000000000001, 0x800FFFFFFFFFFFFF, 0x0010000000000000,
    0x7FF0000000000000, 0xFFF0000000000000, 0x7FF8000000000000, 0x7FF0000000000001, 0xFFF8000000000001,
    0x41DFFFFFFFC00000, 0x41DFFFFFFFE00000, 0xC1E0000000000000, 0xC1E0000000100000, 0x41E0000000000000,
    0x43E0000000000000, 0xC3E0000000000000, 0x43DFFFFFFFFFFFFF, 0x3FD5555555555555, 0x47EFFFFFE0000000,
    0x47EFFFFFF0000000, 0x36A0000000000000, 0x3810000000000000, 0x380FFFFFF0000000, 0x4330000000000001,
    0xC3E0000000000001};
constexpr uint64_t IntegerEdges[] = {0,
                                     1,
                                     0xFFFFFFFFFFFFFFFF,
                                     0x0000000080000000,
                                     0x000000007FFFFFFF,
                                     0xFFFFFFFF80000000,
                                     0x0000000001000001,
                                     0x8000000000000000,
                                     0x7FFFFFFFFFFFFFFF,
                                     0x0020000000000001,
                                     0x0000000000FFFFFF,
                                     0x8000000000000001};

uint64_t EdgeOperand(std::mt19937 &rng) {
    switch (rng() % 4) {
    case 0:
        return DoubleEdges[rng() % std::size(DoubleEdges)];
    case 1:
        return (uint64_t(SingleEdges[rng() % std::size(SingleEdges)]) << 32) |
               SingleEdges[rng() % std::size(SingleEdges)];
    case 2:
        return IntegerEdges[rng() % std::size(IntegerEdges)];
    default:
        return (uint64_t(rng()) << 32) | rng();
    }
}

// Every computational FPU instruction with edge operands, in every FCSR
// rounding mode, with 32 and with 16 double registers (Status.FR), then the
// same registers again through the results (random sequences); half the
// programs compiled as for a host without FISTTP (truncations by the
// rounding control).
TEST_F(Lockstep, FpuInstructionsRoundAsOnTheInterpreterInEveryMode) {
    std::mt19937 rng(Seed() + 7);
    uint64_t fallbacks = RecompStats.Fallbacks;
    const bool fisttp = RecompFisttp;
    struct Restore {
        bool was;
        ~Restore() { RecompFisttp = was; }
    } restore{fisttp};
    for (uint32_t fr = 0; fr < 2; fr++) {
        for (uint32_t mode = 0; mode < 4; mode++) {
            for (int program = 0; program < 30; program++) {
                Start(rng);
                RecompFisttp = fisttp && program % 2 == 0;
                STATUS_REGISTER = fr ? 0x34000401 : 0x30000401;
                SetFpuLocations();
                FSTATUS_REGISTER = mode | (rng() % 2 ? 0x00800000 : 0);
                RoundingModel = RoundingModelOf(mode);
                for (int i = 0; i < 32; i++)
                    FPR[i].UDW = EdgeOperand(rng);
                std::vector<uint32_t> code;
                auto reg = [&] { return rng() % 2 ? rng() % 8 : rng() % 32; };
                for (int i = 0; i < 60; i++) {
                    code.push_back(Generator::FpuOp(rng, reg(), reg(), reg()));
                    if (rng() % 16 == 0)
                        code.push_back((17u << 26) | (2u << 21) | (9u << 16) | (31u << 11)); // cfc1
                }
                // Back through the next page: a pass runs the program once
                // (a loop inside its block would run on into the handler,
                // whose COP0 instructions are not compiled).
                code.push_back(J(2, CodeBase + 0x1000));
                code.push_back(NOP);
                Place(CodeBase, code);
                Place(CodeBase + 0x1000, {J(2, CodeBase), NOP});
                std::string what = "fr " + std::to_string(fr) + ", mode " + std::to_string(mode) +
                                   ", program " + std::to_string(program);
                ASSERT_EQ(Run(4, what), "");
            }
        }
    }
    EXPECT_EQ(RecompStats.Fallbacks, fallbacks) << "every one of them is compiled";
}

// Rounding modes set by CTC1 between the operations (from registers and
// from constants), FR and CU1 switched by MTC0 Status, so that FPU
// instructions also raise the coprocessor-unusable exception, in delay
// slots too.
TEST_F(Lockstep, FpuModesAndTheUnusableExceptionRunAsOnTheInterpreter) {
    std::mt19937 rng(Seed() + 8);
    for (int program = 0; program < 60; program++) {
        Start(rng);
        for (int i = 0; i < 32; i++)
            FPR[i].UDW = EdgeOperand(rng);
        std::vector<uint32_t> code;
        auto reg = [&] { return rng() % 32; };
        for (int i = 0; i < 80; i++) {
            switch (rng() % 10) {
            case 0: // ctc1 from a constant
                code.push_back(I(13, 0, 9, rng() % 4 | (rng() % 2 ? 0x00800000 : 0)));
                code.push_back((17u << 26) | (6u << 21) | (9u << 16) | (31u << 11));
                break;
            case 1: // ctc1 from a register, cfc1
                code.push_back((17u << 26) | (6u << 21) | ((1 + rng() % 15) << 16) | (31u << 11));
                code.push_back((17u << 26) | (2u << 21) | ((1 + rng() % 15) << 16) |
                               (Pick({0u, 31u}, rng) << 11));
                break;
            case 2: { // Status: CU1 and FR
                uint32_t status =
                    0x10000401 | (rng() % 3 != 0 ? 0x20000000 : 0) | (rng() % 2 ? 0x04000000 : 0);
                code.push_back(I(15, 0, 23, status >> 16));
                code.push_back(I(13, 23, 23, status));
                code.push_back(Cop0(4, 23, 12));
                break;
            }
            case 3: // in a delay slot
                code.push_back(I(rng() % 2 ? 4 : 5, 1 + rng() % 15, 1 + rng() % 15, 2));
                code.push_back(Generator::FpuOp(rng, reg(), reg(), reg()));
                code.push_back(NOP);
                break;
            case 4: // moves
                code.push_back((17u << 26) | (Pick({0u, 1u, 4u, 5u}, rng) << 21) | ((1 + rng() % 15) << 16) |
                               (reg() << 11));
                break;
            default:
                code.push_back(Generator::FpuOp(rng, reg(), reg(), reg()));
                break;
            }
        }
        code.push_back(J(2, CodeBase));
        code.push_back(NOP);
        Place(CodeBase, code);
        ASSERT_EQ(Run(40, "program " + std::to_string(program)), "");
    }
}

// The examples: TRUNC.W.S of 2.7 is 2, ROUND.W.S of 2.5 is 2, FLOOR.W.S of
// -2.5 is -3, CEIL.W.S of -2.5 is -2; out of range gives the most negative
// integer; C.EQ.S of a value with itself holds, C.LT.S of it does not, and
// any compare with a NaN is unordered; a quiet and a signalling NaN give the
// interpreter's NaN.
TEST_F(Lockstep, FpuConversionAndCompareExamples) {
    std::mt19937 rng(9);
    Start(rng);
    auto single = [](uint32_t fmtField, uint32_t funct, uint32_t fd, uint32_t fs, uint32_t ft) {
        return (17u << 26) | (fmtField << 21) | (ft << 16) | (fs << 11) | (fd << 6) | funct;
    };
    FPR[1].UW[0] = 0x402CCCCD;       // 2.7
    FPR[2].UW[0] = 0x40200000;       // 2.5
    FPR[3].UW[0] = 0xC0200000;       // -2.5
    FPR[4].UW[0] = 0x5F000000;       // 2^63
    FPR[5].UW[0] = 0x7FC00000;       // NaN
    FPR[6].UDW = 0x7FF8000000000000; // quiet NaN
    FPR[7].UDW = 0x7FF0000000000001; // signalling NaN
    FPR[18].UW[0] = 0x7F800001;      // signalling NaN
    std::vector<uint32_t> code = {
        single(16, 13, 10, 1, 0),                            // trunc.w.s f10, f1
        single(16, 12, 11, 2, 0),                            // round.w.s f11, f2
        single(16, 15, 12, 3, 0),                            // floor.w.s f12, f3
        single(16, 14, 13, 3, 0),                            // ceil.w.s f13, f3
        single(16, 13, 14, 4, 0),                            // trunc.w.s f14, f4
        single(16, 9, 15, 4, 0),                             // trunc.l.s f15, f4
        single(16, 50, 0, 1, 1),                             // c.eq.s f1, f1
        (17u << 26) | (2u << 21) | (6u << 16) | (31u << 11), // cfc1 r6
        single(16, 60, 0, 1, 1),                             // c.lt.s f1, f1
        (17u << 26) | (2u << 21) | (7u << 16) | (31u << 11), // cfc1 r7
        single(16, 49, 0, 5, 1),                             // c.un.s f5, f1
        (17u << 26) | (2u << 21) | (8u << 16) | (31u << 11), // cfc1 r8
        single(17, 3, 16, 6, 7),                             // div.d f16, f6, f7
        single(16, 0, 17, 5, 18),                            // add.s f17, f5, f18
        J(2, CodeBase),
        NOP,
    };
    Place(CodeBase, code);
    FSTATUS_REGISTER = 0;
    RoundingModel = RoundingModelOf(0);
    ASSERT_EQ(Run(1, "examples"), "");
    // The state now is the interpreter's, which agreed with the recompiler.
    EXPECT_EQ(FPR[10].W[0], 2);
    EXPECT_EQ(FPR[11].W[0], 2);
    EXPECT_EQ(FPR[12].W[0], -3);
    EXPECT_EQ(FPR[13].W[0], -2);
    EXPECT_EQ(FPR[14].UW[0], 0x80000000u);
    EXPECT_EQ(FPR[15].UDW, 0x8000000000000000u);
    EXPECT_NE(GPR[6].UW[0] & 0x00800000, 0u);
    EXPECT_EQ(GPR[7].UW[0] & 0x00800000, 0u);
    EXPECT_NE(GPR[8].UW[0] & 0x00800000, 0u);
    // Both NaN operands are loaded (made quiet) before the operation, so the
    // larger payload wins.
    EXPECT_EQ(FPR[16].UDW, 0x7FF8000000000001u);
    EXPECT_EQ(FPR[17].UW[0], 0x7FC00001u);
}

} // namespace

// Hand-made programs over the paths between the sections of a block: each
// loops (a jump back to its start ends it) while video interrupts arrive,
// at the ends of the jumps inside blocks too.
// RANDOM charged at the links of a loop: inside WIRED..31 and outside it,
// with WIRED 0 (counted modulo 32) and with others.
TEST_F(Lockstep, RandomCountsDownAsOnTheInterpreterAtEveryLink) {
    const std::vector<uint32_t> code = {I(9, 0, 1, 300), Cop0(0, 5, 1), I(9, 1, 1, uint32_t(-1)),
                                        I(5, 1, 0, uint32_t(-3)), I(9, 7, 7, 1), J(2, CodeBase), NOP};
    struct Case {
        uint32_t random, wired;
    } cases[] = {{31, 0}, {3, 0}, {0, 0}, {32, 0}, {0xFFFFFFFF, 0}, {31, 5}, {6, 5}, {2, 5}, {31, 31}, {31, 40}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "RANDOM " << c.random << " WIRED " << c.wired);
        std::mt19937 rng(11);
        Start(rng);
        RANDOM_REGISTER = c.random;
        WIRED_REGISTER = c.wired;
        Place(CodeBase, code);
        EXPECT_EQ(Run(200, "random"), "");
    }
}

// A loop that stores through an address the compiler does not know (a slow
// path every time); every fourth store starts a PI DMA from outside the
// cartridge, which ends at once and raises the PI interrupt. The interpreter
// takes it at the loop's next jump, whatever the compiled loop keeps in its
// registers.
TEST_F(Lockstep, ARequestAStoreMakesInsideALoopIsServedAtTheNextJump) {
    const MACHINE_HOOKS saved = MachineHooks;
    InstallCpuHooks(); // devices raise their interrupts as in a song
    for (uint32_t filler : {0u, 3u, 17u, 40u}) {
        SCOPED_TRACE(filler);
        std::mt19937 rng(40 + filler);
        Start(rng);
        MI_INTR_MASK_REG |= 0x10; // PI
        VI_V_SYNC_REG = 525;      // video interrupts a retrace apart: the loop runs on between
        PI_DRAM_ADDR_REG = DataBase & 0x1FFFFFFF;
        PI_CART_ADDR_REG = 0;
        // The handler counts the interrupts and takes back the PI and video
        // ones.
        constexpr uint32_t Counter = DataBase + DataSize - 4;
        Place(0x80000180, {I(15, 0, 26, 0x8000), I(35, 26, 27, Counter & 0xFFFF), I(9, 27, 27, 1),
                           I(43, 26, 27, Counter & 0xFFFF), I(15, 0, 26, 0xA460), I(9, 0, 27, 2),
                           I(43, 26, 27, 0x10), I(15, 0, 26, 0xA440), I(43, 26, 0, 0x10), ERET});
        std::vector<uint32_t> code = {
            I(15, 0, 24, 0xA460), // lui r24, 0xA460 (PI)
            R(24, 22, 25, 0, 33), // addu r25, r24, r22: unseen
            I(9, 0, 8, 3),        // addiu r8, r0, 3: the length less one
            I(9, 0, 5, 300),      // addiu r5, r0, 300
        };
        uint32_t loop = CodeBase + 4 * uint32_t(code.size());
        // Every fourth time round the store goes to PI_WR_LEN, otherwise to
        // PI_DRAM_ADDR (no interrupt): the loop's own code runs on between.
        code.push_back(I(12, 5, 13, 3));      // andi r13, r5, 3
        code.push_back(I(11, 13, 13, 1));     // sltiu r13, r13, 1
        code.push_back(R(0, 13, 14, 3, 0));   // sll r14, r13, 3
        code.push_back(R(0, 13, 13, 2, 0));   // sll r13, r13, 2
        code.push_back(R(13, 14, 13, 0, 33)); // addu r13, r13, r14: 0 or 12
        code.push_back(R(25, 13, 15, 0, 33)); // addu r15, r25, r13
        code.push_back(I(43, 15, 8, 0));      // sw r8, 0(r15)
        for (uint32_t i = 0; i < filler; i++)
            code.push_back(I(9, 10 + i % 3, 10 + i % 3, i)); // addiu
        code.push_back(I(9, 5, 5, 0xFFFF)); // addiu r5, r5, -1
        uint32_t at = CodeBase + 4 * uint32_t(code.size());
        code.push_back(I(5, 5, 0, ((loop - at - 4) / 4) & 0xFFFF)); // bne r5, r0, loop
        code.push_back(NOP);
        code.push_back(J(2, CodeBase));
        code.push_back(NOP);
        Place(CodeBase, code);
        EXPECT_EQ(Run(300, "PI interrupts"), "");
        uint32_t taken = 0;
        r4300i_LW_VAddr(Counter, &taken);
        EXPECT_GT(taken, 50u);
    }
    MachineHooks = saved;
}

TEST_F(Lockstep, SectionsOfABlockLinkAsTheInterpreterJumps) {
    auto c1 = [](uint32_t fmt, uint32_t rt, uint32_t fs, uint32_t funct) {
        return (17u << 26) | (fmt << 21) | (rt << 16) | (fs << 11) | funct;
    };
    const uint32_t back = J(2, CodeBase);
    struct Case {
        const char *name;
        std::vector<uint32_t> code;
        uint32_t status;     // 0: the generator's
        uint64_t firstPass; // at least this many instructions in the first block run
        uint64_t r3 = 0;    // r3 on entry (0: the generator's)
    } cases[] = {
        {"tight loop linking back",
         {I(9, 0, 1, 200), I(9, 2, 2, 3), I(9, 1, 1, uint32_t(-1)), I(5, 1, 0, uint32_t(-3)), R(3, 2, 3, 0, 33), back,
          NOP},
         0, 30},
        {"forward branch over the middle of the page",
         {I(12, 4, 5, 1), I(4, 5, 0, 3), I(9, 6, 6, 1), I(9, 7, 7, 5), R(0, 7, 7, 1, 0), I(9, 4, 4, 1), back, NOP},
         0, 0},
        {"delay slots writing the registers compared",
         {I(4, 1, 2, 2), I(9, 1, 1, 1), I(9, 3, 3, 7), I(5, 1, 2, uint32_t(-4)), I(9, 2, 2, 1), back, NOP}, 0, 0},
        {"jal never links inside the block",
         {J(3, CodeBase + 0x20), I(9, 5, 5, 1), I(9, 6, 6, 1), back, NOP, NOP, NOP, NOP, R(31, 0, 0, 0, 8),
          I(9, 7, 7, 1)},
         0, 0},
        {"likely branches skip their delay slot when not taken",
         {I(9, 1, 1, uint32_t(-1)), I(21, 1, 1, 3), I(9, 3, 3, 1), I(23, 1, 0, uint32_t(-4)), I(9, 4, 4, 2), back,
          NOP},
         0, 0},
        {"FPU condition branches",
         {c1(4, 1, 2, 0), c1(4, 2, 4, 0), c1(16, 4, 2, 0x32), (17u << 26) | (8u << 21) | (1u << 16) | 3, I(9, 1, 1, 1),
          (17u << 26) | (8u << 21) | (2u << 16) | uint32_t(-6 & 0xFFFF), I(9, 2, 2, 1), I(9, 3, 3, 1), back, NOP},
         0, 0},
        {"FPU condition branches without the FPU",
         {c1(16, 4, 2, 0x32), (17u << 26) | (8u << 21) | (1u << 16) | 2, I(9, 1, 1, 1), I(9, 2, 2, 1), back, NOP},
         0x14000401, 0},
        {"register jump to a constant target",
         {I(15, 0, 8, 0x8000), I(13, 8, 8, 0x1010), R(8, 0, 0, 0, 8), I(9, 5, 5, 1), I(9, 6, 6, 1), back, NOP}, 0, 0},
        {"paths joining with different constants",
         {I(12, 4, 5, 1), I(4, 5, 0, 3), I(9, 4, 4, 1), I(4, 0, 0, 2), I(9, 9, 0, 7), I(9, 9, 0, 9), R(10, 9, 10, 0, 33),
          back, NOP},
         0, 0},
        {"long loop meeting interrupts at its link",
         {I(9, 0, 1, 3000), I(9, 2, 2, 1), I(5, 1, 0, uint32_t(-2)), I(9, 1, 1, uint32_t(-1)), back, NOP}, 0, 100},
        {"interrupts let in by a Status write inside the loop",
         {I(15, 0, 23, 0x3400), I(13, 23, 23, 0x400), Cop0(4, 23, 12), I(9, 2, 2, 1), I(13, 23, 24, 1),
          Cop0(4, 24, 12), I(5, 2, 0, uint32_t(-7)), I(9, 3, 3, 1), back, NOP},
         0, 0},
        {"idle loop", {I(9, 3, 3, 1), I(4, 0, 0, 0xFFFF), NOP, back, NOP}, 0, 0},
        {"constants before a loop mapped around it",
         {I(9, 0, 1, 50), I(9, 0, 2, 3), R(3, 2, 3, 0, 33), I(9, 1, 1, uint32_t(-1)), I(5, 1, 0, uint32_t(-3)),
          R(4, 3, 4, 0, 33), back, NOP},
         0, 150},
        {"a join reached with a register 32-bit on one way and 64-bit on the other",
         {I(9, 0, 1, 40), I(12, 1, 6, 1), I(4, 6, 0, 2), I(9, 5, 5, 1), R(5, 5, 5, 0, 45), I(9, 1, 1, uint32_t(-1)),
          I(5, 1, 0, uint32_t(-6)), R(7, 5, 7, 0, 33), back, NOP},
         0, 100},
        {"a loop at the block's start entered with sign-extended registers",
         {R(5, 3, 5, 0, 45), I(9, 3, 3, 1), I(12, 3, 4, 63), I(5, 4, 0, uint32_t(-4)), NOP, back, NOP}, 0, 0, 0x40},
        {"a loop at the block's start entered with a 64-bit register",
         {R(5, 3, 5, 0, 45), I(9, 3, 3, 1), I(12, 3, 4, 63), I(5, 4, 0, uint32_t(-4)), NOP, back, NOP}, 0, 0,
         0x123456780000004Full},
        {"a loop entered with a 64-bit register it keeps sign-extended",
         {I(9, 0, 1, 40), R(5, 3, 5, 0, 45), I(9, 3, 3, 1), I(9, 1, 1, uint32_t(-1)), I(5, 1, 0, uint32_t(-4)), NOP,
          back, NOP},
         0, 0, 0x1234567800000040ull},
        {"a loop head entered 32-bit and reached back 64-bit",
         {I(9, 0, 1, 40), R(2, 2, 5, 0, 33), R(6, 5, 6, 0, 45), R(0, 5, 5, 1, 56), I(9, 1, 1, uint32_t(-1)),
          I(5, 1, 0, uint32_t(-4)), NOP, back, NOP},
         0, 100},
        // The target and a 64-bit constant known on both ways into the join:
        // the register jump links to the section at the target.
        {"a register jump at a join, its target a constant on every way in",
         {I(15, 0, 8, 0x8000), I(13, 8, 8, 0x1040), I(15, 0, 9, 0x7FFF), I(13, 9, 9, 0xFFFF), I(25, 9, 9, 1),
          I(12, 7, 11, 1), I(4, 11, 0, 3), NOP, I(4, 0, 0, 1), I(9, 5, 5, 1), R(8, 0, 0, 0, 8), NOP, NOP, NOP, NOP,
          NOP, R(10, 9, 10, 0, 45), I(9, 7, 7, 1), back, NOP},
         0, 14},
        // r9 is 5 where the back edge meets the block's start, but not when
        // the block is entered.
        {"a loop at the block's start whose back edge holds a constant its entry does not",
         {R(4, 9, 4, 0, 33), I(9, 0, 9, 5), I(9, 3, 3, uint32_t(-1)), I(5, 3, 0, uint32_t(-4)), NOP, back, NOP}, 0, 0,
         3},
        {"a loop head inside the block keeping a base set before it",
         {I(15, 0, 8, 0x8000), I(13, 8, 8, 0x4000), I(9, 0, 1, 20), I(35, 8, 5, 0), R(5, 1, 5, 0, 33), I(43, 8, 5, 0),
          I(9, 1, 1, uint32_t(-1)), I(5, 1, 0, uint32_t(-5)), NOP, back, NOP},
         0, 100},
        {"BREAK in the delay slot of branches taken and not",
         {I(9, 3, 3, 1), I(5, 3, 0, 2), R(0, 0, 0, 0, 13), I(9, 4, 4, 1), I(4, 0, 0, 1), R(0, 0, 0, 0, 13),
          I(5, 0, 0, 1), R(0, 0, 0, 0, 13), I(9, 5, 5, 1), back, NOP},
         0, 0},
        {"registers mapped around a long loop meeting interrupts and RANDOM wraps",
         {I(9, 0, 1, 5000), I(9, 3, 3, 1), Cop0(0, 6, 1), R(6, 3, 5, 0, 33), I(9, 1, 1, uint32_t(-1)),
          I(5, 1, 0, uint32_t(-5)), R(7, 5, 7, 0, 33), back, NOP},
         0, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(7);
        Start(rng);
        if (c.status != 0) STATUS_REGISTER = c.status;
        SetFpuLocations();
        GPR[1].DW = 0;
        GPR[2].DW = 5;
        if (c.r3 != 0) GPR[3].UDW = c.r3;
        Place(CodeBase, c.code);
        uint64_t before = RecompInstructionCount;
        EXPECT_EQ(Run(1, c.name), "");
        EXPECT_GE(RecompInstructionCount - before, c.firstPass);
        EXPECT_EQ(Run(300, c.name), "");
    }
}

// A delay slot both paths share (an ALU instruction that leaves the compared
// registers alone) is compiled once, before the branch's test; one that
// writes a compared register still once per path, after it. The slot's XORI
// immediate shows in the listing once per copy.
TEST_F(Lockstep, ADelaySlotBothPathsShareIsCompiledOnce) {
    const uint32_t back = J(2, CodeBase);
    const std::string path = ::testing::TempDir() + "/shared-slot.txt";
    // The listing keeps every block compiled: the XORI's immediates in the
    // record after the first `skip` of the section at CodeBase, and the
    // number of its records.
    auto copies = [&](int skip, int *records) {
        EXPECT_TRUE(WriteBlockListing(path.c_str()));
        FILE *f = std::fopen(path.c_str(), "r");
        if (f == nullptr) return -1;
        char line[512];
        int n = 0, found = 0;
        bool in = false;
        while (std::fgets(line, sizeof line, f) != nullptr) {
            if (std::strncmp(line, "block ", 6) == 0) {
                bool ours = std::strncmp(line, "block 80001000:", 15) == 0;
                in = ours && n == skip;
                if (ours) n++;
            } else if (in && std::strstr(line, "mips") == nullptr && std::strstr(line, "0x5A3C") != nullptr) {
                found++;
            }
        }
        std::fclose(f);
        std::remove(path.c_str());
        *records = n;
        return found;
    };
    const struct {
        uint32_t slot;
        int copies;
    } cases[] = {{I(14, 6, 5, 0x5A3C), 1}, {I(14, 6, 1, 0x5A3C), 2}, {I(14, 6, 2, 0x5A3C), 2}};
    RecompKeepListing = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.copies);
        std::mt19937 rng(5);
        Start(rng);
        Place(CodeBase, {R(3, 4, 1, 0, 35), I(4, 1, 2, 2), c.slot, I(9, 7, 7, 1), R(5, 1, 8, 0, 33), back, NOP});
        int before = 0, after = 0;
        copies(0, &before);
        EXPECT_EQ(Run(1, "shared delay slot"), "");
        EXPECT_EQ(copies(before, &after), c.copies);
        EXPECT_GT(after, before);
        EXPECT_EQ(Run(200, "shared delay slot"), "");
    }
    RecompKeepListing = 0;
}

// Linked exits into a TLB-mapped page: every round the program maps the
// page at virtual 0x10000 onto the other of two physical pages, each with its
// own code, and jumps there (and back, through a register). With linking on,
// a round after the first two runs inside one pass of the dispatcher, and the
// code reached is the one the mapping names now.
TEST_F(Lockstep, ExitsToTlbMappedPagesLinkThroughTheMappingAsItIsNow) {
    constexpr uint32_t Rounds = 40, Mapped = 0x00010000, PageA = 0x5000, PageB = 0x6000;
    auto entryLo = [](uint32_t paddr) { return (paddr >> 12 << 6) | 0x7; }; // dirty, valid, global
    const uint32_t back = CodeBase + 4 * 15, end = CodeBase + 4 * 20;
    const std::vector<uint32_t> code = {
        I(15, 0, 6, Mapped >> 16), I(15, 0, 7, back >> 16), I(13, 7, 7, back), I(9, 0, 2, Rounds), I(9, 0, 1, 0),
        I(13, 0, 3, entryLo(PageA)), I(13, 0, 5, entryLo(PageA) ^ entryLo(PageB)),
        Cop0(4, 0, 0), // loop: the entry, index 0
        Cop0(4, 6, 10), Cop0(4, 3, 2), Cop0(4, 3, 3), (16u << 26) | (16u << 21) | 2, // tlbwi
        R(3, 5, 3, 0, 38),                                                           // the other page next
        R(6, 0, 0, 0, 8), NOP,                                                       // jr r6
        I(9, 2, 2, uint32_t(-1)),                                                    // back
        I(5, 2, 0, uint32_t(-10)), NOP, J(2, end), NOP,
        I(4, 0, 0, 0xFFFF), NOP, // end
    };
    {
        std::mt19937 rng(3);
        Start(rng);
        STATUS_REGISTER = 0x34000400; // interrupts off: the rounds only
        std::memset(tlb, 0, sizeof tlb);
        InitilizeTLB();
        PAGE_MASK_REGISTER = 0;
        Place(CodeBase, code);
        Place(0x80000000 | PageA, {I(9, 1, 1, 1), R(7, 0, 0, 0, 8), NOP});
        Place(0x80000000 | PageB, {I(9, 1, 1, 100), R(7, 0, 0, 0, 8), NOP});
        Snapshot start = Take();
        uint64_t steps = InterpreterSteps();
        RecompNoLinking = 0;
        int passes = 0;
        while (PROGRAM_COUNTER != end && passes < 1000) {
            RecompRunPass();
            passes++;
        }
        RecompNoLinking = 1;
        uint64_t n = InterpreterSteps() - steps;
        Snapshot rec = Take();
        EXPECT_EQ(GPR[1].DW, (Rounds / 2) * 101);
        EXPECT_LT(passes, 12) << "the exits into the mapped page link";
        Restore(start);
        int type = CPU_Type;
        CPU_Type = 0;
        for (uint64_t i = 0; i < n; i++)
            ExecuteInterpreterOpCode();
        CPU_Type = type;
        EXPECT_EQ(FirstDifference(rec, Take()), "");
    }
}

// TEQ taken and not taken, compared 32-bit (registers the loop sign-extends)
// and 64-bit (registers as loaded), alone, with a constant and in delay slots.
TEST_F(Lockstep, TrapCompareRunsAsOnTheInterpreter) {
    auto teq = [](uint32_t rs, uint32_t rt) { return R(rs, rt, 0, 0, 52); };
    const uint32_t back = J(2, CodeBase);
    const std::vector<uint32_t> code = {
        R(5, 0, 7, 0, 33), R(6, 0, 8, 0, 33), teq(7, 8), teq(5, 6), teq(7, 0), I(4, 0, 0, 1),
        teq(5, 6),         I(9, 9, 9, 1),     teq(0, 0), back,      teq(7, 8)};
    struct Case {
        uint64_t r5, r6;
    } cases[] = {{0x40, 0x40},
                 {0x40, 0x41},
                 {0, 0},
                 {0x100000040ull, 0x40},
                 {0x1234567800000001ull, 0x1234567800000001ull},
                 {0xFFFFFFFF80000000ull, 0x80000000ull}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "r5 " << c.r5 << " r6 " << c.r6);
        std::mt19937 rng(5);
        Start(rng);
        GPR[5].UDW = c.r5;
        GPR[6].UDW = c.r6;
        Place(CodeBase, code);
        // A trap taken raises the Trap exception; the handler goes on after it.
        for (int pass = 0; pass < 60; pass++) {
            std::string diff = Run(1, "teq");
            ASSERT_EQ(diff, "") << "pass " << pass;
        }
    }
}

// Loops that run many times inside one block while the timer runs out in
// them: every way out of the loop's code (the timer event and interrupts at
// its links, exceptions, calls of devices, COP0 routines, the interpreter's
// routines, slow paths, rewritten code) and every join must leave COUNT, the
// timer and RANDOM as the interpreter has them there. COUNT and RANDOM read
// in the loops are kept, so a wrong time at any of those points shows.
TEST_F(Lockstep, LoopsKeepTimeAsOnTheInterpreter) {
    const uint32_t back = J(2, CodeBase), TLBWR = (16u << 26) | (16u << 21) | 6;
    auto mfc0 = [](uint32_t rt, uint32_t rd) { return Cop0(0, rt, rd); };
    auto mtc0 = [](uint32_t rt, uint32_t rd) { return Cop0(4, rt, rd); };
    auto off = [](int from, int to) { return uint32_t(to - from - 1); }; // branch at from to word to
    // r9 = the ring slot of r1 in the data page; its store follows.
    auto ring = [](uint32_t value) {
        return std::vector<uint32_t>{R(0, 1, 9, 2, 0), I(12, 9, 9, 0x1FC), R(9, 16, 9, 0, 33), I(43, 9, value, 0)};
    };
    auto join = [](std::vector<uint32_t> a, const std::vector<uint32_t> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    auto randomLoop = [&](uint32_t wired) {
        return join(join({I(13, 0, 8, wired), mtc0(8, 6), I(9, 0, 1, 2000), mfc0(5, 1)}, ring(5)),
                    {R(6, 5, 6, 0, 33), I(9, 1, 1, uint32_t(-1)), I(7, 1, 0, off(10, 3)), NOP, back, NOP});
    };
    auto tlbwrLoop = [&](uint32_t wired) {
        return std::vector<uint32_t>{I(13, 0, 8, wired), mtc0(8, 6), mtc0(0, 5), I(13, 0, 8, 0x117), mtc0(8, 2),
                                     mtc0(8, 3), I(9, 0, 1, 2000),
                                     R(0, 1, 9, 13, 0), // loop: EntryHi a user page of r1
                                     mtc0(9, 10), TLBWR, mfc0(5, 1), R(6, 5, 6, 0, 33), I(9, 1, 1, uint32_t(-1)),
                                     I(5, 1, 0, off(13, 7)), NOP, back, NOP};
    };
    const uint32_t wA = I(9, 5, 5, 1), wB = I(9, 6, 6, 1), patch = CodeBase + 4 * 13;
    auto cop1 = [](uint32_t fmt, uint32_t ft, uint32_t fs, uint32_t funct) {
        return (17u << 26) | (fmt << 21) | (ft << 16) | (fs << 11) | funct;
    };
    struct Case {
        std::string name;
        std::vector<uint32_t> code;
        uint32_t status = 0; // 0: the fixture's
        bool compare = false;
        uint64_t RECOMPILER_STATS::*grows = nullptr;
    } cases[] = {
        {"a tight counted loop",
         {I(9, 0, 1, 3000), I(35, 16, 5, 8), I(9, 5, 5, 1), I(9, 1, 1, uint32_t(-1)), I(5, 1, 0, off(4, 1)),
          I(43, 16, 5, 8), back, NOP}},
        {"COUNT read every iteration and stored, and in a likely delay slot",
         join(join({I(9, 0, 1, 2000), mfc0(5, 9)}, ring(5)),
              {R(5, 7, 6, 0, 35), R(5, 0, 7, 0, 33), I(9, 1, 1, uint32_t(-1)), I(21, 1, 0, off(9, 1)), mfc0(8, 9),
               I(43, 16, 8, 0x204), back, NOP})},
        {"RANDOM read every iteration, WIRED 0", randomLoop(0)},
        {"RANDOM read every iteration, WIRED 5", randomLoop(5)},
        {"RANDOM read every iteration, WIRED 31", randomLoop(31)},
        {"TLBWR every iteration, WIRED 0", tlbwrLoop(0)},
        {"TLBWR every iteration, WIRED 5", tlbwrLoop(5)},
        // The known addresses are LUIs inside the loops (a loop head knows no
        // constant); VI_CURRENT last: a wrong time shows whenever a half-line
        // boundary falls in the iteration.
        {"device registers read every iteration (AI_LEN, MI_INTR, SP_STATUS, VI_CURRENT known and unseen)",
         join(join({I(15, 0, 24, 0xA440), R(24, 22, 25, 0, 33), I(9, 0, 1, 2000),
                    I(15, 0, 19, 0xA450), // loop
                    I(35, 19, 7, 4), I(15, 0, 23, 0xA430), I(35, 23, 8, 8), I(15, 0, 18, 0xA404),
                    I(35, 18, 10, 0x10), R(12, 8, 12, 0, 38)},
                   ring(10)),
              {I(15, 0, 24, 0xA440), I(35, 24, 5, 0x10), I(35, 25, 6, 0x10), R(11, 5, 11, 0, 33),
               I(9, 1, 1, uint32_t(-1)), I(5, 1, 0, off(19, 3)), R(12, 6, 12, 0, 33), back, NOP})},
        {"device registers written every iteration (MI mask known and unseen, a PI DMA, VI acknowledged)",
         {I(15, 0, 24, 0xA430), R(24, 22, 25, 0, 33), I(15, 0, 19, 0xA460), I(13, 0, 8, 0x4200), I(43, 19, 8, 0),
          I(15, 0, 8, 0x1000), I(43, 19, 8, 4), I(13, 0, 12, 7), I(9, 0, 1, 2000),
          I(12, 1, 9, 1), // loop: 0x40 clears the video mask, 0x80 sets it
          R(0, 9, 9, 6, 0), I(9, 9, 9, 0x40), I(43, 25, 9, 0xC), I(15, 0, 19, 0xA460), I(43, 19, 12, 0xC),
          I(12, 1, 10, 15), I(5, 10, 0, off(16, 22)), NOP, I(15, 0, 23, 0xA440), I(43, 23, 0, 0x10),
          I(15, 0, 24, 0xA430), I(43, 24, 9, 0xC), mfc0(5, 9), R(6, 5, 6, 0, 33), I(9, 1, 1, uint32_t(-1)),
          I(5, 1, 0, off(25, 9)), NOP, back, NOP}},
        // The video interrupt due at the back edge after an iteration with
        // interrupts off waits; the next pass lets it in by the Status write,
        // a request its loop's own back edge must serve.
        {"interrupts on every other iteration by Status, no other link in the loop",
         {I(15, 0, 23, 0x3400), I(13, 23, 23, 0x400), I(9, 0, 1, 2000),
          I(12, 1, 9, 1), // loop
          R(9, 23, 9, 0, 37), mtc0(9, 12), mfc0(5, 9), R(6, 5, 6, 0, 33), I(9, 1, 1, uint32_t(-1)),
          I(5, 1, 0, off(9, 3)), NOP, back, NOP}},
        // The transfer's interrupt, enabled, is a request made on a slow path
        // in the loop (acknowledged at once: the exception is taken anyway).
        {"a PI transfer through an unseen base every iteration, its interrupt enabled",
         {I(15, 0, 24, 0xA460), R(24, 22, 25, 0, 33), I(13, 0, 8, 0x4200), I(43, 24, 8, 0), I(15, 0, 8, 0x1000),
          I(43, 24, 8, 4), I(13, 0, 12, 7), I(13, 0, 13, 2), I(15, 0, 23, 0xA430), I(13, 0, 8, 0x200),
          I(43, 23, 8, 0xC), I(9, 0, 1, 2000),
          I(43, 25, 12, 0xC), // loop
          I(43, 25, 13, 0x10), mfc0(5, 9), R(6, 5, 6, 0, 33), I(9, 1, 1, uint32_t(-1)), I(5, 1, 0, off(17, 12)), NOP,
          back, NOP}},
        {"Compare written inside the loop, its interrupt taken in it",
         {I(9, 0, 1, 3000), I(9, 1, 1, uint32_t(-1)), I(12, 1, 9, 127), I(5, 9, 0, off(3, 7)), mfc0(8, 9),
          I(9, 8, 8, 40), mtc0(8, 11), R(6, 1, 6, 0, 33), I(5, 1, 0, off(8, 1)), NOP, back, NOP},
         0x34008401, true},
        {"Count written back inside the loop, the compare interrupt taken in it",
         {mfc0(8, 9), I(9, 8, 8, 2500), mtc0(8, 11), I(9, 0, 1, 1500), I(12, 1, 9, 7), I(5, 9, 0, off(5, 10)), NOP,
          mfc0(8, 9), I(9, 8, 8, uint32_t(-20)), mtc0(8, 9), I(9, 1, 1, uint32_t(-1)), I(5, 1, 0, off(11, 4)), NOP, back,
          NOP},
         0x34008401, true},
        {"an if/else joining inside the loop",
         {I(9, 0, 1, 2000), I(12, 1, 9, 3), I(4, 9, 0, off(2, 7)), NOP, I(9, 5, 5, 1), I(4, 0, 0, off(5, 9)), NOP,
          mfc0(6, 9), I(9, 7, 7, 7), mfc0(8, 9), R(8, 6, 10, 0, 35), I(9, 1, 1, uint32_t(-1)),
          I(5, 1, 0, off(12, 1)), NOP, back, NOP}},
        {"nested loops",
         {I(9, 0, 1, 60), I(9, 0, 2, 50), I(9, 5, 5, 3), I(9, 2, 2, uint32_t(-1)), I(5, 2, 0, off(4, 2)),
          R(6, 5, 6, 0, 33), mfc0(7, 9), R(0, 1, 9, 2, 0), R(9, 16, 9, 0, 33), I(43, 9, 7, 0),
          I(9, 1, 1, uint32_t(-1)), I(5, 1, 0, off(11, 1)), NOP, back, NOP}},
        {"a loop whose exit is a join",
         {I(12, 4, 3, 1), I(4, 3, 0, off(1, 8)), I(9, 0, 1, 1500), mfc0(5, 9), R(6, 5, 6, 0, 33),
          I(9, 1, 1, uint32_t(-1)), I(5, 1, 0, off(6, 3)), NOP, mfc0(7, 9), I(43, 16, 7, 0x200), I(9, 4, 4, 1),
          back, NOP}},
        {"a trap on the interpreter (never taken) and DADDIU inside the loop",
         {I(9, 0, 1, 2000), I(25, 5, 5, 1), R(5, 0, 0, 0, 51), mfc0(6, 9), I(25, 6, 7, 3), R(8, 7, 8, 0, 33),
          I(9, 1, 1, uint32_t(-1)), I(5, 1, 0, off(7, 1)), NOP, back, NOP},
         0, false, &RECOMPILER_STATS::Fallbacks},
        {"C.EQ.S of a NaN inside the loop",
         {I(15, 0, 8, 0x7FC0), cop1(4, 8, 2, 0), cop1(4, 0, 4, 0), I(9, 0, 1, 2000),
          I(9, 11, 11, 1), // loop: registers live across the routine's call
          I(9, 12, 12, 3), I(9, 13, 13, 5), I(9, 14, 14, 7),
          cop1(16, 4, 2, 0) | (50u), // c.eq.s f2, f4 (f2 NaN)
          cop1(2, 9, 31, 0), R(11, 12, 15, 0, 33), R(15, 13, 15, 0, 33), R(15, 14, 15, 0, 33),
          cop1(16, 4, 4, 0) | 60u, mfc0(5, 9), R(6, 9, 6, 0, 33), I(9, 1, 1, uint32_t(-1)), I(5, 1, 0, off(17, 4)),
          R(10, 5, 10, 0, 33), back, NOP}},
        {"a TLB-mapped load and store every iteration, a TLB miss and an address error now and then",
         {R(0, 0, 7, 0, 37), R(0, 0, 8, 0, 37), // or r7, r8: 32-bit values where the loads fail
          I(9, 0, 1, 2000), I(35, 17, 5, 0x20), R(6, 5, 6, 0, 33), I(12, 1, 9, 255), I(5, 9, 0, off(6, 10)), NOP,
          I(35, 18, 7, 0), I(35, 16, 8, 1), mfc0(10, 9), I(43, 17, 10, 0x24), I(9, 1, 1, uint32_t(-1)),
          I(5, 1, 0, off(13, 3)), NOP, back, NOP}},
        {"DIV and DIVU by zero and INT_MIN / -1 inside the loop",
         {I(15, 0, 11, 0x8000), I(9, 0, 1, 2000), I(12, 1, 9, 7), R(5, 1, 5, 0, 33), R(5, 9, 0, 0, 26),
          R(0, 0, 6, 0, 18), R(0, 0, 7, 0, 16), I(9, 9, 10, uint32_t(-1)), R(11, 10, 0, 0, 26), R(0, 0, 12, 0, 18),
          R(6, 12, 6, 0, 33), R(5, 9, 0, 0, 27), R(0, 0, 14, 0, 16), mfc0(8, 9), I(9, 1, 1, uint32_t(-1)),
          I(5, 1, 0, off(15, 2)), R(13, 6, 13, 0, 33), back, NOP}},
        {"the loop rewriting its own code now and then",
         {I(15, 0, 11, patch >> 16), I(13, 11, 11, patch), I(15, 0, 12, wA >> 16), I(13, 12, 12, wA),
          I(15, 0, 13, (wA ^ wB) >> 16), I(13, 13, 13, wA ^ wB), I(9, 0, 1, 2000), I(9, 1, 1, uint32_t(-1)),
          I(12, 1, 9, 63), I(5, 9, 0, off(9, 13)), NOP, R(12, 13, 12, 0, 38), I(43, 11, 12, 0), wA, mfc0(7, 9),
          I(5, 1, 0, off(15, 7)), NOP, back, NOP},
         0, false, &RECOMPILER_STATS::Invalidations},
        {"interrupts held off by Status inside the loop (a link there) and let in before its back edge",
         {I(15, 0, 23, 0x3400), I(13, 23, 23, 0x400), I(13, 23, 24, 1), I(9, 0, 1, 2000), mtc0(23, 12),
          I(4, 0, 0, off(5, 7)), NOP, mfc0(5, 9), R(6, 5, 6, 0, 33), mtc0(24, 12), I(9, 1, 1, uint32_t(-1)),
          I(5, 1, 0, off(11, 4)), NOP, back, NOP}},
    };
    // Cycles per instruction and the video interrupt's interval (V_SYNC + 1
    // times 1500 cycles): the events land at other points in the loops, and
    // the longer intervals have several half-line boundaries in them.
    const struct {
        int countPerOp;
        uint32_t vSync;
    } timings[] = {{2, 1}, {1, 4}, {3, 9}, {4, 2}};
    for (const Case &c : cases) {
        for (size_t t = 0; t < std::size(timings); t++) {
            std::string what = c.name + ", timing " + std::to_string(t);
            SCOPED_TRACE(what);
            std::mt19937 rng(Seed() + 20 + uint32_t(t));
            Start(rng);
            CountPerOp = timings[t].countPerOp;
            VI_V_SYNC_REG = timings[t].vSync;
            DMAUsed = 1; // no first-DMA work for the PI transfers
            if (c.compare) StartWithCompare();
            if (c.status != 0) STATUS_REGISTER = c.status;
            // No entry left by the cases before (TLBWR writes many); entry 0:
            // virtual 0x10000 onto the data page (r17), 0x200000 not mapped (r18).
            std::memset(tlb, 0, sizeof tlb);
            InitilizeTLB();
            INDEX_REGISTER = 0;
            PAGE_MASK_REGISTER = 0;
            ENTRYHI_REGISTER = 0x00010000;
            ENTRYLO0_REGISTER = ((DataBase & 0x1FFFFFFF) >> 12 << 6) | 0x17;
            ENTRYLO1_REGISTER = 0;
            WriteTLBEntry(0);
            GPR[17].DW = 0x00010000;
            GPR[18].DW = 0x00200000;
            Place(CodeBase, c.code);
            uint64_t stat = c.grows != nullptr ? RecompStats.*c.grows : 0;
            uint64_t longest = 0;
            int interrupts = 0, compares = 0; // passes ending at the handler, with Compare's interrupt
            std::string diff;
            for (int pass = 0; pass < 150 && diff.empty(); pass++) {
                uint64_t before = RecompInstructionCount;
                diff = Run(1, what + ", pass " + std::to_string(pass));
                longest = std::max(longest, RecompInstructionCount - before);
                if (PROGRAM_COUNTER == 0x80000180 || PROGRAM_COUNTER == 0x80000000) {
                    interrupts++;
                    if ((CAUSE_REGISTER & 0x8000) != 0) compares++;
                }
            }
            // A difference ends this case only: the others still show theirs.
            EXPECT_EQ(diff, "");
            if (!diff.empty()) continue;
            EXPECT_GE(longest, 300u) << "the loop runs inside its block";
            EXPECT_GE(interrupts, 4) << "events land in the loop";
            if (c.compare) {
                EXPECT_GE(compares, 2);
            }
            if (c.grows != nullptr) {
                EXPECT_GT(RecompStats.*c.grows, stat);
            }
        }
    }
    CountPerOp = 2;
}

// An SP_STATUS store that starts an audio task whose command list writes over
// the store's own block (the delay slot of the branch after it): the compiled
// block must not run the old word. The high-level audio wrote RDRAM without
// telling the recompiler, so the cores differed in the delay slot's result.
TEST_F(Lockstep, AnAudioTaskStartedByAStatusStoreThatRewritesTheBlockRunsAlike) {
    const MACHINE_HOOKS savedMachine = MachineHooks;
    const CPU_HOOKS savedCpu = CpuHooks;
    BindBuiltInAudio();
    SetupPlugins(); // the task goes to the signal processor's library and the command lists
    InstallCpuHooks();
    constexpr uint32_t List = 0x4100, UcData = 0x4200; // in the compared data page
    const uint32_t delaySlot = (CodeBase & 0x1FFFFFFF) + 4 * 4;
    const struct {
        const char *what;
        uint32_t word; // what the task writes over the delay slot (the buffer's cleared bytes: a NOP)
        int64_t t8;
    } cases[] = {{"branch not taken", 0, 1}, {"branch taken", 0, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 rng(11);
        Start(rng);
        MI_INTR_MASK_REG = 0x09; // SP and video
        SP_STATUS_REG = 0;
        GPR[24].DW = c.t8;
        std::vector<uint32_t> code = {I(15, 0, 1, 0xA404),      // lui at, 0xA404
                                      I(13, 0, 8, 5),           // ori t0, zero, 5: clear halt and broke
                                      I(43, 1, 8, 0x10),        // sw t0, SP_STATUS(at): the task runs
                                      I(1, 24, 0, 2),           // bltz t8, +2
                                      R(0, 0, 1, 20, 0),        // sll at, zero, 20 (rewritten by the task)
                                      I(4, 0, 0, 0xFFFF), NOP,  // b .
                                      I(4, 0, 0, 0xFFFF), NOP}; // b .
        Place(CodeBase, code);
        // Command list (ABI 1): clear 16 bytes of the buffer, set the output
        // buffer and count, save 4 bytes of it over the delay slot.
        Place(0x80000000 | List, {0x02000000, 16, 0x08000000, 0x00000004, 0x06000000, delaySlot});
        Place(0x80000000 | UcData, {1});
        Place(0x80000000 | (UcData + 0x30), {0xF0000F00});
        const uint32_t task[][2] = {{0xFC0, 2}, {0xFF0, List}, {0xFF4, 24}, {0xFD8, UcData}};
        for (const auto &t : task)
            ASSERT_TRUE(r4300i_SW_VAddr(0xA4000000 + t[0], t[1]));
        EXPECT_EQ(Run(6, c.what), "");
        uint32_t now = 1;
        ASSERT_TRUE(r4300i_LW_VAddr(0x80000000 | delaySlot, &now));
        EXPECT_EQ(now, c.word) << "the task did not run";
    }
    ShutdownPlugins();
    MachineHooks = savedMachine;
    CpuHooks = savedCpu;
}

// The fast window: a loop whose one access alternates between an RDRAM word
// and a second address. Where the window serves both (RDRAM through kseg0 and
// kseg1, DMEM) the site never faults; where it cannot (a device register, the
// cartridge, a TLB-mapped page, a store into a page holding compiled code, an
// unaligned word) the first visit faults, the site is rewritten once, and the
// later passes, RDRAM again among them, run its page-map path without a
// fault: every pass is compared with the interpreter.
TEST_F(Lockstep, FastWindowSitesThatFaultAreRewrittenAndRunAlike) {
    struct CASE {
        const char *name;
        uint32_t op, second, rt;
        bool rewritten;
    };
    const uint32_t data = DataBase + 0x40;
    const CASE cases[] = {
        {"lb", OP_LB, data + 0x11, 5, false},
        {"lbu", OP_LBU, data + 0x13, 5, false},
        {"lh", OP_LH, data + 0x12, 5, false},
        {"lhu", OP_LHU, data + 0x16, 5, false},
        {"lw", OP_LW, data + 0x14, 5, false},
        {"lwu", OP_LWU, data + 0x18, 5, false},
        {"ld", OP_LD, data + 0x18, 5, false},
        {"sb", OP_SB, data + 0x11, 5, false},
        {"sh", OP_SH, data + 0x12, 5, false},
        {"sw", OP_SW, data + 0x14, 5, false},
        {"sd", OP_SD, data + 0x18, 5, false},
        {"lwc1", OP_LWC1, data + 0x14, 5, false},
        {"ldc1", OP_LDC1, data + 0x18, 5, false},
        {"swc1", OP_SWC1, data + 0x14, 5, false},
        {"sdc1", OP_SDC1, data + 0x18, 5, false},
        {"lw through kseg1", OP_LW, data ^ 0x20000000u, 5, false},
        {"sd through kseg1", OP_SD, (data + 8) ^ 0x20000000u, 5, false},
        {"lw from DMEM", OP_LW, 0xA4000010, 5, false},
        {"sh into IMEM", OP_SH, 0xA4001012, 5, false},
        {"lw from a device register", OP_LW, 0xA4300004, 5, true},
        {"lhu from the cartridge", OP_LHU, 0xB0000002, 5, true},
        {"lw from a TLB-mapped page", OP_LW, 0x00010044, 5, true},
        {"sb into a TLB-mapped page", OP_SB, 0x00010047, 5, true},
        {"ldc1 from a TLB-mapped page", OP_LDC1, 0x00010048, 5, true},
        {"swc1 into the code's page", OP_SWC1, CodeBase + 0x804, 5, true},
        {"sw into the code's page", OP_SW, CodeBase + 0x800, 5, true},
        // The nop, stored as it is: the block is compiled again, and its new
        // site faults in turn.
        {"sw over a word of the code", OP_SW, CodeBase + 4 * 4, 0, true},
        {"lw unaligned", OP_LW, data + 2, 5, true},
        {"sh unaligned", OP_SH, data + 1, 5, true},
        {"ld unaligned", OP_LD, data + 4, 5, true},
        {"lwc1 unaligned", OP_LWC1, data + 1, 5, true},
        {"sdc1 unaligned", OP_SDC1, data + 4, 5, true},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(28);
        Start(rng);
        INDEX_REGISTER = 0; // TLB entry 0: virtual 0x10000 onto the data page
        PAGE_MASK_REGISTER = 0;
        ENTRYHI_REGISTER = 0x00010000;
        ENTRYLO0_REGISTER = ((DataBase & 0x1FFFFFFF) >> 12 << 6) | 0x17;
        ENTRYLO1_REGISTER = 0;
        WriteTLBEntry(0);
        for (uint32_t o = 0; o < 0x100; o++) {
            RDRAM[(DataBase & 0x1FFFFFFF) + o] = uint8_t(rng());
            DMEM[o] = uint8_t(rng());
            DMEM[0x1000 + o] = uint8_t(rng());
        }
        GPR[17].DW = int32_t(data);
        GPR[18].DW = int32_t(data ^ c.second);
        std::vector<uint32_t> code = {
            I(c.op, 17, c.rt, 0),
            R(6, 5, 6, 0, 33),     // addu r6, r6, r5
            R(17, 18, 17, 0, 38),  // xor r17, r17, r18: the other address
            J(2, CodeBase),
            NOP,
        };
        Place(CodeBase, code);
        uint64_t before = FastSitesPatched;
        EXPECT_EQ(Run(8, c.name), "");
        uint64_t patched = FastSitesPatched - before;
        // Both addresses visited again: a rewritten site faults no more.
        EXPECT_EQ(Run(8, c.name), "");
        if (FastWindow == nullptr) continue;
        if (c.rt == 0) {
            EXPECT_GT(FastSitesPatched - before, patched); // each new block's site
        } else if (c.rewritten) {
            EXPECT_GE(patched, 1u); // once per compiled copy of the access
            EXPECT_EQ(FastSitesPatched - before, patched);
        } else {
            EXPECT_EQ(FastSitesPatched - before, 0u);
        }
    }
}
