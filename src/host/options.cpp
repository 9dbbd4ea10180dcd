// Command-line options. The plain form `vellin FILE` sets nothing here.
#include "host/options.h"

#include "base/console.h"
#include "host/fileinfo.h"
#include "plugins/plugin.h"

#include <climits>
#include <cstdio>
#include <cstring>

const char *OptOutputPath = nullptr;
const char *OptFormat = nullptr;
int OptSeekMs = OptNoSeek;
int OptInterpreter = 0;
int forceinterpreter = 0;
int forcerecompiler = 0;
const char *OptFile = nullptr;

void show_info() {
    std::printf("\n"
                "Vellin v0.07 - written by the Vellin developers\n"
                "Plays USF and miniUSF files: Nintendo 64 music, emulated as the game made it\n"
                "Songs: any USF/miniUSF set (ripped game music) or the demo in songs/demo/\n"
                "More about the format and the player: README.md beside this program's sources\n"
                "\n");
    PrintUsage();
}

void PrintSongInfo(const char *title, int length) {
    int seconds = length / 1000;
    int minutes = seconds / 60;
    std::printf("Press any key to quit\n");
    // The title comes from the song's tags: printed, not obeyed.
    std::printf("Song Title: %s\n", Printable(title).c_str());
    std::printf("Song Length: %.2d:%.2d\n", minutes, seconds - 60 * minutes);
    std::fflush(stdout);
}

void PrintUsage() {
    std::printf("How to use:\n"
                "[example] vellin filename.miniusf\n"
                "\n"
                "vellin [options] FILE    play a .usf or .miniusf file; any key stops it\n"
                "  -o FILE          render to FILE instead of the sound device (.wav or .flac)\n"
                "  --output FILE    the same as -o FILE; '-' is standard output\n"
                "  --format TYPE    file type of the render: wav, flac, aiff, w64, caf, au\n"
                "  --seek TIME      start at TIME, a clock time like 1:30 or 45.5\n"
                "  --interpreter    run the main processor on the interpreter (the default)\n"
                "  --recompiler     run the main processor on the dynamic recompiler\n"
                "  --rsp PATH       audio tasks: auto (default), hle (command lists at high\n"
                "                   level) or lle (the signal processor runs the microcode)\n"
                "  -q, --quiet      no trace lines of unused entry points, no progress line\n"
                "  -h, --help       show this help and exit\n"
                "  --version        show the version and exit\n"
                "\n");
    std::fflush(stdout);
}

static int Fail(const char *format, const char *arg) {
    std::printf("vellin: ");
    std::printf(format, arg);
    std::printf("\n");
    show_info();
    return 1;
}

// A clock time as the tags write it (digits with ':' and one '.' or ','). The
// tags' reading wraps at 32 bits; a start time that wrapped would be some
// other time, so it must fit without wrapping.
static bool ValidTime(const char *text) {
    long long ms = std::strlen(text) <= 16 ? ClockTimeMs(text) : -1;
    return ms >= 0 && ms <= INT_MAX;
}

int ParseOptions(int argc, char **argv) {
    int files = 0;
    bool optionsdone = false;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (optionsdone || a[0] != '-' || a[1] == 0) {
            files++;
            if (files == 1) OptFile = a;
            continue;
        }
        if (!std::strcmp(a, "--")) {
            optionsdone = true;
        } else if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help")) {
            show_info();
            return 0;
        } else if (!std::strcmp(a, "--version")) {
            std::printf("vellin %s\n", VELLIN_VERSION);
            return 0;
        } else if (!std::strcmp(a, "-q") || !std::strcmp(a, "--quiet")) {
            OptQuiet = 1;
        } else if (!std::strcmp(a, "--interpreter")) {
            OptInterpreter = 1;
            forceinterpreter = 1;
            forcerecompiler = 0;
        } else if (!std::strcmp(a, "--recompiler")) {
            OptInterpreter = 0;
            forceinterpreter = 0;
            forcerecompiler = 1;
        } else if (!std::strcmp(a, "--rsp") || !std::strncmp(a, "--rsp=", 6)) {
            const char *p = a[5] == '=' ? a + 6 : i + 1 < argc ? argv[++i] : nullptr;
            if (!p) return Fail("option '%s' needs auto, hle or lle", "--rsp");
            if (RspPathFromName(p) < 0) return Fail("bad --rsp '%s' (use auto, hle or lle)", p);
            RspPath = RspPathFromName(p);
        } else if (!std::strcmp(a, "-o") || !std::strcmp(a, "--output")) {
            if (i + 1 >= argc || !argv[i + 1][0]) return Fail("option '%s' needs a file name", a);
            OptOutputPath = argv[++i];
        } else if (!std::strncmp(a, "--output=", 9)) {
            // The joined form, as --seek=TIME has it.
            if (!a[9]) return Fail("option '%s' needs a file name", "--output");
            OptOutputPath = a + 9;
        } else if (!std::strcmp(a, "--format") || !std::strncmp(a, "--format=", 9)) {
            const char *t = a[8] == '=' ? a + 9 : (i + 1 < argc ? argv[++i] : nullptr);
            if (!t || !*t) return Fail("option '%s' needs a file type", "--format");
            OptFormat = t;
        } else if (!std::strcmp(a, "--seek") || !std::strncmp(a, "--seek=", 7)) {
            const char *t = nullptr;
            if (a[6] == '=')
                t = a + 7;
            else if (i + 1 < argc)
                t = argv[++i];
            if (!t) return Fail("option '%s' needs a time", a);
            if (!ValidTime(t)) return Fail("bad time '%s' (use a clock time like 1:30 or 45.5)", t);
            OptSeekMs = LengthFromString(t);
        } else {
            return Fail("unknown option '%s'", a);
        }
    }
    if (files != 1) {
        show_info();
        return 1;
    }
    return -1;
}
