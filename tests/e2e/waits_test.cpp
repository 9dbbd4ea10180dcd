// Renders wait on events, never for fixed times: a song's end reaches the
// host at once, so a set of short songs renders at the speed of the CPU.
// Counted, not timed: the player runs with a preloaded library that counts
// every fixed sleep (nanosleep, usleep ...) of every process.
#include "e2e.h"

#include <sstream>

using namespace e2e;

namespace {

// The sleeps of each process of the run, as the preloaded counter wrote them.
std::vector<int> SleepsOf(const std::vector<std::string> &argv) {
    std::string counts = TempDir() + "/sleeps";
    Result r = RunProgram(argv, {{"LD_PRELOAD", SLEEP_COUNT_LIBRARY},
                                 {"VELLIN_SLEEP_COUNT", counts},
                                 {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<int> found;
    std::istringstream in(ReadFile(counts));
    std::string word;
    int n;
    while (in >> word >> n)
        found.push_back(n);
    return found;
}

TEST(Waits, ARenderAndASetOfRendersNeverSleep) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "the counter cannot be preloaded before ThreadSanitizer's runtime";
#endif
    REQUIRE_SONG(song, "melody-short.usf");
    REQUIRE_SONG(other, "abi1-test.miniusf");
    std::string dir = TempDir();
    EXPECT_EQ(SleepsOf({Vellin(), "-q", "-o", dir + "/one.wav", song}), std::vector<int>{0});
    // The set's process and one process per song.
    EXPECT_EQ(SleepsOf({Vellin(), "-q", "-j", "1", "-o", dir + "/set/", song, other}),
              (std::vector<int>{0, 0, 0}));
}

} // namespace
