// The whole emulated machine on arbitrary input: a save-state image with
// chosen register words goes through the real loader, then a program decoded
// from the input runs in the interpreter for a bounded number of steps. Its
// loads and stores reach every device, the TLB, the DMA engines, the RSP task
// start (audio command lists through the HLE) and AI blocks through the audio
// buffer into the null output. No address, length or offset from the program
// may touch host memory outside its buffer, and nothing may hang.
//
// Each input runs on a worker thread through the emulation thread's entry:
// the fatal-error paths and the song's end jump back to it (ExitEmulation),
// ending the input only.
//
// Each input runs twice from the same save state and program: on the
// recompiler (one block a pass, until the step budget is used up), then on
// the interpreter for exactly the instructions the recompiler ran. The two
// must end in the same machine state (registers, COP0, timers, device
// registers, TLB, memory), or the input aborts with the first difference. When the recompiler's run
// ends early (the song's end, an error), the interpreter's must end early too
// and the memories must agree.
//
// Input (missing bytes read as zero):
//   byte 0      flags: bit 0 task record in DMEM, bits 1-2 microcode kind for
//               detection, bit 3 command list from the input, bit 4 program
//               copied to DMEM too, bit 5 enable compare, bit 6 random TLB
//               entries, bit 7 exception handlers that skip the faulting
//               instruction
//   byte 1      number of image pokes (low 4 bits); bits 4-5: run 20000
//               steps times 1, 2, 4 or 8
//   pokes       6 bytes each: image word index (u16), value (u32)
//   task        16 bytes when flag bit 0: type, data ptr, data size, ucode
//   list        when flag bit 3: length (u16, words), then the words
//   TLB         32 x 16 bytes when flag bit 6 (PageMask, EntryHi, Lo0, Lo1)
//   the rest    the program, decoded by Emit() into instruction words at
//               0x80001000 (where PC starts)
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/common/mips_encode.h"
#include "audio/audio.h"
#include "audio/hle.h"
#include "cpu/cpu.h"
#include "cpu/interpreter.h"
#include "cpu/snapshot.h"
#include "cpu/state.h"
#include "host/fileout.h"
#include "host/modules.h"
#include "host/options.h"
#include "host/player.h"
#include "host/songstart.h"
#include "machine/memory.h"
#include "machine/registers.h"
#include "machine/tlb.h"
#include "plugins/plugin.h"
#include "plugins/rsp.h"
#include "psf/savestate.h"
#include "psf/usf.h"
#include "recompiler/recompiler.h"

namespace {

constexpr int BaseSteps = 20000;
constexpr uint32_t CodeAt = 0x1000, ListAt = 0x200000, UcodeAt = 0x100;
constexpr size_t ImageWords = SaveStateRdramOffset / 4;
constexpr size_t ImageSize = SaveStateRdramOffset + 0x2000; // no RDRAM, DMEM, IMEM

struct Reader {
    const uint8_t *p;
    size_t n;
    uint32_t Byte() {
        if (n == 0) return 0;
        n--;
        return *p++;
    }
    uint32_t Half() { return Byte() | (Byte() << 8); }
    uint32_t Word() { return Half() | (Half() << 16); }
};

// Addresses where faults hide: the ends of RDRAM and the SP memories, every
// device's registers, the cartridge window and past it, the PIF, TLB space.
const uint32_t Interesting[32] = {
    0x80000000, 0x807FFFF8, 0x80800000, 0x803FFFFC, 0xA4000000, 0xA4000FF8, 0xA4001000, 0xA4001FFC,
    0xA4040000, 0xA4080000, 0xA4100000, 0xA4300000, 0xA4400000, 0xA4500000, 0xA4600000, 0xA4700000,
    0xA4800000, 0xA3F00000, 0xB0000000, 0xB1FFFFFC, 0xB2000000, 0xBFC00000, 0xBFC007C0, 0xBFC007FC,
    0x00000000, 0x7FFFF000, 0xC0000000, 0xFFFFF000, 0x10000000, 0xA0000000, 0x00400000, 0xA07FFFFC,
};
// Device registers that start DMA or tasks, and what feeds them.
const uint32_t DmaRegs[16] = {
    0xA4040000, 0xA4040004, 0xA4040008, 0xA404000C, 0xA4040010, 0xA4600000, 0xA4600004, 0xA4600008,
    0xA460000C, 0xA4800000, 0xA4800004, 0xA4800010, 0xA4500000, 0xA4500004, 0xA4500010, 0xA4300000,
};
const uint8_t MemOps[26] = {32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44,
                            45, 46, 47, 48, 49, 53, 55, 56, 57, 61, 63, 26, 27};
const uint8_t BranchOps[8] = {4, 5, 6, 7, 20, 21, 22, 23};
const uint8_t TlbFuncts[5] = {1, 2, 6, 8, 24};
const uint8_t FpuFmts[10] = {16, 17, 20, 21, 0, 1, 2, 4, 6, 8};

using mips::I;

// Loads the 32-bit value v into register r.
void Load(std::vector<uint32_t> &out, uint32_t r, uint32_t v) {
    out.push_back(I(15, 0, r, v >> 16));
    out.push_back(I(13, r, r, v));
}

void Emit(Reader &in, std::vector<uint32_t> &out) {
    uint32_t kind = in.Byte();
    uint32_t a = in.Byte(), b = in.Byte();
    switch (kind & 15) {
    case 0:
    case 1:
        out.push_back(a | (b << 8) | (in.Half() << 16));
        break;
    case 2:
    case 3:
    case 4: { // load or store near an interesting address
        uint32_t addr = Interesting[a & 31] + ((a >> 5) == 7 ? in.Word() : (in.Half() & 0xFFFC) * (a >> 5));
        uint32_t lo = addr & 0xFFFF;
        Load(out, 1, addr - static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(lo))));
        out.push_back(I(MemOps[b % 26], 1, 2 + (b >> 5), lo));
        break;
    }
    case 5: // a value register
        Load(out, 2 + (a & 7), (a & 8) ? Interesting[b & 31] + in.Half() : in.Word());
        break;
    case 6: // MTC0 / MFC0 / DMTC0
        out.push_back((16u << 26) | ((b & 1 ? 0u : 4u) << 21) | ((2 + (a & 7)) << 16) | ((a >> 3) << 11));
        break;
    case 7: // TLB entry from value registers, then a TLB instruction
        out.push_back((16u << 26) | (4u << 21) | (2u << 16) | (10u << 11));
        out.push_back((16u << 26) | (4u << 21) | (3u << 16) | (2u << 11));
        out.push_back((16u << 26) | (4u << 21) | (4u << 16) | (3u << 11));
        out.push_back((16u << 26) | (4u << 21) | (5u << 16) | (5u << 11));
        out.push_back((16u << 26) | (4u << 21) | (6u << 16) | (0u << 11));
        out.push_back((16u << 26) | (1u << 25) | TlbFuncts[a % 5]);
        break;
    case 8: { // branch with a delay slot
        int off = static_cast<int8_t>(a) / 16;
        if (b & 1)
            out.push_back(I(1, 2 + ((b >> 1) & 7), (b >> 4) & 0x13, off));
        else
            out.push_back(I(BranchOps[(b >> 1) & 7], 2 + ((b >> 4) & 7), 2 + (a & 7), off));
        out.push_back(in.Word());
        break;
    }
    case 9: // FPU
        out.push_back((17u << 26) | (FpuFmts[a % 10] << 21) | ((in.Half() & 0x7FF) << 11) | ((b & 31) << 16) |
                      ((a >> 4) << 6) | (b >> 5 ? (in.Byte() & 63) : 0));
        break;
    case 10: { // a DMA or task register gets a value
        uint32_t reg = DmaRegs[a & 15];
        uint32_t v = (a & 16) ? in.Word() : (b << 3);
        Load(out, 2, v);
        Load(out, 1, reg & 0xFFFF0000);
        out.push_back(I(43, 1, 2, reg));
        break;
    }
    case 11: // start the RSP: clear halt and broke
        Load(out, 1, 0xA4040000);
        out.push_back(I(9, 0, 2, (b & 1) ? 0x5 : (a | (b << 8))));
        out.push_back(I(43, 1, 2, 0x10));
        break;
    case 12: // jump somewhere interesting
        Load(out, 2, Interesting[a & 31] + (b << 2));
        out.push_back((a & 32) ? 0x00400009 | (31 << 11) : 0x00400008); // JALR / JR $2
        out.push_back(in.Word());
        break;
    case 13: // J / JAL in the segment
        out.push_back(((2u + (b & 1)) << 26) | ((0x1000 + (a << 4)) >> 2));
        out.push_back(0);
        break;
    case 14: { // special
        static const uint32_t words[8] = {0x0000000C, 0x0000000D, 0x42000018, 0x0000000F,
                                          0x42000020, 0x00000034, 0x40826000, 0x40836800};
        out.push_back(words[a & 7]);
        break;
    }
    default: { // interrupt and timer setup: Compare, Count, Status
        static const uint32_t regs[3] = {11, 9, 12};
        Load(out, 2, in.Word());
        out.push_back((16u << 26) | (4u << 21) | (2u << 16) | (regs[a % 3] << 11));
        break;
    }
    }
}

std::vector<uint8_t> image(ImageSize);
std::vector<uint32_t> program, list;
uint32_t task[4];
uint32_t flags;
int maxSteps;
int core;             // CPU_Type of this run
uint64_t budget;      // instructions this run may take
volatile bool reachedBudget; // false when the emulation ended the run
bool haveRecompiler;

void PutImage(size_t word, uint32_t v) {
    std::memcpy(image.data() + 4 * word, &v, 4);
}

// The per-song set-up of OpenChosenFile, then the loader, then the program.
DWORD RunInput(void *) {
    ClearCpuAction();
    // The loader rebuilds the page maps from the image's TLB entries.
    SetFpuLocations();
    CurrentFrame = 0;
    Timers.CurrentKind = -1;
    Timers.Timer = 0;
    for (int &active : Timers.KindActive)
        active = 0;
    ChangeTimer(ViTimer, 5000);
    ViFieldNumber = 0;
    DMAUsed = 0;
    LoadRomOptions();
    CPU_Type = core;
    EnableCompare = (flags >> 5) & 1;
    LoadSaveStateImage(image.data(), image.size());

    std::memcpy(RDRAM + CodeAt, program.data(), program.size() * 4);
    if (flags & 16)
        std::memcpy(DMEM, program.data(), program.size() * 4 < 0xF00 ? program.size() * 4 : 0xF00);
    if (flags & 128) {
        // EPC += 4, ERET: a faulting access is skipped and the program goes on.
        static const uint32_t skip[4] = {0x401A7000, 0x275A0004, 0x409A7000, 0x42000018};
        std::memcpy(RDRAM + 0x180, skip, sizeof skip);
        std::memcpy(RDRAM + 0x000, skip, sizeof skip);
    }
    if (!list.empty()) std::memcpy(RDRAM + ListAt, list.data(), list.size() * 4);
    if (flags & 1) {
        std::memcpy(DMEM + 0xFC0, &task[0], 4);
        std::memcpy(DMEM + 0xFF0, &task[1], 4);
        std::memcpy(DMEM + 0xFF4, &task[2], 4);
        std::memcpy(DMEM + 0xFD8, &task[3], 4);
    }
    static const uint32_t ucode[4][2] = {{1, 0xF0000F00}, {1, 0}, {0, 0}, {0, 0x0B396696}};
    std::memcpy(RDRAM + UcodeAt, &ucode[(flags >> 1) & 3][0], 4);
    std::memcpy(RDRAM + UcodeAt + 0x30, &ucode[(flags >> 1) & 3][1], 4);
    NextInstruction = STEP_NORMAL;
    if (core == 0) {
        for (uint64_t step = 0; step < budget; step++)
            ExecuteInterpreterOpCode();
    } else {
        ResetRecompCode();
        RecompInstructionCount = 0;
        RecompFetchMisses = 0;
        while (RecompInstructionCount + RecompFetchMisses < budget)
            RecompRunPass();
    }
    reachedBudget = true;
    return 0;
}

// What one run leaves behind. The instruction word being executed is the
// interpreter's own business: compiled code does not keep it.
struct Outcome {
    MachineSnapshot machine;
    int doSomething, interruptPending;
    bool reachedBudget;
};
Outcome outcomes[2];

void Keep(Outcome &o) {
    o.machine = TakeMachineSnapshot();
    o.machine.Cpu.Opcode.Hex = 0;
    o.doSomething = CPU_Action.DoSomething;
    o.interruptPending = CPU_Action.InterruptPending;
    o.reachedBudget = reachedBudget;
}

// The first difference between the recompiler's run a and the
// interpreter's b (memory only after an early end, which may come from
// inside a block that keeps registers on the host); empty when they agree.
std::string Difference(const Outcome &a, const Outcome &b) {
    if (!a.reachedBudget) {
        MachineSnapshot memory = b.machine;
        memory.Rdram = a.machine.Rdram;
        memory.Dmem = a.machine.Dmem;
        memory.Imem = a.machine.Imem;
        return FirstDifference(memory, b.machine);
    }
    std::string d = FirstDifference(a.machine, b.machine);
    if (d.empty() && (a.doSomething != b.doSomething || a.interruptPending != b.interruptPending))
        d = "CPU_Action: DoSomething " + std::to_string(a.doSomething) + " / " + std::to_string(b.doSomething) +
            ", InterruptPending " + std::to_string(a.interruptPending) + " / " + std::to_string(b.interruptPending);
    return d;
}

void *Worker(void *) {
    EmulationCore = RunInput;
    EmulationThreadMain(nullptr);
    Keep(outcomes[core]);
    return nullptr;
}

// One run of the prepared input on a core; false when no thread started.
bool Run(int which, uint64_t steps) {
    // Nothing of the previous run may leak into this one.
    ResetHleState(); // the high-level audio keeps its state from task to task
    if (!ResetMachine()) return false;
    SongLevels = {};
    silencedetected = 0;
    quitting = 0;
    EmulationFailed = 0;
    WaitMode = 0;
    hCPU = nullptr;
    core = which;
    budget = steps;
    reachedBudget = false;
    pthread_t worker;
    if (pthread_create(&worker, nullptr, Worker, nullptr) != 0) return false;
    pthread_join(worker, nullptr);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Every error message goes to standard output.
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    OptQuiet = 1;
    SelectNullOutput();
    // Microcode of the skipped kind runs on the signal processor (auto):
    // whatever IMEM holds, it must not eat the run time.
    RspSetInstructionBudget(100000);
    if (!InitalizeApplication(nullptr)) return 0;
    RomFileSize = UsfRomImageSize;
    if (!Allocate_ROM()) return 0;
    for (uint32_t i = 0; i < 0x10000; i++) {
        uint32_t w = i * 0x9E3779B9u;
        std::memcpy(ROM + 4 * i, &w, 4);
    }
    std::memcpy(RomHeader, ROM, sizeof RomHeader);
    SetupPlugins();
    InstallPlayerHooks(); // the song's end and silence stop an input, as in the player
    BuildInterpreter();
    // Compiled code counts its instructions, so the interpreter can be run
    // for exactly as many.
    RecompCountInstructions = 1;
    RecompNoLinking = 1; // one block a pass: the budget is tested often
    haveRecompiler = RecompilerSupported() && AllocateRecompMemory() == 1;
    if (!haveRecompiler) std::fprintf(stderr, "fuzz_machine: no recompiler here, the interpreter runs alone\n");
    CPU_Action.StepEvent = CreateEvent(nullptr, 0, 0, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader in{data, size};
    flags = in.Byte();
    uint32_t pokes = in.Byte();
    maxSteps = BaseSteps << ((pokes >> 4) & 3);
    // Blocks compiled at their first entry, or entries interpreted first for
    // a few steps, a few hundred, or as when a song plays.
    static const uint32_t coldSteps[4] = {0, 16, 200, 4000};
    RecompTiers.Steps = coldSteps[pokes >> 6];
    pokes &= 15;

    // A plausible machine: PC at the program, interrupts and FPU on, a video
    // period, a DAC rate so AI blocks reach the output, the RSP halted.
    std::memset(image.data(), 0, image.size());
    PutImage(0, SaveStateSignature);
    PutImage(18, 5000);       // VI timer
    PutImage(19, 0x80001000); // PC
    PutImage(148 + 12, 0x34000401 | ((flags & 32) ? 0x8000 : 0));
    PutImage(148 + 9, 0);
    PutImage(148 + 11, 20000);
    PutImage(226 + 4, 1);    // SP_STATUS: halted
    PutImage(264 + 4, 1103); // AI_DACRATE: 44100 Hz
    PutImage(246 + 3, 0x0F); // MI_INTR_MASK
    PutImage(250 + 6, 3);    // VI_V_SYNC: a retrace every 6000 cycles, several a run
    for (uint32_t i = 0; i < pokes; i++) {
        uint32_t at = in.Half() % ImageWords;
        uint32_t v = in.Word();
        if (at == 0 || at == 1) continue; // signature, RDRAM size
        PutImage(at, v);
    }
    if (flags & 1)
        for (uint32_t &t : task)
            t = in.Word();
    list.clear();
    if (flags & 8) {
        uint32_t n = in.Half() & 0x3FF;
        for (uint32_t i = 0; i < n; i++)
            list.push_back(in.Word());
        if ((flags & 1) && (task[1] & 0x80000000)) task[1] = ListAt, task[2] = n * 4;
    }
    if (flags & 64)
        for (size_t i = 0; i < 32; i++) {
            PutImage(295 + 5 * i, 1);
            for (size_t k = 1; k < 5; k++)
                PutImage(295 + 5 * i + k, in.Word()); // PageMask, EntryHi, EntryLo0, EntryLo1
        }
    program.clear();
    while (in.n > 0 && program.size() < 0x4000)
        Emit(in, program);
    program.push_back(0x1000FFFF); // b . (a permanent loop)
    program.push_back(0);

    if (!haveRecompiler) {
        Run(0, static_cast<uint64_t>(maxSteps));
        return 0;
    }
    if (!Run(1, static_cast<uint64_t>(maxSteps))) return 0;
    const Outcome &rec = outcomes[1];
    // The interpreter's steps: a fetch that misses is one too.
    uint64_t ran = RecompInstructionCount + RecompFetchMisses;
    // An early end may come inside a block already counted whole.
    if (!Run(0, rec.reachedBudget ? ran : ran + 0x10000)) return 0;
    const Outcome &interp = outcomes[0];
    std::string diff;
    if (rec.reachedBudget != interp.reachedBudget) {
        diff = rec.reachedBudget ? "the interpreter's run ended early, the recompiler's did not"
                                 : "the recompiler's run ended early, the interpreter's did not";
    } else {
        diff = Difference(rec, interp);
    }
    if (!diff.empty()) {
        std::fprintf(stderr, "fuzz_machine: the cores differ after %llu instructions: %s\n",
                     static_cast<unsigned long long>(ran), diff.c_str());
        std::abort();
    }
    return 0;
}
