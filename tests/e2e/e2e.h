// Helpers of the end-to-end tests: running the programs (plainly or on a
// pseudo-terminal), reading their sound, and measuring it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

std::string Vellin();      // the player program
std::string VellinDebug(); // the headless runner
std::string Mkusf();       // the USF maker
// A built test song (songs/ in the build tree); empty when it is missing.
std::string Song(const std::string &name);
// The song's bytes with its tag text replaced.
std::string Retagged(const std::string &song, const std::string &tags);
// A copy of the song at `path` that plays for a day by its length tag (its
// other tags kept): still playing or rendering when a test acts on it, however
// fast the machine. Returns path, or empty when the song has no tags.
std::string DayLong(const std::string &song, const std::string &path);
// A fresh directory for one test's files.
std::string TempDir();
// A fresh configuration directory (for XDG_CONFIG_HOME) holding
// vellin/vellin.conf with `text`.
std::string ConfigHome(const std::string &text);
// Names in a directory, hidden ones (temporary files) included.
std::vector<std::string> Entries(const std::string &dir);

struct Result {
    int status = -1; // exit status; -1 when killed by a signal or timed out
    int signal = 0;  // terminating signal, 0 if none
    bool timedOut = false;
    std::string out, err;
    double seconds = 0; // wall time until the process ended
};

using Env = std::vector<std::pair<std::string, std::string>>;

// SDL's disk driver as the sound device: what it plays goes to the file `raw`.
Env DiskDevice(const std::string &raw);

// Runs a program with standard input from /dev/null; kills it after timeout.
Result RunProgram(const std::vector<std::string> &argv, const Env &env = {}, double timeout = 120);

// Runs a program on a pseudo-terminal. When `when` appears in its output,
// waits `delay` seconds and then writes `input` to the terminal (when
// non-empty); `seconds` of the result counts from that write. termiosRestored
// tells whether the terminal's settings after the exit equal those before.
struct PtyResult : Result {
    bool sawMarker = false;
    bool termiosRestored = false;
    double afterInput = 0; // seconds from the write to the exit
    size_t written = 0;    // steps written before the program ended
};
PtyResult RunOnPty(const std::vector<std::string> &argv, const Env &env, const std::string &when,
                   double delay, const std::string &input, double timeout = 120);
// The same with several keys. A step waits until its `after` text (when
// given) appears in the output written since the previous step (the first:
// since `when`), so it waits on what the program shows, not on the clock;
// then it waits its delay in seconds and writes its input. afterInput counts
// from the last write.
struct KeyStep {
    KeyStep(double delay, std::string input, std::string after = {})
        : delay(delay), input(std::move(input)), after(std::move(after)) {}
    double delay;
    std::string input, after;
};
using KeySteps = std::vector<KeyStep>;
PtyResult RunOnPtyKeys(const std::vector<std::string> &argv, const Env &env, const std::string &when,
                       const KeySteps &steps, double timeout = 120);

// Sound.
struct Sound {
    int rate = 0;
    std::vector<int16_t> left, right;
    size_t frames() const { return left.size(); }
};
bool ReadSoundFile(const std::string &path, Sound &sound);     // any format libsndfile reads
bool ReadRaw(const std::string &path, int rate, Sound &sound); // s16le stereo
bool WriteFile(const std::string &path, const std::string &bytes);
std::string ReadFile(const std::string &path);
// How many times `what` stands in `text`.
size_t Count(const std::string &text, const std::string &what);

// Frequency of a square or sine wave from its zero crossings (Hz).
double CrossingFrequency(const std::vector<int16_t> &s, size_t begin, size_t end, int rate);
// Largest absolute sample in [begin, end).
int Peak(const std::vector<int16_t> &s, size_t begin, size_t end);
// First index whose sample is not 0, or s.size().
size_t FirstNonZero(const std::vector<int16_t> &s);

} // namespace e2e

// Skips the test when a song was not built (no MIPS cross compiler).
#define REQUIRE_SONG(var, name)                                                                              \
    std::string var = e2e::Song(name);                                                                       \
    if (var.empty()) GTEST_SKIP() << "song " << name << " not built"
