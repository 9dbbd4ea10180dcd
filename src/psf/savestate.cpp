// Resuming the machine from a song's save-state image.
#include "psf/savestate.h"

#include <cstdlib>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/interpreter.h"
#include "base/console.h"
#include "base/settings.h"
#include "machine/register_bits.h"
#include "machine/access.h"
#include "machine/dma.h"
#include "machine/hooks.h"
#include "machine/memory.h"
#include "machine/registers.h"
#include "machine/tlb.h"
#include "platform/win32.h"
#include "psf/usf.h"
#include "recompiler/recompiler.h"

uint8_t *savestatespace = nullptr;

namespace {

// Field offsets of the image; RDRAM, DMEM and IMEM follow at 1884.
constexpr size_t OffRdramSize = 4;
constexpr size_t OffHeader = 8;
constexpr size_t OffViTimer = 72;
constexpr size_t OffPC = 76;
constexpr size_t OffGPR = 80;
constexpr size_t OffFPR = 336;
constexpr size_t OffCP0 = 592;
constexpr size_t OffFPCR = 720;
constexpr size_t OffHI = 848;
constexpr size_t OffLO = 856;
constexpr size_t OffRegRDRAM = 864;
constexpr size_t OffRegSP = 904;
constexpr size_t OffRegDPC = 944;
constexpr size_t OffRegMI = 984;
constexpr size_t OffRegVI = 1000;
constexpr size_t OffRegAI = 1056;
constexpr size_t OffRegPI = 1080;
constexpr size_t OffRegRI = 1132;
constexpr size_t OffRegSI = 1164;
constexpr size_t OffTLB = 1180;
constexpr size_t OffPifRam = 1820;
static_assert(OffPifRam + 64 == SaveStateRdramOffset);
constexpr size_t SpMemSize = 0x1000;

uint32_t Word(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

int LoadSaveStateImage(const uint8_t *image, size_t size, const uint8_t *pages) {
    if (image == nullptr || size < SaveStateRdramOffset || Word(image) != SaveStateSignature) {
        DisplayError("Improper save state");
        return 1;
    }
    uint32_t rdram = Word(image + OffRdramSize);
    // The image is outside input: its RDRAM and the two SP memories must lie
    // inside it, and the RDRAM must fit the machine's.
    if (rdram > RdramSize || rdram > size - SaveStateRdramOffset ||
        size - SaveStateRdramOffset - rdram < 2 * SpMemSize) {
        DisplayError("Improper save state");
        return 1;
    }
    uint8_t header[64];
    std::memcpy(header, image + OffHeader, sizeof header);

    if (CPU_Type == 1 && RecompCode != nullptr) {
        ResetRecompCode();
    }

    Timers.CurrentKind = -1;
    Timers.Timer = 0;
    for (int &active : Timers.KindActive) {
        active = 0;
    }
    ChangeTimer(ViTimer, static_cast<int>(Word(image + OffViTimer)));

    PROGRAM_COUNTER = Word(image + OffPC);
    std::memcpy(GPR, image + OffGPR, 32 * sizeof(MIPS_DWORD));
    GPR[0].DW = 0; // wired to zero, whatever the file holds
    std::memcpy(FPR, image + OffFPR, 32 * sizeof(MIPS_DWORD));
    std::memcpy(CP0, image + OffCP0, 32 * sizeof(uint32_t));
    std::memcpy(FPCR, image + OffFPCR, 32 * sizeof(uint32_t));
    if ((STATUS_REGISTER & STATUS_FR) == 0) {
        // The image packs f0-f31 two to a slot (slot k holds the pair f2k,
        // f2k+1), where the console keeps the pair in register 2k; slots
        // 16-31 (unreachable with FR clear) go to the odd registers.
        MIPS_DWORD packed[32];
        std::memcpy(packed, FPR, sizeof packed);
        for (int k = 0; k < 16; k++) {
            FPR[2 * k] = packed[k];
            FPR[2 * k + 1] = packed[16 + k];
        }
    }
    // The FPU follows the loaded Status (FR picks the register layout) and
    // FCSR (the rounding mode) from the first instruction on: the game may
    // never write either again.
    SetFpuLocations();
    RoundingModel = RoundingModelOf(FSTATUS_REGISTER);
    std::memcpy(&HI, image + OffHI, sizeof HI);
    std::memcpy(&LO, image + OffLO, sizeof LO);
    std::memcpy(RegRDRAM, image + OffRegRDRAM, 10 * sizeof(uint32_t));
    std::memcpy(RegSP, image + OffRegSP, 10 * sizeof(uint32_t));
    SpDmaLatchesFromRegisters();
    std::memcpy(RegDPC, image + OffRegDPC, 10 * sizeof(uint32_t));
    std::memcpy(RegMI, image + OffRegMI, 4 * sizeof(uint32_t));
    std::memcpy(RegVI, image + OffRegVI, 14 * sizeof(uint32_t));
    std::memcpy(RegAI, image + OffRegAI, 6 * sizeof(uint32_t));
    std::memcpy(RegPI, image + OffRegPI, 13 * sizeof(uint32_t));
    std::memcpy(RegRI, image + OffRegRI, 8 * sizeof(uint32_t));
    std::memcpy(RegSI, image + OffRegSI, 4 * sizeof(uint32_t));
    for (int i = 0; i < 32; i++) {
        const uint8_t *entry = image + OffTLB + 20 * i;
        tlb[i].Written = Word(entry);
        tlb[i].PageMask = Word(entry + 4);
        tlb[i].EntryHi = Word(entry + 8);
        tlb[i].EntryLo0 = Word(entry + 12);
        tlb[i].EntryLo1 = Word(entry + 16);
    }
    std::memcpy(PIF_Ram, image + OffPifRam, 64);
    // Into cleared RDRAM only the pages that hold something: most of a song's
    // RDRAM is zero, and copying a zero page makes the host fault it in and
    // clear it for nothing. Pages of the image no block wrote are not even
    // compared (each read of one would fault in the host's zero page).
    ZeroEmulatedMemory(RDRAM, rdram);
    for (size_t page = 0; page < rdram; page += 4096) {
        const uint8_t *from = image + SaveStateRdramOffset + page;
        size_t n = rdram - page < 4096 ? rdram - page : 4096;
        const size_t at = SaveStateRdramOffset + page;
        if (pages != nullptr && !pages[at / UsfImagePage] && !pages[(at + n - 1) / UsfImagePage]) continue;
        static const uint8_t zero[4096] = {};
        if (std::memcmp(from, zero, n) != 0) std::memcpy(RDRAM + page, from, n);
    }
    std::memcpy(DMEM, image + SaveStateRdramOffset + rdram, SpMemSize);
    std::memcpy(IMEM, image + SaveStateRdramOffset + rdram + SpMemSize, SpMemSize);

    ChangeCompareTimer();
    // The plug-ins let go of the last song and see the loaded rate.
    CpuHooks.RomClosed();
    AI_STATUS_REG = 0;
    MachineHooks.AiDacrateChanged(0);
    SetupTLB();
    CheckInterrupts();
    DMAUsed = 1;
    return 0;
}

int LoadSaveState() {
    static_assert(SaveStateSpaceSize == UsfSaveStateImageSize);
    return LoadSaveStateImage(savestatespace, SaveStateSpaceSize, UsfSaveStatePages);
}
