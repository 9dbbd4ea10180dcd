// Our audio microcode (songs/lle/abi1_lle.s) on the core, command by command,
// against the first command set's documented behaviour, including the cases
// the test song does not reach: overlapping moves, odd counts, gain edges.
#include "rsp_fixture.h"

#include <fstream>
#include <random>
#include <sstream>

#include "audio/hle.h"
#include "machine/memory.h"

using alist::k0;
using alist::t9;

namespace {

constexpr uint32_t UcodeData = 0x1000, ListAt = 0x8000, RamBuf = 0x4000;

class OurMicrocode : public RspTest {
  protected:
    std::vector<uint32_t> list;

    void SetUp() override {
        RspTest::SetUp();
        std::ifstream f(std::string(VELLIN_SOURCE_DIR) + "/songs/lle/abi1_lle.s");
        ASSERT_TRUE(f) << "songs/lle/abi1_lle.s";
        std::stringstream ss;
        ss << f.rdbuf();
        RspImage image;
        std::string error;
        ASSERT_TRUE(RspAssemble(ss.str(), image, error)) << error;
        for (size_t a = 0; a < image.text.size(); a++) m.imem[a ^ 3] = image.text[a];
        for (size_t a = 0; a < image.data.size(); a++) m.rdram[(UcodeData + a) ^ 3] = image.data[a];
        dataBytes = uint32_t((image.data.size() + 7) & ~size_t(7));
    }
    void Cmd(uint32_t w0, uint32_t w1) {
        list.push_back(w0);
        list.push_back(w1);
    }
    void RunList() {
        for (size_t i = 0; i < list.size(); i++) RamWord(ListAt + 4 * uint32_t(i), list[i]);
        SetWord(0xFC0, 2);
        SetWord(0xFD8, UcodeData);
        SetWord(0xFDC, dataBytes);
        SetWord(0xFF0, ListAt);
        SetWord(0xFF4, uint32_t(4 * list.size()));
        Run(1000000);
        ASSERT_FALSE(RspCore.Running);
        ASSERT_EQ(m.sp[4] & 3, 3u); // ended with BREAK
    }
    void SetWord(uint32_t a, uint32_t v) { std::memcpy(m.dmem + a, &v, 4); }
    void RamWord(uint32_t a, uint32_t v) { std::memcpy(m.rdram + a, &v, 4); }
    uint16_t Ram16(uint32_t a) const { return uint16_t(m.rdram[a ^ 3] << 8 | m.rdram[(a + 1) ^ 3]); }
    void SetRam16(uint32_t a, uint16_t v) {
        m.rdram[a ^ 3] = uint8_t(v >> 8);
        m.rdram[(a + 1) ^ 3] = uint8_t(v);
    }
    static uint32_t Op(int op, int flags = 0) { return uint32_t(op) << 24 | uint32_t(flags) << 16; }
    void SetBuff(uint32_t in, uint32_t out, uint32_t count) { Cmd(Op(8) | in, out << 16 | count); }

    uint32_t dataBytes = 0;
};

TEST_F(OurMicrocode, LoadMixInterleaveSave) {
    for (int i = 0; i < 16; i++) {
        SetRam16(RamBuf + 2 * i, uint16_t(i * 1000 - 8000));        // left
        SetRam16(RamBuf + 0x100 + 2 * i, uint16_t(30000 - i * 100)); // right
    }
    SetBuff(0x400, 0, 32);
    Cmd(Op(4), RamBuf);
    SetBuff(0x500, 0, 32);
    Cmd(Op(4), RamBuf + 0x100);
    Cmd(Op(2) | 0x600, 32);             // clear the mix
    SetBuff(0, 0, 32);
    Cmd(Op(12) | 0x8000, 0x400 << 16 | 0x600); // gain -1
    Cmd(Op(12) | 0x7FFF, 0x500 << 16 | 0x500); // right += right * 0x7FFF >> 15: clamps
    SetBuff(0, 0x700, 32);
    Cmd(Op(13), 0x500 << 16 | 0x600);
    SetBuff(0, 0x700, 64);
    Cmd(Op(6), RamBuf + 0x200);
    RunList();
    for (int i = 0; i < 16; i++) {
        int left = -(i * 1000 - 8000);
        int r = 30000 - i * 100, right = r + ((r * 0x7FFF) >> 15);
        right = right > 32767 ? 32767 : right;
        EXPECT_EQ(int16_t(Ram16(RamBuf + 0x200 + 4 * i)), left) << i;
        EXPECT_EQ(int16_t(Ram16(RamBuf + 0x202 + 4 * i)), right) << i;
    }
}

TEST_F(OurMicrocode, MovesClearsAndSkipsAsTheCommandSetDoes) {
    for (uint32_t a = 0x400; a < 0x440; a++) SetDmem(a, uint8_t(a));
    Cmd(Op(10) | 0x400, 0x402 << 16 | 6);   // overlapping: repeats the first two bytes, 8 bytes
    Cmd(Op(10) | 0x411, 0x420 << 16 | 5);   // unaligned, apart: 8 bytes
    Cmd(Op(10) | 0x430, 0x438 << 16 | 0);   // nothing
    for (uint32_t a = 0x500; a < 0x540; a++) SetDmem(a, uint8_t(a * 3));
    Cmd(Op(10) | 0x500, 0x520 << 16 | 32);  // aligned lines, apart
    Cmd(Op(2) | 0x540, 32);                 // aligned lines
    Cmd(Op(2) | 0x439, 1);                  // offset & ~3, count rounded up to 4
    Cmd(Op(9, 0x06) | 0x1234, 0x56789ABC);  // SETVOL: no effect here
    Cmd(Op(0x2F), 0xFFFFFFFF);              // beyond the table: skipped
    RunList();
    for (int i = 0; i < 8; i++) EXPECT_EQ(Dmem(0x402 + i), uint8_t(0x400 + (i & 1))) << i;
    EXPECT_EQ(Dmem(0x40A), 0x0A);
    for (int i = 0; i < 8; i++) EXPECT_EQ(Dmem(0x420 + i), uint8_t(0x411 + i)) << i;
    EXPECT_EQ(Dmem(0x428), 0x28);
    for (int i = 0; i < 4; i++) EXPECT_EQ(Dmem(0x438 + i), 0) << i;
    EXPECT_EQ(Dmem(0x437), 0x37);
    EXPECT_EQ(Dmem(0x43C), 0x3C);
    for (uint32_t i = 0; i < 32; i++) EXPECT_EQ(Dmem(0x520 + i), uint8_t((0x500 + i) * 3)) << i;
    for (uint32_t i = 0; i < 32; i++) EXPECT_EQ(Dmem(0x540 + i), 0) << i;
}

TEST_F(OurMicrocode, ListsLongerThanOneChunkRunToTheirEnd) {
    // 100 commands: the list is read in chunks of 64.
    for (int i = 0; i < 99; i++) Cmd(Op(2) | 0x800, 4);
    SetDmem(0x900, 0x77);
    Cmd(Op(2) | 0x900, 4); // the last one
    RunList();
    EXPECT_EQ(Dmem(0x900), 0);
}

// ADPCM against the high-level command set's decoder, on random codebooks
// (extreme coefficients make the sums wrap at 32 bits), random frames (every
// scale, four predictors and ones past the codebook) and each way of starting: silence, the state, the
// loop state.
TEST_F(OurMicrocode, AdpcmDecodesExactlyAsTheCommandSet) {
    std::mt19937 rng(4);
    std::vector<uint8_t> hleRdram(0x800000);
    for (int round = 0; round < 24; round++) {
        SetUp();
        list.clear();
        const uint32_t book = 0x2000, state = 0x2200, loop = 0x2300, frames = 0x2400;
        for (uint32_t i = 0; i < 0x110; i += 2) {
            uint16_t c = round % 3 == 0 ? uint16_t(rng()) : uint16_t(int16_t(rng() % 8192) - 4096);
            SetRam16(book + i, c);
        }
        for (uint32_t i = 0; i < 32; i += 2) {
            SetRam16(state + i, uint16_t(rng()));
            SetRam16(loop + i, uint16_t(rng()));
        }
        const int nframes = 5;
        const uint32_t skew = round & 3; // frames start anywhere in the loaded words
        for (int f = 0; f < nframes; f++) {
            // every scale; predictors 0-3, and now and then one past the codebook's end
            uint32_t p = f == 4 && round % 4 == 3 ? 8 + round % 8 : rng() % 4;
            m.rdram[(frames + skew + 9 * f) ^ 3] = uint8_t((rng() % 16) << 4 | p);
            for (int b = 1; b < 9; b++) m.rdram[(frames + skew + 9 * f + b) ^ 3] = uint8_t(rng());
        }
        int flags = round % 3 == 1 ? 0x01 : round % 3 == 2 ? 0x02 : 0x00;
        Cmd(Op(11) | 0x110, book);                  // LOADADPCM, the whole codebook
        Cmd(Op(15), loop);                          // SETLOOP
        SetBuff(0x600, 0, 48);
        Cmd(Op(4), frames);                         // LOADBUFF 48 bytes
        SetBuff(0x600 + skew, 0x800, nframes * 32);
        Cmd(Op(1, flags), state);                   // ADPCM
        std::memcpy(hleRdram.data(), m.rdram, sizeof m.rdram);
        RunList();

        // The same list at high level.
        RDRAM = hleRdram.data();
        RdramSize = 0x800000;
        std::memset(BufferSpace, 0, sizeof BufferSpace);
        ChangeABI(1);
        loopval = 0;
        for (size_t i = 0; i < list.size(); i += 2) {
            k0 = list[i];
            t9 = list[i + 1];
            ABI[k0 >> 24]();
        }
        for (uint32_t n = 0; n < 16 * nframes + 16; n++) {
            uint32_t a = 0x800 + 2 * n;
            uint16_t hle = uint16_t(BufferSpace[a ^ 3] << 8 | BufferSpace[(a + 1) ^ 3]);
            if (Dmem16(a) != hle) {
                ADD_FAILURE() << "round " << round << " element " << n << " flags " << flags;
                break;
            }
        }
        for (uint32_t i = 0; i < 32; i++) {
            if (m.rdram[(state + i) ^ 3] != hleRdram[(state + i) ^ 3]) {
                ADD_FAILURE() << "round " << round << " state " << i;
                break;
            }
        }
    }
    RDRAM = nullptr;
}

} // namespace
