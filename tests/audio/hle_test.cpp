// Command-list dispatch and command-set detection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio_machine.h"

using alist::k0;
using alist::t9;


namespace {

constexpr uint32_t Ucode = 0x1000, List = 0x2000;

class Hle : public AudioMachine {
  protected:
    static void Word(std::vector<uint8_t> &m, uint32_t at, uint32_t v) { std::memcpy(&m[at], &v, 4); }
    // Task record at the end of DMEM, microcode data block and list in RDRAM.
    static void Task(uint32_t ucWord0, uint32_t ucWord30, uint32_t list, uint32_t size) {
        Word(dmem, 0xFC0, 2);
        Word(dmem, 0xFD8, Ucode);
        Word(dmem, 0xFF0, list);
        Word(dmem, 0xFF4, size);
        Word(rdram, Ucode, ucWord0);
        Word(rdram, Ucode + 0x30, ucWord30);
    }
    static void Command(uint32_t i, uint32_t w0, uint32_t w1) {
        Word(rdram, List + 8 * i, w0);
        Word(rdram, List + 8 * i + 4, w1);
    }
    static bool Is(const p_func *table) { return std::memcmp(ABI, table, sizeof ABI) == 0; }
};

TEST_F(Hle, DetectionRunsFirstCommandWithTheDetectedTable) {
    Task(1, 0xF0000F00, List, 8);
    Command(0, 0x08000123, 0x04560789); // SETBUFF
    HLEStart();
    EXPECT_TRUE(Is(ABI1));
    EXPECT_EQ(AudioInBuffer, 0x123);
    EXPECT_EQ(AudioOutBuffer, 0x456);
    EXPECT_EQ(AudioCount, 0x789);
    // Later tasks are not checked again, whatever their microcode data.
    Task(2, 0, List, 8);
    Command(0, 0x08000001, 0x00020003);
    HLEStart();
    EXPECT_TRUE(Is(ABI1));
    EXPECT_EQ(AudioInBuffer, 1);
}

TEST_F(Hle, DetectionPicksEachSet) {
    struct Case {
        uint32_t w0, w30;
        const p_func *table;
    } cases[] = {{1, 0xF0000F00, ABI1}, {1, 0x12345678, ABI2}, {0, 0x12345678, ABI3}, {7, 0, ABI3}};
    for (const Case &c : cases) {
        ChangeABI(0);
        isMKABI = isZeldaABI = 1;
        Task(c.w0, c.w30, List, 8);
        Command(0, 0x07000000, 0); // a command that does nothing in every set
        testing::internal::CaptureStdout();
        HLEStart();
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(Is(c.table)) << std::hex << c.w0 << " " << c.w30;
        EXPECT_EQ(isMKABI, c.table == ABI2 ? isMKABI : 0); // cleared; ABI 2's command 7 may set it
        EXPECT_EQ(isZeldaABI, c.table == ABI2 ? isZeldaABI : 0);
    }
}

TEST_F(Hle, DisabledMicrocodeSkipsEveryList) {
    for (uint32_t w0 : {0u, 1u}) {
        ChangeABI(w0); // also after a set has been detected
        Task(w0, 0x0B396696, List, 8);
        Command(0, 0x08000123, 0x04560789);
        HLEStart();
        EXPECT_TRUE(Is(ABIUnknown));
        EXPECT_EQ(AudioInBuffer, 0);
    }
    ChangeABI(0);
    EXPECT_TRUE(Is(SafeABI));
}

TEST_F(Hle, ListSizeCountsCommands) {
    ChangeABI(1);
    for (uint32_t i = 0; i < 3; i++)
        Command(i, 0x0F000000, i + 1); // SETLOOP i + 1
    struct Case {
        uint32_t list, size, loop;
    } cases[] = {
        {List, 0, 0},
        {List, 8, 1},
        {List, 16, 2},
        {List, 20, 3}, // a trailing half command still runs
        {List, 24, 3},
        {0x7FFFF8, 16, 0x55},
        {0x7FFFFC, 16, 0},
        {0xFFFFFFF8, 16, 0},
        {0x7FFFF8, 0xFFFFFFF8, 0x55},
    };
    Word(rdram, 0x7FFFF8, 0x0F000000);
    Word(rdram, 0x7FFFFC, 0x55);
    for (const Case &c : cases) {
        Task(1, 0xF0000F00, c.list, c.size);
        loopval = 99;
        HLEStart();
        EXPECT_EQ(loopval, c.loop) << std::hex << c.list << " " << c.size; // reset to 0 per list
    }
}

TEST_F(Hle, UnknownCommandsAreIgnoredOrReported) {
    Task(1, 0xF0000F00, List, 24);
    Command(0, 0x20000000, 0); // beyond the tables: ignored, and detection waits
    Command(1, 0xFF000000, 0);
    Command(2, 0x07000000, 0); // ABI 1 command 7: nothing, silently
    std::memset(BufferSpace, 0x5A, sizeof BufferSpace);
    testing::internal::CaptureStdout();
    HLEStart();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(Is(ABI1));
    for (uint32_t i = 0; i < sizeof BufferSpace; i++)
        ASSERT_EQ(BufferSpace[i], 0x5A);

    k0 = 0x17000000;
    testing::internal::CaptureStdout();
    SPNOOP2();
    k0 = 0x1F000000;
    SPNOOP3();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknown/Unimplemented Audio Command 23 in ABI 2\n"
                                                      "Unknown/Unimplemented Audio Command 31 in ABI 3\n");
}

TEST_F(Hle, EachUnknownCommandIsReportedOnceAList) {
    // A list of a million words of zeros and twos in ABI 2 (both report).
    Task(1, 0, List, 0x400000);
    for (uint32_t i = 0; i < 0x80000; i++)
        Command(i, (i & 1) ? 0x17000000 : 0, 0);
    ChangeABI(2);
    testing::internal::CaptureStdout();
    HLEStart();
    HLEStart();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknown/Unimplemented Audio Command 0 in ABI 2\n"
                                                      "Unknown/Unimplemented Audio Command 23 in ABI 2\n"
                                                      "Unknown/Unimplemented Audio Command 0 in ABI 2\n"
                                                      "Unknown/Unimplemented Audio Command 23 in ABI 2\n");
}

TEST_F(Hle, MicrocodeDataOutsideRdramReadsAsZero) {
    Task(1, 0xF0000F00, List, 8);
    Word(dmem, 0xFD8, 0x7FFFFC); // word 0 readable, word 0x30 outside
    Word(rdram, 0x7FFFFC, 1);
    Command(0, 0x07000000, 0);
    testing::internal::CaptureStdout();
    HLEStart();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Is(ABI2));
}

// A song's lists leave their table, volumes and buffers behind; the next
// song, or a seek back that starts the song again, must not hear them.
TEST_F(Hle, ASongsEndPutsTheCommandSetsBackToPowerOn) {
    auto decode = [] {
        for (uint32_t f = 0; f < 2; f++) {
            SetBufByte(0x100 + 9 * f, 0x21); // scale 2, codebook 1
            for (uint32_t i = 1; i < 9; i++)
                SetBufByte(0x100 + 9 * f + i, 0x17);
        }
        Run(SETBUFF, 0x08000000 | 0x100, 0x400u << 16 | 0x40);
        Run(ADPCM, 0x01010000, 0x1000);
        std::vector<int16_t> out;
        for (uint32_t k = 0; k < 48; k++)
            out.push_back(Get(0x400, k));
        return out;
    };
    std::vector<int16_t> fresh = decode();
    for (uint32_t h = 0; h < 64; h++)
        SetRdramElem(0x3000 + 2 * h, int16_t(1000 + 37 * h));
    Run(LOADADPCM, 0x0B000000 | 0x80, 0x3000);
    ASSERT_NE(decode(), fresh); // the codebook is heard
    ResetHleState();
    EXPECT_EQ(decode(), fresh);
    EXPECT_TRUE(Is(SafeABI)); // and the next song's set is detected again
}

} // namespace
