// Command-line options. The plain form `vellin FILE` sets nothing here.
#include "host/options.h"

#include "base/console.h"
#include "host/fileinfo.h"
#include "plugins/plugin.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

// Turns the configuration file and the command line into the Opt variables the program runs by.
// ParseOptions has ReadConfig check each line of the file by running ParseArguments on it alone,
// then puts the accepted options in front of the command line's and parses them all together.
// Where an option is repeated the last one holds, so the command line overrides the file. The
// index firstOwn marks where the typed arguments begin: an option that does not fit the mode is
// refused only from there on. A result of -1 means go on; 0 or more is the exit status.
const char *OptOutputPath = nullptr;
const char *OptFormat = nullptr;
int OptSeekMs = OptNoSeek;
// Kept apart from OptSeekMs, which the host overwrites whenever it starts or restarts a song. This
// one keeps the time the user gave, so that each song of the list can begin there.
int OptUserSeekMs = OptNoSeek;
int OptInterpreter = 0;
int OptLoop = 0;
int OptJobs = 0;
int OptRate = 0;
int OptFlacLevel = OptDefaultFlacLevel;
int OptInfo = 0;
int OptJson = 0;
int OptListDevices = 0;
int OptDetectLength = 0;
int OptWriteTags = 0;
int OptForce = 0;
int OptReplayGainMeasure = 0;
ReplayGainMode OptReplayGainMode = ReplayGainMode::Off;
const char *OptDevice = nullptr;
// These two are never both 1 after a parse, since setting one clears the other. Both stay 0 when
// neither option was given.
int forceinterpreter = 0;
int forcerecompiler = 0;
const char *OptFile = nullptr;
std::vector<std::string> OptFiles;

void show_info() {
    std::printf("\n"
                "Vellin " VELLIN_VERSION " - written by the Vellin developers\n"
                "Plays USF and miniUSF files: Nintendo 64 music, emulated as the game made it\n"
                "Songs: any USF/miniUSF set (ripped game music); a demo song comes with Vellin\n"
                "More about the player, its keys and options: man vellin\n"
                "\n"
                "How to use:\n"
                "[example] vellin filename.miniusf\n"
                "\n");
    std::fflush(stdout);
}

void ShowHelp() {
    show_info();
    PrintUsage();
}

void PrintSongInfo(const char *title, int length, const char *keyHint) {
    if (OptQuiet >= 2) return;
    // length is in milliseconds and the rest of a second is dropped: 125900 gives 125 seconds and
    // 2 minutes, printed as 02:05.
    int seconds = length / 1000;
    int minutes = seconds / 60;
    if (keyHint) std::printf("%s\n", keyHint);
    // The title comes from the song's tags: printed, not obeyed.
    std::printf("Song Title: %s\n", Printable(title).c_str());
    std::printf("Song Length: %.2d:%.2d\n", minutes, seconds - 60 * minutes);
    std::fflush(stdout);
}

void PrintKeyLine() {
    if (OptQuiet >= 2) return;
    std::printf("Keys: space pause, <-/-> 10 s, down/up 60 s, n next, p previous, 9/0 volume, m mute, q quit\n");
    std::fflush(stdout);
}

void PrintUsage() {
    // The help text is itself the format string, so a percent sign added to it must be written
    // twice.
    std::printf("vellin [options] FILE...  play .usf or .miniusf files in order\n"
                "  -o FILE          render to FILE instead of the sound device (.wav, .flac, ...)\n"
                "  --output FILE    the same as -o FILE; '-' is standard output\n"
                "  --format TYPE    file type of renders: wav, flac, aiff, w64, caf, au\n"
                "  -o DIR/          render every FILE to DIR/NAME.flac (or the --format type)\n"
                "  -j, --jobs N     render N songs at once (default: one per processor core)\n"
                "  --rate HZ        resample renders to HZ (44100, 48000, ...)\n"
                "  --flac-level N   FLAC compression 0 (fastest) to 8 (smallest); default 5\n"
                "  --seek TIME      start each song at TIME, a clock time like 1:30 or 45.5\n"
                "  -l, --loop       ignore the length and fade tags: play until a key or silence\n"
                "  --info           print the tags, length, fade and rate of each FILE; play nothing\n"
                "  --json           with --info or --detect-length: one JSON object per file\n"
                "  --detect-length  find where each FILE starts repeating (intro and loop) and\n"
                "                   suggest a length and fade for its tags; play nothing\n"
                "  --write-tags     with --detect-length: write that length and fade into\n"
                "                   files without a length tag\n"
                "  --force          with --write-tags: replace a length tag that is there\n"
                "  --replaygain     with -o: measure each render's loudness (EBU R128) and\n"
                "                   write ReplayGain tags (FLAC, WAV; -o DIR/ adds album gain)\n"
                "  --replaygain MODE  play with the gains of the song's ReplayGain tags:\n"
                "                   track, album or off (the default), never clipping\n"
                "  --list-devices   list the sound devices\n"
                "  --device NAME    play on the sound device NAME\n"
                "  --interpreter    run the main processor on the interpreter\n"
                "  --recompiler     run the main processor on the recompiler (the default)\n"
                "  --rsp PATH       audio tasks: auto (default), hle (command lists at high\n"
                "                   level) or lle (the signal processor runs the microcode)\n"
                "  -q, --quiet      no banner, no trace lines of unused entry points\n"
                "  -qq              only the messages: no title block, status line or progress\n"
                "  --no-config      ignore the configuration file\n"
                "                   ($XDG_CONFIG_HOME/vellin/vellin.conf or ~/.config/vellin/)\n"
                "  -h, --help       show this help and exit\n"
                "  --version        show the version and exit\n"
                "Keys while playing: space pause/resume, left/right 10 s back/on, down/up 60 s,\n"
                "  n next song, p previous song (from its start), 9/0 volume down/up, m mute,\n"
                "  q or Esc quit; other keys do nothing.\n"
                "\n");
    std::fflush(stdout);
}

// Set while a line of the configuration file is checked: "FILE:LINE: ",
// which its messages start with (and no usage follows them).
static std::string configPlace;

// The format must hold exactly one %s, and a message without a variable part is passed as arg with
// "%s" as the format. The result is always 1, the exit status, so a caller can print and return in
// one statement.
static int Fail(const char *format, const char *arg) {
    std::printf("vellin: %s", configPlace.c_str());
    std::printf(format, arg);
    std::printf("\n");
    // A mistake on the command line is followed by the whole help, a mistake in the configuration
    // file only by the flush.
    if (configPlace.empty())
        ShowHelp();
    else
        std::fflush(stdout);
    return 1;
}

// A clock time as the tags write it (digits with ':' and one '.' or ','). The
// tags' reading wraps at 32 bits; a start time that wrapped would be some
// other time, so it must fit without wrapping.
static bool ValidTime(const char *text) {
    // More than 16 characters are refused unread. The upper limit is what an int of milliseconds
    // holds, a little under 25 days, because OptSeekMs is an int.
    long long ms = std::strlen(text) <= 16 ? ClockTimeMs(text) : -1;
    return ms >= 0 && ms <= INT_MAX;
}

namespace {

// Options that take a value, and what their message calls it.
struct ValueOption {
    const char *shortName; // or null
    const char *longName;
    const char *noun;
};
// Used for messages only; the parse has its own list in ParseArguments. An option with a required
// value that is added there needs an entry here too, or a missing value gets the library's
// wording. --replaygain is absent because it may stand without a value.
const ValueOption valueOptions[] = {
    {"-o", "--output", "a file name"}, {nullptr, "--seek", "a time"},
    {"-j", "--jobs", "a number"},      {nullptr, "--rate", "a rate in Hz"},
    {nullptr, "--format", "a file type"}, {nullptr, "--device", "a device name"},
    {nullptr, "--rsp", "auto, hle or lle"}, {nullptr, "--flac-level", "a level from 0 to 8"},
};

// An option given an empty value ("--output=", "-o ''"): its name as typed.
const char *EmptyValue(int argc, char **argv, const char **noun) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; i++) {
        for (const ValueOption &opt : valueOptions) {
            size_t n = std::strlen(opt.longName);
            bool named = (opt.shortName && !std::strcmp(argv[i], opt.shortName)) ||
                         !std::strcmp(argv[i], opt.longName);
            // Two forms are caught: the option followed by an empty argument, and the long name
            // with nothing after its equals sign. For "--output=" n is 8, so index 8 holds '=' and
            // index 9 ends the text.
            if ((named && i + 1 < argc && !argv[i + 1][0]) ||
                (!std::strncmp(argv[i], opt.longName, n) && argv[i][n] == '=' && !argv[i][n + 1])) {
                *noun = opt.noun;
                // In the form with '=' the argument is more than the name, so the message takes
                // the name from the table.
                return named ? argv[i] : opt.longName;
            }
        }
    }
    return nullptr;
}

// The option left without its value: the last one of ours whose value is
// missing (the end of the line or another option follows).
const ValueOption *MissingValue(int argc, char **argv, const char **name) {
    const ValueOption *found = nullptr;
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; i++) {
        // A lone "-" counts as a value, since -o takes it for standard output. Any longer argument
        // that begins with '-' counts as the next option, so in "-o --loop" the -o lacks its
        // value.
        bool lacks = i + 1 >= argc || (argv[i + 1][0] == '-' && argv[i + 1][1] != 0);
        for (const ValueOption &opt : valueOptions) {
            if (lacks && ((opt.shortName && !std::strcmp(argv[i], opt.shortName)) ||
                          !std::strcmp(argv[i], opt.longName))) {
                // The search goes on after a match, so a later option without a value replaces an
                // earlier one.
                found = &opt;
                *name = argv[i];
            }
        }
    }
    return found;
}

// On false *out is untouched, so the option's variable keeps its default. Signs, spaces and
// decimal points fail the digit check.
bool WholeNumber(const std::string &text, long low, long high, int *out) {
    // Nine digits make at most 999999999, which fits an int, so stol cannot go out of range and
    // the cast below loses nothing. The empty text has to be refused here, as stol throws on it.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    long v = std::stol(text);
    if (v < low || v > high) return false;
    *out = static_cast<int>(v);
    return true;
}

// OptOutputPath, OptFormat and OptDevice point into these strings, so they must outlive
// ParseArguments and stay unchanged after the last parse.
std::string outputText, seekText, jobsText, rateText, formatText, deviceText, rspText, flacLevelText;

} // namespace

// Depends on OptFiles as well as OptOutputPath, so it gives its final answer only once both are
// set. A path ending in '/' counts as a directory even if none exists yet.
bool OutputIsDirectory() {
    if (OptOutputPath == nullptr || !OptOutputPath[0] || !std::strcmp(OptOutputPath, "-")) return false;
    size_t n = std::strlen(OptOutputPath);
    if (OptOutputPath[n - 1] == '/') return true;
    struct stat st;
    // Without the slash an existing directory counts only for several songs: "-o out a.usf b.usf"
    // is a set when out is a directory, while "-o out a.usf" is treated as a single file.
    return OptFiles.size() > 1 && stat(OptOutputPath, &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether the options from argv[from] on (to the "--" at `ours`) name one
// of `names`, alone or with "=value" (short names also with the value joined).
static bool Given(char **argv, int from, int ours, std::initializer_list<const char *> names) {
    for (int i = from; i < ours; i++)
        for (const char *name : names) {
            size_t n = std::strlen(name);
            if (std::strncmp(argv[i], name, n) != 0) continue;
            char next = argv[i][n];
            // A short name may have its value joined, a long one may not: "-j4" matches "-j"
            // because name[1] is not '-', while "--rates" does not match "--rate", as an 's'
            // follows instead of the end or '='.
            if (next == 0 || next == '=' || (name[1] != '-' && next != 0)) return true;
        }
    return false;
}

// The parse itself, over the configuration file's options (as "--name" or
// "--name=value", argv[1] up to argv[firstOwn]) and then the command line's.
static int ParseArguments(int argc, char **argv, int firstOwn) {
    CLI::App app{"vellin"};
    // Called without a name this removes the library's own help flag, so -h and --help can be
    // plain flags that lead to ShowHelp.
    app.set_help_flag();
    // Unknown options then do not end the parse with an exception; they are left in remaining()
    // and refused below with a message of our own.
    app.allow_extras();
    // Must come before the options are added, as each copies these defaults when it is made. It
    // makes a repeated option legal, which the file's options in front of the command line's rely
    // on.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    bool help = false, version = false, interpreter = false, recompiler = false, loop = false;
    bool info = false, json = false, listDevices = false, detectLength = false, writeTags = false, force = false;
    std::vector<std::string> files;
    app.add_flag("-h,--help", help);
    app.add_flag("--version", version);
    // Bound to no variable, because only the number of times it was given matters: -qq counts as
    // two.
    CLI::Option *quiet = app.add_flag("-q,--quiet");
    app.add_flag("--interpreter", interpreter);
    app.add_flag("--recompiler", recompiler);
    app.add_flag("-l,--loop", loop);
    app.add_flag("--info", info);
    app.add_flag("--json", json);
    app.add_flag("--list-devices", listDevices);
    app.add_flag("--detect-length", detectLength);
    app.add_flag("--write-tags", writeTags);
    app.add_flag("--force", force);
    // Declared only so that it is not refused as unknown; ParseOptions has already acted on it.
    app.add_flag("--no-config");
    CLI::Option *output = app.add_option("-o,--output", outputText);
    CLI::Option *seek = app.add_option("--seek", seekText);
    CLI::Option *jobs = app.add_option("-j,--jobs", jobsText);
    CLI::Option *rate = app.add_option("--rate", rateText);
    CLI::Option *format = app.add_option("--format", formatText);
    CLI::Option *device = app.add_option("--device", deviceText);
    CLI::Option *rsp = app.add_option("--rsp", rspText);
    CLI::Option *flacLevel = app.add_option("--flac-level", flacLevelText);
    app.add_option("files", files);
    const char *noun = nullptr;
    // Looks at the raw arguments, before the library has taken them apart.
    if (const char *name = EmptyValue(argc, argv, &noun)) {
        std::string format = std::string("option '%s' needs ") + noun;
        return Fail(format.c_str(), name);
    }
    // What follows "--" are file names, whatever they look like.
    int ours = 1;
    while (ours < argc && std::strcmp(argv[ours], "--") != 0)
        ours++;
    // --replaygain takes a mode only when one follows: "--replaygain song.usf"
    // measures or plays song.usf.
    std::vector<char *> kept{argv[0]};
    // The library does not know --replaygain: the loop takes it out, with its mode if one follows,
    // and hands over the rest in kept. The "--" and the names behind it are not handed over
    // either.
    bool replayGainBare = false, replayGainMode = false, modeOfOurs = false;
    ReplayGainMode mode = ReplayGainMode::Off;
    for (int i = 1; i < ours; i++) {
        if (!std::strcmp(argv[i], "--replaygain")) {
            // The limit is ours, so a name after "--" is not read as a mode. With "--replaygain
            // album a.usf" the mode becomes album, i skips it and only a.usf is kept.
            if (i + 1 < ours && ReplayGainModeFromName(argv[i + 1], mode)) {
                replayGainMode = true;
                // Tells whether the last mode given was typed on the command line or came from the
                // configuration file.
                modeOfOurs = i >= firstOwn;
                i++;
            } else {
                replayGainBare = true;
            }
            continue;
        }
        if (!std::strncmp(argv[i], "--replaygain=", 13)) {
            if (!ReplayGainModeFromName(argv[i] + 13, mode))
                return Fail("bad --replaygain '%s' (use track, album or off)", argv[i] + 13);
            replayGainMode = true;
            modeOfOurs = i >= firstOwn;
            continue;
        }
        kept.push_back(argv[i]);
    }
    try {
        app.parse(static_cast<int>(kept.size()), kept.data());
    } catch (const CLI::ParseError &e) {
        const char *name = nullptr;
        // A missing value is looked for first, and the library's own text is shown only when there
        // is none.
        if (const ValueOption *opt = MissingValue(argc, argv, &name)) {
            std::string format = std::string("option '%s' needs ") + opt->noun;
            return Fail(format.c_str(), name);
        }
        return Fail("%s", e.what());
    }
    // The length check lets a lone "-" pass, which is not an option.
    for (const std::string &extra : app.remaining())
        if (extra.size() > 1 && extra[0] == '-') return Fail("unknown option '%s'", extra.c_str());
    // Help and version return before any Opt variable has been set and before a file is asked for.
    if (help) {
        ShowHelp();
        return 0;
    }
    if (version) {
        std::printf("vellin %s\n", VELLIN_VERSION);
        return 0;
    }
    // -q hides the banner and the trace lines; -qq (or -q -q) also the title
    // block, the status line and the progress.
    OptQuiet = static_cast<int>(std::min<size_t>(quiet->count(), 2));
    // --interpreter and --recompiler: the last one given holds.
    for (int i = 1; i < ours; i++) {
        // The parsed flags do not tell which of the two came last, so the arguments are walked in
        // order and each one found undoes the other.
        if (!std::strcmp(argv[i], "--interpreter")) {
            OptInterpreter = forceinterpreter = 1;
            forcerecompiler = 0;
        } else if (!std::strcmp(argv[i], "--recompiler")) {
            OptInterpreter = forceinterpreter = 0;
            forcerecompiler = 1;
        }
    }
    // Assigned whether given or not, so a flag set while a configuration line was checked does not
    // linger. The variables set under count() further down keep their earlier value when their
    // option is absent.
    OptLoop = loop;
    OptInfo = info;
    OptJson = json;
    OptListDevices = listDevices;
    OptDetectLength = detectLength;
    OptWriteTags = writeTags;
    OptForce = force;
    // Comes before the ReplayGain choice, which depends on whether this is a render.
    if (output->count()) OptOutputPath = outputText.c_str();
    // Alone it measures renders; while playing it means the track's gain.
    if (replayGainBare && OptOutputPath)
        OptReplayGainMeasure = 1;
    else if (replayGainBare)
        OptReplayGainMode = ReplayGainMode::Track;
    // A mode overrides the bare form when both were given, in whatever order.
    if (replayGainMode) OptReplayGainMode = mode;
    // A render measured is the song as it is, whatever gain the
    // configuration plays songs with.
    if (OptReplayGainMeasure && !modeOfOurs) OptReplayGainMode = ReplayGainMode::Off;
    if (seek->count()) {
        if (!ValidTime(seekText.c_str()))
            return Fail("bad time '%s' (use a clock time like 1:30 or 45.5)", seekText.c_str());
        // Reached only after ValidTime, since this reading would wrap a time that is too long.
        OptSeekMs = OptUserSeekMs = LengthFromString(seekText.c_str());
    }
    // count() is asked first, because the empty text of an absent option would fail the check.
    // Jobs and rate then stay 0, a value their ranges exclude, so 0 means not given.
    if (jobs->count() && !WholeNumber(jobsText, 1, 1024, &OptJobs))
        return Fail("bad number of jobs '%s' (use 1 to 1024)", jobsText.c_str());
    if (rate->count() && !WholeNumber(rateText, 1000, 768000, &OptRate))
        return Fail("bad rate '%s' (use a rate in Hz from 1000 to 768000, like 44100)", rateText.c_str());
    if (flacLevel->count() && !WholeNumber(flacLevelText, 0, 8, &OptFlacLevel))
        return Fail("bad FLAC level '%s' (use 0 to 8)", flacLevelText.c_str());
    if (format->count()) OptFormat = formatText.c_str(); // the render checks it
    if (device->count()) OptDevice = deviceText.c_str();
    if (rsp->count()) {
        if (RspPathFromName(rspText.c_str()) < 0)
            return Fail("bad --rsp '%s' (use auto, hle or lle)", rspText.c_str());
        RspPath = RspPathFromName(rspText.c_str());
    }
    OptFiles = files;
    // ours is the place of the "--" itself, so the names start one behind it. Without a "--" it
    // equals argc and nothing is added.
    for (int i = ours + 1; i < argc; i++)
        OptFiles.push_back(argv[i]);
    // Points into the first element of OptFiles, so whoever changes that list must set it again.
    OptFile = OptFiles.empty() ? nullptr : OptFiles[0].c_str();
    // Listing devices needs no song, so it leaves before the check for files and the checks of the
    // mode.
    if (OptListDevices) return -1;
    if (OptFiles.empty()) {
        ShowHelp();
        return 1;
    }
    if ((OptWriteTags || OptForce) && !OptDetectLength)
        return Fail("%s", "--write-tags and --force go with --detect-length");
    if (OptForce && !OptWriteTags) return Fail("%s", "--force goes with --write-tags");
    if (OptDetectLength && OptOutputPath)
        return Fail("%s", "--detect-length renders no file; it cannot be used with -o");
    // With --info nothing is played or rendered, so the pair is let through. Otherwise a typed
    // --loop is an error, while one from the configuration file is switched off for this render.
    if (OptLoop && OptOutputPath && !OptInfo) {
        if (Given(argv, firstOwn, ours, {"-l", "--loop"}))
            return Fail("%s", "--loop plays until a key is pressed; it cannot be rendered to a file");
        OptLoop = 0; // the configuration's: it is for playing
    }
    // Needs OptFiles filled, as OutputIsDirectory counts them. "-o all.flac a.usf b.usf" ends here
    // unless all.flac is an existing directory.
    if (OptFiles.size() > 1 && OptOutputPath && !OptInfo && !OutputIsDirectory())
        return Fail("-o %s takes one song; use -o DIR/ to render several", OptOutputPath);
    // Options that would do nothing in the mode given are refused, not
    // ignored (the configuration file's are only left unused).
    bool render = OptOutputPath && !OptInfo && !OptDetectLength;
    if (Given(argv, firstOwn, ours, {"--json"}) && !OptInfo && !OptDetectLength)
        return Fail("%s", "--json goes with --info or --detect-length");
    if (Given(argv, firstOwn, ours, {"-j", "--jobs"}) && !(render && OutputIsDirectory()))
        return Fail("%s", "-j renders several songs at once; it goes with -o DIR/");
    if (Given(argv, firstOwn, ours, {"--device"}) && OptOutputPath)
        return Fail("%s", "--device names a sound device; a render with -o uses none");
    if (Given(argv, firstOwn, ours, {"--rate"}) && !render)
        return Fail("%s", "--rate resamples renders; it goes with -o");
    if (Given(argv, firstOwn, ours, {"--format"}) && !render)
        return Fail("%s", "--format is the file type of renders; it goes with -o");
    if (Given(argv, firstOwn, ours, {"--flac-level"}) && !render)
        return Fail("%s", "--flac-level is for FLAC renders; it goes with -o");
    return -1;
}

// ---- The configuration file ----

namespace {

// What the configuration file may set: long options, with whether they take
// a value. The others (files, -o, --seek, --info ...) belong to one run.
struct ConfigOption {
    const char *name;
    bool value;
};
// Each name must also be a long option that ParseArguments knows, because a line is turned into
// "--name" and parsed there. replaygain needs a value here, so the bare form that measures renders
// cannot come from the file.
const ConfigOption configOptions[] = {
    {"quiet", false},     {"loop", false},      {"interpreter", false}, {"recompiler", false},
    {"rsp", true},        {"device", true},     {"format", true},       {"rate", true},
    {"flac-level", true}, {"jobs", true},       {"replaygain", true},
};

std::string Trim(const std::string &text) {
    // The newline is not among the stripped characters; ReadConfig removes it itself.
    size_t a = text.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    size_t b = text.find_last_not_of(" \t\r");
    return text.substr(a, b - a + 1);
}

// A line's option as the command line writes it; false (message shown) when
// the line is not one.
bool ConfigLine(const std::string &line, std::string &token) {
    size_t eq = line.find('=');
    // Without an '=' eq is npos and substr takes the whole line as the name.
    std::string name = Trim(line.substr(0, eq));
    if (name.rfind("--", 0) == 0) name = name.substr(2);
    const ConfigOption *found = nullptr;
    for (const ConfigOption &opt : configOptions)
        if (name == opt.name) found = &opt;
    // Fail prints the message and returns 1, so comparing it with 0 gives the false this function
    // has to return.
    if (found == nullptr) return Fail("unknown option '%s'", name.c_str()) == 0;
    if (eq == std::string::npos) {
        if (found->value) return Fail("option '%s' needs '= value'", name.c_str()) == 0;
        token = "--" + name;
        return true;
    }
    // Only the first '=' divides the line, so a value may contain others: "device = a=b" has the
    // value "a=b".
    std::string value = Trim(line.substr(eq + 1));
    if (!found->value) return Fail("option '%s' takes no value", name.c_str()) == 0;
    if (value.empty()) return Fail("option '%s' needs a value after '='", name.c_str()) == 0;
    // Joined by '=' the value stays in one argument, even with spaces in it or a '-' at its start.
    token = "--" + name + "=" + value;
    return true;
}

} // namespace

std::string ConfigPath() {
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is passed over and HOME is tried. With neither usable the path is
    // empty, which ReadConfig treats like a missing file.
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/vellin/vellin.conf";
    const char *home = std::getenv("HOME");
    if (home && home[0]) return std::string(home) + "/.config/vellin/vellin.conf";
    return "";
}

// Reads the configuration's options into tokens. -1 to go on; otherwise the
// exit status (the message has been printed).
static int ReadConfig(std::vector<std::string> &tokens) {
    std::string path = ConfigPath();
    if (path.empty()) return -1;
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        // Any other reason, such as a lack of permission, ends the program, so that settings that
        // exist are not silently left out.
        if (errno == ENOENT || errno == ENOTDIR) return -1; // none: the defaults
        std::printf("vellin: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    struct stat st;
    // fopen can open a directory for reading, so the type is checked on the open file.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::printf("vellin: cannot read %s: not a regular file\n", path.c_str());
        std::fclose(f);
        return 1;
    }
    // getline allocates this buffer and enlarges it as needed, and every line reuses it. The loop
    // is left by break, not return, so that the buffer and the file are released below.
    char *buffer = nullptr;
    size_t size = 0;
    int status = -1;
    // Blank lines and comments are counted too, so the number in a message is the line's place in
    // the file.
    for (int number = 1; status < 0 && getline(&buffer, &size, f) >= 0; number++) {
        // The first Trim stops at the newline. Once that is removed the second takes what stood
        // before it: "rate = 44100 \r\n" ends as "rate = 44100".
        std::string line = Trim(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        configPlace = path + ":" + std::to_string(number) + ": ";
        std::string token;
        if (!ConfigLine(line, token)) {
            status = 1;
            break;
        }
        // Its value checked as the command line's would be, on its own.
        std::string program = "vellin", file = "x.usf";
        // The file name only has to be present: without one ParseArguments would show the help and
        // return 1 for a correct line.
        std::vector<char *> alone = {program.data(), token.data(), file.data()};
        // The 2 places the option before the typed arguments, so "rate = 48000" is not refused for
        // lacking -o. Its value is still checked.
        if (ParseArguments(static_cast<int>(alone.size()), alone.data(), 2) >= 0) {
            status = 1;
            break;
        }
        tokens.push_back(token);
    }
    // Left set, it would put the file's place in front of later command-line messages and suppress
    // their help.
    configPlace.clear();
    std::free(buffer);
    std::fclose(f);
    return status;
}

int ParseOptions(int argc, char **argv) {
    std::vector<std::string> config;
    // --help and --version work whatever the file holds.
    int ours = 1;
    while (ours < argc && std::strcmp(argv[ours], "--") != 0)
        ours++;
    // The search ends at "--", so a song named "-h" behind it does not keep the file from being
    // read.
    if (!Given(argv, 1, ours, {"--no-config", "-h", "--help", "--version"})) {
        int status = ReadConfig(config);
        if (status >= 0) return status;
        // The checks above parsed each line alone: start again from the defaults.
        OptQuiet = 0;
        forceinterpreter = forcerecompiler = OptInterpreter = 0;
    }
    std::vector<char *> all = {argv[0]};
    // all holds pointers into the strings of config, which must therefore not change or go away
    // before ParseArguments returns.
    for (std::string &token : config)
        all.push_back(token.data());
    // With two options from the file all holds the program name and those two, so the typed
    // arguments start at 3.
    int firstOwn = static_cast<int>(all.size());
    for (int i = 1; i < argc; i++)
        all.push_back(argv[i]);
    // Ends the list with a null pointer as main's argv does; it is not counted in the number
    // passed on.
    all.push_back(nullptr);
    return ParseArguments(static_cast<int>(all.size()) - 1, all.data(), firstOwn);
}
