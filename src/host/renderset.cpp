/*
 * Runs a pool of forked renders and reports on them from the parent. RenderSet picks the target
 * paths, keeps up to the job limit of children going through Spawn, and polls their pipes; a
 * pipe's end means the child is done, and Finish then counts and prints the result. Both sides
 * work from the global batch: the parent updates its counts, while a child reads its song and
 * target from the copy it got at the fork. So songs and targets must be filled before the first
 * Spawn and left alone afterwards.
 */
#include "host/songstart.h"
#include "host/renderset.h"

#include "base/console.h"
#include "host/loudness.h"
#include "host/options.h"
#include "psf/savestate.h"

#include <sndfile.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

std::vector<std::string> SetTargets(const std::string &dir, const std::vector<std::string> &songs,
                                    const char *extension) {
    std::vector<std::string> targets;
    std::set<std::string> taken;
    for (const std::string &song : songs) {
        size_t slash = song.rfind('/');
        std::string name = slash == std::string::npos ? song : song.substr(slash + 1);
        size_t dot = name.rfind('.');
        // A dot in first place is no extension: ".x" keeps its whole name, while "a.b.usf" loses
        // only ".usf".
        if (dot != std::string::npos && dot > 0) name.resize(dot);
        // Empty when the path ends in a slash.
        if (name.empty()) name = "song";
        std::string unique = name;
        // insert reports false while the name is taken, so the loop ends on the first free one,
        // which it has then also reserved. Songs x, x and x-2 come out as x, x-2 and x-2-2.
        for (int k = 2; !taken.insert(unique).second; k++)
            unique = name + "-" + std::to_string(k);
        targets.push_back(dir + "/" + unique + "." + extension);
    }
    return targets;
}

namespace {

// Creates the directory and the ones above it that are missing.
bool MakeDirectories(const std::string &dir, std::string &error) {
    // Each prefix that ends before a slash, then the whole path: "a/b" tries "a" at 1 and "a/b" at
    // 3. Starting at 1 passes over the slash of an absolute path.
    for (size_t at = 1; at <= dir.size(); at++) {
        if (at < dir.size() && dir[at] != '/') continue;
        std::string part = dir.substr(0, at);
        struct stat st;
        if (stat(part.c_str(), &st) == 0) {
            // Only the last part is checked here; a plain file higher up makes the mkdir of the
            // next part fail with the same reason.
            if (!S_ISDIR(st.st_mode) && at == dir.size()) {
                error = std::strerror(ENOTDIR);
                return false;
            }
            continue;
        }
        // EEXIST is no failure, since another process may create the directory between the stat
        // and this call.
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            error = std::strerror(errno);
            return false;
        }
    }
    return true;
}

// One render as the parent sees it; fd is the read end of its pipe. pid stays -1 when Spawn fails,
// which is how Finish tells a render that never ran.
struct Job {
    pid_t pid = -1;
    int fd = -1;
    size_t song = 0;
    std::string output; // what the render printed
};

// Monotonic, so a change of the system's clock cannot disturb the speed shown or the bar's timing.
double Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// Fractions are cut, not rounded: 65.9 gives "1:05", and 3725 gives "1:02:05".
std::string Clock(double seconds) {
    long s = static_cast<long>(seconds);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%.2ld:%.2ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%.2ld", s / 60, s % 60);
    return text;
}

// Seconds of sound in a written file; 0 when it cannot be read.
double FileSeconds(const std::string &path) {
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return 0;
    sf_close(f);
    return info.samplerate > 0 ? static_cast<double>(info.frames) / info.samplerate : 0;
}

struct SetState {
    std::vector<std::string> songs, targets;
    std::vector<std::string> written; // targets complete, in the order they ended
    // done counts failed songs too, so the number written is done - failed.
    size_t done = 0, failed = 0;
    // music is the seconds of sound in the songs written so far; start is a time from Now().
    double music = 0, start = 0;
    bool bar = false;
    bool barShown = false;
} batch;

// Must come before any line on standard output, which would otherwise land on the bar's line when
// both go to one terminal.
void ClearBar() {
    if (!batch.barShown) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    batch.barShown = false;
}

// Redrawn when a song ends (force) and otherwise a few times a second.
void DrawBar(bool force = false) {
    if (!batch.bar) return;
    static double last = 0;
    // A bar just cleared is redrawn at once, whatever the time since the last.
    if (!force && batch.barShown && Now() - last < 0.25) return;
    last = Now();
    const int width = 24;
    size_t total = batch.songs.size();
    // Multiplied before dividing, as these are whole numbers: 3 of 10 songs fill 24 * 3 / 10 = 7
    // places.
    int filled = total ? static_cast<int>(width * batch.done / total) : 0;
    char bar[width + 1];
    for (int k = 0; k < width; k++)
        bar[k] = k < filled ? '#' : '-';
    bar[width] = 0;
    double wall = Now() - batch.start;
    char speed[48] = "";
    if (wall > 0 && batch.music > 0)
        std::snprintf(speed, sizeof speed, ", %.1fx real time", batch.music / wall);
    std::fprintf(stderr, "\r[%s] %zu/%zu songs, %s of music%s\033[K", bar, batch.done, total,
                 Clock(batch.music).c_str(), speed);
    std::fflush(stderr);
    batch.barShown = true;
}

// False when no render could be started (no descriptor or process left):
// job.output then says why.
bool Spawn(Job &job, size_t song, int (*renderOne)()) {
    job = Job{};
    job.song = song;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        job.output = std::string("cannot start a render: ") + std::strerror(errno) + "\n";
        return false;
    }
    // Text still in the stdio buffers would be copied by the fork and printed a second time when
    // the child exits.
    std::fflush(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // Ends with the set: a render left behind would go on writing.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before prctl took effect, and then no signal would come.
        if (getppid() != parent) _exit(1);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        // These copies keep the pipe open when the descriptors from 3 up, p[1] among them, are
        // closed below.
        dup2(p[1], 1);
        dup2(p[1], 2);
        // The other renders' pipes are not this one's: with few descriptors
        // allowed, they would leave none for the song and its file.
        close_range(3, ~0u, 0);
        OptFiles = {batch.songs[song]};
        // Points into OptFiles, which must not change again in this process.
        OptFile = OptFiles[0].c_str();
        OptOutputPath = batch.targets[song].c_str();
        OptQuiet = 1;
        std::exit(renderOne());
    }
    // With this end left open in the parent, the read in RenderSet would never see the end of the
    // pipe.
    close(p[1]);
    if (pid < 0) {
        int error = errno;
        close(p[0]);
        job.output = std::string("cannot start a render: ") + std::strerror(error) + "\n";
        return false;
    }
    job.pid = pid;
    job.fd = p[0];
    return true;
}

std::set<std::string> noticesShown;

// A render ended: one line for it (and what it said, when it failed).
void Finish(Job &job, int wstatus) {
    batch.done++;
    // The pid is checked first because a render that never started comes with a status of 0, which
    // would read as success.
    bool ok = job.pid > 0 && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
    ClearBar();
    const std::string &target = batch.targets[job.song];
    if (ok) {
        double seconds = FileSeconds(target);
        batch.music += seconds;
        batch.written.push_back(target);
        std::printf("Wrote %s (%s)\n", Printable(target.c_str()).c_str(), Clock(seconds).c_str());
        for (const std::string &notice : SetNotices(job.output))
            if (noticesShown.insert(notice).second) std::printf("%s\n", Printable(notice.c_str()).c_str());
    } else {
        batch.failed++;
        std::printf("Failed: %s\n", Printable(batch.songs[job.song].c_str()).c_str());
        if (job.pid > 0 && WIFSIGNALED(wstatus))
            std::printf("  ended by signal %d (%s)\n", WTERMSIG(wstatus), strsignal(WTERMSIG(wstatus)));
        // Its messages, without the title block of the song it started.
        size_t at = 0;
        while (at < job.output.size()) {
            size_t end = job.output.find('\n', at);
            if (end == std::string::npos) end = job.output.size();
            std::string line = job.output.substr(at, end - at);
            at = end + 1;
            // rfind with position 0 gives 0 just when the line begins with the text, so each
            // negated test means "starts with".
            if (line.empty() || !line.rfind("Press q", 0) || !line.rfind("Song Title:", 0) ||
                !line.rfind("Song Length:", 0))
                continue;
            std::printf("  %s\n", Printable(line.c_str()).c_str());
        }
    }
    std::fflush(stdout);
    DrawBar(true);
}

} // namespace

std::vector<std::string> SetNotices(const std::string &output) {
    std::vector<std::string> notices;
    for (size_t at = 0; at < output.size();) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(at, end - at);
        if (line == RecompilerFallbackNotice) notices.push_back(line);
        at = end + 1;
    }
    return notices;
}

int RenderSet(int (*renderOne)(), bool (*keyPressed)()) {
    std::string dir = OptOutputPath;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    std::string why;
    if (!MakeDirectories(dir, why)) {
        std::printf("Cannot write %s: %s\n", Printable(dir.c_str()).c_str(), why.c_str());
        return 1;
    }
    batch.songs = OptFiles;
    std::string extension = OptFormat ? OptFormat : "flac";
    for (char &c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // SetTargets adds the slash itself, so the root is passed as an empty string to avoid
    // "//name".
    batch.targets = SetTargets(dir == "/" ? "" : dir, batch.songs, extension.c_str());
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    size_t jobs = OptJobs > 0 ? static_cast<size_t>(OptJobs) : static_cast<size_t>(cores > 0 ? cores : 1);
    if (jobs > batch.songs.size()) jobs = batch.songs.size();
    batch.bar = OptQuiet < 2 && isatty(2);
    batch.start = Now();
    std::vector<Job> running;
    size_t next = 0;
    DrawBar();
    while (next < batch.songs.size() || !running.empty()) {
        while (running.size() < jobs && next < batch.songs.size()) {
            Job job;
            if (Spawn(job, next, renderOne)) {
                next++;
                running.push_back(job);
                continue;
            }
            // No room for another render now (descriptors or processes at
            // their limit): it waits for one of those running to end. With
            // none running there is nothing to wait for: it fails, saying why.
            if (!running.empty()) break;
            next++;
            Finish(job, 0);
        }
        // Rebuilt every round so that fds[k] belongs to running[k].
        std::vector<pollfd> fds;
        for (const Job &job : running)
            fds.push_back({job.fd, POLLIN, 0});
        // The timeout lets keys be polled and the bar redrawn while no render prints anything.
        int n = poll(fds.data(), fds.size(), 50);
        if (n < 0 && errno != EINTR) break;
        // Backwards, so that erasing entry k shifts only entries already handled.
        for (size_t k = fds.size(); k-- > 0;) {
            if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Job &job = running[k];
            char buf[4096];
            ssize_t got = read(job.fd, buf, sizeof buf);
            if (got > 0) {
                // Past the limit, output is still read but dropped: a render left with a full pipe
                // would block in its write and never end.
                if (job.output.size() < 65536) job.output.append(buf, static_cast<size_t>(got));
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            // The end of the pipe: the render has exited or is about to, so the wait below is
            // short.
            close(job.fd);
            int wstatus = 0;
            while (waitpid(job.pid, &wstatus, 0) < 0 && errno == EINTR) {
            }
            // Before the erase, since job refers to the element that goes away.
            Finish(job, wstatus);
            running.erase(running.begin() + static_cast<long>(k));
        }
        if (keyPressed && keyPressed()) {
            // A stopped render leaves no file: each removes its own.
            for (Job &job : running)
                kill(job.pid, SIGTERM);
            // Waited for only after all have been signalled, so they shut down side by side. The
            // pipe is closed first so that a render blocked on writing to it cannot hold up the
            // wait.
            for (Job &job : running) {
                close(job.fd);
                while (waitpid(job.pid, nullptr, 0) < 0 && errno == EINTR) {
                }
            }
            ClearBar();
            // With 10 songs, 4 done and 1 of them failed, this says 3 written and 10 - 4 + 1 = 7
            // not.
            std::printf("Stopped: %zu of %zu songs written to %s/, %zu not\n", batch.done - batch.failed,
                        batch.songs.size(), Printable(dir == "/" ? "" : dir.c_str()).c_str(),
                        batch.songs.size() - batch.done + batch.failed);
            std::fflush(stdout);
            return 1;
        }
        DrawBar();
    }
    ClearBar();
    double wall = Now() - batch.start;
    std::printf("%zu of %zu songs written to %s/ (%s of music in %.1f s)\n", batch.done - batch.failed,
                batch.songs.size(), Printable(dir == "/" ? "" : dir.c_str()).c_str(), Clock(batch.music).c_str(), wall);
    std::fflush(stdout);
    // The album's loudness is the set's: measured once every song is written.
    if (OptReplayGainMeasure && !batch.written.empty() && TagReplayGain(batch.written, true) != 0) return 1;
    return batch.failed ? 1 : 0;
}
