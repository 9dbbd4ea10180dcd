// Player control entries that print trace lines or refuse requests.
#include "host/player.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "host/options.h"

namespace {

// Takes a plain function pointer, so only lambdas that capture nothing can be passed. The function
// must not start a stdout capture of its own, because GoogleTest allows one at a time.
std::string Captured(void (*f)()) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

TEST(PlayerControl, BackwardSeekIsRefusedWithTheTraceLines) {
    OptQuiet = 0;
    EXPECT_EQ(Captured([] { setoutputtime(0); }),
              "setoutputtime\ngetoutput\nSeeking backwards not supported\n");
    EXPECT_EQ(Captured([] { setoutputtime(-5); }),
              "setoutputtime\ngetoutput\nSeeking backwards not supported\n");
    OptQuiet = 1;
    // Quiet hides the traces, never the refusal.
    EXPECT_EQ(Captured([] { setoutputtime(0); }), "Seeking backwards not supported\n");
    OptQuiet = 0;
}

TEST(PlayerControl, IspausedTracesEveryCall) {
    OptQuiet = 0;
    // The variable is global, so the test leaves it at 0 for whatever runs next.
    paused = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ispaused(), 1);
    paused = 0;
    EXPECT_EQ(ispaused(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ispause\nispause\n");
}

TEST(PlayerControl, FixedBoxesAndFileTest) {
    std::string about = Captured([] { ::about(nullptr); });
    // A search backwards from position 0 can match only at the very start, so this requires the
    // text to begin with the version line.
    EXPECT_EQ(about.rfind("Vellin " VELLIN_VERSION "\n", 0), 0u);
    // Counting line feeds fixes the box at five lines without tying the test to their wording.
    EXPECT_EQ(std::count(about.begin(), about.end(), '\n'), 5);
    EXPECT_EQ(Captured([] { config(nullptr); }), "No config for you!\n");
    EXPECT_EQ(isourfile("song.usf"), 0);
}

} // namespace
