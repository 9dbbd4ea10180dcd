// First: it must see <unistd.h> before anything else brings it in (pause).
#include "host/player.h"

#include "host/info.h"

#include "audio/audio.h"
#include "cpu/cpu.h"
#include "host/console.h"
#include "host/fileout.h"
#include "host/loudness.h"
#include "host/modules.h"
#include "host/options.h"
#include "psf/psftag.h"
#include "psf/tagtext.h"
#include "psf/tagtime.h"
#include "psf/usf.h"

#include <nlohmann/json.hpp>

#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

// "track -3.21 dB (peak 0.610352), album none": what playback would use.
static std::string GainsText(const SongGains &g) {
    // A peak is shown only beside its gain: without a gain the result is "none", even when a peak
    // is tagged.
    auto one = [](bool has, double gain, bool hasPeak, double peak) {
        if (!has) return std::string("none");
        char text[96];
        int n = std::snprintf(text, sizeof text, "%.2f dB", gain);
        if (hasPeak) std::snprintf(text + n, sizeof text - n, " (peak %.6f)", peak);
        return std::string(text);
    };
    return "track " + one(g.hasTrack, g.track, g.hasTrackPeak, g.trackPeak) + ", album " +
           one(g.hasAlbum, g.album, g.hasAlbumPeak, g.albumPeak);
}

// Splits each line at its first '=', so a value may hold further ones. A null or empty text gives
// no variables. Only consecutive lines of one name are joined: "a=1", "a=2", "b=3", "a=4" give
// a="1\n2", b="3" and a second a="4".
std::vector<std::pair<std::string, std::string>> TagVariables(const char *tagtext) {
    std::vector<std::pair<std::string, std::string>> vars;
    auto trim = [](std::string s) {
        size_t a = 0, b = s.size();
        // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
        // negative there and be cut off as blanks.
        while (a < b && static_cast<unsigned char>(s[a]) <= 0x20)
            a++;
        while (b > a && static_cast<unsigned char>(s[b - 1]) <= 0x20)
            b--;
        return s.substr(a, b - a);
    };
    std::string last;
    const char *p = tagtext;
    while (p && *p) {
        const char *end = std::strchr(p, '\n');
        std::string line = end ? std::string(p, end) : std::string(p);
        // A last line without a line feed sets p to null, which ends the loop.
        p = end ? end + 1 : nullptr;
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            // A line without '=' breaks a run: the same name after it starts a new entry instead
            // of continuing the old value.
            last.clear();
            continue;
        }
        std::string name = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        // A line with an empty name is dropped but leaves `last` alone, so "a=1", "=x", "a=2"
        // still join into one value.
        if (name.empty()) continue;
        if (!vars.empty() && name == last)
            vars.back().second += "\n" + value;
        else
            vars.push_back({name, value});
        last = name;
    }
    return vars;
}

namespace {

// The files a song loads: itself, then each "_lib" in turn (relative to the
// file that names it), as far as they can be read.
std::vector<std::string> LibraryChain(const std::string &path) {
    // Holds only the resolved libraries, not the song: a song naming A, which names B, gives {A,
    // B}. The depth limit also ends a chain of files that name each other in a circle.
    std::vector<std::string> chain;
    std::unique_ptr<char[]> block(new char[PSFTAG_BLOCK_SIZE]);
    std::string at = path;
    for (int depth = 0; depth < UsfMaxLibraryDepth; depth++) {
        if (psftag_readfromfile(block.get(), at.c_str()) != 0) break;
        char lib[1024];
        if (psftag_getvar(block.get(), "_lib", lib, sizeof lib) != 0 || !lib[0]) break;
        // Room for the whole path and its terminator, since splitpath writes into the buffer; the
        // resize afterwards drops the unused zero bytes, which would otherwise count as part of
        // the directory.
        std::string dir(at.size() + 1, '\0');
        splitpath(at.c_str(), dir.data());
        dir.resize(std::strlen(dir.c_str()));
        // `at` becomes the library found, so the next turn reads that file's tags and resolves its
        // "_lib" against its own directory.
        if (!LibraryPath(dir, lib, at)) break;
        chain.push_back(at);
    }
    return chain;
}

// Seconds on a clock that setting the system time does not move. Only differences between two
// calls mean anything.
double Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// Length and fade are in milliseconds. They and the rate stay 0 when the song failed; in a song
// that played, length 0 means no set length and rate 0 that the driver set none.
struct SongFacts {
    bool ok = false;
    std::string messages; // what the player said when the song failed
    int length = 0, fade = 0;
    unsigned rate = 0;
    std::string title;
};

// Starts the song on the null output and runs it until its driver has set
// the sample rate and the first sound has come (at most two seconds of
// running); the player's messages are kept, not printed.
SongFacts Examine(const char *file) {
    SongFacts facts;
    char title[256] = "";
    int length = 0;
    // The length given here is not used: the one reported is TrackLength, read once play has
    // succeeded.
    mod.getfileinfo(file, title, &length);
    facts.title = title;
    // From here to ReleaseOutput standard output goes into the capture, so a return in between
    // would leave it redirected for the rest of the program.
    HeldOutput held = HoldOutput();
    // These globals outlast a song. A `quitting` left set by the previous file would end the wait
    // below at once, before the driver has set its rate.
    quitting = 0;
    OutputFailed = 0;
    EmulationFailed = 0;
    OptSeekMs = OptNoSeek;
    snd.curFrequency = 0; // not the rate of the file before
    if (mod.play(file)) {
        facts.ok = true;
        facts.length = TrackLength;
        facts.fade = FadeLength;
        // Unpaced, a song's first seconds take a fraction of a second; the
        // rate is read once the emulation thread has ended.
        double start = Now();
        // Ends at whichever comes first: the song quits, the rate is known, or two seconds have
        // passed. A song that never sets a rate thus costs the full two seconds.
        while (!quitting && !IsFreqSet() && Now() - start < 2)
            usleep(1000);
        mod.stop();
        facts.rate = snd.curFrequency;
    }
    facts.messages = ReleaseOutput(held);
    return facts;
}

} // namespace

// Redirects descriptor 1 itself, so direct writes are caught as well as printf. The flush comes
// first, or text buffered earlier would land in the capture. If either descriptor cannot be had,
// output stays where it was and ReleaseOutput returns an empty string.
HeldOutput HoldOutput() {
    HeldOutput held;
    std::fflush(stdout);
    held.saved = dup(1);
    held.capture = memfd_create("vellin-info", 0);
    if (held.saved >= 0 && held.capture >= 0) dup2(held.capture, 1);
    return held;
}

std::string ReleaseOutput(HeldOutput &held) {
    std::string said;
    // Must come before descriptor 1 is restored: lines still in the stdio buffer belong to the
    // capture.
    std::fflush(stdout);
    if (held.saved >= 0 && held.capture >= 0) {
        dup2(held.saved, 1);
        char buf[4096];
        ssize_t n;
        // The duplicated descriptor shares its file offset with this one, so after the player's
        // writes it stands at the end; without the rewind nothing would be read.
        lseek(held.capture, 0, SEEK_SET);
        while ((n = read(held.capture, buf, sizeof buf)) > 0)
            said.append(buf, static_cast<size_t>(n));
    }
    if (held.capture >= 0) close(held.capture);
    if (held.saved >= 0) close(held.saved);
    // Back to -1, so that a second release closes no descriptor that has since been reused.
    held = HeldOutput{};
    if (!said.empty() && said.back() == '\n') said.pop_back();
    return said;
}

// The null output must be chosen before the first Examine, which starts playback through `mod`. A
// file that fails does not stop the others: its tags and libraries are still printed, and the
// failure shows in the exit status.
int PrintInfo() {
    SelectNullOutput();
    OptQuiet = 1; // no trace lines between the facts
    bool anyFailed = false;
    for (const std::string &file : OptFiles) {
        SongFacts facts = Examine(file.c_str());
        std::vector<std::pair<std::string, std::string>> tags;
        std::string text;
        if (ReadTagTextUtf8(file.c_str(), text)) tags = TagVariables(text.c_str());
        std::vector<std::string> chain = LibraryChain(file);
        SongGains gains = ReadSongGains(file.c_str());
        bool anyGain = gains.hasTrack || gains.hasAlbum;
        if (!facts.ok) anyFailed = true;
        if (OptJson) {
            nlohmann::ordered_json j;
            j["file"] = file;
            if (!facts.ok) j["error"] = facts.messages;
            j["title"] = facts.title;
            // Made an object explicitly, so a song without tags gives {} and not null.
            nlohmann::ordered_json t = nlohmann::ordered_json::object();
            // A name that returns later in the text overwrites its earlier value here, since
            // object keys are unique; the text form lists both.
            for (const auto &[name, value] : tags)
                t[name] = value;
            j["tags"] = t;
            j["libraries"] = chain;
            // Peaks alone do not produce this object: at least one gain must be tagged.
            if (anyGain) {
                nlohmann::ordered_json rg = nlohmann::ordered_json::object();
                if (gains.hasTrack) rg["track_gain_db"] = gains.track;
                if (gains.hasTrackPeak) rg["track_peak"] = gains.trackPeak;
                if (gains.hasAlbum) rg["album_gain_db"] = gains.album;
                if (gains.hasAlbumPeak) rg["album_peak"] = gains.albumPeak;
                j["replaygain"] = rg;
            }
            if (facts.ok) {
                j["length_ms"] = facts.length;
                j["fade_ms"] = facts.fade;
                if (facts.rate)
                    j["sample_rate"] = facts.rate;
                else
                    j["sample_rate"] = nullptr;
            }
            // Names and values from song files may hold any bytes: invalid
            // UTF-8 is replaced, not a reason to fail. The dump escapes C0
            // controls; C1 ones (U+0080-U+009F, only inside strings) are
            // escaped too, so no terminal obeys them.
            std::string line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            for (size_t at = 0; (at = line.find('\xC2', at)) != std::string::npos;) {
                unsigned char next = at + 1 < line.size() ? static_cast<unsigned char>(line[at + 1]) : 0;
                if (next >= 0x80 && next <= 0x9F) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", next);
                    line.replace(at, 2, escape);
                }
                at++;
            }
            std::printf("%s\n", line.c_str());
            continue;
        }
        std::printf("File: %s\n", Printable(file.c_str()).c_str());
        if (!facts.ok) {
            std::printf("  Cannot be played:\n");
            // The `<=` gives one blank line when there are no messages. For "a\nb" (size 3) `at`
            // goes 0, 2, 4 and the loop ends.
            for (size_t at = 0; at <= facts.messages.size();) {
                size_t end = facts.messages.find('\n', at);
                if (end == std::string::npos) end = facts.messages.size();
                std::printf("    %s\n", Printable(facts.messages.substr(at, end - at).c_str()).c_str());
                at = end + 1;
            }
        }
        std::printf("  Title: %s\n", Printable(facts.title.c_str()).c_str());
        std::printf("  Tags:\n");
        for (const auto &[name, value] : tags) {
            std::string shown = value;
            // Indents continuation lines below the name. The step of 1 passes the line feed just
            // put back, which would otherwise be found again without end.
            for (size_t at = 0; (at = shown.find('\n', at)) != std::string::npos; at += 1)
                shown.replace(at, 1, "\n      ");
            std::printf("    %s=%s\n", Printable(name.c_str()).c_str(),
                        Printable(shown.c_str(), true).c_str()); // values of several lines
        }
        if (anyGain) std::printf("  ReplayGain: %s\n", GainsText(gains).c_str());
        std::printf("  Libraries:%s\n", chain.empty() ? " none" : "");
        for (const std::string &lib : chain)
            std::printf("    %s\n", Printable(lib.c_str()).c_str());
        if (facts.ok) {
            if (facts.length > 0)
                std::printf("  Length: %s (fade %s)\n",
                            TagTimeText(static_cast<uint32_t>(facts.length)).c_str(),
                            TagTimeText(static_cast<uint32_t>(facts.fade)).c_str());
            else
                std::printf("  Length: none (plays until silence)\n");
            if (facts.rate)
                std::printf("  Sample rate: %u Hz\n", facts.rate);
            else
                std::printf("  Sample rate: not set by the driver\n");
        }
        std::printf("\n");
    }
    std::fflush(stdout);
    return anyFailed ? 1 : 0;
}
