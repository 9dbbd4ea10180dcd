// The recompiler against the interpreter on whole songs: every test song and
// the demo render to the same bytes, end in the same machine state and count
// the same instructions on both cores. Code rewritten while a song plays
// runs as rewritten, and a host fault in compiled code ends the song cleanly.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "e2e.h"
#include "overlay_notes.h"

namespace {

// Every song the build makes, and the bundled demo.
const char *const SongNames[] = {
    "abi1-loop.miniusf", "abi1-test.miniusf",   "abi2-test.usf",       "abi2-variant.miniusf",
    "abi3-test.usf",     "compute-int.usf",     "compute-short.usf",   "compute.usf",
    "demo.miniusf",      "lle-runaway.usf",     "lle-test.usf",        "lle-unknown.usf",
    "melody-44k.usf",    "melody-loop.miniusf", "melody-once.miniusf", "melody-once.usf",
    "melody-quiet.usf",  "melody-short.usf",    "melody.usf",          "overlay.usf",
    "selfmod-loop.usf",  "selfmod-generated.usf"};

class RecompilerSong : public ::testing::TestWithParam<const char *> {};

// Lines of --stats that depend on the core or the clock.
std::string Comparable(const std::string &out) {
    std::string kept, line;
    for (char c : out + "\n") {
        if (c != '\n') {
            line += c;
            continue;
        }
        static const char *const skip[] = {"wall_s",
                                           "core",
                                           "blocks",
                                           "compiles",
                                           "block_instructions",
                                           "fallback_instructions",
                                           "code_bytes",
                                           "delay_slot_stubs",
                                           "cache_resets",
                                           "invalidated_pages",
                                           "distinct_instructions",
                                           "compiles_per_instruction",
                                           "bytes_per_instruction",
                                           "interpreter_steps",
                                           "cold_steps",
                                           "fallback_calls",
                                           "slow_path_calls",
                                           "fast_sites_rewritten",
                                           "interpreted_pages"};
        bool drop = false;
        for (const char *k : skip)
            drop = drop || line.rfind(std::string(k) + " ", 0) == 0;
        if (!drop) kept += line + "\n";
        line.clear();
    }
    return kept;
}

TEST_P(RecompilerSong, RendersBitIdenticallyOnBothCores) {
    // compute.usf is compute-short.usf's driver for 30 s of music: too long
    // to render twice under the sanitizers on a small machine.
    if (std::string(GetParam()) == "compute.usf") GTEST_SKIP() << "compute-short.usf renders the same driver";
    std::string song = e2e::Song(GetParam());
    if (song.empty()) GTEST_SKIP() << "song not built";
    std::string dir = e2e::TempDir();
    std::string files[2] = {dir + "/interpreter.wav", dir + "/recompiler.wav"};
    const char *cores[2] = {"--interpreter", "--recompiler"};
    for (int i = 0; i < 2; i++) {
        e2e::Result r = e2e::RunProgram({e2e::Vellin(), "-q", cores[i], "-o", files[i], song});
        ASSERT_EQ(r.status, 0) << cores[i] << "\n" << r.out << r.err;
    }
    std::string a = e2e::ReadFile(files[0]), b = e2e::ReadFile(files[1]);
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(a == b) << "the renders differ (" << a.size() << " and " << b.size() << " bytes)";
}

TEST_P(RecompilerSong, EndsInTheSameMachineStateOnBothCores) {
    std::string song = e2e::Song(GetParam());
    if (song.empty()) GTEST_SKIP() << "song not built";
    std::string dir = e2e::TempDir();
    std::string out[3], rdram[3];
    // The recompiler as it plays (code that runs little interpreted), and
    // with every block compiled at its first entry.
    const std::vector<std::string> cores[3] = {{"--interpreter"}, {"--recompiler"},
                                               {"--recompiler", "--cold-steps", "0"}};
    for (int i = 0; i < 3; i++) {
        std::string file = dir + "/rdram" + std::to_string(i);
        std::vector<std::string> args = {e2e::VellinDebug()};
        args.insert(args.end(), cores[i].begin(), cores[i].end());
        for (const char *a : {"--stats", "--count-instructions", "--regs", "--frames", "40", "--dump-rdram"})
            args.push_back(a);
        args.push_back(file);
        args.push_back(song);
        e2e::Result r = e2e::RunProgram(args);
        ASSERT_EQ(r.status, 0) << cores[i].back() << "\n" << r.out << r.err;
        out[i] = Comparable(r.out);
        rdram[i] = e2e::ReadFile(file);
    }
    for (int i = 1; i < 3; i++) {
        SCOPED_TRACE(cores[i].back());
        EXPECT_EQ(out[0], out[i]);
        EXPECT_TRUE(rdram[0] == rdram[i]) << "RDRAM differs";
    }
}

// To the song's end, not a frame: a song that ends inside a step the
// interpreter takes for compiled code counts that step too.
TEST(Recompiler, CountsAWholeSongsInstructionsAsTheInterpreterDoes) {
    for (const char *name : {"overlay.usf", "melody-short.usf", "abi1-test.miniusf"}) {
        std::string song = e2e::Song(name);
        if (song.empty()) GTEST_SKIP() << "song not built";
        std::string out[2];
        const char *cores[2] = {"--interpreter", "--recompiler"};
        for (int i = 0; i < 2; i++) {
            e2e::Result r =
                e2e::RunProgram({e2e::VellinDebug(), cores[i], "--stats", "--count-instructions", song});
            ASSERT_EQ(r.status, 0) << name << " " << cores[i] << "\n" << r.out << r.err;
            out[i] = Comparable(r.out);
        }
        EXPECT_NE(out[0].find("instructions "), std::string::npos) << out[0];
        EXPECT_EQ(out[0], out[1]) << name;
    }
}

// The value of a "key value" line of --stats; -1 when there is none.
double StatOf(const std::string &out, const std::string &key) {
    size_t at = ("\n" + out).find("\n" + key + " ");
    return at == std::string::npos ? -1 : std::stod(out.substr(at + key.size() + 1));
}

// --stats tells what ran outside compiled code, not only what was compiled:
// the overlay song's stores into its code take the slow path, and the
// dispatcher steps the interpreter while the driver waits for a retrace.
TEST(Recompiler, StatsCountWhatRanBesideTheCompiledCode) {
    std::string song = e2e::Song("overlay.usf");
    if (song.empty()) GTEST_SKIP() << "song not built";
    // Every block compiled at its first entry: the stores into the code run compiled.
    e2e::Result r = e2e::RunProgram(
        {e2e::VellinDebug(), "--recompiler", "--cold-steps", "0", "--stats", "--count-instructions", song});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(StatOf(r.out, "cold_steps"), 0) << r.out;
    double compiled = StatOf(r.out, "block_instructions"), distinct = StatOf(r.out, "distinct_instructions");
    EXPECT_GT(distinct, 0) << r.out;
    EXPECT_LE(distinct, compiled) << r.out;
    EXPECT_NEAR(StatOf(r.out, "compiles_per_instruction"), compiled / distinct, 0.01) << r.out;
    EXPECT_NEAR(StatOf(r.out, "bytes_per_instruction"), StatOf(r.out, "code_bytes") / compiled, 0.1) << r.out;
    EXPECT_GT(StatOf(r.out, "interpreter_steps"), 0) << r.out;
    EXPECT_LT(StatOf(r.out, "interpreter_steps"), StatOf(r.out, "instructions")) << r.out;
    EXPECT_GT(StatOf(r.out, "slow_path_calls"), 0) << r.out;
    // Some of its accesses the fast window does not serve: each site faults
    // once and is rewritten.
    EXPECT_GT(StatOf(r.out, "fast_sites_rewritten"), 0) << r.out;
    EXPECT_GE(StatOf(r.out, "fallback_calls"), 0) << r.out;
    // As it plays, the song's setup (run a few times only) is interpreted,
    // never compiled.
    r = e2e::RunProgram({e2e::VellinDebug(), "--recompiler", "--stats", song});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_GT(StatOf(r.out, "cold_steps"), 0) << r.out;
    EXPECT_LE(StatOf(r.out, "cold_steps"), StatOf(r.out, "interpreter_steps")) << r.out;
    EXPECT_LT(StatOf(r.out, "distinct_instructions"), distinct) << r.out;
    r = e2e::RunProgram({e2e::VellinDebug(), "--recompiler", "--cold-steps", "70000", song});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--cold-steps needs a count"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Songs, RecompilerSong, ::testing::ValuesIn(SongNames), [](const auto &info) {
    std::string n = info.param;
    for (char &c : n)
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n;
});

TEST(Recompiler, AKeyPressEndsPlaybackWhileCompiledCodeRuns) {
    std::string melody = e2e::Song("melody.usf");
    if (melody.empty()) GTEST_SKIP() << "no test songs built";
    std::string dir = e2e::TempDir(), raw = dir + "/device.raw";
    std::string song = e2e::DayLong(melody, dir + "/day.usf"); // only the key ends it
    e2e::PtyResult r = e2e::RunOnPty({e2e::Vellin(), "-q", "--recompiler", song},
                                     {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw}},
                                     "Press q to quit", 0.5, "q", 60);
    ASSERT_TRUE(r.sawMarker) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(r.timedOut) << "the key did not end the song";
    EXPECT_TRUE(r.termiosRestored);
}

TEST(Recompiler, DumpsItsBlocksWithTheirCode) {
    std::string song = e2e::Song("melody-short.usf");
    if (song.empty()) GTEST_SKIP() << "no test songs built";
    std::string file = e2e::TempDir() + "/blocks.txt";
    e2e::Result r =
        e2e::RunProgram({e2e::VellinDebug(), "--recompiler", "--cold-steps", "0", "--frames", "5", "--dump-blocks",
                         file, song});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string listing = e2e::ReadFile(file);
    EXPECT_NE(listing.find("block 80"), std::string::npos) << listing.substr(0, 400);
    EXPECT_NE(listing.find("  mips 80"), std::string::npos);
    EXPECT_NE(listing.find("  lui r"), std::string::npos); // MIPS instructions by name
    EXPECT_NE(listing.find("jmp "), std::string::npos);
    // Without the recompiler there is nothing to list.
    r = e2e::RunProgram({e2e::VellinDebug(), "--interpreter", "--frames", "5", "--dump-blocks", file, song});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--dump-blocks"), std::string::npos);
}

// The overlay song writes its sample routine over the old one (CPU stores,
// then PI DMA, then CPU stores again): each core must play the routine that
// is there, at its level, and both render the same bytes.
TEST(Recompiler, RunsCodeWrittenOverOldCode) {
    REQUIRE_SONG(song, "overlay.usf");
    std::string dir = e2e::TempDir();
    const char *cores[2] = {"--interpreter", "--recompiler"};
    std::string bytes[2];
    for (int i = 0; i < 2; i++) {
        std::string file = dir + "/" + std::to_string(i) + ".wav";
        e2e::Result r = e2e::RunProgram({e2e::Vellin(), "-q", cores[i], "-o", file, song});
        ASSERT_EQ(r.status, 0) << cores[i] << "\n" << r.out << r.err;
        bytes[i] = e2e::ReadFile(file);
        e2e::Sound s;
        ASSERT_TRUE(e2e::ReadSoundFile(file, s)) << cores[i];
        ASSERT_GE(s.frames(), size_t(s.rate) * OVERLAY_SECONDS * 95 / 100) << cores[i];
        // Windows well inside each stretch (a retrace is 1/60 s).
        struct {
            double from, to;
            int level;
        } const stretches[] = {{0.2, 0.9, OVERLAY_LOUD},
                               {OVERLAY_SOFT_AT / 60.0 + 0.1, OVERLAY_MID_AT / 60.0 - 0.1, OVERLAY_SOFT},
                               {OVERLAY_MID_AT / 60.0 + 0.1, OVERLAY_LOUD_AT / 60.0 - 0.1, OVERLAY_MID},
                               {OVERLAY_LOUD_AT / 60.0 + 0.1, OVERLAY_SECONDS - 0.1, OVERLAY_LOUD}};
        for (const auto &st : stretches) {
            size_t b = size_t(st.from * s.rate), e = size_t(st.to * s.rate);
            int peak = e2e::Peak(s.left, b, e);
            EXPECT_NEAR(peak, st.level, st.level / 20) << cores[i] << " at " << st.from << " s";
            EXPECT_NEAR(e2e::CrossingFrequency(s.left, b, e, s.rate), OVERLAY_FREQ_HZ, 10) << cores[i];
        }
    }
    EXPECT_TRUE(bytes[0] == bytes[1]) << "the renders differ";
}

// A fault in compiled code, or in a routine it called, ends the song with a
// message naming the signal and the program counter, and status 1.
TEST(Recompiler, AFaultInCompiledCodeEndsTheSong) {
    REQUIRE_SONG(song, "melody-short.usf");
    struct {
        const char *kind, *signal, *text;
    } const cases[] = {{"segv", "SIGSEGV", "Recompiled code faulted"},
                       {"ill", "SIGILL", "Recompiled code faulted"},
                       {"fpe", "SIGFPE", "Recompiled code faulted"},
                       {"call", "SIGSEGV", "Routine called from recompiled code faulted"}};
    for (const auto &c : cases) {
        e2e::Result r =
            e2e::RunProgram({e2e::VellinDebug(), "--recompiler", "--fault-test", c.kind, song}, {}, 60);
        EXPECT_EQ(r.status, 1) << c.kind << ": signal " << r.signal << "\n" << r.out << r.err;
        std::string expect = std::string(c.text) + " (" + c.signal + ") at PC 80";
        EXPECT_NE(r.out.find(expect), std::string::npos) << c.kind << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find("Emulation stopped"), std::string::npos) << c.kind;
    }
    // The interpreter has no compiled code to make fault: the test cannot run.
    e2e::Result r =
        e2e::RunProgram({e2e::VellinDebug(), "--interpreter", "--fault-test", "segv", "--frames", "5", song});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("--fault-test needs the recompiler"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Song Title"), std::string::npos) << r.out;
}

} // namespace
