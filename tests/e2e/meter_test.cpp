// The level meter of the status line: each channel's peak in dB as the
// device plays it, and a count of the samples at full scale.
#include "e2e.h"

using namespace e2e;

namespace {

TEST(Meter, ShowsEachChannelsPeakAndCountsClippedSamples) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "needs the emulation faster than real time, which it is not under ThreadSanitizer";
#endif
    REQUIRE_SONG(song, "melody.usf"); // left peaks at 20000 (-4.3 dB), right at half of it (-10.3 dB)
    std::string raw = TempDir() + "/device.raw";
    // The loudest note ends the melody's first round (at 2 s).
    PtyResult r =
        RunOnPtyKeys({Vellin(), song}, DiskDevice(raw), "Keys:", {{0, "q", "L  -4.3 R -10.3 dB"}}, 60);
    ASSERT_TRUE(r.sawMarker) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("L  -4.3 R -10.3 dB  clip 0"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(" 0.0 R"), std::string::npos) << r.out; // never at full scale

    // Twice as loud (the volume tag): the loud notes clip on the left.
    std::string dir = TempDir(), loud = dir + "/loud.usf";
    WriteFile(loud, ReadFile(song) + "volume=2\n");
    PtyResult c =
        RunOnPtyKeys({Vellin(), loud}, DiskDevice(raw), "Keys:", {{0, "q", "L   0.0 R  -4.3 dB"}}, 60);
    ASSERT_TRUE(c.sawMarker) << c.out;
    size_t at = c.out.rfind("L   0.0 R  -4.3 dB  clip ");
    ASSERT_NE(at, std::string::npos) << c.out;
    EXPECT_GT(std::atol(c.out.c_str() + at + 25), 0) << c.out;
}

TEST(Meter, QuietOneKeepsItQuietTwoHidesIt) {
    REQUIRE_SONG(song, "melody.usf");
    std::string raw = TempDir() + "/device.raw";
    PtyResult q =
        RunOnPtyKeys({Vellin(), "-q", song}, DiskDevice(raw), "Keys:", {{0, "q", "R -10.3 dB  clip 0"}}, 60);
    EXPECT_TRUE(q.sawMarker) << q.out;
    EXPECT_EQ(q.status, 0) << q.out;
    PtyResult qq = RunOnPtyKeys({Vellin(), "-qq", song}, DiskDevice(raw), "", {{1.5, "q"}}, 60);
    EXPECT_EQ(qq.status, 0) << qq.out;
    EXPECT_EQ(qq.out.find(" dB"), std::string::npos) << qq.out;
    EXPECT_EQ(qq.out.find("clip"), std::string::npos) << qq.out;
}

} // namespace
