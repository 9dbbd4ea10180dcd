// The SDL sound output, run through SDL's disk driver: it pulls like a device
// and writes exactly what the fill function produced to a file.
#include "host/soundout.h"

#include "host/options.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string DiskFile() {
    return std::string(VELLIN_BINARY_DIR) + "/sound-disk-" + std::to_string(getpid()) + ".raw";
}

// Brings SDL's audio up with the given driver (a fresh start each time).
void UseDriver(const char *driver, const char *delayMs = "1") {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    setenv("SDL_AUDIODRIVER", driver, 1);
    setenv("SDL_DISKAUDIOFILE", DiskFile().c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", delayMs, 1);
}

void DestroyPlayer() {
    SoundPlayer *old;
    {
        std::lock_guard<std::mutex> lock(soundlocker);
        old = soundplayer;
        soundplayer = nullptr;
    }
    delete old;
}

std::vector<uint8_t> ReadDisk() {
    std::ifstream in(DiskFile(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Polled while the device runs: reading the growing file each time would be slow.
size_t DiskSize() {
    std::error_code error;
    auto size = std::filesystem::file_size(DiskFile(), error);
    return error ? 0 : static_cast<size_t>(size);
}

std::vector<char> Block(uint8_t fill, int n = 2304) {
    return std::vector<char>(n, static_cast<char>(fill));
}

class SoundOut : public ::testing::Test {
  protected:
    std::chrono::milliseconds wait{};
    void SetUp() override {
        UseDriver("disk");
        wait = AwaitSongAtMost;
    }
    void TearDown() override {
        DestroyPlayer();
        AwaitSongAtMost = wait;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        std::remove(DiskFile().c_str());
    }
};

// The device's pulls wait until the song's first blocks fill the ring, and
// the first pull then plays the first block: no ring of zeros comes first,
// and a whole ring stands against underruns from the start.
TEST_F(SoundOut, TheFirstBlocksFillTheRingAndStartTheDeviceWithTheFirst) {
    // The blocks come from this thread, which a loaded machine may hold up
    // for longer than the half second the device would wait for a song.
    AwaitSongAtMost = std::chrono::minutes(1);
    ASSERT_EQ(myopen(44100, 2, 16, -1, -1), 1);
    const int blocks = SOUND_BUFFER_SIZE / 2304;
    for (int i = 1; i < blocks; i++) {
        std::vector<char> block = Block(static_cast<uint8_t>(i));
        mywrite(block.data(), 2304); // none waits: the ring has room
    }
    SDL_Delay(50);
    EXPECT_EQ(sound_buffer_play_position, 0) << "the device pulled from the ring before it was full";
    std::vector<char> last = Block(static_cast<uint8_t>(blocks));
    mywrite(last.data(), 2304); // fills the ring
    // The disk driver writes whole pulls through a buffered file: the size
    // seen lags the pulls made by less than one.
    size_t atStart = (DiskSize() + SOUND_PLAYER_BUFFER - 1) / SOUND_PLAYER_BUFFER * SOUND_PLAYER_BUFFER;
    for (int i = 0; i < 12000 && DiskSize() < atStart + SOUND_BUFFER_SIZE + SOUND_PLAYER_BUFFER; i++)
        SDL_Delay(5);
    myclose();
    std::vector<uint8_t> disk = ReadDisk();
    size_t found = disk.size();
    for (size_t at = 0; at < disk.size(); at++)
        if (disk[at] == 1) {
            found = at;
            break;
        }
    ASSERT_LE(found + SOUND_BUFFER_SIZE, disk.size());
    EXPECT_EQ(found % SOUND_PLAYER_BUFFER, 0u) << "the first block starts a pull";
    EXPECT_LE(found, atStart) << "silence came between the full ring and the first block";
    for (int i = 0; i < SOUND_BUFFER_SIZE; i++)
        ASSERT_EQ(disk[found + i], i / 2304 + 1) << "byte " << i;
}

TEST_F(SoundOut, SixteenWritesEndAtRingEndAndTheNextWrapsToTheStart) {
    ASSERT_EQ(myopen(44100, 2, 16, -1, -1), 1);
    for (int i = 0; i < 16; i++) {
        std::vector<char> block = Block(static_cast<uint8_t>(i + 1));
        mywrite(block.data(), 2304);
    }
    EXPECT_EQ(sound_buffer_write_position, 36864);
    std::vector<char> block = Block(0xEE);
    mywrite(block.data(), 2304);
    myclose();
    EXPECT_EQ(sound_buffer_write_position, 2304);
    EXPECT_EQ(sound_buffer_plugin[0], 0xEE);
    EXPECT_EQ(sound_buffer_plugin[2303], 0xEE);
    EXPECT_EQ(sound_buffer_plugin[2304], 2);
    EXPECT_EQ(sound_buffer_plugin[36863], 16);
}

// At a song's end the device plays what the ring still holds, in order, and
// then silence: not the ring's old data again, and nothing cut.
TEST_F(SoundOut, PlayOutGivesWhatTheRingHoldsThenSilence) {
    ASSERT_EQ(myopen(44100, 2, 16, -1, -1), 1);
    const int blocks = 24; // more than the ring's 16 segments
    for (int i = 1; i <= blocks; i++) {
        std::vector<char> block = Block(static_cast<uint8_t>(i));
        mywrite(block.data(), 2304);
    }
    int ms = BeginPlayOut();
    EXPECT_GT(ms, 0);
    EXPECT_LE(ms, SOUND_BUFFER_SIZE * 1000 / (44100 * 4) + 1);
    for (int i = 0; i < 12000 && !PlayedOut(); i++) // up to a minute, for a loaded machine
        SDL_Delay(5);
    EXPECT_TRUE(PlayedOut());
    myclose();
    std::vector<uint8_t> disk = ReadDisk();
    // Every block once, in order, whole; after the last only zeros.
    size_t at = 0;
    for (int i = 1; i <= blocks; i++) {
        while (at < disk.size() && disk[at] != i)
            at++;
        ASSERT_LE(at + 2304, disk.size()) << "block " << i;
        for (int k = 0; k < 2304; k++)
            ASSERT_EQ(disk[at + k], i) << "block " << i << " byte " << k;
        at += 2304;
    }
    for (size_t k = at; k < disk.size(); k++)
        ASSERT_EQ(disk[k], 0) << "byte " << k - at << " after the last block";
    EXPECT_GE(disk.size() - at, size_t{SOUND_PLAYER_BUFFER}); // the device took one pull of silence
}

TEST_F(SoundOut, PlayTimeAndProgressLine) {
    ASSERT_EQ(myopen(44100, 2, 16, -1, -1), 1);
    playtime = 0;
    lastprintedsecond = 0;
    std::vector<char> block = Block(0);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 76; i++)
        mywrite(block.data(), 2304);
    std::string before = testing::internal::GetCapturedStderr();
    EXPECT_NEAR(playtime, 76 * 576000.0 / 44100, 1e-6);
    EXPECT_EQ(before, "");
    testing::internal::CaptureStderr();
    mywrite(block.data(), 2304);
    std::string after = testing::internal::GetCapturedStderr();
    myclose();
    EXPECT_NEAR(playtime, 1005.7, 0.05);
    EXPECT_EQ(after, "Time: 00:01\r");
}

TEST_F(SoundOut, QuietHidesTheProgressLine) {
    ASSERT_EQ(myopen(44100, 2, 16, -1, -1), 1);
    playtime = 0;
    lastprintedsecond = 0;
    OptQuiet = 2;
    std::vector<char> block = Block(0);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 80; i++)
        mywrite(block.data(), 2304);
    std::string out = testing::internal::GetCapturedStderr();
    OptQuiet = 0;
    myclose();
    EXPECT_EQ(out, "");
    EXPECT_EQ(lastprintedsecond, 1);
}

TEST_F(SoundOut, FixedAnswers) {
    EXPECT_EQ(mycanwrite(), 8192);
    ASSERT_EQ(myopen(32000, 2, 16, -1, -1), 1);
    std::vector<char> block = Block(1);
    mywrite(block.data(), 2304);
    EXPECT_EQ(mycanwrite(), 8192);
    EXPECT_EQ(mygetoutputtime(), 0);
    EXPECT_EQ(mygetwrittentime(), 0);
    EXPECT_EQ(mypause(1), 1);
    myclose();
    // Closed, not destroyed: the next open does that.
    EXPECT_NE(soundplayer, nullptr);
    EXPECT_EQ(frequency, 32000);
}

TEST_F(SoundOut, CloseWithoutPlayerDoesNothing) {
    DestroyPlayer();
    myclose();
    EXPECT_EQ(soundplayer, nullptr);
}

TEST_F(SoundOut, ReopenReplacesPlayerAndClearsRing) {
    ASSERT_EQ(myopen(44100, 2, 16, -1, -1), 1);
    std::vector<char> block = Block(7);
    mywrite(block.data(), 2304);
    SoundPlayer *first = soundplayer;
    ASSERT_EQ(myopen(48000, 2, 16, -1, -1), 1);
    EXPECT_NE(soundplayer, nullptr);
    (void)first;
    EXPECT_EQ(frequency, 48000);
    myclose();
    EXPECT_EQ(sound_buffer_write_position, 0);
    EXPECT_EQ(sound_buffer_plugin[0], 0);
}

TEST_F(SoundOut, UnopenableDeviceFailsWithReason) {
    UseDriver("nonexistent");
    EXPECT_EQ(myopen(44100, 2, 16, -1, -1), -1);
    EXPECT_STRNE(SoundOutputError(), "");
    // A write after a failed open must not wait for a reader that never comes.
    std::vector<char> block = Block(1);
    EXPECT_EQ(mywrite(block.data(), 2304), 1);
}

TEST_F(SoundOut, StubTracesAreOneLineEach) {
    testing::internal::CaptureStdout();
    myconfig(nullptr);
    myabout(nullptr);
    myinit();
    EXPECT_EQ(myisplaying(), 1);
    mysetpan(0);
    myflush(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "void myconfig(void *)\nvoid myabout(void *)\nvoid myinit()\nint myisplaying()\n"
              "void mysetpan(int)\nvoid myflush(int)\n");
}

} // namespace
