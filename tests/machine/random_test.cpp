// Random TLB entries, device-register values and accesses: under AddressSanitizer
// any host access outside the emulated blocks fails the run.
#include <random>

#include "machine_test.h"

namespace {
// Returns an address that is often near a boundary: a listed base plus 0 to 0x1FFF, so 0x007FF000
// gives up to 0x00800FFF and crosses 0x00800000. The sum wraps, so 0xFFFFF000 can also yield low
// addresses. Results are unaligned; callers mask them.
uint32_t Pick(std::mt19937 &rng) {
    static const uint32_t bases[] = {0x00000000, 0x007FF000, 0x00800000, 0x03F00000, 0x04000000, 0x04001000,
                                     0x04002000, 0x04040000, 0x04300000, 0x04400000, 0x04500000, 0x04600000,
                                     0x04800000, 0x08000000, 0x10000000, 0x1000F000, 0x15FFF000, 0x1FC00000,
                                     0x1FC00700, 0x1FFFF000, 0x7FFFF000, 0x80000000, 0x807FF000, 0x80800000,
                                     0xA4000000, 0xA4001000, 0xBFC00700, 0xBFFFF000, 0xC0000000, 0xFFFFF000};
    uint32_t base = bases[rng() % std::size(bases)];
    return rng() % 4 == 0 ? uint32_t(rng()) : base + (rng() & 0x1FFF);
}
} // namespace

TEST_F(Machine, RandomMappingsAndAccessesStayInsideTheBlocks) {
    // The fixed seed makes the same build draw the same sequence, so a failing run can be
    // repeated.
    std::mt19937 rng(20261222);
    int userHits = 0; // accesses that went through a TLB range
    std::string out = Output([&] {
        // Each round rewrites at most 8 of the 32 entries, since indexes may repeat, so later
        // rounds mix new mappings with older ones.
        for (int round = 0; round < 40; round++) {
            for (int i = 0; i < 8; i++) {
                static const uint32_t masks[] = {0, 0x6000, 0x1E000, 0x7E000, 0x1FE000, 0x7FE000, 0x1FFE000};
                PAGE_MASK_REGISTER = rng() % 3 == 0 ? uint32_t(rng()) : masks[rng() % std::size(masks)];
                ENTRYHI_REGISTER = rng() % 2 ? Pick(rng) : uint32_t(rng());
                // Shifting right by 6 moves the page frame number to where EntryLo keeps it:
                // 0x04001000 becomes 0x100040, frame 0x4001. The OR adds random global, valid and
                // dirty bits.
                ENTRYLO0_REGISTER = rng() % 2 ? (Pick(rng) >> 6) | (rng() & 7) : uint32_t(rng());
                ENTRYLO1_REGISTER = rng() % 2 ? (Pick(rng) >> 6) | (rng() & 7) : uint32_t(rng());
                WriteTLBEntry(rng() % 32);
            }
            for (int i = 0; i < 3000; i++) {
                uint32_t v = Pick(rng), w = uint32_t(rng());
                uint8_t b;
                uint16_t h;
                uint64_t d;
                switch (rng() % 9) {
                case 0: r4300i_LB_VAddr(v, &b); break;
                case 1: r4300i_LH_VAddr(v & ~1u, &h); break;
                case 2:
                    // 0x80000000 to 0xBFFFFFFF is mapped directly, so a load that succeeds outside
                    // it must have been translated by an entry.
                    if (r4300i_LW_VAddr(v & ~3u, &w) && (v < 0x80000000 || v > 0xBFFFFFFF)) userHits++;
                    break;
                case 3: r4300i_LD_VAddr(v & ~7u, &d); break;
                case 4: r4300i_SB_VAddr(v, uint8_t(w)); break;
                case 5: r4300i_SH_VAddr(v & ~1u, uint16_t(w)); break;
                case 6: r4300i_SD_VAddr(v & ~7u, w); break;
                case 7: TranslateVaddr(&v); break;
                default:
                    // Device stores with random values, DMA lengths included.
                    if (rng() % 4 == 0) w &= 0xFFFF;
                    r4300i_SW_VAddr(v & ~3u, w);
                    break;
                }
            }
        }
    });
    EXPECT_FALSE(out.empty());
    // Without this floor the test could pass with nearly every mapped access missing, leaving the
    // translated path untried.
    EXPECT_GT(userHits, 100);
}

TEST_F(Machine, RandomDmaRegistersStayInsideTheBlocks) {
    std::mt19937 rng(7);
    std::string out = Output([&] {
        for (int i = 0; i < 4000; i++) {
            uint32_t len = rng() % 3 == 0 ? uint32_t(rng()) : rng() % 0x2000;
            // Two thirds of the addresses lie from 0x007FF000 to 0x00800FFF, so even short
            // transfers often start before 0x00800000 and run across it.
            uint32_t dram = rng() % 3 == 0 ? uint32_t(rng()) : 0x007FF000 + rng() % 0x2000;
            switch (rng() % 4) {
            case 0:
                PI_DRAM_ADDR_REG = dram;
                // Half the cartridge addresses lie within 0x1FFF bytes of the ROM's end, or
                // exactly on it, so that transfers run over the end.
                PI_CART_ADDR_REG = rng() % 2 ? uint32_t(rng()) : 0x10000000 + RomFileSize - rng() % 0x2000;
                PI_WR_LEN_REG = len;
                DMAUsed = rng() % 2;
                PI_DMA_WRITE();
                break;
            case 1:
                PI_DRAM_ADDR_REG = dram;
                PI_RD_LEN_REG = len;
                PI_DMA_READ();
                break;
            case 2:
                SpDmaStore(1, dram);
                SpDmaStore(0, rng());
                // The length goes last because on the SP a write to a length register starts the
                // transfer with the addresses already stored.
                SpDmaStore(2, rng() % 2 ? uint32_t(rng()) : len);
                break;
            default:
                SpDmaStore(1, dram);
                SpDmaStore(0, rng());
                SpDmaStore(3, rng() % 2 ? uint32_t(rng()) : len);
                break;
            }
            // Two thirds of the bytes are 0 to 0x40, small enough to be plausible lengths within
            // the 64-byte block; the rest take any value.
            for (int k = 0; k < 64; k++) PIF_Ram[k] = uint8_t(rng() % 3 == 0 ? rng() : rng() % 0x41);
            PifRamWrite();
        }
    });
    EXPECT_FALSE(out.empty());
}
