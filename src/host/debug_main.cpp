// vellin-debug: a headless runner for tests and for people who rip or debug
// songs. Plays a song into a null output (no device, no pacing) for a number
// of video retraces, then shows or dumps the machine's state.
#include "host/songstart.h"
#include "host/player.h"

#include <png.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/audio.h"
#include "audio/hle.h"
#include "cpu/cpu.h"
#include "cpu/interpreter.h"
#include "host/console.h"
#include "host/fileout.h"
#include "host/modules.h"
#include "host/options.h"
#include "host/seekpoints.h"
#include "host/target.h"
#include "machine/memory.h"
#include "machine/registers.h"
#include "platform/win32.h"
#include "plugins/plugin.h"
#include "plugins/rsp.h"
#include "psf/savestate.h"
#include "psf/usf.h"
#include "recompiler/backpatch.h"
#include "recompiler/fault.h"
#include "recompiler/recompiler.h"

namespace {

// What Parse read from the command line, for main and SeekBack. The file names point into argv and
// are not copied; null means that the output was not asked for.
struct DebugOptions {
    long frames = -1; // -1: until the song or the emulation ends
    bool regs = false;
    const char *rdramFile = nullptr;
    const char *fbFile = nullptr;
    long fbHeight = 0; // 0: by the width
    bool stats = false;
    bool count = false;
    const char *blocksFile = nullptr;
    const char *file = nullptr;
    long seekBack = -1; // ms: after the run, seek back there and play to the end
    // Only SeekBack writes this file, so the name has no effect without --seek-back.
    const char *samplesFile = nullptr;
};

// Counting and stopping go through the interpreter's first dispatch table:
// every instruction passes it once, so the count is exact and a stop lands
// on an instruction boundary right after the requested retrace.
R4300iOp OriginalOps[64];
uint64_t Instructions = 0; // written by the emulation thread only
// Retrace count at which to stop, -1 for no stop. It has to be set before mod.play, because
// HookInterpreter derives the recompiler's own limit from it.
long StopAtFrame = -1;
bool CountInstructions = false;

// There is one instance for each of the 64 table entries, so a handler knows at compile time which
// original to pass on to. The frame is tested before the instruction is counted and run.
template <int I> void CountedOp() {
    if (StopAtFrame >= 0 && static_cast<long>(CurrentFrame) >= StopAtFrame) {
        ExitEmulation();
    }
    ++Instructions;
    OriginalOps[I]();
}

// Saves each entry and then replaces it, in that order. The table must hold the plain handlers at
// this point: a CountedOp saved as its own original would call itself without end.
template <int... I> void InstallCountedOps(std::integer_sequence<int, I...>) {
    ((OriginalOps[I] = R4300i_Opcode[I], R4300i_Opcode[I] = CountedOp<I>), ...);
}

// The core the song starts on, kept before its thread runs (the thread
// changes CPU_Type while it hands steps to the interpreter).
int StartedCore = 0;

// Set as BeforeEmulationStart by main. It arms counting and stopping for whichever core is about
// to run.
void HookInterpreter() {
    StartedCore = CPU_Type;
    if (CPU_Type == 1) {
        // Compiled code counts per block and tests the frame at block exits.
        RecompCountInstructions = CountInstructions ? 1 : 0;
        // All bits set stands for no stop. The largest count --frames accepts, 100000000, fits 32
        // bits, so the cast loses nothing.
        RecompStopFrame = StopAtFrame >= 0 ? static_cast<uint32_t>(StopAtFrame) : 0xFFFFFFFFu;
        return;
    }
    // With neither counting nor a stop wanted the table stays as it is, and the interpreter runs
    // without the extra call for each instruction.
    if (CountInstructions || StopAtFrame >= 0) {
        InstallCountedOps(std::make_integer_sequence<int, 64>{});
    }
}

// Goes to standard error, for --help too, so that standard output carries nothing but results.
void Usage() {
    std::fprintf(stderr, "usage: vellin-debug [--interpreter|--recompiler] [--frames N] [--regs]\n"
                         "                    [--dump-rdram FILE] [--dump-framebuffer FILE.png] [--fb-height H]\n"
                         "                    [--stats] [--count-instructions] [--dump-blocks FILE] [--cold-steps N]\n"
                         "                    [--rsp auto|hle|lle] [--simd scalar|sse2|avx2]\n"
                         "                    [--fault-test segv|ill|fpe|call] [--seek-back MS [--samples FILE]] FILE\n");
}

// Accepts a decimal number from 0 to max that fills the whole text, and leaves *out alone on
// failure. "250" gives 250, while "250x" is refused because parsing stops at the x. Empty text is
// refused first, since strtol would turn it into a valid-looking 0.
bool ParseCount(const char *text, long max, long *out) {
    if (text == nullptr || *text == 0) {
        return false;
    }
    char *end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so a value left by
    // an earlier call would look like an error.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != 0 || v < 0 || v > max) {
        return false;
    }
    *out = v;
    return true;
}

// Returns -1 to go on, else an exit status.
int Parse(int argc, char **argv, DebugOptions &o) {
    // An option with a value reads it from next, which is null after the last argument, and then
    // steps i past it. The value is not checked for a leading dash, so "--samples --stats" names a
    // file called --stats. Some options go straight into the program's globals and the rest into
    // o.
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--interpreter") {
            // Both flags are set together, so the last of --interpreter and --recompiler wins.
            forceinterpreter = 1;
            forcerecompiler = 0;
        } else if (a == "--recompiler") {
            forceinterpreter = 0;
            forcerecompiler = 1;
        } else if (a == "--regs") {
            o.regs = true;
        } else if (a == "--stats") {
            o.stats = true;
        } else if (a == "--count-instructions") {
            o.count = true;
        } else if (a == "--rsp") {
            if (next == nullptr || RspPathFromName(next) < 0) {
                std::fprintf(stderr, "vellin-debug: --rsp needs auto, hle or lle\n");
                Usage();
                return 1;
            }
            RspPath = RspPathFromName(next);
            i++;
        } else if (a == "--simd") {
            // The audio loops' instruction set, for comparing them (at most
            // what the processor has).
            static const char *const levels[] = {"scalar", "sse2", "avx2"};
            int level = -1;
            // A missing value skips the loop and leaves level at -1, so it ends in the same error
            // as an unknown name. The position in levels is cast to AudioSimd below, so the array
            // has to keep the order of that type.
            for (int k = 0; k < 3 && next != nullptr; k++)
                if (std::strcmp(next, levels[k]) == 0) level = k;
            if (level < 0 || level > int(AudioSimdBest())) {
                std::fprintf(stderr, "vellin-debug: --simd needs scalar, sse2 or avx2 (one this processor has)\n");
                Usage();
                return 1;
            }
            SetAudioSimd(AudioSimd(level));
            i++;
        } else if (a == "--fault-test") {
            // Makes compiled code fault a while into the song (tests the guard).
            static const char *const kinds[] = {"segv", "ill", "fpe", "call"};
            // The kind is found by adding the position to RecompFaultSegv, so kinds must list the
            // names in the order of those constants.
            for (int k = 0; k < 4 && next != nullptr; k++)
                if (std::strcmp(next, kinds[k]) == 0) RecompFaultTest = RecompFaultSegv + k;
            if (RecompFaultTest == RecompFaultNone) {
                std::fprintf(stderr, "vellin-debug: --fault-test needs segv, ill, fpe or call\n");
                Usage();
                return 1;
            }
            i++;
        } else if (a == "--frames") {
            // The count may be 0, which stops the song at the first test; only -1, the default,
            // means no limit.
            if (!ParseCount(next, 100000000, &o.frames)) {
                std::fprintf(stderr, "vellin-debug: --frames needs a count\n");
                Usage();
                return 1;
            }
            i++;
        } else if (a == "--seek-back") {
            // The upper bound is the largest int, as SeekBack stores the time in one. Zero is
            // refused because main takes only a value above 0 as a request to seek.
            if (!ParseCount(next, 0x7FFFFFFF, &o.seekBack) || o.seekBack == 0) {
                std::fprintf(stderr, "vellin-debug: --seek-back needs a song time in ms\n");
                Usage();
                return 1;
            }
            i++;
        } else if (a == "--samples") {
            if (next == nullptr) {
                std::fprintf(stderr, "vellin-debug: --samples needs a file name\n");
                Usage();
                return 1;
            }
            o.samplesFile = next;
            i++;
        } else if (a == "--cold-steps") {
            long n = 0;
            if (!ParseCount(next, 65535, &n)) {
                std::fprintf(stderr, "vellin-debug: --cold-steps needs a count (0-65535)\n");
                Usage();
                return 1;
            }
            RecompTiers.Steps = static_cast<uint32_t>(n);
            i++;
        } else if (a == "--fb-height") {
            if (!ParseCount(next, 4096, &o.fbHeight) || o.fbHeight == 0) {
                std::fprintf(stderr, "vellin-debug: --fb-height needs a row count (1-4096)\n");
                Usage();
                return 1;
            }
            i++;
        } else if (a == "--dump-blocks") {
            if (next == nullptr) {
                std::fprintf(stderr, "vellin-debug: --dump-blocks needs a file name\n");
                Usage();
                return 1;
            }
            o.blocksFile = next;
            i++;
        } else if (a == "--dump-rdram" || a == "--dump-framebuffer") {
            if (next == nullptr) {
                std::fprintf(stderr, "vellin-debug: %s needs a file name\n", a.c_str());
                Usage();
                return 1;
            }
            (a == "--dump-rdram" ? o.rdramFile : o.fbFile) = next;
            i++;
        } else if (a == "-h" || a == "--help") {
            Usage();
            return 0;
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" does not come here, as the test wants more than one character; it is
            // taken as the song's file name.
            std::fprintf(stderr, "vellin-debug: unknown option %s\n", a.c_str());
            Usage();
            return 1;
        } else if (o.file != nullptr) {
            std::fprintf(stderr, "vellin-debug: only one song file\n");
            Usage();
            return 1;
        } else {
            o.file = argv[i];
        }
    }
    if (o.file == nullptr) {
        Usage();
        return 1;
    }
    // Only the contradiction within the command line can be seen here. Whether the recompiler
    // really runs is known once the song has started, and main tests that through StartedCore.
    if (RecompFaultTest != RecompFaultNone && forceinterpreter) {
        std::fprintf(stderr, "vellin-debug: --fault-test needs the recompiler (it makes compiled code fault)\n");
        return 1;
    }
    return -1;
}

// True when there is no emulation thread or it has finished. An exit code of 1 counts as still
// running, and code starts at that value, so a query that leaves it untouched does not end the
// wait early.
bool EmulationThreadGone() {
    HANDLE thread = hCPU;
    if (thread == nullptr) {
        return true;
    }
    DWORD code = 1;
    GetExitCodeThread(thread, &code);
    return code != 1;
}

// Prints every register as its raw 64 bits in hexadecimal, the floating-point ones too, so two
// runs can be compared as text. main calls it after CloseCpu, when the values no longer change.
void PrintRegisters() {
    std::printf("pc %08x\n", PROGRAM_COUNTER);
    for (int i = 0; i < 32; i++) {
        std::printf("r%02d %016llx\n", i, static_cast<unsigned long long>(GPR[i].UDW));
    }
    std::printf("hi %016llx\n", static_cast<unsigned long long>(HI.UDW));
    std::printf("lo %016llx\n", static_cast<unsigned long long>(LO.UDW));
    for (int i = 0; i < 32; i++) {
        std::printf("f%02d %016llx\n", i, static_cast<unsigned long long>(FPR[i].UDW));
    }
    std::fflush(stdout);
}

// Serves both as the callback for the target functions and for direct calls, so every failure to
// write an output file reads the same.
void Report(const char *name, const char *reason) {
    std::fprintf(stderr, "vellin-debug: cannot write %s: %s\n", name, reason);
}

// A file is written through a temporary and renamed when complete; a FIFO or
// a device is written in place and never replaced.
bool WriteOutputFile(const char *path, const std::vector<uint8_t> &bytes) {
    OutputTarget t;
    if (PrepareTarget(t, path, Report) != 0 || OpenTarget(t, Report) != 0) {
        return false;
    }
    // write may take only part of the data, so the loop goes on from what has been taken. With no
    // bytes at all the loop is skipped and an empty file is still committed.
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(t.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 sets no errno, so it is reported as an I/O error; retrying it could loop
        // for ever.
        if (n <= 0) {
            Report(path, std::strerror(n < 0 ? errno : EIO));
            DiscardTarget(t);
            return false;
        }
        done += size_t(n);
    }
    return CommitTarget(t, Report) == 0;
}

// RDRAM is kept as 32-bit words in host order, and the file gets them with the highest byte first,
// as the machine sees them. The word 0x12345678 becomes the bytes 12 34 56 78, whatever the byte
// order of the host.
bool DumpRdram(const char *path) {
    std::vector<uint8_t> bytes(RdramSize);
    for (uint32_t a = 0; a < RdramSize; a += 4) {
        uint32_t w;
        std::memcpy(&w, RDRAM + a, 4);
        bytes[a] = uint8_t(w >> 24);
        bytes[a + 1] = uint8_t(w >> 16);
        bytes[a + 2] = uint8_t(w >> 8);
        bytes[a + 3] = uint8_t(w);
    }
    return WriteOutputFile(path, bytes);
}

// Called by libpng with each piece of the encoded file. The I/O pointer is the vector given to
// png_set_write_fn, so the picture is built in memory.
void PngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Takes the picture's place and format from the video registers as the song left them, turns it
// into 8-bit RGBA and writes a PNG. Type 2 has 16 bits a pixel and type 3 has 32; the other types
// are refused.
bool DumpFramebuffer(const char *path, long heightOption) {
    uint32_t type = VI_STATUS_REG & 3;
    uint32_t width = VI_WIDTH_REG & 0xFFF;
    uint32_t origin = VI_ORIGIN_REG & 0xFFFFFF;
    if (type != 2 && type != 3) {
        std::fprintf(stderr, "vellin-debug: the video interface shows no picture (VI_STATUS type %u)\n",
                     type);
        return false;
    }
    if (width == 0) {
        std::fprintf(stderr, "vellin-debug: VI_WIDTH is 0\n");
        return false;
    }
    // The registers are not asked for a height, so without --fb-height it follows from the width:
    // 320 wide gives 240 rows, 640 wide gives 480.
    uint32_t height = heightOption > 0 ? uint32_t(heightOption) : (width <= 320 ? 240 : 480);
    uint32_t bpp = type == 2 ? 2 : 4;
    // One past the picture's last byte, so a picture that ends exactly with RDRAM is accepted. At
    // 320x240 with 2 bytes a pixel it lies 153600 bytes after the origin.
    uint64_t end = uint64_t(origin) + uint64_t(width) * height * bpp;
    if (end > RdramSize) {
        std::fprintf(stderr, "vellin-debug: the picture at %08x (%ux%u) lies outside RDRAM\n", origin, width,
                     height);
        return false;
    }
    // Byte by byte in machine order (byte at address b is host byte b ^ 3),
    // so an odd origin reads nothing beyond the picture.
    auto byteAt = [](uint32_t b) { return RDRAM[b ^ 3]; };
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            uint32_t a = origin + (y * width + x) * bpp;
            uint8_t *px = &rgba[(size_t(y) * width + x) * 4];
            if (bpp == 2) {
                uint32_t p = uint32_t(byteAt(a)) << 8 | byteAt(a + 1);
                // Five bits each of red, green and blue, then one of alpha. Repeating the top bits
                // below widens 0-31 to the full 0-255: 31 gives 248 | 7 = 255 and 16 gives 128 | 4
                // = 132. The pixel 0xF801 thus becomes opaque pure red.
                uint32_t r = (p >> 11) & 31, g = (p >> 6) & 31, b = (p >> 1) & 31;
                px[0] = uint8_t(r << 3 | r >> 2);
                px[1] = uint8_t(g << 3 | g >> 2);
                px[2] = uint8_t(b << 3 | b >> 2);
                px[3] = (p & 1) ? 255 : 0;
            } else {
                for (int i = 0; i < 4; i++) {
                    // The four bytes are already red, green, blue and alpha in machine order, so
                    // they are copied as they are.
                    px[i] = byteAt(a + i);
                }
            }
        }
    }
    std::vector<uint8_t> file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        // Copes with either pointer being null, so one call covers both ways the setup can fail.
        png_destroy_write_struct(&png, &info);
        std::fprintf(stderr, "vellin-debug: out of memory for the PNG writer\n");
        return false;
    }
    std::vector<png_bytep> rows(height);
    for (uint32_t y = 0; y < height; y++) {
        // The rows point into rgba, which must not be resized or freed until png_write_png is
        // done.
        rows[y] = &rgba[size_t(y) * width * 4];
    }
    // libpng reports an error by jumping back here, which runs no destructors. The vectors are
    // therefore created before this point, and the returns clean them up as usual.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fprintf(stderr, "vellin-debug: PNG encoding failed\n");
        return false;
    }
    png_set_write_fn(png, &file, PngWrite, nullptr);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    // The target is opened only now, so a failed encoding leaves a file of that name as it was.
    return WriteOutputFile(path, file);
}

// --seek-back: the song played so far is stopped and started again at the
// target, as the player's key does, from its last seek point before it;
// then it plays to its end. Prints how long the start took until the target
// was reached, and writes what was heard from there (--samples).
bool SeekBack(const DebugOptions &o) {
    // The first run has to be over before its settings and samples are changed, as the emulation
    // thread uses them.
    mod.stop();
    // Lifts the limit set by --frames, which would otherwise cut off the second run as well.
    StopAtFrame = -1;
    // Drops what the first run may have left, so that the file holds sound from the second run
    // only.
    NullOutSamples.clear();
    NullOutCollect = o.samplesFile != nullptr;
    OptSeekMs = static_cast<int>(o.seekBack);
    // Still set if the first run reached the song's end; the wait below would then finish at once.
    quitting = 0;
    auto started = std::chrono::steady_clock::now();
    if (!mod.play(o.file)) return false;
    double reached = -1;
    auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    while (!quitting && !EmulationThreadGone()) {
        // Taken once, at the first poll that finds the song time at or past the target, so it is
        // exact to about one sleep of 100 microseconds.
        if (reached < 0 && SongTimeMs.load() >= static_cast<uint32_t>(o.seekBack)) reached = since();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // The song ended or failed before any poll saw the target, so the time of the whole run stands
    // in.
    if (reached < 0) reached = since();
    // Ends the emulation before the figures, the samples and EmulationFailed are read.
    CloseCpu();
    if (o.stats) {
        std::printf("seek_back_s %.6f\n", reached);
        std::printf("seek_resumed_from_ms %.0f\n", LastResumedPointMs());
        std::printf("seek_points %zu\n", SeekPointCount());
        std::printf("seek_point_bytes %zu\n", SeekPointBytes());
        std::fflush(stdout);
    }
    if (o.samplesFile == nullptr) return !EmulationFailed;
    // Two bytes for each sample, in the host's byte order and without a header. The copy is
    // skipped when there are none, as memcpy must not be given a null pointer even for zero bytes.
    std::vector<uint8_t> bytes(NullOutSamples.size() * 2);
    if (!bytes.empty()) std::memcpy(bytes.data(), NullOutSamples.data(), bytes.size());
    // The file is written first, so the samples heard up to an emulation failure are kept although
    // the result is false.
    return WriteOutputFile(o.samplesFile, bytes) && !EmulationFailed;
}

} // namespace

int main(int argc, char **argv) {
    DebugOptions o;
    int status = Parse(argc, argv, o);
    if (status >= 0) {
        return status;
    }
    OptQuiet = 1;
    SelectNullOutput();
    // Everything from here to PrepareSeekPoints comes before mod.play, because the emulation may
    // start running within that call. The block listing in particular must be asked for before
    // blocks are compiled.
    StopAtFrame = o.frames;
    CountInstructions = o.count;
    BeforeEmulationStart = HookInterpreter;
    RecompKeepListing = o.blocksFile != nullptr ? 1 : 0;
    InstallSeekPoints();
    PrepareSeekPoints(o.file, o.seekBack > 0);
    auto started = std::chrono::steady_clock::now();
    if (!mod.play(o.file)) {
        return 1;
    }
    // HookInterpreter fills in StartedCore while the song starts, so this cannot be tested any
    // earlier.
    if (RecompFaultTest != RecompFaultNone && StartedCore != 1) {
        mod.stop();
        std::fprintf(stderr, "vellin-debug: --fault-test needs the recompiler, which cannot run here\n");
        return 1;
    }
    // The emulation thread runs free (nothing paces the null output) until
    // the retrace count (it stops itself then), the song's end or an error.
    // Polled finely: a whole song can take only tens of milliseconds, and
    // wall_s should not round up to the next millisecond tick.
    while (!quitting && !EmulationThreadGone()) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // Taken before CloseCpu, so that shutting the machine down does not count as playing time.
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    uint32_t songMs = PlayTime();
    CloseCpu();            // the machine holds still from here on
    EndRepeatedMessages(); // the song's messages end before what is shown of the machine
    if (o.stats) {
        std::printf("frames %u\n", CurrentFrame);
        std::printf("song_ms %u\n", songMs);
        std::printf("wall_s %.6f\n", wall);
        if (o.count) {
            // Compiled code keeps its own count for each block, while CountedOp counts for the
            // interpreter, so the figure comes from the core in use.
            uint64_t n = CPU_Type == 1 ? RecompInstructionCount : Instructions;
            std::printf("instructions %llu\n", static_cast<unsigned long long>(n));
        }
        if (CPU_Type == 1) {
            std::printf("core recompiler\n");
            std::printf("blocks %llu\n", static_cast<unsigned long long>(RecompStats.Blocks));
            std::printf("compiles %llu\n", static_cast<unsigned long long>(RecompStats.Compiles));
            std::printf("block_instructions %llu\n", static_cast<unsigned long long>(RecompStats.Instructions));
            std::printf("fallback_instructions %llu\n", static_cast<unsigned long long>(RecompStats.Fallbacks));
            std::printf("code_bytes %llu\n", static_cast<unsigned long long>(RecompStats.CodeBytes));
            std::printf("delay_slot_stubs %llu\n", static_cast<unsigned long long>(RecompStats.DelaySlotStubs));
            std::printf("cache_resets %llu\n", static_cast<unsigned long long>(RecompStats.Resets));
            std::printf("invalidated_pages %llu\n", static_cast<unsigned long long>(RecompStats.Invalidations));
            const RECOMPILER_STATS &st = RecompStats;
            std::printf("distinct_instructions %llu\n", static_cast<unsigned long long>(st.DistinctInstructions));
            // How often an instruction was compiled on average: 3000 compiled for 2000 distinct
            // ones prints 1.50. With nothing compiled it prints 0 rather than dividing by zero.
            std::printf("compiles_per_instruction %.2f\n",
                        st.DistinctInstructions ? double(st.Instructions) / double(st.DistinctInstructions) : 0.0);
            std::printf("bytes_per_instruction %.1f\n",
                        st.Instructions ? double(st.CodeBytes) / double(st.Instructions) : 0.0);
            std::printf("interpreter_steps %llu\n", static_cast<unsigned long long>(st.InterpreterSteps));
            std::printf("cold_steps %llu\n", static_cast<unsigned long long>(st.ColdSteps));
            std::printf("fallback_calls %llu\n", static_cast<unsigned long long>(st.FallbackCalls));
            std::printf("slow_path_calls %llu\n", static_cast<unsigned long long>(st.SlowPathCalls));
            std::printf("fast_sites_rewritten %llu\n", static_cast<unsigned long long>(FastSitesPatched));
            std::printf("interpreted_pages %llu\n", static_cast<unsigned long long>(st.InterpretedPages));
        } else {
            std::printf("core interpreter\n");
        }
        uint32_t hle = 0, lle = 0;
        RspTaskCounts(&hle, &lle);
        std::printf("rsp_hle_tasks %u\n", hle);
        std::printf("rsp_lle_tasks %u\n", lle);
        std::printf("rsp_instructions %llu\n", static_cast<unsigned long long>(RspInstructions()));
        std::fflush(stdout);
    }
    bool ok = true;
    if (o.regs) {
        PrintRegisters();
    }
    if (o.rdramFile != nullptr) {
        // The dump stands before "&& ok" so that it runs even when an earlier one failed; ok then
        // keeps the failure for the exit status.
        ok = DumpRdram(o.rdramFile) && ok;
    }
    if (o.fbFile != nullptr) {
        ok = DumpFramebuffer(o.fbFile, o.fbHeight) && ok;
    }
    if (o.blocksFile != nullptr) {
        // The interpreter has no blocks to list, so the request counts as a failure instead of
        // leaving the caller without a file and without a reason.
        if (CPU_Type != 1) {
            std::fprintf(stderr, "vellin-debug: --dump-blocks lists the recompiler's blocks (use --recompiler)\n");
            ok = false;
        } else if (!WriteBlockListing(o.blocksFile)) {
            std::fprintf(stderr, "vellin-debug: cannot write %s: %s\n", o.blocksFile, std::strerror(errno));
            ok = false;
        }
    }
    // Comes after all the dumps, because it plays the song again and so replaces the machine state
    // they show. It is left out once anything has failed.
    if (o.seekBack > 0 && ok && !EmulationFailed && !OutputFailed) ok = SeekBack(o);
    mod.stop();
    // What was printed must have arrived: `--regs > /dev/full` is a failure.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "vellin-debug: cannot write standard output: %s\n", std::strerror(errno));
        return 1;
    }
    if (EmulationFailed || OutputFailed) {
        return 1;
    }
    return ok ? 0 : 1;
}
