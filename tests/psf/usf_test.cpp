/*
 * Drives the USF loader with small song and library files written to a temporary directory, then
 * checks what ReadUSF returns, what it prints and which globals it sets. The fixture owns the two
 * memory images, and the loader reaches them through the global pointers ROM and savestatespace,
 * so both must be set before a load. After each fixture test the zones behind the images are
 * checked and the pointers are cleared. The last two tests call the path and signature helpers
 * directly and need no images.
 */
#include "psf/usf.h"
#include "host/fileinfo.h"

#include "base/settings.h"
#include "machine/memory.h"
#include "psf_builder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstring>
#include <string>
#include <vector>

using psftest::Block;
using psftest::Psf;
using psftest::SparseList;
using psftest::TempDir;
using psftest::Usf;

namespace {

// The images with a guard zone after each, which no block may touch.
constexpr size_t Guard = 4096;

// Each test gets fresh images and a fresh directory, since GoogleTest builds a new fixture object
// per test. Only the globals outlive it, which is why SetUp resets them.
class UsfTest : public ::testing::Test {
  protected:
    // The fill values are not zero, so a test can tell an untouched byte (0xAA or 0xBB) from one
    // that a block wrote.
    std::vector<uint8_t> rom = std::vector<uint8_t>(UsfRomImageSize + Guard, 0xAA);
    std::vector<uint8_t> state = std::vector<uint8_t>(UsfSaveStateImageSize + Guard, 0xBB);
    TempDir dir;

    void SetUp() override {
        ROM = rom.data();
        savestatespace = state.data();
        // Lengths, volume and the compare flag are process-wide and would otherwise carry over
        // from the test before.
        TrackLength = 0;
        FadeLength = 0;
        relvol = defrelvol;
        EnableCompare = 0;
    }
    void TearDown() override {
        // A block that ran past its image would land here, inside the vector's own allocation, so
        // the overrun shows up as a changed byte instead of a crash or silent damage.
        for (size_t i = 0; i < Guard; i++) {
            ASSERT_EQ(rom[UsfRomImageSize + i], 0xAA) << "written past the ROM image";
            ASSERT_EQ(state[UsfSaveStateImageSize + i], 0xBB) << "written past the save-state image";
        }
        // The vectors die with the fixture, so the globals must not keep pointing into them.
        ROM = nullptr;
        savestatespace = nullptr;
    }
    // Runs ReadUSF and returns what it printed.
    std::string Load(const std::string &path, int expect) {
        testing::internal::CaptureStdout();
        int r = ReadUSF(path.c_str());
        std::string out = testing::internal::GetCapturedStdout();
        // This check does not stop the test: the caller still gets the text, and cleanup after the
        // call, such as restoring the directory, still runs.
        EXPECT_EQ(r, expect) << out;
        return out;
    }
};

TEST_F(UsfTest, UntaggedEmptyFileGetsDefaultLength) {
    // Success is silent: an empty string means the loader printed nothing.
    EXPECT_EQ(Load(dir.Write("a.usf", Psf("", nullptr)), 0), "");
    // The track length includes the fade: 180000 ms of play plus 4000 ms of fade.
    EXPECT_EQ(TrackLength, 184000);
    EXPECT_EQ(FadeLength, 4000);
    EXPECT_EQ(rom[0], 0xAA);
}

TEST_F(UsfTest, TagsSetLengthVolumeAndCompare) {
    Load(dir.Write("a.usf", Usf({}, {}, "length=1:00\nfade=5\nvolume=0.5\n_enablecompare=1\n")), 0);
    // One minute plus the five-second fade: 60000 + 5000 ms.
    EXPECT_EQ(TrackLength, 65000);
    EXPECT_EQ(FadeLength, 5000);
    EXPECT_DOUBLE_EQ(relvol, 0.5);
    EXPECT_EQ(EnableCompare, 1);
}

TEST_F(UsfTest, EmptyTagAreaReadsNoTags) {
    // "[TAG]" with nothing after it: no library is looked for.
    Load(dir.Write("a.usf", Psf(SparseList({}) + SparseList({}), "")), 0);
    EXPECT_EQ(TrackLength, 184000);
}

TEST_F(UsfTest, BlocksLandAndLaterOnesWin) {
    std::string rom2(4, 'y');
    // The first block covers 0x10 to 0x17 and the second overwrites 0x12 to 0x15, giving xxyyyyxx.
    // The blocks at the image ends finish exactly on the last byte, so they must be accepted while
    // the guard zones stay intact.
    Load(dir.Write("a.usf", Usf({{0x10, "xxxxxxxx"}, {0x12, rom2}, {UsfRomImageSize - 2, "zz"}},
                                {{UsfSaveStateImageSize - 3, "end"}}, nullptr)),
         0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&rom[0x10]), 8), "xxyyyyxx");
    EXPECT_EQ(rom[UsfRomImageSize - 1], 'z');
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&state[UsfSaveStateImageSize - 3]), 3), "end");
}

TEST_F(UsfTest, ZeroSignatureIsAnEmptyList) {
    Load(dir.Write("a.usf", Psf(psftest::EmptyList() + SparseList({{4, "st"}}), nullptr)), 0);
    // The first list is the ROM's and the second the save state's. An empty first list must leave
    // the ROM alone and still let the second be found at the right place.
    EXPECT_EQ(rom[4], 0xAA);
    EXPECT_EQ(state[4], 's');
}

TEST_F(UsfTest, LibraryLoadsFirstAndSongOverlays) {
    dir.Write("game.usflib", Usf({{0, "LLLL"}, {8, "LIB"}}, {}, "length=2:00\nfade=1\nvolume=2\n"));
    std::string song =
        dir.Write("song.miniusf", Usf({{0, "SS"}}, {}, "_lib=game.usflib\nfade=3\nvolume=0.25\n"));
    Load(song, 0);
    // The song's two bytes replace the first half of the library's LLLL, which shows that the
    // library was written before the song.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&rom[0]), 4), "SSLL");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&rom[8]), 3), "LIB");
    // The library's tags come after the song's: its length replaces, its fade adds.
    EXPECT_EQ(TrackLength, 120000 + 1000);
    // The song's three-second fade is gone: the library's value replaces it and does not add to
    // it.
    EXPECT_EQ(FadeLength, 1000);
    EXPECT_DOUBLE_EQ(relvol, 2.0);
}

TEST_F(UsfTest, LibraryWithoutDirectoryIsRelativeToTheCurrentOne) {
    dir.Write("game.usflib", Usf({{0, "L"}}, {}, nullptr));
    dir.Write("song.miniusf", Usf({}, {}, "_lib=game.usflib\n"));
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // The song is then opened by its bare name, so its directory part is empty. The old directory
    // is restored before the check, because the working directory is shared by the whole process.
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    Load("song.miniusf", 0);
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(rom[0], 'L');
}

// Sets made where names ignore case: the tag's name is opened when it exists;
// otherwise the one entry of the directory that matches it without regard to
// case; two such entries fail with the exact-name error naming both.
TEST_F(UsfTest, LibraryNameMatchesWithoutRegardToCase) {
    // Only the lower-case file exists at this point, so the tag's spelling can match it only by
    // ignoring case.
    dir.Write("game.usflib", Usf({{0, "lower"}}, {}, nullptr));
    Load(dir.Write("a.miniusf", Usf({}, {}, "_lib=Game.USFLIB\n")), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&rom[0]), 5), "lower");

    // From here two names differ only in case, which needs a file system that tells them apart. An
    // exact match must win without any complaint about the other.
    dir.Write("Game.usflib", Usf({{0, "exact"}}, {}, nullptr));
    Load(dir.Write("b.miniusf", Usf({}, {}, "_lib=Game.usflib\n")), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&rom[0]), 5), "exact");

    std::string out = Load(dir.Write("c.miniusf", Usf({}, {}, "_lib=GAME.usflib\n")), 1);
    EXPECT_EQ(out, "Failed to open file\n" + dir.path +
                       "/GAME.usflib\n(more than one file has that name without regard to case: Game.usflib, "
                       "game.usflib)\n");
    // With no match in any case, the message gives the system's error and also the song whose tag
    // asked for the file.
    out = Load(dir.Write("d.miniusf", Usf({}, {}, "_lib=other.usflib\n")), 1);
    EXPECT_EQ(out, "Failed to open file\n" + dir.path + "/other.usflib\nNo such file or directory\n" +
                       "(the library named by the _lib tag of " + dir.path + "/d.miniusf)\n");
}

// Sets made on Windows name libraries with backslashes: either slash
// separates, also with "..". An absolute name is refused (it names no file
// of the set), with a message.
TEST_F(UsfTest, LibraryNamesTakeEitherSlashAndNeverAnAbsolutePath) {
    ASSERT_EQ(mkdir((dir.path + "/Hello").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir.path + "/songs").c_str(), 0700), 0);
    dir.Write("Hello/Library.usflib", Usf({{0, "BACK"}}, {}, nullptr));
    Load(dir.Write("a.miniusf", Usf({}, {}, "_lib=Hello\\Library.usflib\n")), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&rom[0]), 4), "BACK");
    // Clearing the byte makes the next check prove that the following load wrote it, not the one
    // before.
    rom[0] = 0;
    Load(dir.Write("songs/b.miniusf", Usf({}, {}, "_lib=..\\Hello\\Library.usflib\n")), 0);
    EXPECT_EQ(rom[0], 'B');
    rom[0] = 0;
    Load(dir.Write("songs/c.miniusf", Usf({}, {}, "_lib=../Hello/Library.usflib\n")), 0);
    EXPECT_EQ(rom[0], 'B');
    // Three absolute forms: a leading slash, a leading backslash and a drive letter. The message
    // repeats the name as the tag spells it.
    for (const char *name : {"/etc/passwd", "\\Hello\\Library.usflib", "C:\\Hello\\Library.usflib"}) {
        std::string song = dir.Write("d.miniusf", Usf({}, {}, ("_lib=" + std::string(name) + "\n").c_str()));
        EXPECT_EQ(Load(song, 1),
                  "Library name is an absolute path (it must name a file beside the song)\n" + std::string(name) + "\n")
            << name;
    }
}

// The cartridge image holds up to 64 MiB; the loader reports how far its
// blocks reach, over the whole chain.
TEST_F(UsfTest, ImageEndIsTheHighestBlockOfTheChain) {
    // The block starts at 0x3FFFFF0 and is 16 bytes long, so it ends at 0x4000000, exactly 64 MiB.
    // The song's own block ends at 0x101 and must not lower that result.
    dir.Write("big.usflib", Usf({{0x3FFFFF0, std::string(16, 'e')}, {0x10, "x"}}, {}, nullptr));
    Load(dir.Write("a.miniusf", Usf({{0x100, "y"}}, {}, "_lib=big.usflib\n")), 0);
    EXPECT_EQ(UsfRomImageEnd, 0x4000000u);
    EXPECT_EQ(rom[0x3FFFFFF], 'e');
    // This end lies below the previous one, so the maximum must start afresh with each load.
    Load(dir.Write("b.usf", Usf({{0x2000000, "abcd"}}, {}, nullptr)), 0);
    EXPECT_EQ(UsfRomImageEnd, 0x2000004u);
    // Save-state blocks do not count towards the ROM's end, which is therefore zero.
    Load(dir.Write("c.usf", Usf({}, {{0, "s"}}, nullptr)), 0);
    EXPECT_EQ(UsfRomImageEnd, 0u);
}

struct BadCase {
    const char *what;
    std::string content;
    const char *message;
};

TEST_F(UsfTest, BadInputFailsWithItsMessage) {
    const std::string big(8, 'q');
    // A list is the signature SR64 followed by blocks, each a 32-bit little-endian length, a
    // 32-bit offset and the data. Strings holding zero bytes carry an explicit size, or they would
    // end at the first zero. In the wrap case 0xFFFFFFF8 + 0x10 is 8 in 32 bits, which looks
    // inside the image, so the bounds check must not rely on a wrapped sum. The save-state case
    // starts exactly at the image's size, the first offset outside it.
    const BadCase cases[] = {
        {"not a USF", Psf("", nullptr, "", 0x01), "Not a USF file\n"},
        {"short", "PSF", "Not a USF file\n"},
        {"bad list signature", Psf("SR65" + std::string(4, '\0'), nullptr), "Bad sparse ROM\n"},
        {"list cut short", Psf("SR64" + std::string("\x08\0\0\0\0\0\0\0abc", 11), nullptr),
         "Failed to copy sparse to memory\nlen=00000008\n"},
        {"length cut short", Psf("SR64\x08", nullptr), "Failed to copy sparse to memory\nlen=00000000\n"},
        {"no save-state list", Psf(SparseList({}), nullptr), "Bad sparse ROM\n"},
        {"block past the ROM", Psf(SparseList({{UsfRomImageSize - 4, big}}) + SparseList({}), nullptr),
         "Sparse block outside its image\noffset=03fffffc len=00000008\n"},
        {"block past the state", Psf(SparseList({}) + SparseList({{UsfSaveStateImageSize, "x"}}), nullptr),
         "Sparse block outside its image\noffset=00805000 len=00000001\n"},
        {"offset + length wraps",
         Psf("SR64" + std::string("\x10\0\0\0\xf8\xff\xff\xff", 8) + std::string(16, 'w'), nullptr),
         "Sparse block outside its image\noffset=fffffff8 len=00000010\n"},
        {"huge length", Psf("SR64" + std::string("\xff\xff\xff\xff\0\0\0\0", 8), nullptr),
         "Sparse block outside its image\noffset=00000000 len=ffffffff\n"},
    };
    for (const BadCase &c : cases) {
        std::string path = dir.Write("bad.usf", c.content);
        std::string out = Load(path, 1);
        std::string expect = c.message;
        // This message ends with the path, which is known only at run time, so the table holds
        // just its first line.
        if (expect.rfind("Not a USF", 0) == 0) expect += path + "\n";
        EXPECT_EQ(out, expect) << c.what;
    }
    std::string missing = dir.path + "/missing.usf";
    EXPECT_EQ(Load(missing, 1), "Failed to open file\n" + missing + "\nNo such file or directory\n");
}

TEST_F(UsfTest, ProgramAreaIsReportedAndSkipped) {
    // The tag has no closing newline and must still be read as five seconds. The program area lies
    // before the tags, so skipping it wrongly would lose them.
    std::string f = Psf(SparseList({{0, "R"}}) + SparseList({}), "length=5", "CODE");
    EXPECT_EQ(Load(dir.Write("a.usf", f), 0), "What's in code ?\n");
    EXPECT_EQ(rom[0], 'R');
    EXPECT_EQ(TrackLength, 5000);
}

TEST_F(UsfTest, FailingLibraryFailsTheSong) {
    std::string song = dir.Write("song.miniusf", Usf({{0, "S"}}, {}, "_lib=nothere.usflib\n"));
    EXPECT_EQ(Load(song, 1), "Failed to open file\n" + dir.path + "/nothere.usflib\nNo such file or directory\n" +
                                 "(the library named by the _lib tag of " + song + ")\n");
    // The song's own block was not written either, because the library is loaded first and its
    // failure ends the load.
    EXPECT_EQ(rom[0], 0xAA);
}

TEST_F(UsfTest, LibraryChainThatRepeatsAFileFails) {
    dir.Write("a.usflib", Usf({}, {}, "_lib=b.usflib\n"));
    dir.Write("b.usflib", Usf({}, {}, "_lib=a.usflib\n"));
    // The chain is a, b, then a again; the message names the file that comes up the second time.
    std::string out = Load(dir.path + "/a.usflib", 1);
    EXPECT_EQ(out, "Library chain repeats a file\n" + dir.path + "/a.usflib\n");
    std::string self = dir.Write("self.usf", Usf({}, {}, "_lib=self.usf\n"));
    EXPECT_EQ(Load(self, 1), "Library chain repeats a file\n" + self + "\n");
}

TEST_F(UsfTest, LibraryChainDeeperThanTheLimitFails) {
    // lib0 -> lib1 -> ... : UsfMaxLibraryDepth files load, one more fails.
    for (int i = 0; i <= UsfMaxLibraryDepth; i++)
        dir.Write("lib" + std::to_string(i),
                  Usf({}, {}, ("_lib=lib" + std::to_string(i + 1) + "\n").c_str()));
    // Ends the chain here, so lib0 up to this file makes exactly UsfMaxLibraryDepth files, the
    // longest chain that loads.
    dir.Write("lib" + std::to_string(UsfMaxLibraryDepth - 1), Usf({}, {}, nullptr));
    Load(dir.path + "/lib0", 0);
    // Adds one more link. The name lib10 is written out, so this half fits a limit of ten: lib9
    // names lib10, the eleventh file.
    dir.Write("lib" + std::to_string(UsfMaxLibraryDepth - 1), Usf({}, {}, "_lib=lib10\n"));
    // The extra file exists and names no library, so only the depth can make the load fail.
    dir.Write("lib10", Usf({}, {}, nullptr));
    std::string out = Load(dir.path + "/lib0", 1);
    EXPECT_EQ(out, "Library chain too deep\n" + dir.path + "/lib10\n");
}

TEST_F(UsfTest, LibraryPathsAsLongAsTheSystemAllows) {
    // A directory part of about 800 characters (each name within 255).
    std::string deep = dir.path;
    while (deep.size() < 800) {
        deep += "/dddddddddddddddddddddddddddddddddddddddddddddddddd";
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    // A library named by a long path is loaded ...
    std::string libdir = deep;
    // Twelve steps of 201 characters add 2412 to at least 800, which passes 3000 while each single
    // name stays within 255.
    for (int i = 0; i < 12; i++) {
        libdir += "/" + std::string(200, 'l');
        ASSERT_EQ(mkdir(libdir.c_str(), 0700), 0);
    }
    ASSERT_GT(libdir.size(), 3000u);
    // The tag is relative to the song's directory; the extra one skips the slash between the two
    // parts.
    std::string rel = libdir.substr(deep.size() + 1) + "/g.usflib";
    FILE *f = std::fopen((libdir + "/g.usflib").c_str(), "wb");
    std::string lib = Usf({{0, "LIB!"}}, {}, "length=7\n");
    std::fwrite(lib.data(), 1, lib.size(), f);
    std::fclose(f);
    std::string song = deep + "/s.miniusf";
    f = std::fopen(song.c_str(), "wb");
    std::string content = Usf({}, {}, ("_lib=" + rel + "\n").c_str());
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    Load(song, 0);
    EXPECT_EQ(std::memcmp(ROM, "LIB!", 4), 0);
    EXPECT_EQ(TrackLength, 7000);
    // ... and one beyond what a path may hold is refused, not cut to another name.
    f = std::fopen(song.c_str(), "wb");
    // With the directory of 800 or more characters this comes to over 4300, beyond Linux's usual
    // path limit of 4096.
    content = Usf({}, {}, ("_lib=" + std::string(3500, 'l') + "\n").c_str());
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    std::string out = Load(song, 1);
    // Only the heading and the first 100 characters of the directory are compared.
    EXPECT_EQ(out.rfind("Library path too long\n" + deep.substr(0, 100), 0), 0u) << out;
}

TEST_F(UsfTest, LengthsThatAreNoUsableTimeGiveTheDefaultAsShown) {
    // The loader plays what the title block shows: a wrapped, negative or
    // unreadable length would never end a render.
    const struct {
        // A bad length brings back both defaults. A good length without a usable fade gets a fade
        // of 0, not 4000. The upper limit is 24 hours, 86400000 ms, and one millisecond more is
        // refused. Fractions count: 1:00 with a fade of 1.5 gives 61500.
        const char *tags;
        int track, fade;
    } cases[] = {
        {"length=-5\n", 184000, 4000},
        {"length=99999:99:99\n", 184000, 4000},
        {"length=2147483647\n", 184000, 4000},
        {"length=999999999999\n", 184000, 4000},
        {"length=abc\n", 184000, 4000},
        {"length=0\n", 184000, 4000},
        {"length=3:00\nlength=3:00\n", 184000, 4000}, // read as two lines
        {"length=24:00:00.001\n", 184000, 4000},
        {"length=24:00:00\n", 86400000, 0}, // the longest
        {"length=1:00\nfade=-1:00\n", 60000, 0},
        {"length=1:00\nfade=abc\n", 60000, 0},
        {"length=1:00\nfade=99999:99:99\n", 60000, 0},
        {"length=1:00\nfade=1.5\n", 61500, 1500},
    };
    for (const auto &c : cases) {
        // Zeroed so that a value left by the previous case cannot pass for this one's.
        TrackLength = FadeLength = 0;
        std::string path = dir.Write("len.usf", Usf({}, {}, c.tags));
        Load(path, 0);
        EXPECT_EQ(TrackLength, c.track) << c.tags;
        EXPECT_EQ(FadeLength, c.fade) << c.tags;
        // Starts at a value that no case expects, so a length that getfileinfo never stored is
        // noticed.
        int shown = -1;
        getfileinfo(path.c_str(), nullptr, &shown);
        EXPECT_EQ(shown, c.track) << c.tags;
    }
}

TEST_F(UsfTest, AFifoIsRefusedWithoutWaitingForAWriter) {
    std::string fifo = dir.path + "/song.usf";
    // Opening a FIFO for reading normally blocks until someone opens it for writing, so a loader
    // that did so would hang here, not fail.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(Load(fifo, 1), "Not a regular file: " + fifo + "\n");
    std::string mini = dir.Write("mini.miniusf", Usf({}, {}, "_lib=song.usf\n"));
    // The same refusal must hold when the FIFO is reached through a library tag.
    EXPECT_EQ(Load(mini, 1), "Not a regular file: " + fifo + "\n");
}

TEST(UsfPath, SplitPath) {
    // The directory part keeps its final slash, so a file name can be appended directly. A path
    // without a slash gives an empty string.
    const char *cases[][2] = {
        {"/music/set/song.miniusf", "/music/set/"},
        {"song.miniusf", ""},
        {"dir/", ""},
        {"/song", "/"},
        {"a/b/c", "a/b/"},
        {"", ""},
    };
    for (auto &c : cases) {
        // The old content shows that an empty result is really written and not just left alone.
        char dir[64] = "junk";
        splitpath(c[0], dir);
        EXPECT_STREQ(dir, c[1]) << c[0];
    }
}

TEST(UsfPath, Signatures) {
    // The fourth byte is the version and must be 0x21. The tag marker below is matched with regard
    // to case.
    EXPECT_EQ(IsValidUSF(reinterpret_cast<const uint8_t *>("PSF\x21")), 1);
    EXPECT_EQ(IsValidUSF(reinterpret_cast<const uint8_t *>("PSF\x01")), 0);
    EXPECT_EQ(IsTagPresent(reinterpret_cast<const uint8_t *>("[TAG]")), 1);
    EXPECT_EQ(IsTagPresent(reinterpret_cast<const uint8_t *>("[tag]")), 0);
}

} // namespace
