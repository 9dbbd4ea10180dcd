// Rendering as people with collections do it: a whole set into a directory,
// several songs at once, resampled, with the song's tags in the files.
#include "e2e.h"

#include <sndfile.h>
#include <cmath>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

extern "C" {
#include "notes.h"
}

using namespace e2e;

namespace {

// Runs the player on test songs with RunProgram, or RunOnPty where a terminal matters, and checks
// exit status, printed text and written files. Files are decoded with ReadSoundFile and compared
// with a second render or the known melody notes, while tags are read back through libsndfile.
// REQUIRE_SONG supplies the songs, and output goes under a directory from TempDir. SameSound is
// the shared yardstick: rate and both channels must match sample for sample. Two empty sounds of
// one rate would match as well, so several tests first check that there are frames.
bool SameSound(const Sound &a, const Sound &b) {
    return a.rate == b.rate && a.left == b.left && a.right == b.right;
}

// Renders eight good songs and one broken file with four jobs, then renders each good song alone
// and expects the same samples. Parallel work must therefore neither mix the songs' states nor
// change a result.
TEST(RenderSet, ADirectoryWithFourJobsHoldsWhatOneByOneRendersGive) {
    const char *names[] = {"melody-short.usf",  "melody-quiet.usf", "melody-loop.miniusf",
                           "abi1-test.miniusf", "abi2-test.usf",    "abi3-test.usf",
                           "melody-44k.usf",    "compute-short.usf"};
    std::vector<std::string> songs;
    for (const char *name : names) {
        REQUIRE_SONG(song, name);
        songs.push_back(song);
    }
    std::string dir = TempDir(), bad = dir + "/broken.usf";
    ASSERT_TRUE(WriteFile(bad, "not a song"));
    std::vector<std::string> argv = {Vellin(), "-j", "4", "-o", dir + "/set/"};
    // The broken file becomes the fifth of nine inputs, with four good songs before it and four
    // after.
    argv.insert(argv.end(), songs.begin(), songs.begin() + 4);
    argv.push_back(bad); // a failure in the middle: reported, the others go on
    argv.insert(argv.end(), songs.begin() + 4, songs.end());
    Result r = RunProgram(argv, {}, 120);
    // One failed song is enough for exit status 1, although the other eight were written.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Failed: " + bad + "\n  Not a USF file\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("8 of 9 songs written"), std::string::npos) << r.out;
    for (size_t k = 0; k < songs.size(); k++) {
        std::string stem = names[k];
        // The stem ends before the last dot, so "melody-loop.miniusf" gives "melody-loop" and the
        // render is looked for as "melody-loop.flac". The single renders go into dir itself and
        // the set into dir/set, so equal stems do not overwrite each other.
        stem.resize(stem.rfind('.'));
        std::string one = dir + "/" + stem + ".flac";
        Result single = RunProgram({Vellin(), "-q", "-o", one, songs[k]});
        ASSERT_EQ(single.status, 0) << single.out;
        Sound a, b;
        ASSERT_TRUE(ReadSoundFile(dir + "/set/" + stem + ".flac", a)) << stem;
        ASSERT_TRUE(ReadSoundFile(one, b));
        // Without this check two empty renders would pass the comparison below.
        EXPECT_GT(a.frames(), 0u);
        EXPECT_TRUE(SameSound(a, b)) << stem;
    }
    struct stat st;
    EXPECT_NE(stat((dir + "/set/broken.flac").c_str(), &st), 0) << "no file for the failed song";
}

// Two inputs with the same base name from different directories meet in one output directory. The
// name that is taken gets "-2" before the extension, so neither render replaces the other.
TEST(RenderSet, FormatWavAndNamesThatMeet) {
    REQUIRE_SONG(song, "melody-short.usf");
    std::string dir = TempDir();
    ASSERT_EQ(mkdir((dir + "/other").c_str(), 0755), 0);
    // The second input is a byte copy of the first, so both outputs must hold the same sound
    // whichever input got the plain name.
    ASSERT_TRUE(WriteFile(dir + "/other/melody-short.usf", ReadFile(song)));
    Result r = RunProgram(
        {Vellin(), "-q", "--format", "wav", "-o", dir + "/out/", song, dir + "/other/melody-short.usf"});
    EXPECT_EQ(r.status, 0) << r.out;
    Sound a, b;
    EXPECT_TRUE(ReadSoundFile(dir + "/out/melody-short.wav", a));
    EXPECT_TRUE(ReadSoundFile(dir + "/out/melody-short-2.wav", b));
    EXPECT_TRUE(SameSound(a, b));
}

// Renders one song at its own rate and at 48000 Hz, then checks the length, the pitch of each
// sounding note and its loudness. A render that merely relabelled the rate would fail on length
// and pitch.
TEST(RenderSet, RateResamplesToTheRightLengthAndPitch) {
    REQUIRE_SONG(song, "melody-short.usf"); // 3 s + 1 s fade at 32000 Hz
    std::string dir = TempDir();
    ASSERT_EQ(RunProgram({Vellin(), "-q", "-o", dir + "/native.wav", song}).status, 0);
    Result r = RunProgram({Vellin(), "-q", "--rate", "48000", "-o", dir + "/48k.flac", song});
    ASSERT_EQ(r.status, 0) << r.out;
    Sound native, s;
    ASSERT_TRUE(ReadSoundFile(dir + "/native.wav", native));
    ASSERT_TRUE(ReadSoundFile(dir + "/48k.flac", s));
    EXPECT_EQ(s.rate, 48000);
    // 48000 / 32000 is 1.5, so 4 s make 128000 native frames and about 192000 resampled ones. Two
    // frames of slack allow for rounding at the ends.
    EXPECT_NEAR(double(s.frames()), native.frames() * 1.5, 2.0);
    // The note table counts frames at the melody's native rate; scale turns such a position into
    // one in the resampled sound.
    const double scale = 48000.0 / MELODY_RATE;
    // Notes lie back to back from frame 0, each MELODY_NOTE_FRAMES long, so note k starts at k
    // times that length.
    for (int k = 0; k < MELODY_NOTE_COUNT; k++) {
        const melody_note &n = melody_notes[k];
        // A rest has no frequency to measure, and its relative tolerance would be zero.
        if (n.freq_hz == 0) continue;
        // Inside the note, away from the filter's ringing at its edges.
        size_t begin = size_t((k * MELODY_NOTE_FRAMES + 400) * scale);
        // The 400 native frames cut from each end become 600 frames at 48000 Hz.
        size_t end = size_t(((k + 1) * MELODY_NOTE_FRAMES - 400) * scale);
        // The tolerance is half a percent: a 400 Hz note may be off by 2 Hz.
        EXPECT_NEAR(CrossingFrequency(s.left, begin, end, 48000), n.freq_hz, n.freq_hz * 0.005)
            << "note " << k;
        // Resampling keeps a square wave's power (its peaks ring, as a band-limited square's do).
        double power = 0;
        // The sum is kept in double, and the cast comes before the multiplication, so thousands of
        // squared samples cannot overflow an integer.
        for (size_t i = begin; i < end; i++)
            power += double(s.left[i]) * s.left[i];
        // A square wave's root mean square equals its amplitude, so the result can be compared
        // with the note's amp directly, within 2 percent.
        EXPECT_NEAR(std::sqrt(power / double(end - begin)), n.amp, n.amp * 0.02) << "note " << k;
    }
}

// Builds a small song with known tags, renders it to WAV and FLAC, and reads the tags back with
// libsndfile, a reader independent of the player's own tag parsing.
TEST(RenderSet, TagsAreReadBackFromWavAndFlac) {
    REQUIRE_SONG(lib, "melody.usflib");
    REQUIRE_SONG(elf, "melody.elf");
    std::string dir = TempDir(), song = dir + "/tagged.miniusf";
    // The library is copied beside the new song, which refers to it by a bare name without a
    // directory.
    ASSERT_TRUE(WriteFile(dir + "/melody.usflib", ReadFile(lib)));
    Result made = RunProgram({Mkusf(),
                              "-o",
                              song,
                              "--mini",
                              "melody.usflib",
                              "--set",
                              "song_select=0",
                              "--tag",
                              "game=Vellin test songs",
                              "--tag",
                              "title=Melody (short)",
                              "--tag",
                              "artist=Vellin",
                              "--tag",
                              "year=2026",
                              "--tag",
                              "genre=Chiptune",
                              "--tag",
                              "comment=Square waves",
                              "--tag",
                              "copyright=2026 Vellin",
                              "--tag",
                              "length=1",
                              elf});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    for (const char *ext : {"wav", "flac"}) {
        std::string out = dir + "/tagged." + ext;
        ASSERT_EQ(RunProgram({Vellin(), "-q", "-o", out, song}).status, 0);
        // libsndfile wants the format field to be zero before a file is opened for reading, hence
        // the empty braces.
        SF_INFO info{};
        SNDFILE *f = sf_open(out.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << ext;
        // sf_get_string returns null for a tag the file lacks, and a std::string must not be built
        // from null. An absent tag becomes "" and shows up as an ordinary mismatch. The copy also
        // outlives sf_close, which frees libsndfile's text.
        auto field = [&](int id) {
            const char *v = sf_get_string(f, id);
            return std::string(v ? v : "");
        };
        EXPECT_EQ(field(SF_STR_TITLE), "Melody (short)") << ext;
        EXPECT_EQ(field(SF_STR_ARTIST), "Vellin") << ext;
        // The song's game tag is expected as the album, and its year as the date; the other tags
        // keep their meaning.
        EXPECT_EQ(field(SF_STR_ALBUM), "Vellin test songs") << ext;
        EXPECT_EQ(field(SF_STR_DATE), "2026") << ext;
        EXPECT_EQ(field(SF_STR_GENRE), "Chiptune") << ext;
        EXPECT_EQ(field(SF_STR_COMMENT), "Square waves") << ext;
        EXPECT_EQ(field(SF_STR_COPYRIGHT), "2026 Vellin") << ext;
        sf_close(f);
    }
}

} // namespace

namespace {

// Every type the help lists, to a file and to a pipe: the same frames and
// samples, and the tags the type can hold (W64 and AU hold none, which is no
// error).
TEST(RenderSet, EveryFileTypeAsAFileAndAsAStreamHoldsTheWholeSong) {
    REQUIRE_SONG(song, "melody-short.usf");
    std::string dir = TempDir();
    // This WAV render is the reference for the types below, each of which must decode to the same
    // samples.
    Result plain = RunProgram({Vellin(), "-q", "-o", dir + "/plain.wav", song});
    ASSERT_EQ(plain.status, 0) << plain.out;
    Sound want;
    ASSERT_TRUE(ReadSoundFile(dir + "/plain.wav", want));
    ASSERT_GT(want.frames(), 0u);
    const struct {
        const char *type;
        bool holdsTags;
    } types[] = {{"wav", true}, {"flac", true}, {"aiff", true}, {"w64", false}, {"caf", true}, {"au", false}};
    for (const auto &t : types) {
        std::string file = dir + "/file." + t.type, stream = dir + "/stream." + t.type;
        // No --format here: the extension of the output name selects the type.
        Result r = RunProgram({Vellin(), "-q", "-o", file, song});
        EXPECT_EQ(r.status, 0) << t.type << r.out;
        EXPECT_EQ(r.out.find("Cannot"), std::string::npos) << t.type << r.out;
        // A stream has no name to take a type from, so --format gives it. Standard output carries
        // the sound itself, which is why messages are looked for in s.err here and in r.out above.
        Result s = RunProgram({Vellin(), "-q", "--format", t.type, "-o", "-", song}); // standard output: a pipe
        EXPECT_EQ(s.status, 0) << t.type << s.err;
        EXPECT_EQ(s.err.find("Cannot"), std::string::npos) << t.type << s.err;
        // The captured bytes are saved so that the stream can go through the same checks by path
        // as the file.
        ASSERT_TRUE(WriteFile(stream, s.out));
        for (const std::string &path : {file, stream}) {
            SF_INFO info{};
            SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
            // With a null handle sf_strerror describes the last failed open, the one case where
            // there is no handle to ask.
            ASSERT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
            // A writer cannot go back in a pipe to fill in a length, so the count libsndfile works
            // out from the stream is checked as well as the samples.
            EXPECT_EQ(info.frames, sf_count_t(want.frames())) << path;
            const char *title = sf_get_string(f, SF_STR_TITLE);
            EXPECT_EQ(std::string(title ? title : ""), t.holdsTags ? "Melody (short)" : "") << path;
            sf_close(f);
            Sound got;
            ASSERT_TRUE(ReadSoundFile(path, got)) << path;
            EXPECT_TRUE(SameSound(got, want)) << path;
        }
    }
}

// Sets tag in the encoding of their makers: UTF-8 when utf8=1 says so, else
// UTF-8 when the text is valid UTF-8, else Shift-JIS, else Windows-1252.
// Everything shown or written is UTF-8; control characters are '?' where a
// terminal or a tag reader would meet them.
TEST(RenderSet, TagTextInTheEncodingsOfSetsIsShownAndWrittenAsUtf8) {
    REQUIRE_SONG(melody, "melody-short.usf");
    const std::string sjis = "\x83\x65\x83\x58\x83\x67", test = "\u30c6\u30b9\u30c8"; // "test" in katakana
    // Each row holds raw tag lines and two expectations. They differ in just one row, where a
    // valid UTF-8 control character stays in the decoded artist but becomes '?' when shown. That
    // row also shows that each tag is decoded by itself: its title is not valid UTF-8 and falls
    // back to Windows-1252. The literals are split as "\x9B" "2J" because a hex escape would
    // otherwise swallow the 2.
    const struct {
        const char *what;
        std::string tags;
        std::string title, artist; // as decoded
        std::string titleShown, artistShown; // on the terminal and in the files
    } cases[] = {
        {"a Shift-JIS title", "title=" + sjis + "\nartist=A\n", test, "A", test, "A"},
        {"a Latin-1 artist after a UTF-8 title", "title=Caf\xC3\xA9\nartist=Beyonc\xE9\n", "Caf\u00e9",
         "Beyonc\u00e9", "Caf\u00e9", "Beyonc\u00e9"},
        {"a Latin-1 artist before a UTF-8 title", "artist=Beyonc\xE9\ntitle=Caf\xC3\xA9\n", "Caf\u00e9",
         "Beyonc\u00e9", "Caf\u00e9", "Beyonc\u00e9"},
        {"UTF-8 with utf8=1", "utf8=1\ntitle=" + test + "\nartist=Caf\xC3\xA9\n", test, "Caf\u00e9", test,
         "Caf\u00e9"},
        {"UTF-8 without utf8=1", "title=" + test + "\nartist=Caf\xC3\xA9\n", test, "Caf\u00e9", test, "Caf\u00e9"},
        {"invalid UTF-8 with utf8=1", "utf8=1\ntitle=Caf\xE9\nartist=A\n", "Caf\ufffd", "A", "Caf\ufffd", "A"},
        {"a raw 0x9B and a C1 control", "title=A\x9B" "2J\nartist=B\xC2\x9B" "2J\n", "A\u203a2J", "B\u009b2J",
         "A\u203a2J", "B?2J"},
        {"a raw 0x9B with utf8=1", "utf8=1\ntitle=A\x9B" "2J\nartist=B\n", "A\ufffd2J", "B", "A\ufffd2J", "B"},
    };
    for (const auto &c : cases) {
        std::string dir = TempDir(), song = dir + "/song.usf";
        // Each case gets its own copy of the melody with its tags replaced. The fixed game tag G
        // supplies the "G - " prefix expected in the full titles below.
        ASSERT_TRUE(WriteFile(song, Retagged(melody, "game=G\n" + c.tags + "length=1\n"))) << c.what;
        Result info = RunProgram({Vellin(), "--info", "--json", song});
        ASSERT_EQ(info.status, 0) << c.what << info.out;
        nlohmann::json j = nlohmann::json::parse(info.out);
        // The JSON gives the text as decoded, before control characters are replaced, so it is
        // compared with title and artist and not with the shown forms.
        EXPECT_EQ(j["tags"]["title"], c.title) << c.what;
        EXPECT_EQ(j["tags"]["artist"], c.artist) << c.what;
        EXPECT_EQ(j["title"], "G - " + c.title) << c.what;
        for (const char *ext : {"flac", "wav"}) {
            std::string out = dir + "/out." + ext;
            // Run without -q, because the "Song Title" line on the output is part of the check.
            Result r = RunProgram({Vellin(), "-o", out, song});
            ASSERT_EQ(r.status, 0) << c.what << ext << r.out;
            EXPECT_NE(r.out.find("Song Title: G - " + c.titleShown + "\n"), std::string::npos) << c.what << r.out;
            SF_INFO sf{};
            SNDFILE *f = sf_open(out.c_str(), SFM_READ, &sf);
            ASSERT_NE(f, nullptr) << c.what << ext;
            auto field = [&](int id) {
                const char *v = sf_get_string(f, id);
                return std::string(v ? v : "");
            };
            EXPECT_EQ(field(SF_STR_TITLE), c.titleShown) << c.what << ext;
            EXPECT_EQ(field(SF_STR_ARTIST), c.artistShown) << c.what << ext;
            EXPECT_EQ(field(SF_STR_ALBUM), "G") << c.what << ext;
            sf_close(f);
        }
    }
}

// Renders two songs on a pseudo-terminal, where the total progress line is shown.
TEST(RenderSet, ATerminalShowsTheTotalProgress) {
    REQUIRE_SONG(a, "melody-short.usf");
    REQUIRE_SONG(b, "abi1-test.miniusf");
    std::string dir = TempDir();
    PtyResult r = RunOnPty({Vellin(), "-j", "2", "-o", dir + "/", a, b}, {}, "songs written", 0, "", 60);
    EXPECT_EQ(r.status, 0) << r.out;
    // The total adds up both songs: melody-short counts 0:04, as its own line below says, and the
    // other song brings it to 0:07.
    EXPECT_NE(r.out.find("] 2/2 songs, 0:07 of music, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("x real time"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Wrote " + dir + "/melody-short.flac (0:04)"), std::string::npos) << r.out;
}

} // namespace

namespace {

// Asks for the information of two good songs with a broken file between them, as JSON, and then of
// one song as text.
TEST(Info, JsonGivesOneObjectPerFileWithTagsLibrariesLengthAndRate) {
    REQUIRE_SONG(mini, "melody-loop.miniusf"); // length 3, fade 1
    REQUIRE_SONG(fast, "melody-44k.usf");
    std::string dir = TempDir();
    ASSERT_TRUE(WriteFile(dir + "/bad.usf", "not a song"));
    Result r = RunProgram({Vellin(), "--info", "--json", mini, dir + "/bad.usf", fast});
    EXPECT_EQ(r.status, 1) << r.out; // one file could not be read
    std::vector<nlohmann::json> objects;
    size_t at = 0;
    // Takes one line per turn. An object spread over several lines would fail to parse, so this
    // also holds the output to one object per line.
    while (at < r.out.size()) {
        size_t end = r.out.find('\n', at);
        objects.push_back(nlohmann::json::parse(r.out.substr(at, end - at))); // throws when it is not JSON
        at = end + 1;
    }
    // The broken file still yields an object, so there are three, and an index below is the file's
    // place on the command line.
    ASSERT_EQ(objects.size(), 3u) << r.out;
    const nlohmann::json &a = objects[0];
    EXPECT_EQ(a["file"], mini);
    EXPECT_EQ(a["title"], "Vellin test songs - Melody (mini)");
    // Tags keep the text of the file, hence the string "3", while the lengths further down are
    // numbers in milliseconds.
    EXPECT_EQ(a["tags"]["length"], "3");
    EXPECT_EQ(a["tags"]["_lib"], "melody.usflib");
    // Must stop the test on failure: the array is const, and indexing it past its end is
    // undefined.
    ASSERT_EQ(a["libraries"].size(), 1u);
    EXPECT_NE(a["libraries"][0].get<std::string>().find("melody.usflib"), std::string::npos);
    // The length includes the fade: 3 s and 1 s make 4000 ms.
    EXPECT_EQ(a["length_ms"], 4000);
    EXPECT_EQ(a["fade_ms"], 1000);
    EXPECT_EQ(a["sample_rate"], MELODY_RATE);
    EXPECT_NE(objects[1]["error"].get<std::string>().find("Not a USF file"), std::string::npos);
    EXPECT_EQ(objects[2]["sample_rate"], MELODY_RATE_44K);

    Result text = RunProgram({Vellin(), "--info", mini});
    EXPECT_EQ(text.status, 0);
    // The text form gives the same figures as the JSON: 4000 ms as 0:04 and 1000 ms as 0:01.
    EXPECT_NE(text.out.find("  Length: 0:04 (fade 0:01)\n  Sample rate: 32000 Hz\n"), std::string::npos)
        << text.out;
    EXPECT_EQ(text.out.find("How to use"), std::string::npos) << "no banner";
}

} // namespace

namespace {

// Starts a day-long song and a short one side by side and presses q once the short one is written.
// The finished file must stay, and the interrupted one must leave nothing behind.
TEST(RenderSet, AKeyStopsTheSetAndLeavesNoPartFiles) {
    REQUIRE_SONG(melody, "melody.usf");
    REQUIRE_SONG(quick, "melody-short.usf");
    std::string dir = TempDir(), out = dir + "/out/";
    std::string slow = DayLong(melody, dir + "/day.usf"); // still rendering at the key
    ASSERT_FALSE(slow.empty());
    PtyResult r = RunOnPty({Vellin(), "-j", "2", "-o", out, slow, quick}, {}, "Wrote", 0.3, "q", 60);
    ASSERT_TRUE(r.sawMarker) << r.out;
    EXPECT_FALSE(r.timedOut) << "the key did not stop the set";
    // A set that was stopped counts as not fully written, so the status is 1 as for a failed song.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(r.termiosRestored);
    EXPECT_NE(r.out.find("Stopped: 1 of 2 songs written"), std::string::npos) << r.out;
    // The whole listing is compared, so a leftover under another name would fail too.
    EXPECT_EQ(Entries(out), std::vector<std::string>{"melody-short.flac"});
}

} // namespace

namespace {

// The level trades encoding time for size only: every level decodes to the
// same samples, 5 is what a render without the option writes, and a set's
// songs take the level too.
TEST(RenderSet, FlacLevelChangesTheSizeButNotTheSound) {
    REQUIRE_SONG(song, "abi1-test.miniusf"); // decoded samples: room for prediction
    std::string dir = TempDir();
    struct stat st[3];
    Sound sound[3];
    const char *levels[] = {"0", "5", "8"};
    // Index k ties together a level, its file size and its decoded sound.
    for (int k = 0; k < 3; k++) {
        std::string file = dir + "/level" + levels[k] + ".flac";
        Result r = RunProgram({Vellin(), "-q", "--flac-level", levels[k], "-o", file, song});
        ASSERT_EQ(r.status, 0) << r.out;
        ASSERT_EQ(stat(file.c_str(), &st[k]), 0);
        ASSERT_TRUE(ReadSoundFile(file, sound[k]));
        EXPECT_GT(sound[k].frames(), 0u);
    }
    // Sizes are compared between the two ends of the range alone; nothing is asserted about where
    // level 5 falls.
    EXPECT_GT(st[0].st_size, st[2].st_size) << "level 0 is the fastest and largest";
    EXPECT_TRUE(SameSound(sound[0], sound[1]) && SameSound(sound[1], sound[2]));
    Result plain = RunProgram({Vellin(), "-q", "-o", dir + "/plain.flac", song});
    ASSERT_EQ(plain.status, 0) << plain.out;
    // Compares bytes, not samples: the levels decode alike, so equal sound could not tell which
    // one was the default.
    EXPECT_EQ(ReadFile(dir + "/plain.flac"), ReadFile(dir + "/level5.flac"));
    // Level 0 is not the default, so a set that dropped the option would not match the level 0
    // file.
    Result set = RunProgram({Vellin(), "-q", "-j", "1", "--flac-level", "0", "-o", dir + "/set/", song});
    ASSERT_EQ(set.status, 0) << set.out;
    EXPECT_EQ(ReadFile(dir + "/set/abi1-test.flac"), ReadFile(dir + "/level0.flac"));
}

TEST(RenderSet, MoreJobsThanTheDescriptorLimitAllowsWaitForAFreeSlot) {
    // Each render holds a pipe: with 16 descriptors, -j 256 cannot start them
    // all at once. The rest wait for a slot instead of failing.
    REQUIRE_SONG(song, "melody-short.usf");
    std::string dir = TempDir();
    // The limit set by ulimit is inherited across exec, which replaces the shell with the player.
    // The names are added without quotes, so the temporary path must not contain spaces.
    std::string command = "ulimit -n 16 && exec " + Vellin() + " -q -j 256 --format wav -o " + dir + "/set/";
    // Thirty inputs with different names, s0 to s29, give thirty separate outputs and more renders
    // than the 16 descriptors could serve at once.
    for (int k = 0; k < 30; k++) {
        std::string name = dir + "/s" + std::to_string(k) + ".usf";
        ASSERT_TRUE(WriteFile(name, ReadFile(song)));
        command += " " + name;
    }
    Result r = RunProgram({"/bin/sh", "-c", command}, {}, 300);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Failed"), std::string::npos) << r.out;
    // This summary is expected even under -q.
    EXPECT_NE(r.out.find("30 of 30 songs written"), std::string::npos) << r.out;
}

} // namespace
