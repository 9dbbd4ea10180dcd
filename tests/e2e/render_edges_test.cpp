// Rough edges of rendering, seeking and the console as users meet them: a
// refusal gives its reason and status 1 and leaves no file; a render writes
// the file the user named, and nothing else into it.
#include "e2e.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace e2e;

namespace {

// The song lasts 3 + 1 = 4 s, so "4" tests the boundary itself: a start equal to the length is
// refused like one beyond it.
TEST(RenderEdges, AStartAtOrPastTheEndIsRefusedWithoutAFile) {
    REQUIRE_SONG(song, "melody-short.usf"); // length 3 s + fade 1 s
    for (const char *at : {"4", "10", "1:00:00"}) {
        // A fresh directory for each start time, so a file left by one run can't be blamed on the
        // next.
        std::string dir = TempDir();
        Result r = RunProgram({Vellin(), "-q", "--seek", at, "-o", dir + "/out.wav", song});
        EXPECT_EQ(r.status, 1) << at << r.out;
        EXPECT_NE(r.out.find("the song is only 0:04 long"), std::string::npos) << at << r.out;
        // The title is part of the normal console output; its absence shows the refusal came
        // before the song was announced.
        EXPECT_EQ(r.out.find("Song Title:"), std::string::npos) << at << r.out;
        EXPECT_TRUE(Entries(dir).empty()) << at;
    }
}

TEST(RenderEdges, AStartAtZeroIsThePlainSong) {
    REQUIRE_SONG(song, "melody-short.usf");
    std::string dir = TempDir();
    Result plain = RunProgram({Vellin(), "-q", "-o", dir + "/plain.wav", song});
    Result zero = RunProgram({Vellin(), "-q", "--seek", "0", "-o", dir + "/zero.wav", song});
    ASSERT_EQ(plain.status, 0) << plain.out;
    ASSERT_EQ(zero.status, 0) << zero.out;
    EXPECT_EQ(zero.out.find("Seeking backwards"), std::string::npos) << zero.out;
    EXPECT_EQ(ReadFile(dir + "/plain.wav"), ReadFile(dir + "/zero.wav"));
}

// Start times are held to the range of a signed 32-bit millisecond count, whose last value is
// 2147483647. Both "2147483.648" and "35791:23.648" come to 2147483648 ms, one too many, since
// 35791 * 60 + 23.648 = 2147483.648.
TEST(RenderEdges, AStartTimeBeyond32BitMillisecondsIsABadTime) {
    // 99999999999 s wraps to a time within 32 bits; it must not start there.
    for (const char *at : {"99999999999", "2147483.648", "35791:23.648"}) {
        // No song is needed here: the output must begin with the complaint about the time, so
        // nothing about opening song.usf may come before it.
        Result r = RunProgram({Vellin(), "--seek", at, "song.usf"});
        EXPECT_EQ(r.status, 1) << at;
        EXPECT_EQ(r.out.rfind(std::string("vellin: bad time '") + at + "'", 0), 0u) << at << r.out;
    }
    REQUIRE_SONG(song, "melody-short.usf");
    // 2147483647 ms still fits, so this value passes the parser and is turned down later for lying
    // past the song's end. The message shows it in minutes and seconds with the fraction dropped.
    Result edge = RunProgram({Vellin(), "-q", "--seek", "2147483.647", "-o", TempDir() + "/x.wav", song});
    EXPECT_NE(edge.out.find("Cannot start at 35791:23"), std::string::npos) << edge.out; // read, not refused
}

TEST(RenderEdges, ATargetThatIsADirectoryFailsBeforeTheSongPlays) {
    REQUIRE_SONG(song, "melody-short.usf");
    std::string dir = TempDir();
    ASSERT_EQ(mkdir((dir + "/out.wav").c_str(), 0755), 0);
    Result r = RunProgram({Vellin(), "-q", "-o", dir + "/out.wav", song});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Cannot write " + dir + "/out.wav: Is a directory"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Song Title:"), std::string::npos) << r.out;
    // Both levels are checked: no working file may stay beside the directory or inside it.
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"out.wav"});
    EXPECT_TRUE(Entries(dir + "/out.wav").empty());
}

TEST(RenderEdges, ATargetNameNearTheLengthLimitIsWritten) {
    REQUIRE_SONG(song, "melody-short.usf");
    std::string dir = TempDir(), name;
    // Two bytes a turn from zero stop at exactly 246, which is 123 letters. With the extension
    // only five bytes remain below the limit, so a working name formed by adding a longer suffix
    // to this one would be too long to create.
    while (name.size() < 246)
        name += "\xc3\xa9"; // é, two bytes
    name += ".wav";         // 250 bytes, within the 255 a name may have
    Result r = RunProgram({Vellin(), "-q", "-o", dir + "/" + name, song});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Entries(dir), std::vector<std::string>{name});
}

TEST(RenderEdges, ALinkedTargetIsWrittenThroughTheLink) {
    REQUIRE_SONG(song, "melody-short.usf");
    // Link and real file live in separate directories, so a leftover next to the real file shows
    // up in its own listing.
    std::string dir = TempDir(), files = TempDir();
    ASSERT_TRUE(WriteFile(files + "/real.wav", "old"));
    ASSERT_EQ(symlink((files + "/real.wav").c_str(), (dir + "/link.wav").c_str()), 0);
    Result r = RunProgram({Vellin(), "-q", "-o", dir + "/link.wav", song});
    EXPECT_EQ(r.status, 0) << r.out;
    struct stat st;
    // lstat looks at the link itself; stat would follow it and report a regular file either way.
    ASSERT_EQ(lstat((dir + "/link.wav").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
    Sound s;
    EXPECT_TRUE(ReadSoundFile(files + "/real.wav", s));
    EXPECT_EQ(Entries(files), std::vector<std::string>{"real.wav"});
}

TEST(RenderEdges, TheProgressOfASoughtRenderEndsAtTheSongsEnd) {
    REQUIRE_SONG(song, "melody.usf"); // 22 s
    PtyResult r = RunOnPty({Vellin(), "--seek", "15", "-o", TempDir() + "/out.wav", song}, {}, "", 0, "", 60);
    EXPECT_EQ(r.status, 0) << r.out;
    // Each redraw starts with a carriage return, so the last one in the output holds the final
    // state. The 47 characters are 2 for the start, 30 for the bar, 2 for the bracket and space,
    // and 13 for the times. The position counts from the song's start, not from the 15 s sought
    // to.
    size_t last = r.out.rfind("\r[");
    ASSERT_NE(last, std::string::npos) << r.out;
    EXPECT_EQ(r.out.compare(last, 47, "\r[##############################] 00:22 / 00:22"), 0)
        << r.out.substr(last);
}

TEST(RenderEdges, AnOverwrittenFileKeepsItsPermissions) {
    REQUIRE_SONG(song, "melody-short.usf");
    std::string wav = TempDir() + "/private.wav";
    ASSERT_TRUE(WriteFile(wav, "old"));
    ASSERT_EQ(chmod(wav.c_str(), 0600), 0);
    Result r = RunProgram({Vellin(), "-q", "-o", wav, song});
    EXPECT_EQ(r.status, 0) << r.out;
    struct stat st;
    ASSERT_EQ(stat(wav.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The old content was three bytes, so this size shows that the render really replaced it.
    EXPECT_GT(st.st_size, 1000);
}

TEST(RenderEdges, TagTextCannotSendEscapeSequencesToTheTerminal) {
    REQUIRE_SONG(song, "melody-short.usf");
    std::string data = ReadFile(song);
    size_t tag = data.find("[TAG]");
    ASSERT_NE(tag, std::string::npos);
    // The head runs through the five characters of the tag marker, so each test song keeps the
    // real program data and gets new tags.
    std::string dir = TempDir(), head = data.substr(0, tag + 5);
    ASSERT_TRUE(WriteFile(dir + "/title.usf", head + "game=G\x1b[2J\ntitle=T\x1b]0;x\x07!\nlength=1\n"));
    // The library named here doesn't exist, which brings the tag's text to the console by a second
    // route, the error message. Each control character becomes one question mark and the printable
    // rest of the sequence stays.
    ASSERT_TRUE(WriteFile(dir + "/lib.miniusf", head + "_lib=a\x1b[31mb\n"));
    Result title = RunProgram({Vellin(), "-q", "-o", dir + "/out.wav", dir + "/title.usf"});
    EXPECT_EQ(title.status, 0) << title.out;
    EXPECT_NE(title.out.find("Song Title: G?[2J - T?]0;x?!\n"), std::string::npos) << title.out;
    Result lib = RunProgram({Vellin(), "-q", dir + "/lib.miniusf"});
    EXPECT_EQ(lib.status, 1);
    EXPECT_NE(lib.out.find("Failed to open file\n" + dir + "/a?[31mb\n"), std::string::npos) << lib.out;
    EXPECT_EQ((title.out + lib.out).find('\x1b'), std::string::npos);
}

TEST(RenderEdges, AClosedStandardOutputLeavesTheSoundFileAlone) {
    // `vellin -o out.wav song >&-`: the console's lines must not end up in
    // the file that takes the free descriptor.
    REQUIRE_SONG(song, "melody-short.usf");
    std::string dir = TempDir();
    // The reference run has the same options as the child below, so the two files can be compared
    // byte for byte.
    Result plain = RunProgram({Vellin(), "-o", dir + "/plain.wav", song});
    ASSERT_EQ(plain.status, 0) << plain.out;
    std::string wav = dir + "/closed.wav", vellin = Vellin();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        close(null);
        // An open takes the lowest free descriptor, so with 1 closed the next file the program
        // opens could become its standard output.
        close(1);
        execl(vellin.c_str(), "vellin", "-o", wav.c_str(), song.c_str(), static_cast<char *>(nullptr));
        // Reached only if execl fails; _exit keeps the child from running on into the test
        // program's own code.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadFile(wav), ReadFile(dir + "/plain.wav"));
}

} // namespace
