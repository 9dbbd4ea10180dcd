/*
 * Runs the built programs as child processes and gives the tests what they leave behind: output,
 * exit status or signal, elapsed time, files and sound. RunProgram collects stdout and stderr
 * through pipes, while RunOnPtyKeys drives a program on a pseudo-terminal and types keys as its
 * output appears; both start the child with ExecChild and decode its end with Finish. TempDir
 * records each folder it makes in a shared list, and a global test environment deletes them after
 * a run without failures. Other helpers find and retag songs, write configuration, and load
 * recordings as 16-bit stereo for simple measurements.
 */
#include "e2e.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace e2e {

namespace {

// Seconds on a clock that is never set back, so timeouts survive a change of the system time. Only
// differences between two calls mean anything.
double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Called only in a forked child. If execv fails, _exit ends the child with 127 without running the
// exit handlers or flushing the stdio buffers inherited from the test process.
[[noreturn]] void ExecChild(const std::vector<std::string> &argv, const Env &env) {
    // No configuration file of the user's: a test that wants one says so.
    setenv("XDG_CONFIG_HOME", VELLIN_BINARY_DIR "/tests/e2e/no-config", 1);
    // Applied after the default above, so a test can pass its own XDG_CONFIG_HOME.
    for (const auto &[name, value] : env) {
        setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<char *> args;
    for (const auto &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

// Sets either status or signal and leaves the other at its initial value; a child killed at the
// timeout normally shows SIGKILL in signal.
void Finish(Result &r, int wstatus) {
    if (WIFEXITED(wstatus)) {
        r.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        r.signal = WTERMSIG(wstatus);
    }
}

} // namespace

std::string Vellin() {
    return VELLIN_BINARY_DIR "/src/vellin";
}
std::string VellinDebug() {
    return VELLIN_BINARY_DIR "/src/vellin-debug";
}
std::string Mkusf() {
    return VELLIN_BINARY_DIR "/tools/mkusf";
}

// An empty result means the song was not built, which lets a test skip.
std::string Song(const std::string &name) {
    std::string built = VELLIN_BINARY_DIR "/songs/" + name;
    return Exists(built) ? built : std::string();
}

// Returns file contents, not a path: everything up to and including the five bytes of [TAG], then
// tags in place of the old ones. Without the marker the result is empty.
std::string Retagged(const std::string &song, const std::string &tags) {
    std::string data = ReadFile(song);
    size_t tag = data.find("[TAG]");
    return tag == std::string::npos ? std::string() : data.substr(0, tag + 5) + tags;
}

// Writes to path a copy of the song with its length and fade lines replaced and its other tags
// kept in order. Returns path, or an empty string if the marker is missing or the write fails.
std::string DayLong(const std::string &song, const std::string &path) {
    std::string data = ReadFile(song);
    size_t tag = data.find("[TAG]");
    if (tag == std::string::npos) return {};
    std::istringstream lines(data.substr(tag + 5));
    std::string tags, line;
    while (std::getline(lines, line))
        if (line.rfind("length=", 0) != 0 && line.rfind("fade=", 0) != 0) tags += line + "\n";
    tags += "length=24:00:00\nfade=0\n";
    return WriteFile(path, data.substr(0, tag + 5) + tags) ? path : std::string();
}

namespace {

// The folders this test process made. A run of the suite leaves hundreds of
// megabytes of renders behind otherwise; a failed test keeps its folders so
// they can be looked at.
std::vector<std::string> &MadeDirs() {
    static std::vector<std::string> dirs;
    return dirs;
}

class RemoveTempDirs : public ::testing::Environment {
  public:
    // Runs once after all tests. Failed() speaks for the whole run, so a single failure keeps the
    // folders of every test in this process.
    void TearDown() override {
        if (::testing::UnitTest::GetInstance()->Failed()) return;
        namespace fs = std::filesystem;
        for (const std::string &dir : MadeDirs()) {
            std::error_code ec;
            // Tests take rights away from files and folders; give them back
            // so the tree can go.
            for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
                if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
            // The walk covers only what lies inside dir. Removing entries needs write and search
            // rights on the folder that holds them, so dir gets its own back here.
            fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
            fs::remove_all(dir, ec);
        }
    }
};

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment *const TempDirCleaner = ::testing::AddGlobalTestEnvironment(new RemoveTempDirs);

} // namespace

std::string TempDir() {
    std::string base = VELLIN_BINARY_DIR "/tests/e2e/tmp";
    mkdir(base.c_str(), 0755);
    std::string tmpl = base + "/XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated buffer.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (mkdtemp(buf.data()) == nullptr) {
        // This fallback is not added to MadeDirs, so the clean-up never deletes /tmp.
        return "/tmp";
    }
    MadeDirs().push_back(buf.data());
    return buf.data();
}

// Names come in the order readdir gives them, unsorted. A folder that cannot be opened looks the
// same as an empty one.
std::vector<std::string> Entries(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

Result RunProgram(const std::vector<std::string> &argv, const Env &env, double timeout) {
    Result r;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        return r;
    }
    double start = Now();
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        ExecChild(argv, env);
    }
    // While the parent held these write ends, read would never report the end of output and the
    // loop would last until the timeout.
    close(out[1]);
    close(err[1]);
    // Both pipes are served in one loop: draining one first could deadlock once the child fills
    // the other.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
        double left = timeout - (Now() - start);
        if (left <= 0) {
            r.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        // The extra millisecond keeps a rest such as 0.0004 s from becoming 0, which would make
        // the loop spin.
        int n = poll(fds, 2, static_cast<int>(left * 1000) + 1);
        if (n < 0) {
            break;
        }
        for (int i = 0; i < 2; i++) {
            // A closed write end may be reported as POLLHUP alone; read then returns 0 and the
            // pipe is retired.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buf[65536];
                ssize_t got = read(fds[i].fd, buf, sizeof buf);
                if (got <= 0) {
                    close(fds[i].fd);
                    // poll skips negative descriptors, so the slot can stay and index 0 remains
                    // stdout.
                    fds[i].fd = -1;
                    open_fds--;
                } else {
                    (i == 0 ? r.out : r.err).append(buf, size_t(got));
                }
            }
        }
    }
    for (auto &f : fds) {
        if (f.fd >= 0) {
            close(f.fd);
        }
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.seconds = Now() - start;
    Finish(r, wstatus);
    return r;
}

// The single step has no text to wait for, so delay counts from the marker. With empty input
// nothing is typed and the program just runs to its end or the timeout.
PtyResult RunOnPty(const std::vector<std::string> &argv, const Env &env, const std::string &when,
                   double delay, const std::string &input, double timeout) {
    KeySteps steps;
    if (!input.empty()) steps.push_back({delay, input});
    return RunOnPtyKeys(argv, env, when, steps, timeout);
}

// Typing starts once when has appeared in the output. A step with an after text waits for it in
// the output since the last write, then for its delay; without one, the delay counts from the last
// write or the marker. With the marker at 1 s and plain delays of 0.5 and 0.2, keys go out at
// about 1.5 and 1.7 s.
PtyResult RunOnPtyKeys(const std::vector<std::string> &argv, const Env &env, const std::string &when,
                       const KeySteps &steps, double timeout) {
    PtyResult r;
    size_t step = 0;
    double lastAt = -1, waitFrom = -1;
    size_t seenFrom = 0; // output since the last write (or the marker)
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        return r;
    }
    // Taken before the fork, to compare with the settings after the child has ended. The parent
    // keeps slave open for that second look.
    termios before{};
    tcgetattr(slave, &before);
    double start = Now();
    pid_t pid = fork();
    if (pid == 0) {
        close(master);
        // Only a session leader without a terminal can take slave as its controlling terminal, and
        // that is what turns a typed Ctrl-C into a signal.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (slave > 2) {
            close(slave);
        }
        ExecChild(argv, env);
    }
    double markerAt = -1, wroteAt = -1;
    int wstatus = 0;
    bool exited = false;
    while (!exited) {
        if (Now() - start > timeout) {
            r.timedOut = true;
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            break;
        }
        pollfd fd = {master, POLLIN, 0};
        // The 5 ms wait bounds how late a due key or the child's exit is noticed when there is no
        // output.
        if (poll(&fd, 1, 5) > 0 && (fd.revents & POLLIN)) {
            char buf[4096];
            ssize_t got = read(master, buf, sizeof buf);
            if (got > 0) {
                r.out.append(buf, size_t(got));
            }
        }
        if (markerAt < 0) {
            // Searches everything so far, since the marker may arrive split over two reads.
            size_t at = r.out.find(when);
            if (at != std::string::npos) {
                markerAt = Now();
                r.sawMarker = true;
                seenFrom = at + when.size();
            }
        }
        if (markerAt >= 0 && step < steps.size()) {
            const KeyStep &s = steps[step];
            if (waitFrom < 0 && (s.after.empty() || r.out.find(s.after, seenFrom) != std::string::npos))
                waitFrom = s.after.empty() ? (lastAt >= 0 ? lastAt : markerAt) : Now();
            if (waitFrom >= 0 && Now() - waitFrom >= s.delay &&
                write(master, s.input.data(), s.input.size()) == ssize_t(s.input.size())) {
                wroteAt = lastAt = Now();
                // The next after text must come from output following this write; older matches do
                // not count.
                seenFrom = r.out.size();
                waitFrom = -1;
                step++;
            }
        }
        if (waitpid(pid, &wstatus, WNOHANG) == pid) {
            exited = true;
        }
    }
    // Taken before the draining, so seconds and afterInput measure up to the exit.
    double end = Now();
    // Drain what is left.
    for (;;) {
        pollfd fd = {master, POLLIN, 0};
        // With slave still open here no end of file would come, so an empty poll ends the
        // draining.
        if (poll(&fd, 1, 0) <= 0) {
            break;
        }
        char buf[4096];
        ssize_t got = read(master, buf, sizeof buf);
        if (got <= 0) {
            break;
        }
        r.out.append(buf, size_t(got));
    }
    termios after{};
    tcgetattr(slave, &after);
    r.termiosRestored = before.c_lflag == after.c_lflag && before.c_iflag == after.c_iflag &&
                        before.c_oflag == after.c_oflag && before.c_cc[VMIN] == after.c_cc[VMIN] &&
                        before.c_cc[VTIME] == after.c_cc[VTIME];
    close(master);
    close(slave);
    r.seconds = end - start;
    r.afterInput = wroteAt >= 0 ? end - wroteAt : -1;
    // Smaller than the number of steps if the program ended before all were typed.
    r.written = step;
    Finish(r, wstatus);
    return r;
}

// Accepts stereo only; libsndfile converts other sample formats to 16 bits. On failure sound is
// left untouched.
bool ReadSoundFile(const std::string &path, Sound &sound) {
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        return false;
    }
    if (info.channels != 2) {
        sf_close(f);
        return false;
    }
    std::vector<int16_t> frames(size_t(info.frames) * 2);
    sf_count_t got = sf_readf_short(f, frames.data(), info.frames);
    sf_close(f);
    sound.rate = info.samplerate;
    sound.left.clear();
    sound.right.clear();
    for (sf_count_t i = 0; i < got; i++) {
        sound.left.push_back(frames[2 * i]);
        sound.right.push_back(frames[2 * i + 1]);
    }
    return true;
}

// A missing file gives an empty string, just like an empty one.
std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Overlapping matches count: "aa" occurs twice in "aaa".
size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

std::string ConfigHome(const std::string &text) {
    std::string home = TempDir();
    mkdir((home + "/vellin").c_str(), 0755);
    EXPECT_TRUE(WriteFile(home + "/vellin/vellin.conf", text));
    return home;
}

Env DiskDevice(const std::string &raw) {
    return {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw}};
}

bool WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
    return bool(f);
}

// Raw data has no header, so the caller supplies the rate. Each frame is 4 bytes, left then right,
// in host byte order; an incomplete last frame is dropped, so 10 bytes give 2 frames.
bool ReadRaw(const std::string &path, int rate, Sound &sound) {
    if (!Exists(path)) {
        return false;
    }
    std::string bytes = ReadFile(path);
    sound.rate = rate;
    sound.left.clear();
    sound.right.clear();
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        int16_t l, r;
        std::memcpy(&l, &bytes[i], 2);
        std::memcpy(&r, &bytes[i + 2], 2);
        sound.left.push_back(l);
        sound.right.push_back(r);
    }
    return true;
}

// For a 1000 Hz tone at 48000, changes lie 24 samples apart: 5 of them span 96 samples, and 4 / 2
// * 48000 / 96 = 1000. Fewer than two changes give 0, as there is no span to divide by.
double CrossingFrequency(const std::vector<int16_t> &s, size_t begin, size_t end, int rate) {
    // Count sign changes, ignoring zeros; two per period.
    int last = 0;
    size_t changes = 0, first = 0, lastChange = 0;
    for (size_t i = begin; i < end && i < s.size(); i++) {
        int sign = s[i] > 0 ? 1 : (s[i] < 0 ? -1 : 0);
        if (sign == 0) {
            continue;
        }
        if (last != 0 && sign != last) {
            if (changes == 0) {
                first = i;
            }
            changes++;
            lastChange = i;
        }
        last = sign;
    }
    if (changes < 2) {
        return 0;
    }
    // Between the first and the last change lie (changes - 1) half periods.
    return (changes - 1) / 2.0 * rate / double(lastChange - first);
}

// Widening to int first lets -32768 count as 32768. An empty range gives 0.
int Peak(const std::vector<int16_t> &s, size_t begin, size_t end) {
    int peak = 0;
    for (size_t i = begin; i < end && i < s.size(); i++) {
        peak = std::max(peak, std::abs(int(s[i])));
    }
    return peak;
}

// Returns s.size() for silence, which no valid index can equal.
size_t FirstNonZero(const std::vector<int16_t> &s) {
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != 0) {
            return i;
        }
    }
    return s.size();
}

} // namespace e2e
