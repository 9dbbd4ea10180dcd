// mkusf's files as the loader reads them: the program in RDRAM, the registers
// that start it, the tags, and a miniUSF that overrides one word of its library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "e2e.h"
#include "base/settings.h"
#include "machine/memory.h"
#include "psf/usf.h"

namespace {

class Mkusf : public ::testing::Test {
  protected:
    std::vector<uint8_t> rom = std::vector<uint8_t>(UsfRomImageSize, 0);
    std::vector<uint8_t> state = std::vector<uint8_t>(UsfSaveStateImageSize, 0);
    std::string dir = e2e::TempDir();
    uint8_t *savedRom = nullptr;

    void SetUp() override {
        savedRom = ROM;
        ROM = rom.data();
        savestatespace = state.data();
        TrackLength = FadeLength = 0;
        relvol = defrelvol;
        EnableCompare = 0;
    }
    void TearDown() override {
        ROM = savedRom;
        savestatespace = nullptr;
    }
    uint32_t StateWord(size_t off) const {
        uint32_t v;
        std::memcpy(&v, &state[off], 4);
        return v; // little-endian host
    }
    e2e::Result Make(std::vector<std::string> args) {
        args.insert(args.begin(), e2e::Mkusf());
        return e2e::RunProgram(args);
    }
};

constexpr size_t Rdram = 1884;

TEST_F(Mkusf, UsfHoldsTheProgramAndTheRegistersThatStartIt) {
    // three machine words at 0x80000400
    ASSERT_TRUE(e2e::WriteFile(dir + "/prog.bin",
                               std::string("\x3C\x1D\x80\x40\x00\x00\x00\x00\x12\x34\x56\x78", 12)));
    e2e::Result r =
        Make({"--bin", dir + "/prog.bin@0x80000400", "--rate", "44100", "--set", "0x80000404=7", "--tag",
              "title=T", "--tag", "length=0:02", "--tag", "fade=1", "-o", dir + "/a.usflib"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(ReadUSF((dir + "/a.usflib").c_str()), 0);
    EXPECT_EQ(TrackLength, 3000);
    EXPECT_EQ(FadeLength, 1000);
    EXPECT_EQ(StateWord(0), 0x23D8A6C8u);
    const uint32_t n = StateWord(4);
    EXPECT_LE(n, 0x800000u);
    EXPECT_EQ(StateWord(Rdram + 0x400), 0x3C1D8040u); // words as the machine sees them
    EXPECT_EQ(StateWord(Rdram + 0x404), 7u);
    EXPECT_EQ(StateWord(Rdram + 0x408), 0x12345678u);
    EXPECT_EQ(StateWord(76), 0x80000400u);                                      // PC
    EXPECT_EQ(StateWord(80 + 8 * 29 + 4), 0xFFFFFFFFu);                         // sp, sign-extended
    EXPECT_EQ(StateWord(592 + 4 * 12) & 0x401u, 0x401u);                        // Status: IE and IM2
    EXPECT_EQ(StateWord(984 + 12) & 0x08u, 0x08u);                              // MI mask: VI
    EXPECT_EQ(StateWord(1000 + 4 * 6), 0x20Cu);                                 // VI_V_SYNC
    EXPECT_EQ((48681812u / (StateWord(1056 + 16) + 1) + 25) / 50 * 50, 44100u); // DAC rate
    EXPECT_EQ(StateWord(904 + 16) & 1u, 1u);                                    // the RSP is halted
    uint32_t romword;
    std::memcpy(&romword, &rom[0], 4);
    EXPECT_EQ(romword, 0x80371240u);

    // the miniUSF overrides the one word and keeps everything else
    r = Make({"--bin", dir + "/prog.bin@0x80000400", "--mini", "a.usflib", "--set", "0x80000404=9", "--tag",
              "length=0:05", "-o", dir + "/b.miniusf"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::fill(state.begin(), state.end(), 0);
    TrackLength = FadeLength = 0;
    ASSERT_EQ(ReadUSF((dir + "/b.miniusf").c_str()), 0);
    EXPECT_EQ(StateWord(Rdram + 0x404), 9u);
    EXPECT_EQ(StateWord(Rdram + 0x408), 0x12345678u);
    EXPECT_EQ(StateWord(76), 0x80000400u);
    EXPECT_EQ(TrackLength, 2000 + 1000); // the library's length replaces the mini's, its fade adds on
}

TEST_F(Mkusf, RefusesWordsOutsideTheProgramAndBadInput) {
    ASSERT_TRUE(e2e::WriteFile(dir + "/prog.bin", std::string(8, '\0')));
    const std::vector<std::vector<std::string>> bad = {
        {"--bin", dir + "/prog.bin@0x80000400", "--set", "0x80000800=1", "-o", dir + "/x.usf"}, // not loaded
        {"--bin", dir + "/prog.bin@0x80000400", "--set", "0x80000402=1", "-o", dir + "/x.usf"}, // unaligned
        {"--bin", dir + "/prog.bin@0x00000400", "-o", dir + "/x.usf"},                          // not kseg0/1
        {"--bin", dir + "/missing.bin@0x80000400", "-o", dir + "/x.usf"},
        {dir + "/prog.bin", "-o", dir + "/x.usf"}, // not an ELF file
        {"--bogus", "-o", dir + "/x.usf"},
    };
    for (const auto &args : bad) {
        e2e::Result r = Make(args);
        EXPECT_EQ(r.status, 1) << args[0] << " " << args[1];
        EXPECT_FALSE(e2e::ReadFile(dir + "/x.usf").size()) << "left a file behind";
    }
}

} // namespace
