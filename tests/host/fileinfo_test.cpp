/*
 * Checks how play times and titles are worked out from a song's tags and, where these give none,
 * from defaults and the file name. The text parsers are called directly with tables of input and
 * expected result, while the file tests write small songs into a temporary directory and read them
 * back through getfileinfo. Outputs are filled with marker values beforehand, so that "left alone"
 * can be told from "written". Two sets of time rules are kept apart: LengthFromString makes some
 * number of malformed text, while TagLengthMs and TagFadeMs turn it into 0.
 */
#include "host/fileinfo.h"

#include "../psf/psf_builder.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>

using psftest::Psf;
using psftest::TempDir;

namespace {

// Fields count in sixties from the right, and both '.' and ',' start the fraction: "1:30,25" is 90
// s and 250 ms, so 90250. The four-digit fraction of "1.2345" adds nothing, which leaves 1000.
TEST(FileInfo, LengthFromString) {
    const struct {
        const char *text;
        int ms;
    } cases[] = {
        {"3:25", 205000},
        {"1:02:03", 3723000},
        {"1:30.5", 90500},
        {"1:30,25", 90250},
        {"45", 45000},
        {"0.5", 500},
        {"1.2345", 1000},
        {"", 0},
        {"2:00", 120000},
        {"0:00.001", 1},
        {".5", 500},
        {"10:00", 600000},
        // A ':' at the end makes the place value 0: the fraction scale is 0, no trap.
        {"1.:", 1000},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LengthFromString(c.text), c.ms) << c.text;
    // Far too many digits wrap in 32 bits, without undefined behaviour.
    LengthFromString("99999999999999999999999999999999999999999.5");
    // Neither result is compared; the two calls can fail the test only by a crash or a sanitizer's
    // report.
    LengthFromString("9999999999:9999999999:9999999999");
}

// One song file and what getfileinfo must say of it. A null tags and an empty one are different
// files, one without a tag area and one with nothing in it, but both lead to the defaults.
struct InfoCase {
    const char *what;
    const char *tags; // nullptr: no tag area
    int length;
    const char *title;
};

// A time counts up to 24 hours inclusive: 86400000 ms is kept, one millisecond more gives 0.
// Malformed, negative and overlong text gives 0 as well, so callers cannot tell these from a real
// zero. Length and fade follow the same rules in all rows.
TEST(FileInfo, TagTimesThatArePlayed) {
    const struct {
        const char *text;
        int length, fade;
    } cases[] = {
        {"3:25", 205000, 205000},
        {"1:30.5", 90500, 90500},
        {"24:00:00", 86400000, 86400000},
        {"24:00:00.001", 0, 0},
        {"0", 0, 0},
        {"-5", 0, 0},
        {"-1:00", 0, 0},
        {"abc", 0, 0},
        {"3:00\n3:00", 0, 0},
        {"2147483647", 0, 0},
        {"999999999999", 0, 0},
        {"99999:99:99", 0, 0},
        {"1.2.3", 0, 0},
        {".:", 0, 0},
        {"", 0, 0},
        {"000000000000000000000000000000003", 0, 0}, // 33 characters: no time
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TagLengthMs(c.text), c.length) << c.text;
        EXPECT_EQ(TagFadeMs(c.text), c.fade) << c.text;
    }
    // 35791 minutes and 23 seconds are 2147483 s, and with .647 that is the largest 32-bit int.
    // ClockTimeMs has no limit of a day and reports malformed text as -1, not 0.
    EXPECT_EQ(ClockTimeMs("35791:23.647"), 2147483647LL);
    EXPECT_EQ(ClockTimeMs("99999999999"), 99999999999000LL); // no 32-bit wrap
    EXPECT_EQ(ClockTimeMs("1:0x"), -1);
    // Written as tags and shown, they read back as the same time.
    for (uint64_t ms : {0ull, 5250ull, 205000ull, 86400000ull, 99999999999001ull}) {
        std::string text = TagTimeText(ms);
        EXPECT_EQ(ClockTimeMs(text.c_str()), static_cast<long long>(ms)) << text;
    }
    // Milliseconds are written only if there are some, always with three digits; seconds are
    // padded to two digits, minutes are not.
    EXPECT_EQ(TagTimeText(5250), "0:05.250");
    EXPECT_EQ(TagTimeText(205000), "3:25");
}

// Length is the sum of both tags, here 120000 + 10000 = 130000, and 184000 stands in when they are
// absent or the sum is negative. The title needs a title tag that is not blank; a game alone falls
// back to the file name.
TEST(FileInfo, TitleAndLength) {
    const InfoCase cases[] = {
        {"full", "game=Space Race\ntitle=Main Theme\nlength=2:00\nfade=10\n", 130000,
         "Space Race - Main Theme"},
        {"no length tags", "game=G\ntitle=T\n", 184000, "G - T"},
        {"no tag area", nullptr, 184000, "My Song.mini"},
        {"only fade", "fade=8\n", 8000, "My Song.mini"},
        {"game without title", "game=Space Race\nlength=1\n", 1000, "My Song.mini"},
        {"blank title", "game=G\ntitle=   \n", 184000, "My Song.mini"},
        {"empty tag text", "", 184000, "My Song.mini"},
        {"negative sum", "length=-5\n", 184000, "My Song.mini"},
    };
    TempDir dir;
    for (const InfoCase &c : cases) {
        // The name has two extensions to show that only the last one is dropped.
        std::string path = dir.Write("My Song.mini.usf", Psf("RRRR", c.tags));
        char title[256] = "unset";
        int length = -1;
        getfileinfo(path.c_str(), title, &length);
        EXPECT_EQ(length, c.length) << c.what;
        EXPECT_STREQ(title, c.title) << c.what;
        length = -1;
        getfileinfo(path.c_str(), nullptr, &length); // either output may be absent
        EXPECT_EQ(length, c.length) << c.what;
        getfileinfo(path.c_str(), title, nullptr);
        EXPECT_STREQ(title, c.title) << c.what;
    }
}

TEST(FileInfo, LongTitleIsCut) {
    TempDir dir;
    std::string game(300, 'g');
    std::string path = dir.Write("a.usf", Psf("", ("game=" + game + "\ntitle=t\n").c_str()));
    // 16 bytes more than the 256 that getfileinfo may fill. They keep their 'Z' unless it writes
    // too far, and title[256] is the first that would change.
    char title[256 + 16];
    std::memset(title, 'Z', sizeof title);
    getfileinfo(path.c_str(), title, nullptr);
    EXPECT_EQ(std::string(title), std::string(255, 'g'));
    EXPECT_EQ(title[256], 'Z');
    // UTF-8 is cut at a whole character: 127 two-byte ones fit, not 127.5.
    std::string wide;
    for (int k = 0; k < 200; k++)
        wide += "\xC3\xA9";
    path = dir.Write("b.usf", Psf("", ("game=" + wide + "\ntitle=t\n").c_str()));
    getfileinfo(path.c_str(), title, nullptr);
    // The 128th character would need two bytes where only one of the 255 is left. No half
    // character may appear, and a space is expected in that last byte.
    EXPECT_EQ(std::string(title), wide.substr(0, 254) + " ");
}

// A missing file, a PSF of another kind and a file of two bytes: in each case both markers must
// survive, so a caller's own defaults stay valid.
TEST(FileInfo, UnreadableOrForeignFilesWriteNothing) {
    TempDir dir;
    const std::string paths[] = {dir.path + "/missing.usf",
                                 dir.Write("psx.psf", Psf("", "title=x", "", 0x01)), dir.Write("tiny", "PS")};
    for (const std::string &p : paths) {
        char title[256] = "unset";
        int length = -1;
        getfileinfo(p.c_str(), title, &length);
        EXPECT_STREQ(title, "unset") << p;
        EXPECT_EQ(length, -1) << p;
    }
}

// The title is the part after the last slash without its last extension. A dot in a directory name
// does not count, nor does one that starts the file name, and a path ending in a slash gives an
// empty title.
TEST(FileInfo, FallbackTitle) {
    const char *cases[][2] = {
        {"/music/set/song.miniusf", "song"},
        {"song", "song"},
        {"dir.d/song", "song"},
        {".hidden", ".hidden"},
        {"a.b.c", "a.b"},
        {"/x/", ""},
    };
    for (auto &c : cases) {
        char title[256];
        FallbackTitle(c[0], title);
        EXPECT_STREQ(title, c[1]) << c[0];
    }
    std::string longname = "/d/" + std::string(400, 'n') + ".usf";
    char title[256];
    FallbackTitle(longname.c_str(), title);
    // 400 characters are cut to 255, which leaves room for the terminating zero in the buffer of
    // 256.
    EXPECT_EQ(std::strlen(title), 255u);
}

// Returns 0 for a missing file too, so the result says nothing about whether the song could be
// read.
TEST(FileInfo, InfoDlgReadsAndShowsNothing) {
    TempDir dir;
    std::string path = dir.Write("a.usf", Psf("", "title=x\n"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(infoDlg(path.c_str(), nullptr), 0);
    EXPECT_EQ(infoDlg((dir.path + "/missing").c_str(), nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace
