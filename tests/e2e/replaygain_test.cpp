// ReplayGain: renders measured and tagged (checked against ffmpeg's own
// EBU R128 measurement), and the gains of a song's tags applied as it plays.
#include "e2e.h"

#include <cmath>
#include <cstdlib>
#include <unistd.h>

using namespace e2e;

namespace {

// The value of NAME=... in a file's bytes (a FLAC's Vorbis comment); NaN when absent.
double TagValue(const std::string &bytes, const std::string &name) {
    // Searching the raw bytes works because Vorbis comments are stored in a FLAC as uncompressed
    // NAME=value text. The first match counts, and the name is case-sensitive.
    size_t at = bytes.find(name + "=");
    if (at == std::string::npos) return NAN;
    // strtod stops at the first character that is not part of the number, so "-9.33 dB" gives
    // -9.33.
    return std::strtod(bytes.c_str() + at + name.size() + 1, nullptr);
}

std::string Ffmpeg() {
    return "/usr/bin/ffmpeg"; // from Debian (scripts/deps)
}

// ffmpeg's integrated loudness of a file (LUFS); NaN when it cannot tell.
double FfmpegLoudness(const std::string &path) {
    // The null output discards the sound; the ebur128 filter prints its report on standard error.
    Result r = RunProgram(
        {Ffmpeg(), "-nostdin", "-hide_banner", "-nostats", "-i", path, "-af", "ebur128", "-f", "null", "-"});
    // The filter also logs running values that contain "I:" while it works. Finding the last
    // summary heading first, and "I:" after it, picks the final figure.
    size_t summary = r.err.rfind("Integrated loudness:");
    if (r.status != 0 || summary == std::string::npos) return NAN;
    size_t i = r.err.find("I:", summary);
    return i == std::string::npos ? NAN : std::strtod(r.err.c_str() + i + 2, nullptr);
}

bool HaveFfmpeg() {
    return access(Ffmpeg().c_str(), X_OK) == 0;
}

// Renders with a bare --replaygain, which measures the song and writes the tags, then checks the
// peak against the decoded samples and the gain against ffmpeg.
TEST(ReplayGain, ARenderCarriesItsMeasuredGainAndPeak) {
    REQUIRE_SONG(song, "melody-short.usf");
    std::string dir = TempDir();
    Result r = RunProgram({Vellin(), "-q", "--replaygain", "-o", dir + "/m.flac", song});
    ASSERT_EQ(r.status, 0) << r.out;
    std::string bytes = ReadFile(dir + "/m.flac");
    double gain = TagValue(bytes, "REPLAYGAIN_TRACK_GAIN"), peak = TagValue(bytes, "REPLAYGAIN_TRACK_PEAK");
    ASSERT_FALSE(std::isnan(gain)) << r.out;
    EXPECT_NE(bytes.find(" dB"), std::string::npos);
    EXPECT_NE(r.out.find("ReplayGain of " + dir + "/m.flac: track "), std::string::npos) << r.out;
    Sound s;
    ASSERT_TRUE(ReadSoundFile(dir + "/m.flac", s)); // still a sound file, the same song
    EXPECT_NEAR(static_cast<double>(s.frames()) / s.rate, 4.0, 0.05);
    // The track peak is the larger of the two channels' peaks as a fraction of 32768; 20000 would
    // give about 0.61035.
    int most = std::max(Peak(s.left, 0, s.frames()), Peak(s.right, 0, s.frames()));
    EXPECT_NEAR(peak, most / 32768.0, 1e-5);
    // Placed after the checks that need no ffmpeg, so those still run on a machine without it.
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg missing: the loudness is not checked";
    double lufs = FfmpegLoudness(dir + "/m.flac");
    ASSERT_FALSE(std::isnan(lufs));
    // The gain lifts or lowers the song to -18 LUFS: a loudness of -8.67 LUFS needs -9.33 dB.
    EXPECT_NEAR(gain, -18.0 - lufs, 0.15); // ffmpeg prints a tenth
}

// Two songs rendered into one directory form an album: each file keeps its own track gain, and
// both carry the same album values.
TEST(ReplayGain, ASetGetsOneAlbumGain) {
    REQUIRE_SONG(loud, "melody-short.usf");
    REQUIRE_SONG(quiet, "melody-quiet.usf"); // the same notes at half volume
    std::string dir = TempDir();
    Result r = RunProgram({Vellin(), "-q", "--replaygain", "-o", dir + "/set/", loud, quiet});
    ASSERT_EQ(r.status, 0) << r.out;
    std::string a = ReadFile(dir + "/set/melody-short.flac"), b = ReadFile(dir + "/set/melody-quiet.flac");
    double ga = TagValue(a, "REPLAYGAIN_TRACK_GAIN"), gb = TagValue(b, "REPLAYGAIN_TRACK_GAIN");
    EXPECT_GT(gb, ga + 4); // half the amplitude is 6 dB quieter; the lengths differ a little
    double album = TagValue(a, "REPLAYGAIN_ALBUM_GAIN");
    EXPECT_EQ(album, TagValue(b, "REPLAYGAIN_ALBUM_GAIN"));
    // The loudness of both songs taken together lies between theirs, and so does the gain that
    // corrects it.
    EXPECT_GT(album, ga);
    EXPECT_LT(album, gb);
    EXPECT_EQ(TagValue(a, "REPLAYGAIN_ALBUM_PEAK"), TagValue(b, "REPLAYGAIN_ALBUM_PEAK"));
    // The album peak is the highest of its tracks, here that of the louder song.
    EXPECT_EQ(TagValue(a, "REPLAYGAIN_ALBUM_PEAK"), TagValue(a, "REPLAYGAIN_TRACK_PEAK"));
}

// Reads four bytes, lowest first; at + 3 must lie inside the string. The casts to uint8_t keep
// bytes from 0x80 up from being sign-extended, and the top byte is widened before the shift so
// that it cannot overflow an int. The bytes 24 08 00 00 in hex give 0x0824, or 2084.
uint32_t Le32(const std::string &d, size_t at) {
    return static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8 |
           static_cast<uint8_t>(d[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d[at + 3])) << 24;
}

TEST(ReplayGain, AWavCarriesThemInAnId3ChunkAndOtherTypesNone) {
    REQUIRE_SONG(song, "melody-short.usf");
    std::string dir = TempDir();
    Result plain = RunProgram({Vellin(), "-qq", "-o", dir + "/plain.wav", song});
    Result r = RunProgram({Vellin(), "-qq", "--replaygain", "-o", dir + "/m.wav", song});
    ASSERT_EQ(r.status, 0) << r.out;
    std::string before = ReadFile(dir + "/plain.wav"), bytes = ReadFile(dir + "/m.wav");
    // The render as it was, then one chunk more, counted in the RIFF size.
    ASSERT_GT(bytes.size(), before.size());
    // The first eight bytes are left out: "RIFF" and the size, which has to grow with the added
    // chunk.
    EXPECT_EQ(bytes.compare(8, before.size() - 8, before, 8), 0);
    EXPECT_EQ(Le32(bytes, 4), bytes.size() - 8);
    ASSERT_EQ(bytes.compare(before.size(), 4, "id3 "), 0);
    // A chunk's size leaves out its own 8-byte header. Old length, header and size together must
    // reach the end of the file, so nothing follows the chunk.
    EXPECT_EQ(Le32(bytes, before.size() + 4) + 8 + before.size(), bytes.size());
    EXPECT_EQ(bytes.compare(before.size() + 8, 4, "ID3\x03"), 0);
    // A TXXX frame's name is followed by a four-byte size, highest byte first, so a short frame
    // has three zero bytes there. They are built with a count because a literal would end at the
    // first zero.
    size_t gain = bytes.find(std::string("TXXX") + std::string(3, '\0'));
    ASSERT_NE(gain, std::string::npos);
    size_t value = bytes.find(std::string("REPLAYGAIN_TRACK_GAIN") + '\0');
    ASSERT_NE(value, std::string::npos);
    std::string flac = dir + "/m.flac";
    ASSERT_EQ(RunProgram({Vellin(), "-qq", "--replaygain", "-o", flac, song}).status, 0);
    // The value starts 22 bytes on: 21 characters of the name and the zero that ends it. Both
    // files come from the same song, so the numbers must agree exactly.
    EXPECT_EQ(std::strtod(bytes.c_str() + value + 22, nullptr),
              TagValue(ReadFile(flac), "REPLAYGAIN_TRACK_GAIN"));
    Sound a, b;
    ASSERT_TRUE(ReadSoundFile(dir + "/plain.wav", a));
    ASSERT_TRUE(ReadSoundFile(dir + "/m.wav", b)); // still read as the same sound
    EXPECT_EQ(a.left, b.left);

    Result aiff = RunProgram({Vellin(), "-qq", "--replaygain", "-o", dir + "/m.aiff", song});
    ASSERT_EQ(aiff.status, 0) << aiff.out;
    EXPECT_NE(aiff.out.find("(not written: only FLAC and WAV files take the tags)"), std::string::npos)
        << aiff.out;
    EXPECT_EQ(ReadFile(dir + "/m.aiff").find("REPLAYGAIN"), std::string::npos);
}

// Appends gain tags to one song and compares each render, sample by sample, with the untagged
// render times the expected factor.
TEST(ReplayGain, TheSongsGainsScaleItsSamplesAndNeverClip) {
    REQUIRE_SONG(song, "melody-short.usf"); // peaks at 20000 (0.61 of full scale)
    std::string dir = TempDir();
    // A factor is 10^(dB/20): -6.0206 dB halves the samples and -12.0412 dB quarters them. An
    // album gain of +6 dB would nearly double them, but a peak of 0.8 allows no more than 1 / 0.8
    // = 1.25.
    const struct {
        const char *tags, *mode;
        double factor;
    } cases[] = {
        {"replaygain_track_gain=-6.0206 dB\nreplaygain_track_peak=0.61\n", "track", 0.5},
        {"replaygain_track_gain=-6.0206 dB\n", "off", 1.0},
        {"replaygain_track_gain=-6.0206 dB\nreplaygain_album_gain=+6 dB\nreplaygain_album_peak=0.8\n",
         "album", 1.25},                                        // +6 dB would clip: held at the peak
        {"replaygain_album_gain=-12.0412 dB\n", "track", 0.25}, // only an album gain: that one
        {"replaygain_track_gain=+6 dB\n", "track", 1.0},        // no peak: never louder
    };
    Result plain = RunProgram({Vellin(), "-q", "-o", dir + "/plain.wav", song});
    ASSERT_EQ(plain.status, 0) << plain.out;
    Sound base;
    ASSERT_TRUE(ReadSoundFile(dir + "/plain.wav", base));
    for (const auto &c : cases) {
        std::string tagged = dir + "/tagged.usf";
        WriteFile(tagged, ReadFile(song) + c.tags);
        // With a mode after it, --replaygain applies the song's own gains; without one, as in the
        // tests above, it measures the render.
        Result r = RunProgram({Vellin(), "-q", "--replaygain", c.mode, "-o", dir + "/out.wav", tagged});
        ASSERT_EQ(r.status, 0) << c.tags << r.out;
        Sound s;
        ASSERT_TRUE(ReadSoundFile(dir + "/out.wav", s));
        // The loop below indexes both sounds by one counter, so unequal lengths must stop the test
        // here.
        ASSERT_EQ(s.frames(), base.frames()) << c.tags;
        int off = 0;
        for (size_t i = 0; i < s.frames(); i++) {
            // The expected value is cut towards zero, while a render may round: 20001 * 0.5 is
            // 10000.5, so 10000 and 10001 are both accepted.
            off = std::max(off, std::abs(s.left[i] - static_cast<int>(base.left[i] * c.factor)));
            off = std::max(off, std::abs(s.right[i] - static_cast<int>(base.right[i] * c.factor)));
        }
        EXPECT_LE(off, 1) << c.tags << c.mode;
    }
    Result bad = RunProgram({Vellin(), "--replaygain=loud", song});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out.rfind("vellin: bad --replaygain 'loud' (use track, album or off)", 0), 0u) << bad.out;
}

TEST(ReplayGain, TheConfigurationCanSetTheModeAndTheCommandLineOverridesIt) {
    REQUIRE_SONG(song, "melody-short.usf");
    std::string dir = TempDir(), tagged = dir + "/tagged.usf";
    WriteFile(tagged, ReadFile(song) + "replaygain_track_gain=-6.0206 dB\nreplaygain_track_peak=0.61\n");
    Env env = {{"XDG_CONFIG_HOME", ConfigHome("replaygain = track\n")}};
    // Renders the tagged song with the given options under the test's configuration and returns
    // the left channel's peak. It uses EXPECT because the ASSERT macros return without a value,
    // which a lambda that returns one does not allow.
    auto peakOf = [&](std::vector<std::string> args, const std::string &out) {
        args.insert(args.begin(), Vellin());
        args.insert(args.end(), {"-o", out, tagged});
        Result r = RunProgram(args, env);
        EXPECT_EQ(r.status, 0) << r.out;
        Sound s;
        EXPECT_TRUE(ReadSoundFile(out, s)) << r.out;
        return Peak(s.left, 0, s.frames());
    };
    EXPECT_NEAR(peakOf({"-q"}, dir + "/config.wav"), 10000, 1);                // the file's track gain
    EXPECT_EQ(peakOf({"-q", "--replaygain", "off"}, dir + "/off.wav"), 20000); // overridden
    EXPECT_EQ(peakOf({"-q", "--replaygain"}, dir + "/measured.flac"), 20000);  // measured as it is
    double gain = TagValue(ReadFile(dir + "/measured.flac"), "REPLAYGAIN_TRACK_GAIN");
    // This is the gain of the unaltered song. Had the configured -6.02 dB been applied before
    // measuring, it would be near -3.3.
    EXPECT_NEAR(gain, -9.33, 0.2);
    // Giving the option both ways combines them: the file is measured and the song's track gain is
    // applied too, so 20000 becomes 10000.
    EXPECT_NEAR(peakOf({"-q", "--replaygain", "--replaygain", "track"}, dir + "/both.flac"), 10000, 1);
}

TEST(ReplayGain, InfoShowsTheSongsGains) {
    REQUIRE_SONG(song, "melody-short.usf");
    std::string dir = TempDir(), tagged = dir + "/tagged.usf";
    WriteFile(tagged, ReadFile(song) + "replaygain_track_gain=-3.5 dB\nreplaygain_track_peak=0.61\n");
    Result r = RunProgram({Vellin(), "--info", tagged});
    // The text form pads the numbers to fixed decimals and says "none" for the missing album
    // values; the JSON below leaves them out.
    EXPECT_NE(r.out.find("  ReplayGain: track -3.50 dB (peak 0.610000), album none\n"), std::string::npos)
        << r.out;
    Result j = RunProgram({Vellin(), "--info", "--json", tagged});
    EXPECT_NE(j.out.find("\"replaygain\":{\"track_gain_db\":-3.5,\"track_peak\":0.61}"), std::string::npos)
        << j.out;
}

} // namespace
