// The render output: a sound file with exactly the samples written, and no
// file at all (not even a temporary one) when the render does not complete.
#include "host/fileout.h"

#include "audio/audio.h"
#include "cpu/cpu.h"
#include "host/options.h"
#include "host/wavfile.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Gives each test an empty directory and resets the globals through which player and output module
// talk, since one test's leftovers would decide the next one's result. The usual order is Select,
// open, Write, close, FinishOutput. At close, quitting says how the song ended: 1 if by itself, 0
// if it was interrupted.
class FileOut : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/vellin-fileout-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        quitting = 0;
        OutputFailed = 0;
        EmulationFailed = 0;
    }
    void TearDown() override {
        // The names are collected before anything is deleted, so the directory does not change
        // while it is read. It must be empty for rmdir to work.
        for (const std::string &name : Entries())
            std::remove((dir + "/" + name).c_str());
        rmdir(dir.c_str());
        mod.outmod = &myout;
        // This points into the fixture's path, which is destroyed after the test; left set, it
        // would dangle.
        OptOutputPath = nullptr;
        quitting = 0;
        OutputFailed = 0;
    }
    // Leaves out only "." and "..", so a temporary file with a hidden name would show up as well.
    // The order is whatever readdir gives, which does not matter while tests expect one name at
    // most.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        if (DIR *d = opendir(dir.c_str())) {
            while (dirent *e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }
    // OptOutputPath keeps a pointer into path, not a copy, so path must not be changed until the
    // render is over.
    bool Select(const std::string &name) {
        path = dir + "/" + name;
        OptOutputPath = path.c_str();
        return SelectOutputModule() == 1;
    }
    // A fixed pattern that can be made again for comparison; the cast keeps the low 16 bits.
    // Sample 1 is 7919 ^ 8 = 7911 and sample 2 is 15838 ^ 16 = 15822, so neighbours differ and
    // swapped channels or a shift would be noticed.
    static std::vector<int16_t> Samples(size_t n) {
        std::vector<int16_t> s(n);
        for (size_t i = 0; i < n; i++)
            s[i] = static_cast<int16_t>((i * 7919) ^ (i << 3));
        return s;
    }
    // Hands over blocks of 1152 samples, which are 2304 bytes or 576 stereo frames. Every call
    // passes a full block, so the number of samples must be a multiple of 1152.
    void Write(const std::vector<int16_t> &s) {
        for (size_t at = 0; at < s.size(); at += 1152)
            mod.outmod->write(reinterpret_cast<char *>(const_cast<int16_t *>(s.data() + at)), 2304);
    }
    std::string dir, path;
};

// The extension alone chooses the format, in either case of letters. Each file is read back with
// libsndfile, so the check does not rely on the player's own code.
TEST_F(FileOut, WritesExactlyTheSamplesByExtension) {
    for (const char *name : {"song.wav", "song.flac", "SONG.FLAC", "song.aiff"}) {
        ASSERT_TRUE(Select(name)) << name;
        ASSERT_EQ(mod.outmod, &fileout);
        std::vector<int16_t> samples = Samples(1152 * 40);
        ASSERT_EQ(mod.outmod->open(32000, 2, 16, -1, -1), 1);
        // The room reported stays at 8192 and both times below stay 0 even after writing: a file
        // needs no pacing, so a render never has to wait for playback.
        EXPECT_EQ(mod.outmod->canwrite(), 8192);
        Write(samples);
        EXPECT_EQ(mod.outmod->getoutputtime(), 0);
        EXPECT_EQ(mod.outmod->getwrittentime(), 0);
        quitting = 1; // the song ended by itself
        mod.outmod->close();
        EXPECT_EQ(FinishOutput(), 0);
        EXPECT_EQ(Entries(), std::vector<std::string>{name}) << "no temporary file is left";

        SF_INFO info{};
        SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << name;
        EXPECT_EQ(info.samplerate, 32000);
        EXPECT_EQ(info.channels, 2);
        // 1152 * 40 samples in two channels make 1152 * 20 = 23040 frames.
        EXPECT_EQ(info.frames, 1152 * 20);
        int major = info.format & SF_FORMAT_TYPEMASK;
        // A .wav is a plain PCM WAV, not one with the extensible header.
        EXPECT_EQ(major, std::string(name).find("wav") != std::string::npos    ? SF_FORMAT_WAV
                         : std::string(name).find("aiff") != std::string::npos ? SF_FORMAT_AIFF
                                                                               : SF_FORMAT_FLAC);
        // Room for ten samples more than were written: if the file held extra ones, the count read
        // would be too high. The spare room is cut off again before the contents are compared.
        std::vector<int16_t> back(samples.size() + 10);
        EXPECT_EQ(sf_read_short(f, back.data(), back.size()), static_cast<sf_count_t>(samples.size()));
        back.resize(samples.size());
        EXPECT_EQ(back, samples);
        sf_close(f);
        // Without this the next pass would find two names in the directory.
        std::remove(path.c_str());
        quitting = 0;
    }
}

// The refusal comes at selection, and the output module stays the one for sound.
TEST_F(FileOut, UnknownOrMissingExtensionIsRefused) {
    for (const char *name : {"song.mp9", "song", "song."}) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(Select(name));
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("unknown file type"), std::string::npos) << out;
        EXPECT_EQ(mod.outmod, &myout);
    }
    EXPECT_TRUE(Entries().empty());
}

TEST_F(FileOut, UnwritableDirectoryIsRefusedBeforePlaying) {
    path = dir + "/missing/song.wav";
    OptOutputPath = path.c_str();
    testing::internal::CaptureStdout();
    // Only selection is called, no open and no write: a bad directory has to be noticed here, not
    // after a long render.
    EXPECT_EQ(SelectOutputModule(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Cannot write"), std::string::npos) << out;
}

// In the first case no error is flagged, but quitting stays 0, which alone makes the render
// incomplete. The other two have quitting at 1 and show that either error outweighs a song that
// reached its end.
TEST_F(FileOut, InterruptedOrFailedRenderLeavesNoFile) {
    struct Case {
        const char *what;
        int emulationFailed, outputFailed;
        bool songEnded;
    } cases[] = {
        {"key press", 0, 0, false},
        {"emulation error", 1, 0, true},
        {"output error", 0, 1, true},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(Select("song.wav"));
        ASSERT_EQ(mod.outmod->open(44100, 2, 16, -1, -1), 1);
        Write(Samples(1152 * 4));
        EXPECT_TRUE(Entries().empty()) << "the temporary has no name until it is complete";
        EmulationFailed = c.emulationFailed;
        OutputFailed = c.outputFailed;
        // All three flags have to be set before close, which with FinishOutput decides whether the
        // file gets its name.
        quitting = c.songEnded;
        testing::internal::CaptureStdout();
        mod.outmod->close();
        EXPECT_EQ(FinishOutput(), 1) << c.what;
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(Entries().empty()) << c.what;
        EmulationFailed = 0;
        OutputFailed = 0;
        quitting = 0;
    }
}

TEST_F(FileOut, WriteErrorEndsTheSongAndLeavesNoFile) {
    ASSERT_TRUE(Select("song.wav"));
    ASSERT_EQ(mod.outmod->open(44100, 2, 16, -1, -1), 1);
    // A file size limit makes the writes fail as a full disk would.
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    // Passing the size limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write fail with an error that the module can handle.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered, because an unprivileged process could not raise the hard one
    // again. The 115200 samples written below take 230400 bytes, well past 65536.
    small.rlim_cur = 65536;
    setrlimit(RLIMIT_FSIZE, &small);
    testing::internal::CaptureStdout();
    Write(Samples(1152 * 100));
    // The limit goes back before the handler: the other way round, a large write in between could
    // still kill the test program.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Cannot write"), std::string::npos) << out;
    EXPECT_EQ(OutputFailed, 1);
    // A failed write also sets quitting to stop the song, so quitting alone does not mean success;
    // OutputFailed has to be looked at too.
    EXPECT_EQ(quitting, 1);
    testing::internal::CaptureStdout();
    mod.outmod->close();
    EXPECT_EQ(FinishOutput(), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Entries().empty());
}

// The song ends without open ever being called. Though quitting is 1 and no error is flagged, the
// missing file must be reported as a failure.
TEST_F(FileOut, NoSoundAtAllIsAFailure) {
    ASSERT_TRUE(Select("song.flac"));
    quitting = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(FinishOutput(), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("was not written"), std::string::npos) << out;
    EXPECT_TRUE(Entries().empty());
}

TEST_F(FileOut, AbortRemovesTheTemporaryFile) {
    ASSERT_TRUE(Select("song.wav"));
    ASSERT_EQ(mod.outmod->open(44100, 2, 16, -1, -1), 1);
    Write(Samples(1152));
    // Ends the output in the middle of a render. The close that follows must cope with this and
    // must not bring a file back.
    AbortOutputFile();
    EXPECT_TRUE(Entries().empty());
    testing::internal::CaptureStdout();
    mod.outmod->close();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Entries().empty());
}

TEST_F(FileOut, ExistingTargetIsReplacedOnlyOnSuccess) {
    ASSERT_TRUE(Select("song.wav"));
    FILE *f = std::fopen(path.c_str(), "w");
    std::fputs("old", f);
    std::fclose(f);
    ASSERT_EQ(mod.outmod->open(44100, 2, 16, -1, -1), 1);
    Write(Samples(1152));
    testing::internal::CaptureStdout();
    mod.outmod->close(); // interrupted
    testing::internal::GetCapturedStdout();
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Three bytes are the length of "old": the interrupted render has neither replaced nor emptied
    // the file.
    EXPECT_EQ(st.st_size, 3);
}

TEST_F(FileOut, AWavBeyond4GiBWouldBeAnRf64) {
    // With the RIFF limit lowered, a short render passes it as one of hours
    // passes 4 GiB: the file becomes RF64 in place, its sizes in ds64 where
    // the JUNK chunk was, and the same samples come back.
    WavRiffLimit = 1000;
    // The 9216 samples are 18432 bytes, far beyond the limit of 1000 set above. That limit is
    // global, so it is put back once the file is finished.
    ASSERT_TRUE(Select("long.wav"));
    std::vector<int16_t> samples = Samples(1152 * 8);
    ASSERT_EQ(mod.outmod->open(44100, 2, 16, -1, -1), 1);
    Write(samples);
    quitting = 1;
    mod.outmod->close();
    EXPECT_EQ(FinishOutput(), 0);
    WavRiffLimit = 0xFFFFFFFF;
    FILE *raw = std::fopen(path.c_str(), "rb");
    ASSERT_NE(raw, nullptr);
    // 48 bytes reach exactly to the end of the ds64 chunk: 12 for the file header, 8 for the
    // chunk's name and size, and 28 for its contents.
    unsigned char head[48] = {};
    EXPECT_EQ(std::fread(head, 1, sizeof head, raw), sizeof head);
    std::fseek(raw, 0, SEEK_END);
    uint64_t size = static_cast<uint64_t>(std::ftell(raw));
    std::fclose(raw);
    // Reads a little-endian number of up to 8 bytes, starting with the highest byte and shifting
    // the others in below it.
    auto le = [&](int at, int bytes) {
        uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; i--)
            v = v << 8 | head[at + i];
        return v;
    };
    EXPECT_EQ(std::string(reinterpret_cast<char *>(head), 4), "RF64");
    // In an RF64 the old 32-bit size field holds all ones, which sends a reader to the 64-bit
    // sizes in ds64.
    EXPECT_EQ(le(4, 4), 0xFFFFFFFFu);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(head) + 8, 8), "WAVEds64");
    EXPECT_EQ(le(16, 4), 28u);
    // The RIFF size leaves out the first 8 bytes, the name and the size field itself. For this
    // file the data size is 9216 * 2 = 18432 and the frame count 9216 / 2 = 4608.
    EXPECT_EQ(le(20, 8), size - 8);                     // RIFF size
    EXPECT_EQ(le(28, 8), samples.size() * 2);           // data size
    EXPECT_EQ(le(36, 8), samples.size() / 2);           // frames
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    std::vector<int16_t> back(samples.size());
    EXPECT_EQ(sf_read_short(f, back.data(), back.size()), static_cast<sf_count_t>(samples.size()));
    EXPECT_EQ(back, samples);
    sf_close(f);
}

// Uses no fixture, so it has to clear the collected samples and put back the flag and the output
// module itself; otherwise later tests would go on with the null output.
TEST(NullOut, CollectsWithoutPacing) {
    SelectNullOutput();
    EXPECT_EQ(mod.outmod, &nullout);
    NullOutCollect = true;
    NullOutSamples.clear();
    EXPECT_EQ(nullout.open(32000, 2, 16, -1, -1), 1);
    EXPECT_EQ(NullOutRate, 32000);
    std::vector<int16_t> s(1152, 9);
    for (int i = 0; i < 100; i++)
        nullout.write(reinterpret_cast<char *>(s.data()), 2304);
    // All 100 blocks of 1152 samples are kept, none dropped for lack of room, and canwrite still
    // reports the same room afterwards.
    EXPECT_EQ(NullOutSamples.size(), 115200u);
    EXPECT_EQ(nullout.canwrite(), 8192);
    nullout.close();
    NullOutCollect = false;
    NullOutSamples.clear();
    mod.outmod = &myout;
}

} // namespace
