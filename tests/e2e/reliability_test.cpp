// What careless users and hostile files do to the programs: output targets
// that are no plain files, songs that would never end or have nothing to run,
// floods of one message, names the system allows. Each ends with a clear
// result: the song streamed or refused with its reason, status 1, no hang.
#include "e2e.h"
#include "mips.h"

#include "../psf/psf_builder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

using namespace e2e;
using namespace mips;

namespace {

// A song of main and an interrupt handler (by default one that acknowledges
// the retrace), 5 s long unless the mkusf options give a length.
std::string ProgramSong(const std::string &dir, const std::vector<uint32_t> &main,
                        std::vector<std::string> options = {},
                        const std::vector<uint32_t> &handler = AckRetrace()) {
    bool length = false;
    for (const std::string &o : options)
        length = length || o.rfind("length=", 0) == 0;
    if (!length) options.insert(options.begin(), {"--tag", "length=5"});
    return mips::MakeSong(dir, {main, handler, {}, options});
}

mode_t TypeOf(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// Reads a FIFO to its end on another thread, as a player at its other end would.
std::future<std::string> ReadFifo(const std::string &path) {
    return std::async(std::launch::async, [path] { return ReadFile(path); });
}

// The samples of a WAV: those after the "data" chunk's header.
std::string WavData(const std::string &wav) {
    size_t at = wav.find("data");
    return at == std::string::npos ? std::string() : wav.substr(at + 8);
}

// Runs a program with standard output on the file `out` (opened for writing).
int RunWithStdout(const std::vector<std::string> &argv, const std::string &out) {
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(fd, 1);
        dup2(null, 2);
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OutputTargets, AFifoOrStandardOutputIsStreamedIntoAndNeverReplaced) {
    REQUIRE_SONG(song, "melody-short.usf");
    std::string dir = TempDir();
    Result plain = RunProgram({Vellin(), "-q", "-o", dir + "/plain.wav", song});
    ASSERT_EQ(plain.status, 0) << plain.out;
    std::string samples = WavData(ReadFile(dir + "/plain.wav"));
    ASSERT_GT(samples.size(), 100000u);

    // A FIFO named like a sound file, directly and through a link.
    ASSERT_EQ(mkfifo((dir + "/stream.wav").c_str(), 0644), 0);
    ASSERT_EQ(symlink("stream.wav", (dir + "/link.wav").c_str()), 0);
    for (const char *name : {"stream.wav", "link.wav"}) {
        auto got = ReadFifo(dir + "/stream.wav");
        Result r = RunProgram({Vellin(), "-q", "-o", dir + "/" + name, song}, {}, 60);
        EXPECT_EQ(r.status, 0) << name << r.out;
        std::string wav = got.get();
        EXPECT_EQ(wav.substr(0, 4), "RIFF") << name;
        EXPECT_EQ(WavData(wav), samples) << name;
    }
    EXPECT_EQ(TypeOf(dir + "/stream.wav"), S_IFIFO);
    EXPECT_EQ(TypeOf(dir + "/link.wav"), S_IFLNK);

    // Standard output, as "-" and as /dev/stdout: the sound alone, the
    // console's lines on standard error.
    for (const char *name : {"-", "/dev/stdout"}) {
        Result r = RunProgram({Vellin(), "-q", "-o", name, song}, {}, 60);
        EXPECT_EQ(r.status, 0) << name << r.err;
        EXPECT_EQ(r.out.substr(0, 4), "RIFF") << name;
        EXPECT_EQ(WavData(r.out), samples) << name;
        EXPECT_NE(r.err.find("Song Title:"), std::string::npos) << name << r.err;
    }
    Result flac = RunProgram({Vellin(), "-q", "--format", "flac", "-o", "-", song}, {}, 60);
    EXPECT_EQ(flac.status, 0) << flac.err;
    EXPECT_EQ(flac.out.substr(0, 4), "fLaC");
    std::vector<std::string> left = Entries(dir);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"link.wav", "plain.wav", "stream.wav"}));
}

TEST(OutputTargets, ADeviceIsWrittenToNotReplaced) {
    // A private node of the null device, so a failure replaces only it.
    REQUIRE_SONG(song, "melody-short.usf");
    std::string dir = TempDir();
    if (mknod((dir + "/null.wav").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "no device nodes can be made here: " << std::strerror(errno);
    ASSERT_EQ(symlink("null.wav", (dir + "/link.wav").c_str()), 0);
    for (const char *name : {"null.wav", "link.wav"}) {
        Result r = RunProgram({Vellin(), "-q", "-o", dir + "/" + name, song});
        EXPECT_EQ(r.status, 0) << name << r.out;
    }
    EXPECT_EQ(TypeOf(dir + "/null.wav"), S_IFCHR);
    EXPECT_EQ(TypeOf(dir + "/link.wav"), S_IFLNK);
    EXPECT_EQ(Entries(dir).size(), 2u);
}

TEST(OutputTargets, AFullDiskIsReportedWithTheSystemsReasonInEveryFormat) {
    // A private node of the full device: every write fails with ENOSPC. The
    // FLAC encoder gave only its own state ("problem with initialization of
    // the flac decoder").
    REQUIRE_SONG(song, "melody-short.usf");
    std::string dir = TempDir(), full = dir + "/full";
    if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "no device nodes can be made here: " << std::strerror(errno);
    for (const char *format : {"flac", "wav", "aiff", "au"}) {
        Result r = RunProgram({Vellin(), "-q", "--format", format, "-o", full, song});
        EXPECT_EQ(r.status, 1) << format << r.out;
        EXPECT_NE(r.out.find("Cannot write " + full + ": No space left on device\n"), std::string::npos)
            << format << r.out;
    }
    EXPECT_EQ(TypeOf(full), S_IFCHR);
}

TEST(OutputTargets, ASocketOrADanglingLinkIsRefusedAndLeftAsItWas) {
    REQUIRE_SONG(song, "melody-short.usf");
    std::string dir = TempDir();
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sock = dir + "/sock.wav";
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(symlink("nowhere.wav", (dir + "/dangling.wav").c_str()), 0);
    Result r = RunProgram({Vellin(), "-q", "-o", sock, song});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Cannot write " + sock + ": No such device or address"), std::string::npos) << r.out;
    Result d = RunProgram({Vellin(), "-q", "-o", dir + "/dangling.wav", song});
    EXPECT_EQ(d.status, 1);
    EXPECT_NE(d.out.find("Cannot write " + dir + "/dangling.wav: the link points to no file"),
              std::string::npos)
        << d.out;
    EXPECT_EQ(d.out.find("Song Title:"), std::string::npos) << d.out;
    close(s);
    EXPECT_EQ(TypeOf(sock), S_IFSOCK);
    EXPECT_EQ(TypeOf(dir + "/dangling.wav"), S_IFLNK);
    EXPECT_EQ(Entries(dir).size(), 2u);
}

TEST(OutputTargets, TheRunnersDumpsNeverFollowAPlantedNameAndReportALostStandardOutput) {
    if (!HaveMkusf()) GTEST_SKIP() << "mkusf not built";
    std::string dir = TempDir();
    std::string song = ProgramSong(dir, {loop_here, nop});
    // A link planted where the old runner put its temporary.
    ASSERT_TRUE(WriteFile(dir + "/victim", "precious"));
    ASSERT_EQ(symlink("victim", (dir + "/rdram.bin.part").c_str()), 0);
    Result r = RunProgram({VellinDebug(), "--frames", "2", "--dump-rdram", dir + "/rdram.bin", song});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir + "/victim"), "precious");
    EXPECT_EQ(ReadFile(dir + "/rdram.bin").size(), 8u << 20);
    // A FIFO gets the dump and stays a FIFO.
    ASSERT_EQ(mkfifo((dir + "/fifo.bin").c_str(), 0644), 0);
    auto got = ReadFifo(dir + "/fifo.bin");
    Result f = RunProgram({VellinDebug(), "--frames", "2", "--dump-rdram", dir + "/fifo.bin", song}, {}, 60);
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(got.get(), ReadFile(dir + "/rdram.bin"));
    EXPECT_EQ(TypeOf(dir + "/fifo.bin"), S_IFIFO);
    // Registers printed into a full disk are lost: that is a failure.
    EXPECT_EQ(RunWithStdout({VellinDebug(), "--frames", "2", "--regs", song}, "/dev/full"), 1);
    EXPECT_EQ(RunWithStdout({VellinDebug(), "--frames", "2", "--regs", song}, "/dev/null"), 0);
}

// Bytes in the file a process has open under `dir` (its render), or -1.
long long OpenFileSize(pid_t pid, const std::string &dir) {
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    long long size = -1;
    for (const std::string &fd : Entries(fds)) {
        char target[4096];
        ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
        struct stat st;
        if (n > 0 && std::string(target, size_t(n)).rfind(dir + "/", 0) == 0 &&
            stat((fds + "/" + fd).c_str(), &st) == 0)
            size = std::max(size, static_cast<long long>(st.st_size));
    }
    return size;
}

TEST(OutputTargets, AKilledRenderLeavesNothingBehind) {
    // The compute-bound song for a day: still rendering when it is killed,
    // on either core, once it has written sound.
    REQUIRE_SONG(song, "compute.usf");
    std::string dir = TempDir();
    ASSERT_FALSE(DayLong(song, dir + "/long.usf").empty());
    std::string out = dir + "/out", wav = out + "/long.wav";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::string vellin = Vellin();
        execl(vellin.c_str(), "vellin", "-q", "-o", wav.c_str(), (dir + "/long.usf").c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    bool wrote = false, ended = false;
    for (int k = 0; k < 60000 && !wrote && !ended; k++) {
        wrote = OpenFileSize(pid, out) >= 1 << 20;
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!wrote && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(wrote) << "no sound written into " << out;
    ASSERT_TRUE(WIFSIGNALED(status)) << "the render ended before it was killed";
    EXPECT_TRUE(Entries(out).empty());
}

TEST(OutputTargets, TheSongAndItsLibrariesAreNeverTheOutput) {
    REQUIRE_SONG(mini, "melody-loop.miniusf");
    std::string dir = TempDir();
    std::string lib = ReadFile(Song("melody.usflib")), song = ReadFile(mini);
    ASSERT_TRUE(WriteFile(dir + "/melody.usflib", lib));
    ASSERT_TRUE(WriteFile(dir + "/song.miniusf", song));
    ASSERT_EQ(link((dir + "/song.miniusf").c_str(), (dir + "/hard.wav").c_str()), 0);
    for (const char *target : {"song.miniusf", "melody.usflib", "hard.wav"}) {
        Result r =
            RunProgram({Vellin(), "-q", "--format", "wav", "-o", dir + "/" + target, dir + "/song.miniusf"});
        EXPECT_EQ(r.status, 1) << target;
        EXPECT_NE(r.out.find("Cannot write " + dir + "/" + target + ": it is "), std::string::npos)
            << target << r.out;
    }
    EXPECT_EQ(ReadFile(dir + "/melody.usflib"), lib);
    EXPECT_EQ(ReadFile(dir + "/song.miniusf"), song);
    EXPECT_EQ(Entries(dir).size(), 3u);
}

// The chunks of a RIFF file after "WAVE": id, size and where the body starts.
struct Chunk {
    std::string id;
    uint32_t size;
    size_t at;
};
std::vector<Chunk> Chunks(const std::string &b) {
    auto le32 = [&](size_t at) {
        return uint32_t(uint8_t(b[at])) | uint8_t(b[at + 1]) << 8 | uint8_t(b[at + 2]) << 16 |
               uint32_t(uint8_t(b[at + 3])) << 24;
    };
    std::vector<Chunk> chunks;
    for (size_t at = 12; at + 8 <= b.size();) {
        chunks.push_back({b.substr(at, 4), le32(at + 4), at + 8});
        if (chunks.back().id == "data") break; // a stream's size is unknown
        at += 8 + chunks.back().size + (chunks.back().size & 1);
    }
    return chunks;
}

TEST(OutputTargets, AWavUnder4GiBIsAPlainPcmWaveAndAStreamHasItsHeader) {
    // Format tag 1 and a 16-byte fmt chunk, which strict readers insist on,
    // with a JUNK chunk where ds64 goes if a render passes 4 GiB (that side:
    // FileOut tests); a stream has the same header, its sizes unknown.
    REQUIRE_SONG(song, "melody-short.usf");
    std::string wav = TempDir() + "/out.wav";
    Result r = RunProgram({Vellin(), "-q", "-o", wav, song});
    ASSERT_EQ(r.status, 0) << r.out;
    Result stream = RunProgram({Vellin(), "-q", "-o", "-", song});
    ASSERT_EQ(stream.status, 0) << stream.err;
    std::string bytes = ReadFile(wav);
    ASSERT_GT(bytes.size(), 100u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 4), "WAVE");
    uint32_t riff = uint8_t(bytes[4]) | uint8_t(bytes[5]) << 8 | uint8_t(bytes[6]) << 16 |
                    uint32_t(uint8_t(bytes[7])) << 24;
    EXPECT_EQ(riff, bytes.size() - 8);
    std::vector<Chunk> chunks = Chunks(bytes);
    ASSERT_EQ(chunks.size(), 4u) << "JUNK, fmt, LIST (the tags), data";
    EXPECT_EQ(chunks[0].id, "JUNK");
    EXPECT_EQ(chunks[0].size, 28u); // a ds64 chunk's size
    EXPECT_EQ(chunks[1].id, "fmt ");
    EXPECT_EQ(chunks[1].size, 16u);
    EXPECT_EQ(bytes.substr(chunks[1].at, 16),
              std::string("\x01\x00\x02\x00\x00\x7d\x00\x00\x00\xf4\x01\x00\x04\x00\x10\x00", 16))
        << "PCM, 2 channels, 32000 Hz, 128000 bytes/s, 4-byte frames, 16 bits";
    EXPECT_EQ(chunks[2].id, "LIST");
    EXPECT_EQ(chunks[3].id, "data");
    EXPECT_EQ(chunks[3].at + chunks[3].size, bytes.size());
    Sound s;
    ASSERT_TRUE(ReadSoundFile(wav, s));
    EXPECT_EQ(s.frames(), chunks[3].size / 4);

    // The stream: the same bytes, but for the two sizes it cannot know.
    ASSERT_EQ(stream.out.size(), bytes.size());
    std::string expected = bytes;
    expected.replace(4, 4, "\xff\xff\xff\xff");
    expected.replace(chunks[3].at - 4, 4, "\xff\xff\xff\xff");
    EXPECT_TRUE(stream.out == expected);

    // A strict reader: Python's wave module (before 3.12 it refuses the
    // extensible header), where there is one.
    if (access("/usr/bin/python3", X_OK) == 0) {
        Result py = RunProgram({"/usr/bin/python3", "-c",
                                "import sys, wave\nw = wave.open(sys.argv[1])\n"
                                "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())",
                                wav});
        EXPECT_EQ(py.status, 0) << py.err;
        EXPECT_EQ(py.out, "2 2 32000 " + std::to_string(s.frames()) + "\n") << py.err;
    }
}

// A song that costs next to nothing to emulate: at every retrace it hands the
// audio interface the first 4 KiB of RDRAM (its own code among zeros: never
// six seconds of silence), 32 ms of sound at 32 kHz.
std::string CheapSong(const std::string &dir, const std::string &tags) {
    std::vector<uint32_t> handler = AckRetrace();
    handler.insert(handler.end(), {lui(k0, 0xA450), sw(zero, 0, k0),       // AI_DRAM_ADDR 0
                                   ori(k1, zero, 0x1000), sw(k1, 4, k0)}); // AI_LEN
    std::vector<std::string> options;
    for (size_t at = 0; at < tags.size();) {
        size_t end = tags.find('\n', at);
        options.push_back("--tag");
        options.push_back(tags.substr(at, end - at));
        at = end + 1;
    }
    return ProgramSong(dir, {loop_here, nop}, options, handler);
}

TEST(HostileSongs, LengthsThatAreNoTimePlayTheDefaultLengthAsShown) {
    if (!HaveMkusf()) GTEST_SKIP() << "mkusf not built";
    const struct {
        const char *tags;
        const char *shown;
        double seconds; // of the render
    } cases[] = {
        {"length=abc\n", "03:04", 184},         // was taken as 224:15
        {"length=2147483647\n", "03:04", 184},  // wrapped to a negative length
        {"length=4\nfade=-1:00\n", "00:04", 4}, // no fade
    };
    for (const auto &c : cases) {
        std::string dir = TempDir();
        std::string song = CheapSong(dir, std::string("game=G\ntitle=T\n") + c.tags);
        Result r = RunProgram({Vellin(), "-q", "-o", dir + "/out.wav", song}, {}, 120);
        EXPECT_EQ(r.status, 0) << c.tags << r.out;
        EXPECT_NE(r.out.find(std::string("Song Length: ") + c.shown + "\n"), std::string::npos)
            << c.tags << r.out;
        Sound s;
        ASSERT_TRUE(ReadSoundFile(dir + "/out.wav", s)) << c.tags;
        EXPECT_NEAR(double(s.frames()) / s.rate, c.seconds, 0.1) << c.tags;
    }
}

// Starts an audio task whose command list covers all of RDRAM, again and
// again: the high-level audio takes no emulated time, so no retrace comes.
std::vector<uint32_t> EndlessAudioTasks() {
    return {lui(t0, 0xA400),     ori(t1, zero, 2),  sw(t1, 0xFC0, t0), // task type: audio
            sw(zero, 0xFF0, t0),                                       // list at 0
            lui(t1, 0x0080),     sw(t1, 0xFF4, t0),                    // 8 MiB long
            lui(t2, 0xA404),     ori(t3, zero, 5),                     // SP_STATUS: clear halt and broke
            sw(t3, 0x10, t2),    0x1000FFFE,        nop};              // start it, forever
}

TEST(HostileSongs, AudioTasksWithoutEndStopTheSongWithinSeconds) {
    if (!HaveMkusf()) GTEST_SKIP() << "mkusf not built";
    std::string dir = TempDir();
    std::string song = ProgramSong(dir, EndlessAudioTasks());
    for (const std::vector<std::string> &argv :
         {std::vector<std::string>{Vellin(), "-q", "-o", dir + "/out.wav", song},
          std::vector<std::string>{VellinDebug(), "--frames", "2", song}}) {
        Result r = RunProgram(argv, {}, 60);
        EXPECT_FALSE(r.timedOut) << argv[0];
        EXPECT_EQ(r.status, 1) << argv[0] << r.out;
        EXPECT_NE(r.out.find("Audio tasks without end"), std::string::npos) << argv[0] << r.out;
    }
    EXPECT_EQ(Entries(dir).size(), 3u) << "a render was left"; // prog.usf, main.bin, vector.bin
}

TEST(HostileSongs, ASongWithoutAUsableSaveStateFailsAtOnce) {
    using psftest::Usf;
    std::string state(0x805000, '\0');
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            state[at + i] = char(v >> (8 * i));
    };
    put(0, 0x23D8A6C8);
    put(4, 0x1000000); // 16 MiB of RDRAM: more than the machine has
    std::string wrongSignature(2000, '\x11');
    const struct {
        const char *what;
        std::string file;
    } cases[] = {
        {"a bare header", "PSF!"},
        {"no save state list", Usf({{0, "ROM!"}}, {}, "length=5\n")},
        {"a wrong signature", Usf({}, {{0, wrongSignature}}, "length=5\n")},
        {"too much RDRAM", Usf({}, {{0, state.substr(0, 2000)}}, "length=5\n")},
    };
    std::string dir = TempDir();
    for (const auto &c : cases) {
        ASSERT_TRUE(WriteFile(dir + "/song.usf", c.file));
        for (const std::vector<std::string> &argv :
             {std::vector<std::string>{Vellin(), "-q", "-o", dir + "/out.wav", dir + "/song.usf"},
              std::vector<std::string>{VellinDebug(), dir + "/song.usf"}}) {
            Result r = RunProgram(argv, {}, 30);
            EXPECT_EQ(r.status, 1) << c.what << argv[0] << r.out;
            EXPECT_FALSE(r.timedOut) << c.what << argv[0];
            EXPECT_NE(r.out.find("Improper save state"), std::string::npos) << c.what << argv[0] << r.out;
            EXPECT_EQ(r.out.find("produced no sound"), std::string::npos) << c.what << argv[0] << r.out;
        }
    }
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"song.usf"});
}

TEST(HostileSongs, AFloodOfOneMessageIsCountedNotPrinted) {
    if (!HaveMkusf()) GTEST_SKIP() << "mkusf not built";
    std::string dir = TempDir();
    // The state starts at PC 0, which no TLB entry maps: a TLB miss at every
    // turn. The miss runs on into the handler, which hands the audio
    // interface two frames, so the one-second song ends after 16000 misses.
    std::vector<uint32_t> handler = AckRetrace();
    handler.insert(handler.end(), {lui(k0, 0xA450), sw(zero, 0, k0), ori(k1, zero, 8), sw(k1, 4, k0)});
    std::string song = ProgramSong(dir, {loop_here, nop}, {"--entry", "0", "--tag", "length=1"}, handler);
    for (const std::vector<std::string> &argv :
         {std::vector<std::string>{Vellin(), "-q", "-o", dir + "/out.wav", song},
          std::vector<std::string>{VellinDebug(), song}}) {
        Result r = RunProgram(argv, {}, 60);
        EXPECT_FALSE(r.timedOut) << argv[0];
        size_t shown = 0;
        for (size_t at = r.out.find("TLB ERROR"); at != std::string::npos;
             at = r.out.find("TLB ERROR", at + 1))
            shown++;
        EXPECT_EQ(shown, 20u) << argv[0] << r.out.substr(0, 2000);
        size_t note = r.out.find("(the last message repeated ");
        ASSERT_NE(note, std::string::npos) << argv[0];
        EXPECT_GT(std::stoul(r.out.substr(note + 27)), 1000u) << r.out.substr(note, 80);
        EXPECT_LT(r.out.size(), 100000u) << argv[0];
    }
}

TEST(HostileSongs, AFifoAsTheSongOrALibraryIsRefusedAtOnce) {
    REQUIRE_SONG(mini, "melody-loop.miniusf");
    std::string dir = TempDir();
    ASSERT_EQ(mkfifo((dir + "/song.usf").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((dir + "/melody.usflib").c_str(), 0644), 0);
    ASSERT_TRUE(WriteFile(dir + "/song.miniusf", ReadFile(mini)));
    const struct {
        std::string song, fifo;
    } cases[] = {{dir + "/song.usf", dir + "/song.usf"}, {dir + "/song.miniusf", dir + "/melody.usflib"}};
    for (const auto &c : cases) {
        for (const std::vector<std::string> &argv :
             {std::vector<std::string>{Vellin(), "-q", "-o", dir + "/out.wav", c.song},
              std::vector<std::string>{VellinDebug(), c.song}}) {
            Result r = RunProgram(argv, {}, 20);
            EXPECT_FALSE(r.timedOut) << c.song;
            EXPECT_EQ(r.status, 1) << c.song;
            EXPECT_NE(r.out.find("Not a regular file: " + c.fifo), std::string::npos) << r.out;
        }
    }
}

TEST(HostileSongs, PathsAsLongAsTheSystemAllowsArePlayed) {
    REQUIRE_SONG(mini, "melody-loop.miniusf");
    std::string deep = TempDir();
    while (deep.size() < 3000) {
        deep += "/" + std::string(250, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    ASSERT_TRUE(WriteFile(deep + "/melody.usflib", ReadFile(Song("melody.usflib"))));
    ASSERT_TRUE(WriteFile(deep + "/song.miniusf", ReadFile(mini)));
    Result r = RunProgram({Vellin(), "-q", "-o", deep + "/out.wav", deep + "/song.miniusf"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::string near = TempDir() + "/near.wav";
    ASSERT_EQ(RunProgram({Vellin(), "-q", "-o", near, mini}).status, 0);
    EXPECT_EQ(ReadFile(deep + "/out.wav"), ReadFile(near));
}

} // namespace

namespace {

// A driver with interrupts off that hands the audio interface the largest
// block, again and again, never waiting for a retrace (none comes before the
// song's end); `flip` also changes the DAC rate between blocks.
std::string BlockFloodSong(const std::string &dir, uint32_t dacrate, uint32_t flip) {
    std::vector<uint32_t> main = {lui(k0, 0xA450), lui(k1, 3), ori(k1, k1, 0xFFF8), ori(t0, zero, dacrate),
                                  ori(t1, zero, flip),
                                  // loop:
                                  sw(zero, 0, k0), sw(k1, 4, k0)};
    if (flip != 0)
        main.insert(main.end(), {sw(t0, 0x10, k0), R(t0, t1, t0, 0, 38)}); // xor t0, t0, t1
    main.insert(main.end(), {I(4, 0, 0, uint16_t(-int(main.size() - 5 + 1))), nop});
    return ProgramSong(dir, main,
                       {"--tag", "length=1", "--tag", "fade=0", "--status", "0x20000400", "--dacrate",
                        std::to_string(dacrate), "--vsync", "0x20C"});
}

} // namespace

TEST(HostileSongs, NoRenderIsLongerThanTheSongAndOneBlock) {
    if (!HaveMkusf()) GTEST_SKIP() << "mkusf not built";
    const struct {
        const char *what;
        uint32_t dacrate, flip;
    } cases[] = {
        {"32 kHz", 1520, 0},
        {"a DAC rate of 2971 Hz", 0x3FFF, 0},
        {"a DAC rate of 486 kHz", 99, 0},
        {"the rate flipped between blocks", 1520, 0x3000},
    };
    for (const auto &c : cases) {
        std::string dir = TempDir();
        std::string song = BlockFloodSong(dir, c.dacrate, c.flip);
        Result r = RunProgram({Vellin(), "-q", "-o", dir + "/out.wav", song}, {}, 60);
        EXPECT_FALSE(r.timedOut) << c.what;
        EXPECT_EQ(r.status, 0) << c.what << r.out;
        Sound s;
        ASSERT_TRUE(ReadSoundFile(dir + "/out.wav", s)) << c.what;
        // The block that crosses the end, and the one after it that begins
        // past it (a song's usual end), at the slowest rate the song uses.
        uint32_t slowest = std::max(c.dacrate, c.dacrate ^ c.flip);
        double block = 0x3FFF8 / 4.0 / (48681812.0 / (slowest + 1));
        EXPECT_LE(double(s.frames()) / s.rate, 1.0 + 2 * block + 0.05) << c.what;
        EXPECT_LT(r.out.size(), 10000u) << c.what;
    }
    // Played, a key stops it while its first block (22 s of sound) waits
    // for room in the output.
    std::string dir = TempDir();
    std::string song = BlockFloodSong(dir, 0x3FFF, 0);
    PtyResult p = RunOnPty({Vellin(), "-q", song}, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", dir + "/raw"}},
                           "Song Length:", 0.5, "q", 60);
    ASSERT_TRUE(p.sawMarker) << p.out;
    EXPECT_EQ(p.status, 0) << p.out;
    EXPECT_LT(p.afterInput, 20.0) << "it waited for the block to be played"; // 22 s at the device's pace
    EXPECT_EQ(p.out.find("does not stop"), std::string::npos) << p.out;
}

TEST(HostileSongs, ARetracePeriodOfAllOnesStillTakesTime) {
    // VI_V_SYNC = 0xFFFFFFFF: (lines + 1) * 1500 wrapped to retraces that
    // take no time, so the no-sound rule never counted.
    if (!HaveMkusf()) GTEST_SKIP() << "mkusf not built";
    std::string dir = TempDir();
    std::string song =
        ProgramSong(dir, {I(9, 0, t0, 0xFFFF), lui(k0, 0xA440), sw(t0, 0x18, k0), loop_here, nop});
    for (const char *core : {"--recompiler", "--interpreter"}) {
        Result r = RunProgram({Vellin(), "-q", core, "-o", dir + "/out.wav", song}, {}, 60);
        EXPECT_FALSE(r.timedOut) << core;
        EXPECT_EQ(r.status, 1) << core << r.out;
        EXPECT_NE(r.out.find("The song produced no sound"), std::string::npos) << core << r.out;
    }
}

TEST(HostileSongs, NamesInASetShowTheirControlCharactersAsQuestionMarks) {
    REQUIRE_SONG(song, "melody-short.usf");
    std::string dir = TempDir();
    // An OSC 52 clipboard write, CR, a line feed, the 8-bit CSI byte and
    // U+009B in UTF-8; and a song that fails.
    const struct {
        std::string name, shown;
        bool good;
    } cases[] = {
        {"a\x1b]52;c;SGVsbG8=\x07z", "a?]52;c;SGVsbG8=?z", true},
        {"cr\rlf\nend", "cr?lf?end", true},
        {"csi\x9b" "31m", "csi?31m", true},
        {"u\xc2\x9b" "31m\xc3\xa9", "u?31m\xc3\xa9", true},
        {"bad\x1b[2J", "bad?[2J", false},
    };
    std::vector<std::string> argv = {Vellin(), "-q", "--format", "wav", "-o", dir + "/set/"};
    for (const auto &c : cases) {
        ASSERT_TRUE(WriteFile(dir + "/" + c.name + ".usf", c.good ? ReadFile(song) : "not a song"));
        argv.push_back(dir + "/" + c.name + ".usf");
    }
    Result r = RunProgram(argv, {}, 120);
    EXPECT_EQ(r.status, 1) << r.out;
    for (const auto &c : cases) {
        std::string line = c.good ? "Wrote " + dir + "/set/" + c.shown + ".wav (" : "Failed: " + dir + "/" + c.shown + ".usf\n";
        EXPECT_NE(r.out.find(line), std::string::npos) << c.shown << "\n" << r.out;
    }
    for (char ch : r.out) {
        unsigned char u = static_cast<unsigned char>(ch);
        EXPECT_TRUE(u == '\n' || (u >= 0x20 && u != 0x7F && u != 0x9B)) << int(u) << "\n" << r.out;
    }
    EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos);
}

TEST(HostileSongs, ARunawaySignalProcessorTaskStartedAgainAndAgainStopsTheSong) {
    // Low level: IMEM's zeros run on without a BREAK, so each start runs to
    // the task budget; the driver starts the task again at once, forever.
    if (!HaveMkusf()) GTEST_SKIP() << "mkusf not built";
    std::string dir = TempDir();
    std::string song = ProgramSong(dir, {lui(t0, 0xA400), ori(t1, zero, 2), sw(t1, 0xFC0, t0), // an audio task
                                         lui(t2, 0xA404), ori(t3, zero, 5),                    // clear halt and broke
                                         sw(t3, 0x10, t2), I(4, 0, 0, 0xFFFE), nop});
    Result r = RunProgram({Vellin(), "-q", "--rsp", "lle", "-o", dir + "/out.wav", song}, {}, 120);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Audio tasks without end"), std::string::npos) << r.out;
}

TEST(HostileSongs, AFloodOfDifferentMessagesOfOneKindIsCappedPerSong) {
    // Loads from one unmapped address after another: a TLB miss with its own
    // address at every turn, skipped by the handler, which also hands the
    // audio interface sound at each retrace so the song ends at its length.
    if (!HaveMkusf()) GTEST_SKIP() << "mkusf not built";
    std::vector<uint32_t> handler = {mfc0(k1, 13), I(12, k1, k1, 0x7C), I(4, k1, 0, 5), nop, // an interrupt?
                                     mfc0(k0, 14), I(9, k0, k0, 4), mtc0(k0, 14), eret,      // no: skip it
                                     lui(k0, 0xA440), sw(zero, 0x10, k0), lui(k0, 0xA450), sw(zero, 0, k0),
                                     ori(k1, zero, 0x1000), sw(k1, 4, k0)};
    std::vector<uint32_t> refill = handler;
    refill.insert(refill.end(), {eret, nop});
    std::string dir = TempDir();
    std::string song = mips::MakeSong(
        dir, {{lui(a0, 1), I(9, a0, a0, 4), I(35, a0, t0, 0), I(4, 0, 0, 0xFFFD), nop}, handler,
              {{0x80000000, refill}}, {"--tag", "length=1", "--tag", "fade=0"}});
    for (const char *core : {"--recompiler", "--interpreter"}) {
        Result r = RunProgram({Vellin(), "-q", core, "-o", dir + "/out.wav", song}, {}, 120);
        EXPECT_FALSE(r.timedOut) << core;
        EXPECT_EQ(r.status, 0) << core << r.out.substr(0, 2000);
        // Two kinds: "LW TLB: address" and the miss with its addresses (three lines).
        size_t shown = 0;
        for (size_t at = r.out.find("TLB ERROR\n"); at != std::string::npos; at = r.out.find("TLB ERROR\n", at + 1))
            shown++;
        EXPECT_EQ(shown, 1000u) << core;
        EXPECT_LT(std::count(r.out.begin(), r.out.end(), '\n'), 4200) << core;
        size_t note = r.out.find(" more messages like \"TLB ERROR\" were not shown)");
        ASSERT_NE(note, std::string::npos) << core << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 2000));
        size_t start = r.out.rfind('(', note);
        EXPECT_GT(std::stoull(r.out.substr(start + 1)), 10000u) << r.out.substr(start, 100);
    }
}

TEST(HostileSongs, ASmallStackLimitOfTheShellIsNotTheEmulationThreadsStack) {
    // ulimit -s 24: new threads got 24 KiB by default, too little for the
    // recompiler and the signal processor (SIGSEGV, no message).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's frames need more than 24 KiB on the main thread itself";
#endif
    for (const char *name : {"compute-short.usf", "lle-test.usf"}) {
        REQUIRE_SONG(song, name);
        std::string dir = TempDir();
        for (const std::vector<std::string> &how :
             {std::vector<std::string>{"--recompiler"}, std::vector<std::string>{"--rsp", "lle"}}) {
            std::vector<std::string> argv = {Vellin(), "-q"};
            argv.insert(argv.end(), how.begin(), how.end());
            argv.insert(argv.end(), {"-o", dir + "/plain.wav", song});
            Result plain = RunProgram(argv);
            std::string options = how.size() == 1 ? how[0] : how[0] + " " + how[1];
            ASSERT_EQ(plain.status, 0) << name << plain.out;
            Result r = RunProgram({"/bin/sh", "-c",
                                   std::string("ulimit -s 24 && exec ") + Vellin() + " -q " + options + " -o " + dir +
                                       "/small.wav " + song});
            EXPECT_EQ(r.status, 0) << name << " " << options << " signal " << r.signal << r.out.substr(0, 2000);
            EXPECT_EQ(ReadFile(dir + "/small.wav"), ReadFile(dir + "/plain.wav")) << name << " " << options;
        }
    }
}

TEST(HostileSongs, ExceptionsInALoopKeepTimeRunning) {
    // Each turn starts the signal processor, then a store and an SDL miss the
    // TLB; their handler steps over them (EPC + 4) and returns. Interrupts
    // (the compare one too) are on and never taken back. Time must go on
    // through the exceptions: retraces come, the no-sound rule ends the song.
    if (!HaveMkusf()) GTEST_SKIP() << "mkusf not built";
    std::vector<uint32_t> skip = {mfc0(k0, 14), I(9, k0, k0, 4), mtc0(k0, 14)};
    std::vector<uint32_t> refill = skip;
    refill.insert(refill.end(), {eret, nop});
    std::vector<uint32_t> main = {lui(t0, 0xA404), ori(t1, zero, 5), ori(a0, zero, 0x1000), // unmapped
                                  mfc0(t2, 9), I(9, t2, t2, 1000), mtc0(t2, 11),            // Compare soon
                                  sw(t1, 0x10, t0),                                         // loop: the RSP
                                  sw(zero, 0, a0), I(44, a0, 0, 0), I(4, 0, 0, 0xFFFC), nop};
    std::string dir = TempDir();
    std::string song = mips::MakeSong(dir, {main, skip, {{0x80000000, refill}},
                                            {"--status", "0x34008401", "--tag", "_enablecompare=1", "--tag",
                                             "length=5"}});
    for (const char *core : {"--recompiler", "--interpreter"}) {
        Result frames = RunProgram({VellinDebug(), core, "--frames", "3", song}, {}, 60);
        EXPECT_FALSE(frames.timedOut) << core;
        EXPECT_EQ(frames.status, 0) << core << frames.out.substr(0, 1000);
        Result r = RunProgram({Vellin(), "-q", core, "-o", dir + "/out.wav", song}, {}, 60);
        EXPECT_FALSE(r.timedOut) << core;
        EXPECT_EQ(r.status, 1) << core << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 1000));
        EXPECT_NE(r.out.find("The song produced no sound"), std::string::npos) << core;
        EXPECT_LT(r.out.size(), 1000000u) << core;
    }
}
