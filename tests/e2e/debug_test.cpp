// Programs of a few instructions, made into songs with mkusf: what
// vellin-debug shows of the machine, and how the player ends when the
// emulated program cannot go on.
#include "e2e.h"
#include "mips.h"

#include <png.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

using namespace e2e;
using namespace mips;

namespace {

// A song of main (at 0x80000400) and an interrupt handler that acknowledges
// the retrace, 5 s long unless the extra mkusf options give a length.
std::string MakeSong(const std::string &dir, const std::vector<uint32_t> &main,
                     const std::vector<std::string> &options = {}) {
    std::vector<std::string> all = {"--tag", "length=5"};
    for (const std::string &o : options)
        if (o.rfind("length=", 0) == 0) all.clear();
    all.insert(all.end(), options.begin(), options.end());
    return mips::MakeSong(dir, {main, AckRetrace(), {}, all});
}

bool HaveTools() {
    return HaveMkusf();
}

namespace {

bool IsHex(const std::string &s, size_t from, size_t count) {
    if (s.size() != from + count) return false;
    for (size_t i = from; i < s.size(); i++) {
        if (!std::isdigit(static_cast<unsigned char>(s[i])) && (s[i] < 'a' || s[i] > 'f')) return false;
    }
    return true;
}

// "pc 8 hex digits", or "r00".."r31", "f00".."f31", "hi", "lo" and 16 hex digits.
bool IsRegisterLine(const std::string &line) {
    if (line.rfind("pc ", 0) == 0) return IsHex(line, 3, 8);
    if (line.rfind("hi ", 0) == 0 || line.rfind("lo ", 0) == 0) return IsHex(line, 3, 16);
    return line.size() > 4 && (line[0] == 'r' || line[0] == 'f') && std::isdigit(static_cast<unsigned char>(line[1])) &&
           std::isdigit(static_cast<unsigned char>(line[2])) && line[3] == ' ' && IsHex(line, 4, 16);
}

} // namespace

TEST(Debug, ShowsTheRegistersAfterTheRetraces) {
    if (!HaveTools()) {
        GTEST_SKIP() << "mkusf not built";
    }
    std::string dir = TempDir();
    std::string song = MakeSong(dir, {lui(t0, 0x1234), ori(t0, t0, 0x5678), lui(t1, 0xFFFF), loop_here, nop});
    Result r = RunProgram({VellinDebug(), "--interpreter", "--frames", "30", "--regs", song});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> regs;
    for (std::string line; std::getline(lines, line);) {
        if (IsRegisterLine(line)) {
            regs.push_back(line);
        }
    }
    ASSERT_EQ(regs.size(), 1u + 32 + 2 + 32) << r.out;
    EXPECT_EQ(regs[0].substr(0, 3), "pc ");
    EXPECT_EQ(regs[1], "r00 0000000000000000");
    EXPECT_EQ(regs[1 + t0], "r08 0000000012345678");
    EXPECT_EQ(regs[1 + t1], "r09 ffffffffffff0000"); // lui sign-extends
    EXPECT_EQ(regs[33].substr(0, 3), "hi ");
    EXPECT_EQ(regs[34].substr(0, 3), "lo ");
    EXPECT_EQ(regs[35].substr(0, 4), "f00 ");
    EXPECT_EQ(regs[66].substr(0, 4), "f31 ");
    // The program waits in its loop or in the handler.
    EXPECT_TRUE(regs[0] >= "pc 80000180" && regs[0] <= "pc 80000410") << regs[0];
}

TEST(Debug, DumpsRdramInTheMachinesByteOrder) {
    if (!HaveTools()) {
        GTEST_SKIP() << "mkusf not built";
    }
    std::string dir = TempDir();
    std::vector<uint32_t> main = {lui(t0, 0xA010),       lui(t1, 0x0102), ori(t1, t1, 0x0304), sw(t1, 0, t0),
                                  ori(t2, zero, 0xBEEF), sh(t2, 6, t0),   loop_here,           nop};
    std::string song = MakeSong(dir, main);
    Result r = RunProgram({VellinDebug(), "--frames", "5", "--dump-rdram", dir + "/rdram.bin", song});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string rdram = ReadFile(dir + "/rdram.bin");
    ASSERT_EQ(rdram.size(), 8u << 20);
    EXPECT_EQ(rdram.substr(0x400, 4 * main.size()), BigEndian(main));
    EXPECT_EQ(rdram.substr(0x100000, 8), std::string("\x01\x02\x03\x04\x00\x00\xBE\xEF", 8));
}

// Reads an 8-bit RGBA PNG.
bool ReadPng(const std::string &path, uint32_t &w, uint32_t &h, std::vector<uint8_t> &rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    rgba.resize(PNG_IMAGE_SIZE(image));
    w = image.width;
    h = image.height;
    return png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) != 0;
}

TEST(Debug, DumpsTheFramebufferTheVideoInterfaceShows) {
    if (!HaveTools()) {
        GTEST_SKIP() << "mkusf not built";
    }
    struct Case {
        uint32_t type, width;
        const char *height; // --fb-height, or null
        uint32_t expectHeight;
    } cases[] = {{2, 320, nullptr, 240}, {3, 320, "16", 16}, {2, 640, nullptr, 480}};
    for (const Case &c : cases) {
        std::string dir = TempDir();
        uint32_t bpp = c.type == 2 ? 2 : 4;
        std::vector<uint32_t> main = {lui(t1, 0xA440), ori(t2, zero, c.type), sw(t2, 0, t1),
                                      lui(t3, 0x0010), sw(t3, 4, t1),         ori(t4, zero, c.width),
                                      sw(t4, 8, t1),   lui(t5, 0xA010)};
        if (c.type == 2) {
            // (0,0) red, (1,0) green, (0,1) blue, all opaque
            main.insert(main.end(),
                        {ori(t6, zero, 0xF801), sh(t6, 0, t5), ori(t6, zero, 0x07C1), sh(t6, 2, t5),
                         ori(t6, zero, 0x003F), sh(t6, int16_t(c.width * bpp), t5)});
        } else {
            main.insert(main.end(), {lui(t6, 0xFF00), ori(t6, t6, 0x00FF), sw(t6, 0, t5), lui(t6, 0x00FF),
                                     ori(t6, t6, 0x00FF), sw(t6, 4, t5), lui(t6, 0x0000), ori(t6, t6, 0xFFFF),
                                     sw(t6, int16_t(c.width * bpp), t5)});
        }
        main.insert(main.end(), {loop_here, nop});
        std::string song = MakeSong(dir, main);
        std::vector<std::string> argv = {VellinDebug(), "--frames", "3", "--dump-framebuffer",
                                         dir + "/fb.png"};
        if (c.height) {
            argv.insert(argv.end(), {"--fb-height", c.height});
        }
        argv.push_back(song);
        Result r = RunProgram(argv);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> px;
        ASSERT_TRUE(ReadPng(dir + "/fb.png", w, h, px));
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.expectHeight);
        auto at = [&](uint32_t x, uint32_t y) {
            const uint8_t *p = &px[(size_t(y) * w + x) * 4];
            return std::vector<int>{p[0], p[1], p[2], p[3]};
        };
        EXPECT_EQ(at(0, 0), (std::vector<int>{255, 0, 0, 255})) << "type " << c.type;
        EXPECT_EQ(at(1, 0), (std::vector<int>{0, 255, 0, 255})) << "type " << c.type;
        EXPECT_EQ(at(0, 1), (std::vector<int>{0, 0, 255, 255})) << "type " << c.type;
        EXPECT_EQ(at(5, 5), (std::vector<int>{0, 0, 0, 0})) << "type " << c.type;
    }
}

TEST(Debug, RefusesAPictureOutsideRdram) {
    if (!HaveTools()) {
        GTEST_SKIP() << "mkusf not built";
    }
    std::string dir = TempDir();
    // 32-bit, 640 wide, origin 0x7FF000: 480 rows run past the end of RDRAM.
    std::string song =
        MakeSong(dir, {lui(t1, 0xA440), ori(t2, zero, 3), sw(t2, 0, t1), lui(t3, 0x007F), ori(t3, t3, 0xF000),
                       sw(t3, 4, t1), ori(t4, zero, 640), sw(t4, 8, t1), loop_here, nop});
    Result r = RunProgram({VellinDebug(), "--frames", "2", "--dump-framebuffer", dir + "/fb.png", song});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("outside RDRAM"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir + "/fb.png"), "");
}

// With interrupts off, the waiting loop can never be left: the emulation
// stops with a message, and every program ends with status 1.
TEST(Failure, AnEmulationThatCannotGoOnEndsThePlayerWithStatusOne) {
    if (!HaveTools()) {
        GTEST_SKIP() << "mkusf not built";
    }
    std::string dir = TempDir();
    std::string song =
        MakeSong(dir, {lui(t0, 0x1234), loop_here, nop}, {"--status", "0x20000400", "--tag", "length=24:00:00"});
    const std::string message = "In a permanent loop that can not be exited";

    Result device = RunProgram({Vellin(), "-q", song},
                               {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", dir + "/device.raw"}}, 30);
    EXPECT_EQ(device.status, 1) << device.out;
    EXPECT_NE(device.out.find(message), std::string::npos) << device.out;
    EXPECT_FALSE(device.timedOut) << "the song played on"; // it is a day long

    Result render = RunProgram({Vellin(), "-q", "-o", dir + "/out.wav", song}, {}, 30);
    EXPECT_EQ(render.status, 1) << render.out;
    EXPECT_NE(render.out.find(message), std::string::npos) << render.out;
    EXPECT_EQ(ReadFile(dir + "/out.wav"), ""); // no half-written file

    Result debug = RunProgram({VellinDebug(), "--regs", song}, {}, 30);
    EXPECT_EQ(debug.status, 1) << debug.out;
    EXPECT_NE(debug.out.find("r08 0000000012340000"), std::string::npos) << debug.out;

    // On the recompiler the thread ends from inside compiled code.
    Result compiled = RunProgram({Vellin(), "-q", "--recompiler", "-o", dir + "/rec.wav", song}, {}, 30);
    EXPECT_EQ(compiled.status, 1) << compiled.out;
    EXPECT_NE(compiled.out.find(message), std::string::npos) << compiled.out;
    EXPECT_EQ(ReadFile(dir + "/rec.wav"), "");
    debug = RunProgram({VellinDebug(), "--recompiler", "--regs", song}, {}, 30);
    EXPECT_EQ(debug.status, 1) << debug.out;
    EXPECT_NE(debug.out.find("r08 0000000012340000"), std::string::npos) << debug.out;
}

} // namespace

namespace {

// A driver that waits for retraces but never hands the audio interface a block
// has no sound to time or to find silent: it still ends, after six seconds of
// retraces, instead of running forever.
TEST(Failure, ASongThatNeverSendsSoundStillEnds) {
    if (!HaveTools()) {
        GTEST_SKIP() << "mkusf not built";
    }
    std::string dir = TempDir();
    std::string song = MakeSong(dir, {loop_here, nop});

    Result render = RunProgram({Vellin(), "-q", "-o", dir + "/out.wav", song}, {}, 60);
    EXPECT_FALSE(render.timedOut);
    EXPECT_EQ(render.status, 1) << render.out;
    EXPECT_NE(render.out.find("The song produced no sound"), std::string::npos) << render.out;
    EXPECT_EQ(ReadFile(dir + "/out.wav"), "");

    Result device = RunProgram({Vellin(), "-q", song},
                               {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", dir + "/device.raw"}}, 60);
    EXPECT_FALSE(device.timedOut);
    EXPECT_EQ(device.status, 0) << device.out;
}

} // namespace

namespace {

// A save state that arms no timer (no retrace countdown, Compare behind
// Count) fails while the host's thread loads it: a message and status 1,
// never a process left hanging without its host.
TEST(Failure, AStateThatArmsNoTimerFailsAtStart) {
    std::string state(10076, '\0'); // registers, no RDRAM, DMEM and IMEM
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            state[at + i] = char(v >> (8 * i));
    };
    put(0, 0x23D8A6C8); // signature; RDRAM size and the retrace countdown stay 0
    put(592 + 4 * 9, 1); // Count
    put(592 + 4 * 11, 0); // Compare
    std::string reserved = std::string(4, '\0') + "SR64";
    std::string block(12, '\0');
    uint32_t len = uint32_t(state.size());
    for (int i = 0; i < 4; i++)
        block[i] = char(len >> (8 * i));
    reserved += block.substr(0, 8) + state + std::string(4, '\0');
    std::string file = "PSF\x21";
    uint32_t r = uint32_t(reserved.size());
    for (int i = 0; i < 4; i++)
        file += char(r >> (8 * i));
    file += std::string(8, '\0') + reserved + "[TAG]length=5\n";
    std::string dir = TempDir();
    ASSERT_TRUE(WriteFile(dir + "/state.usf", file));

    for (const std::vector<std::string> &argv :
         {std::vector<std::string>{Vellin(), "-q", "-o", dir + "/out.wav", dir + "/state.usf"},
          std::vector<std::string>{VellinDebug(), dir + "/state.usf"}}) {
        Result r = RunProgram(argv, {}, 30);
        EXPECT_FALSE(r.timedOut) << argv[0];
        EXPECT_EQ(r.status, 1) << argv[0] << r.out;
        EXPECT_NE(r.out.find("No active timers ???"), std::string::npos) << r.out;
    }
    EXPECT_EQ(ReadFile(dir + "/out.wav"), "");
}

} // namespace

namespace {

// The audio loops at every instruction set leave the same machine behind:
// each command set's song, a few seconds in, RDRAM (where the command lists
// leave their sound) byte for byte; one the processor lacks, or no such
// set, is refused.
TEST(DebugSimd, EveryInstructionSetLeavesTheSameMachine) {
    const std::string dir = TempDir();
    for (const char *name : {"abi1-test.miniusf", "abi2-test.usf", "abi3-test.usf", "demo.miniusf"}) {
        const std::string song = Song(name);
        if (song.empty()) GTEST_SKIP() << "test songs not built";
        std::string first;
        for (const char *level : {"scalar", "sse2", "avx2"}) {
            const std::string dump = dir + "/" + name + "." + level;
            Result r = RunProgram({VellinDebug(), "--simd", level, "--frames", "300", "--dump-rdram", dump, song});
            if (r.status == 1 && r.err.find("one this processor has") != std::string::npos) continue; // no AVX2
            ASSERT_EQ(r.status, 0) << name << " " << level << "\n" << r.out << r.err;
            std::ifstream in(dump, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::remove(dump.c_str());
            ASSERT_EQ(bytes.size(), 0x800000u) << name << " " << level;
            if (first.empty())
                first = bytes;
            else
                EXPECT_TRUE(bytes == first) << name << ": " << level << " differs from scalar";
        }
    }
    Result r = RunProgram({VellinDebug(), "--simd", "mmx", Song("demo.miniusf")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--simd needs scalar, sse2 or avx2"), std::string::npos) << r.err;
}

} // namespace
