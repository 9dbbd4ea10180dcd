// The shell completions of packaging/: bash (without extglob), zsh and fish
// complete options, option values and song files, names with spaces and
// extensions in any letter case included.
#include "e2e.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

using namespace e2e;

namespace {

// Runs the real shells on the packaged completion scripts and compares the candidates they offer
// with fixed lists. Check holds the expectations and reaches each shell through a Complete
// function, whose last word is the one being completed. Bash, Zsh and Fish each start their shell,
// then reduce its output to plain names so that one set of expectations fits them. Lines sorts
// what they return, so expected lists must be written in sorted order too.
const std::string Packaging = VELLIN_SOURCE_DIR "/packaging";

// Sorting is by byte value, so the order in which a shell lists its matches does not matter.
// Dropping empty lines also covers bash's printf, which prints one blank line when COMPREPLY is
// empty: that becomes no candidates.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A folder "My Songs" with songs in two letter cases, a directory and other files.
std::string Songs() {
    std::string dir = TempDir() + "/My Songs";
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/sub dir").c_str(), 0755);
    // The files are empty, so only their names can tell songs from the rest. d.txt and e.usflib
    // are there to be left out.
    for (const char *name : {"a b.USF", "c.MiniUsf", "d.txt", "e.usflib"})
        WriteFile(dir + "/" + name, "");
    return dir;
}

using Complete = std::vector<std::string> (*)(const std::vector<std::string> &words);

// The "_" becomes $0 and the script path $1; after the shift, "$@" is just the words. COMP_CWORD
// is the index of the last one: for vellin, --rsp and an empty word it is 2.
std::vector<std::string> Bash(const std::vector<std::string> &words) {
    std::vector<std::string> argv = {
        "/bin/bash", "--norc", "--noprofile", "-c",
        "shopt -u extglob; source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _vellin;"
        " printf '%s\\n' \"${COMPREPLY[@]}\"",
        "_", Packaging + "/vellin.bash-completion"};
    argv.insert(argv.end(), words.begin(), words.end());
    Result r = RunProgram(argv, {}, 60);
    EXPECT_EQ(r.status, 0) << r.err;
    return Lines(r.out);
}

// Nothing is quoted here, so callers escape spaces themselves. An empty last word leaves a
// trailing space, as in "vellin --rsp ", which makes the shell complete a new word.
std::string Line(const std::vector<std::string> &words) {
    std::string line;
    for (const std::string &w : words)
        line += (line.empty() ? "" : " ") + w;
    return line;
}

std::vector<std::string> Zsh(const std::vector<std::string> &words) {
    Result r = RunProgram({"/usr/bin/zsh", "-f", VELLIN_SOURCE_DIR "/tests/e2e/complete.zsh", Packaging, Line(words)},
                          {}, 60);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got;
    for (std::string line : Lines(r.out)) {
        line = line.substr(1, line.size() - 2); // <match>
        // zsh shows a name with its quoting; the names are what matter here.
        std::string plain;
        for (size_t i = 0; i < line.size(); i++)
            if (line[i] != '\\') plain += line[i];
        got.push_back(plain);
    }
    return got;
}

std::vector<std::string> Fish(const std::vector<std::string> &words) {
    // The replace cuts the tab and description that fish prints after a candidate. It reports
    // failure when it changed nothing, so the closing true keeps the exit status at 0.
    Result r = RunProgram({"/usr/bin/fish", "--no-config", "-c",
                           "source $argv[1]; complete -C$argv[2] | string replace -r '\\t.*' ''; true",
                           Packaging + "/vellin.fish", Line(words)},
                          {}, 60);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got;
    for (std::string line : Lines(r.out)) {
        // fish writes directories with their slash; the others do not.
        if (line.size() > 1 && line.back() == '/') line.pop_back();
        got.push_back(line);
    }
    return got;
}

// dirsFull says whether the shell returns song names with their folder in front or bare. A missing
// shell is a failure, not a skip.
void Check(const char *shell, const char *program, Complete complete, bool dirsFull) {
    if (access(program, X_OK) != 0) {
        ADD_FAILURE() << shell << " is not installed (scripts/deps installs it)";
        return;
    }
    std::string dir = Songs();
    // Only the space in "My Songs" is escaped; the temporary folder's path is passed as it is.
    std::string escaped = dir.substr(0, dir.rfind('/')) + "/My\\ Songs/";
    EXPECT_EQ(complete({"vellin", "--list-d"}), std::vector<std::string>{"--list-devices"}) << shell;
    EXPECT_EQ(complete({"vellin", "--no-c"}), std::vector<std::string>{"--no-config"}) << shell;
    EXPECT_EQ(complete({"vellin", "--format", ""}),
              (std::vector<std::string>{"aiff", "au", "caf", "flac", "w64", "wav"}))
        << shell;
    EXPECT_EQ(complete({"vellin", "--rsp", ""}), (std::vector<std::string>{"auto", "hle", "lle"})) << shell;
    std::vector<std::string> songs = complete({"vellin", escaped});
    std::vector<std::string> want = {"a b.USF", "c.MiniUsf", "sub dir"};
    // The same prefix on each name keeps the list sorted.
    if (dirsFull)
        for (std::string &w : want)
            w = dir + "/" + w;
    EXPECT_EQ(songs, want) << shell;
}

TEST(Completion, Bash) {
    Check("bash", "/bin/bash", Bash, true);
}

TEST(Completion, Zsh) {
    Check("zsh", "/usr/bin/zsh", Zsh, false);
}

TEST(Completion, Fish) {
    Check("fish", "/usr/bin/fish", Fish, true);
}

} // namespace
