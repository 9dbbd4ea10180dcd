// Arbitrary audio command lists and task records through HLEStart, for every
// command set: no handler may touch host memory outside RDRAM, BufferSpace or
// its tables.
//
// Input: byte 0 = mode, then the command words (host order) placed as the list.
//   mode bits 0-1: microcode data that detection reads as ABI 1, 2, 3 or "skip"
//   mode bit 2:    take list address, size and microcode address from the next
//                  12 bytes instead (arbitrary task record)
//   mode bits 3-4: number of extra runs of the same list (state carries over)
//   mode bit 5:    the low-level path instead: the rest of the input is IMEM
//                  (4 KiB) then DMEM, and the signal processor runs it from
//                  SP_PC = 0 for a bounded number of instructions, its DMA
//                  going through the machine's SP DMA
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/hle.h"
#include "machine/memory.h"
#include "machine/registers.h"
#include "plugins/plugin.h"
#include "plugins/rsp/core.h"

namespace {

constexpr uint32_t Rdram = 0x800000, Ucode = 0x100, List = 0x200000;
std::vector<uint8_t> rdram(Rdram), spmem(0x2000); // DMEM, then IMEM as the machine has them

void Word(uint8_t *m, uint32_t at, uint32_t v) {
    std::memcpy(m + at, &v, 4);
}
uint32_t Take(const uint8_t *&p, size_t &n) {
    uint32_t v = 0;
    size_t k = n < 4 ? n : 4;
    std::memcpy(&v, p, k);
    p += k, n -= k;
    return v;
}

void RunLowLevel(const uint8_t *p, size_t n) {
    std::memcpy(IMEM, p, n < 0x1000 ? n : 0x1000);
    if (n > 0x1000) std::memcpy(DMEM, p + 0x1000, n - 0x1000 < 0x1000 ? n - 0x1000 : 0x1000);
    std::memset(&Registers, 0, sizeof Registers);
    SetupRegisters(&Registers);
    RSP_SETUP i = MachineRspSetup();
    i.CheckInterrupts = nullptr; // no CPU here
    i.ProcessAlistList = nullptr;
    i.IsSeeking = nullptr;
    RspCore.Info = i;
    RspCoreReset();
    RspRun(200000);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // ENVMIXER and the unknown-command reports print on every call.
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    RDRAM = rdram.data();
    DMEM = spmem.data();
    IMEM = DMEM + 0x1000;
    RdramSize = Rdram;
    std::memset(RDRAM, 0, Rdram);
    std::memset(DMEM, 0, 0x2000);
    std::memset(BufferSpace, 0, sizeof BufferSpace);
    std::memset(adpcmtable, 0, sizeof adpcmtable);
    std::memset(hleMixerWorkArea, 0, sizeof hleMixerWorkArea);
    AudioInBuffer = AudioOutBuffer = AudioCount = AudioAuxA = AudioAuxC = AudioAuxE = 0;
    loopval = 0;
    ChangeABI(0);
    ResetAudioWatchdog();

    uint8_t mode = data[0];
    const uint8_t *p = data + 1;
    size_t n = size - 1;
    static const uint32_t ucode[4][2] = {{1, 0xF0000F00}, {1, 0}, {0, 0}, {0, 0x0B396696}};
    Word(RDRAM, Ucode, ucode[mode & 3][0]);
    Word(RDRAM, Ucode + 0x30, ucode[mode & 3][1]);
    uint32_t list = List, bytes = uint32_t(n), uc = Ucode;
    if (mode & 4) {
        list = Take(p, n);
        bytes = Take(p, n);
        uc = Take(p, n);
        // Keep long lists of zeros from dominating the run time; the end of
        // RDRAM and 32-bit wrap-around are still reached.
        if (list < Rdram && Rdram - list > 0x10000 && bytes > 0x10000) bytes = 0x10000;
    }
    if (mode & 0x20) {
        RunLowLevel(p, n);
        return 0;
    }
    if (n > Rdram - List) n = Rdram - List;
    std::memcpy(RDRAM + List, p, n);

    Word(DMEM, 0xFC0, 2);
    Word(DMEM, 0xFD8, uc);
    Word(DMEM, 0xFF0, list);
    Word(DMEM, 0xFF4, bytes);
    for (int run = 0; run <= ((mode >> 3) & 3); run++)
        HLEStart();
    return 0;
}
