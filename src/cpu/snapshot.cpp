/*
 * Copies the machine's global state out and back in two forms, and finds where two copies differ.
 * A MachineSnapshot is a typed copy: one function takes it, another writes it back, and
 * FirstDifference walks two of them field by field, stopping at the first mismatch. The byte form
 * serves seek points and is driven by one list of memory parts, which sizing, saving and loading
 * share so that they agree on the layout. It also covers registered areas and some event state
 * that the typed copy leaves out. Both ways of putting state back finish the TLB by rebuilding
 * what is derived from it.
 */
#include "cpu/snapshot.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cpu/cpu.h"
#include "machine/access.h"
#include "machine/dma.h"
#include "machine/memory.h"
#include "machine/registers.h"

namespace {

const char *const GprName[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                 "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                 "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "s8", "ra"};

// Indexed by CP0 register number. Slots without a name carry their number as text, and the extra
// entry at index 32 is why the compare loop runs to 33 and not 32.
const char *const Cp0Name[33] = {"INDEX",   "RANDOM",   "ENTRYLO0", "ENTRYLO1", "CONTEXT", "PAGE_MASK",
                                 "WIRED",   "7",        "BAD_VADDR", "COUNT",   "ENTRYHI", "COMPARE",
                                 "STATUS",  "CAUSE",    "EPC",      "PREVID",   "CONFIG",  "LLADDR",
                                 "WATCHLO", "WATCHHI",  "XCONTEXT", "21",       "22",      "23",
                                 "24",      "25",       "26",       "27",       "TAGLO",   "TAGHI",
                                 "ERROREPC", "31",      "FAKE_CAUSE"};

// The length of this table and of the device tables below sets how many registers Compare::Block
// reads, so a table must not be longer than the register array it is paired with.
const char *const RdramRegName[10] = {"CONFIG",       "DEVICE_ID",   "DELAY",        "MODE",
                                      "REF_INTERVAL", "REF_ROW",     "RAS_INTERVAL", "MIN_INTERVAL",
                                      "ADDR_SELECT",  "DEVICE_MANUF"};
const char *const SpRegName[10] = {"MEM_ADDR", "DRAM_ADDR", "RD_LEN",    "WR_LEN", "STATUS",
                                   "DMA_FULL", "DMA_BUSY",  "SEMAPHORE", "PC",     "IBIST"};
const char *const DpcRegName[10] = {"START",   "END",      "CURRENT", "STATUS", "CLOCK",
                                    "BUFBUSY", "PIPEBUSY", "TMEM",    "8",      "9"};
const char *const MiRegName[4] = {"MODE", "VERSION", "INTR", "INTR_MASK"};
const char *const ViRegName[14] = {"STATUS", "ORIGIN", "WIDTH",   "INTR",    "CURRENT", "BURST",   "V_SYNC",
                                   "H_SYNC", "LEAP",   "H_START", "V_START", "V_BURST", "X_SCALE", "Y_SCALE"};
const char *const AiRegName[6] = {"DRAM_ADDR", "LEN", "CONTROL", "STATUS", "DACRATE", "BITRATE"};
const char *const PiRegName[13] = {"DRAM_ADDR",    "CART_ADDR",    "RD_LEN",       "WR_LEN",       "STATUS",
                                   "DOMAIN1",      "BSD_DOM1_PWD", "BSD_DOM1_PGS", "BSD_DOM1_RLS", "DOMAIN2",
                                   "BSD_DOM2_PWD", "BSD_DOM2_PGS", "BSD_DOM2_RLS"};
const char *const RiRegName[8] = {"MODE", "CONFIG", "CURRENT_LOAD", "SELECT",
                                  "REFRESH", "LATENCY", "RERROR", "WERROR"};
const char *const SiRegName[4] = {"DRAM_ADDR", "PIF_ADDR_RD64B", "PIF_ADDR_WR64B", "STATUS"};
const char *const TimerName[MaxTimers] = {"Compare", "Si", "Pi", "Vi"};

std::string Text(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Output is cut at 199 characters plus the terminator, so a long name shortens the message but
// cannot overrun the buffer.
std::string Text(const char *format, ...) {
    char buf[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

// Each check returns false (and fills diff) at the first difference.
struct Compare {
    // Stays empty until a check fails. Callers stop at the first false, so the text describes that
    // failure.
    std::string diff;

    // Values are widened to 64 bits and printed in hex, with digits as a minimum width: 1 against
    // 2 under the name LLBit gives "LLBit: 00000001 / 00000002".
    bool Word(const std::string &name, uint64_t a, uint64_t b, int digits = 8) {
        if (a == b) return true;
        diff = Text("%s: %0*" PRIx64 " / %0*" PRIx64, name.c_str(), digits, a, digits, b);
        return false;
    }
    // Compares raw bits, which matters for the FPU registers: two NaNs with the same bits are
    // equal, while +0 and -0 differ.
    bool Dword(const std::string &name, const MIPS_DWORD &a, const MIPS_DWORD &b) {
        return Word(name, a.UDW, b.UDW, 16);
    }
    // N is deduced from the name table, so names and values are walked together and the index of a
    // name is the index of its register.
    template <size_t N>
    bool Block(const char *device, const char *const (&names)[N], const uint32_t *a, const uint32_t *b) {
        for (size_t i = 0; i < N; i++) {
            if (!Word(Text("%s_%s_REG", device, names[i]), a[i], b[i])) return false;
        }
        return true;
    }
    // Sizes can differ when one snapshot was taken before the memory was allocated, since its
    // vector is then empty. That is reported first, because the scan below indexes both vectors by
    // the size of a.
    bool Memory(const char *what, const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
        if (a.size() != b.size()) {
            diff = Text("%s size: %zu / %zu", what, a.size(), b.size());
            return false;
        }
        // One memcmp settles the usual equal case; the slower word scan runs just to locate a
        // difference already known to exist. The empty test comes first because data() may be null
        // for an empty vector.
        if (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0) return true;
        // Held as host-order words: report the word the machine sees.
        for (size_t i = 0; i + 4 <= a.size(); i += 4) {
            uint32_t wa, wb;
            std::memcpy(&wa, &a[i], 4);
            std::memcpy(&wb, &b[i], 4);
            if (wa != wb) {
                diff = Text("%s 0x%06zx: %08x / %08x", what, i, wa, wb);
                return false;
            }
        }
        return true;
    }
};

// The order of the checks decides which name is reported when several fields differ: program
// counter and general registers come before the timers and device registers.
bool CompareCpu(Compare &c, const MachineSnapshot &sa, const MachineSnapshot &sb) {
    const CPU_STATE &a = sa.Cpu, &b = sb.Cpu;
    const N64_REGISTERS &ra = sa.Registers, &rb = sb.Registers;
    if (!c.Word("PROGRAM_COUNTER", ra.PROGRAM_COUNTER, rb.PROGRAM_COUNTER)) return false;
    for (int i = 0; i < 32; i++) {
        if (!c.Dword(Text("GPR[%d] %s", i, GprName[i]), ra.GPR[i], rb.GPR[i])) return false;
    }
    if (!c.Dword("HI", ra.HI, rb.HI) || !c.Dword("LO", ra.LO, rb.LO)) return false;
    for (int i = 0; i < 32; i++) {
        if (!c.Dword(Text("FPR[%d]", i), ra.FPR[i], rb.FPR[i])) return false;
    }
    for (int i = 0; i < 33; i++) {
        if (!c.Word(Text("%s_REGISTER", Cp0Name[i]), ra.CP0[i], rb.CP0[i])) return false;
    }
    for (int i = 0; i < 32; i++) {
        if (!c.Word(Text("FPCR[%d]", i), ra.FPCR[i], rb.FPCR[i])) return false;
    }
    if (!c.Word("LLBit", a.LLBit, b.LLBit) || !c.Word("LLAddr", a.LLAddr, b.LLAddr) ||
        !c.Word("Opcode", a.Opcode.Hex, b.Opcode.Hex) ||
        !c.Word("NextInstruction", uint32_t(a.NextInstruction), uint32_t(b.NextInstruction)) ||
        !c.Word("JumpToLocation", a.JumpToLocation, b.JumpToLocation) ||
        !c.Word("RoundingModel", uint32_t(a.RoundingModel), uint32_t(b.RoundingModel)) ||
        !c.Word("WaitMode", uint32_t(a.WaitMode), uint32_t(b.WaitMode))) {
        return false;
    }
    // The casts keep negative ints at 32 bits: CurrentKind is -1 when no timer is armed and prints
    // as ffffffff, where a direct widening to uint64_t would give sixteen digits.
    if (!c.Word("Timers.Timer", uint32_t(a.Timers.Timer), uint32_t(b.Timers.Timer)) ||
        !c.Word("Timers.CurrentKind", uint32_t(a.Timers.CurrentKind), uint32_t(b.Timers.CurrentKind))) {
        return false;
    }
    for (int k = 0; k < MaxTimers; k++) {
        if (!c.Word(Text("Timers.KindActive[%s]", TimerName[k]), uint32_t(a.Timers.KindActive[k]),
                    uint32_t(b.Timers.KindActive[k])) ||
            !c.Word(Text("Timers.KindTimer[%s]", TimerName[k]), uint32_t(a.Timers.KindTimer[k]),
                    uint32_t(b.Timers.KindTimer[k]))) {
            return false;
        }
    }
    // The FPU locations point into the live record (a copy keeps them as they
    // are); shown as byte offsets into its FPR.
    auto offset = [](const void *p) {
        return uint64_t(static_cast<const uint8_t *>(p) - reinterpret_cast<const uint8_t *>(FPR));
    };
    // With STATUS_FR clear, single register 3 lives at FPR[2].W[1], so its offset is 2 * 8 + 4 =
    // 20, shown as 00000014. A mismatch here means the two copies were made under different FR
    // mappings.
    for (int i = 0; i < 32; i++) {
        if (!c.Word(Text("FPRFloatLocation[%d]", i), offset(a.FPRFloatLocation[i]),
                    offset(b.FPRFloatLocation[i])) ||
            !c.Word(Text("FPRDoubleLocation[%d]", i), offset(a.FPRDoubleLocation[i]),
                    offset(b.FPRDoubleLocation[i]))) {
            return false;
        }
    }
    if (!c.Block("RDRAM", RdramRegName, ra.RDRAM, rb.RDRAM) || !c.Block("SP", SpRegName, ra.SP, rb.SP) ||
        !c.Block("DPC", DpcRegName, ra.DPC, rb.DPC) || !c.Block("MI", MiRegName, ra.MI, rb.MI) ||
        !c.Block("VI", ViRegName, ra.VI, rb.VI) || !c.Block("AI", AiRegName, ra.AI, rb.AI) ||
        !c.Block("PI", PiRegName, ra.PI, rb.PI) || !c.Block("RI", RiRegName, ra.RI, rb.RI) ||
        !c.Block("SI", SiRegName, ra.SI, rb.SI)) {
        return false;
    }
    for (int i = 0; i < 64; i++) {
        if (!c.Word(Text("PIF_Ram[%d]", i), ra.PIF_Ram[i], rb.PIF_Ram[i], 2)) return false;
    }
    return c.Word("DMAUsed", ra.DMAUsed, rb.DMAUsed);
}

} // namespace

// Memory that is not allocated leaves its vector empty. No lock is taken, so the machine must not
// be running while the copy is made.
MachineSnapshot TakeMachineSnapshot() {
    MachineSnapshot s{};
    s.Cpu = CpuState;
    s.Registers = Registers;
    if (RDRAM != nullptr) s.Rdram.assign(RDRAM, RDRAM + RdramSize);
    if (DMEM != nullptr) s.Dmem.assign(DMEM, DMEM + 0x1000);
    if (IMEM != nullptr) s.Imem.assign(IMEM, IMEM + 0x1000);
    std::memcpy(s.Tlb, tlb, sizeof s.Tlb);
    s.HalfLine = HalfLine;
    s.ViFieldNumber = ViFieldNumber;
    s.RegModValue = RegModValue;
    s.AudioIntrReg = AudioIntrReg;
    s.WrittenToRom = WrittenToRom;
    s.WroteToRom = WroteToRom;
    s.SpDma = SpDmaLatch;
    return s;
}

// Each memory is written back only if it is allocated and the saved size matches; otherwise it
// keeps its present contents. CPU_Action, VI_INTR_TIME, CurrentFrame and the registered areas are
// not part of a snapshot and stay as they are.
void RestoreMachineSnapshot(const MachineSnapshot &s) {
    CpuState = s.Cpu; // the FPU locations point into Registers, which stays where it is
    Registers = s.Registers;
    if (RDRAM != nullptr && s.Rdram.size() == RdramSize) std::memcpy(RDRAM, s.Rdram.data(), RdramSize);
    if (DMEM != nullptr && s.Dmem.size() == 0x1000) std::memcpy(DMEM, s.Dmem.data(), 0x1000);
    if (IMEM != nullptr && s.Imem.size() == 0x1000) std::memcpy(IMEM, s.Imem.data(), 0x1000);
    std::memcpy(tlb, s.Tlb, sizeof tlb);
    // Must follow the copy into tlb, because the page maps are derived from those entries and
    // would otherwise still describe the old ones.
    SetupTLB();
    HalfLine = s.HalfLine;
    ViFieldNumber = s.ViFieldNumber;
    RegModValue = s.RegModValue;
    AudioIntrReg = s.AudioIntrReg;
    WrittenToRom = s.WrittenToRom;
    WroteToRom = s.WroteToRom;
    SpDmaLatch = s.SpDma;
}

// "First" means first in the order of checking, not in time: CPU and device registers, then the
// memories, the TLB and the remaining device state.
std::string FirstDifference(const MachineSnapshot &a, const MachineSnapshot &b) {
    Compare c;
    if (!CompareCpu(c, a, b)) return c.diff;
    if (!c.Memory("RDRAM", a.Rdram, b.Rdram) || !c.Memory("DMEM", a.Dmem, b.Dmem) ||
        !c.Memory("IMEM", a.Imem, b.Imem)) {
        return c.diff;
    }
    for (int i = 0; i < 32; i++) {
        const TLB_ENTRY &x = a.Tlb[i], &y = b.Tlb[i];
        if (!c.Word(Text("tlb[%d].Written", i), x.Written, y.Written) ||
            !c.Word(Text("tlb[%d].PageMask", i), x.PageMask, y.PageMask) ||
            !c.Word(Text("tlb[%d].EntryHi", i), x.EntryHi, y.EntryHi) ||
            !c.Word(Text("tlb[%d].EntryLo0", i), x.EntryLo0, y.EntryLo0) ||
            !c.Word(Text("tlb[%d].EntryLo1", i), x.EntryLo1, y.EntryLo1)) {
            return c.diff;
        }
    }
    if (!c.Word("HalfLine", a.HalfLine, b.HalfLine) || !c.Word("ViFieldNumber", a.ViFieldNumber, b.ViFieldNumber) ||
        !c.Word("RegModValue", a.RegModValue, b.RegModValue) ||
        !c.Word("AudioIntrReg", a.AudioIntrReg, b.AudioIntrReg) ||
        !c.Word("WrittenToRom", a.WrittenToRom, b.WrittenToRom) || !c.Word("WroteToRom", a.WroteToRom, b.WroteToRom) ||
        !c.Word("SpDmaLatch.Mem", a.SpDma.Mem, b.SpDma.Mem) ||
        !c.Word("SpDmaLatch.Dram", a.SpDma.Dram, b.SpDma.Dram)) {
        return c.diff;
    }
    return "";
}

namespace {

// Holds a bare address without owning it, so the registered object must outlive any later save or
// load.
struct StateArea {
    void *data;
    size_t size;
};

// A function-local static is built on first use, so a static initialiser in another source file
// can register an area whatever order the files are initialised in.
std::vector<StateArea> &StateAreas() {
    static std::vector<StateArea> areas; // filled during static initialisation
    return areas;
}

// Everything in memory that the state is made of, in the order it is written.
template <typename F> void EachPart(F &&part) {
    // These bytes include the FPU location pointers, which are host addresses into Registers, so a
    // state is meaningful only while Registers sits at the address it had when saved.
    part(&CpuState, sizeof CpuState);
    part(&Registers, sizeof Registers);
    part(RDRAM, RdramSize);
    part(DMEM, 0x1000);
    part(IMEM, 0x1000);
    part(tlb, sizeof tlb);
    for (uint32_t *w : {&HalfLine, &ViFieldNumber, &RegModValue, &AudioIntrReg, &WroteToRom, &CurrentFrame})
        part(w, sizeof *w);
    part(&WrittenToRom, sizeof WrittenToRom);
    part(&SpDmaLatch, sizeof SpDmaLatch);
    for (int *v : {&VI_INTR_TIME, &CPU_Action.RecheckInterrupts, &CPU_Action.InterruptPending})
        part(v, sizeof *v);
    // Areas follow in registration order, so the same set in the same order must be registered at
    // save and at load.
    for (const StateArea &a : StateAreas())
        part(a.data, a.size);
}

} // namespace

// Nothing is checked for duplicates: an area registered twice is written twice and adds its size
// twice.
void RegisterStateArea(void *data, size_t size) {
    StateAreas().push_back({data, size});
}

// The three memories must be allocated beforehand, since EachPart hands out their addresses with
// full sizes. A first pass adds up the sizes, a second appends the bytes.
std::vector<uint8_t> SaveMachineState() {
    size_t total = sizeof(int);
    EachPart([&](const void *, size_t n) { total += n; });
    std::vector<uint8_t> state;
    // Reserving the total avoids repeated reallocation and copying while the large RDRAM block is
    // appended.
    state.reserve(total);
    auto put = [&](const void *p, size_t n) {
        const uint8_t *b = static_cast<const uint8_t *>(p);
        state.insert(state.end(), b, b + n);
    };
    // DoSomething is not in EachPart; it passes through a plain int at the front of the state, and
    // the load reads it from there.
    int requests = CPU_Action.DoSomething;
    put(&requests, sizeof requests);
    EachPart(put);
    return state;
}

// Both tests come before the first write, which is what leaves the machine untouched on failure.
bool LoadMachineState(const std::vector<uint8_t> &state) {
    if (RDRAM == nullptr || DMEM == nullptr || IMEM == nullptr) return false;
    size_t total = sizeof(int);
    EachPart([&](const void *, size_t n) { total += n; });
    if (state.size() != total) return false;
    int requests;
    std::memcpy(&requests, state.data(), sizeof requests);
    CPU_Action.DoSomething = requests;
    // Read position, starting just past the requests word: with a 4-byte int, CpuState is read
    // from offset 4 and Registers from 4 + sizeof CpuState.
    size_t at = sizeof requests;
    EachPart([&](void *p, size_t n) {
        std::memcpy(p, state.data() + at, n);
        at += n;
    });
    SetupTLB();
    return true;
}
