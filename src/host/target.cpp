#include "host/target.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

// The named temporary of the fallback, in a fixed buffer so a signal handler
// can remove it.
char tempPath[PATH_MAX + 64];
std::atomic<int> tempActive{0}; // set by the emulation thread, read by handlers

std::string Directory(const std::string &file) {
    size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".")
           : slash == 0               ? std::string("/")
                                      : file.substr(0, slash);
}

// ".NAME.part-" beside the file; the name is cut (at a whole character) so
// the temporary's name stays within the 255 bytes a name may have.
std::string TempPrefix(const std::string &file) {
    size_t slash = file.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    if (base.size() > 200) {
        size_t cut = 200;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80)
            cut--;
        base.resize(cut);
    }
    return dir + "." + base + ".part-";
}

int Fail(const OutputTarget &t, void (*report)(const char *, const char *), int error) {
    report(t.name.c_str(), std::strerror(error));
    return 1;
}

// An unnamed file in the target's directory; -1 with errno when the file
// system cannot make one. Naming it later goes through /proc (linking by the
// descriptor alone needs a privilege), so without /proc there is none.
int OpenUnnamed(const OutputTarget &t) {
    if (access("/proc/self/fd", X_OK) != 0) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return open(Directory(t.file).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, t.mode);
}

int OpenNamed(const OutputTarget &t) {
    std::string pattern = TempPrefix(t.file) + "XXXXXX";
    if (pattern.size() >= sizeof tempPath) {
        errno = ENAMETOOLONG;
        return -1;
    }
    char path[sizeof tempPath];
    std::memcpy(path, pattern.c_str(), pattern.size() + 1);
    int fd = mkostemp(path, O_CLOEXEC);
    if (fd < 0) return -1;
    tempActive = 0;
    std::memcpy(tempPath, path, sizeof path);
    tempActive = 1;
    return fd;
}

bool NoTmpfile(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Gives the unnamed file a fresh, unpredictable name beside the target.
bool LinkUnnamed(int fd, const std::string &prefix, std::string &name) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; attempt++) {
        unsigned char r[8];
        if (getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) return false;
        name = prefix;
        for (unsigned char c : r)
            name += letters[c % (sizeof letters - 1)];
        if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ||
            linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

} // namespace

bool WriteAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool TargetIsFile(const OutputTarget &t, const struct stat &st) {
    return t.exists && t.st.st_dev == st.st_dev && t.st.st_ino == st.st_ino;
}

int PrepareTarget(OutputTarget &t, const char *name, void (*report)(const char *, const char *)) {
    t = OutputTarget{};
    t.name = name;
    t.file = name;
    mode_t mask = umask(022);
    umask(mask);
    t.mode = 0666 & ~mask;
    if (t.name == "-") {
        t.direct = t.stdOut = true;
        return 0;
    }
    struct stat lst;
    bool link = lstat(name, &lst) == 0 && S_ISLNK(lst.st_mode);
    if (stat(name, &t.st) != 0) {
        if (errno != ENOENT) return Fail(t, report, errno);
        if (link) {
            report(name, "the link points to no file");
            return 1;
        }
    } else {
        t.exists = true;
        if (S_ISDIR(t.st.st_mode)) return Fail(t, report, EISDIR);
        if (!S_ISREG(t.st.st_mode)) {
            // A FIFO, a device or a socket is written to, never replaced.
            t.direct = true;
            struct stat out;
            t.stdOut = fstat(1, &out) == 0 && out.st_dev == t.st.st_dev && out.st_ino == t.st.st_ino;
            return 0;
        }
        // The new file takes the place of the old one: it keeps its
        // permissions (a private file must not become readable by all).
        t.mode = t.st.st_mode & 0777;
        // A link to a file is written through, as a shell's redirection
        // would: the rename must replace the file, not the link.
        if (link) {
            char *real = realpath(name, nullptr);
            if (real == nullptr) return Fail(t, report, errno);
            t.file = real;
            std::free(real);
        }
    }
    // Fail now, not after the song has played, when the directory cannot
    // take the temporary.
    if (OpenTarget(t, report) != 0) return 1;
    DiscardTarget(t);
    return 0;
}

int OpenTarget(OutputTarget &t, void (*report)(const char *, const char *)) {
    if (t.fd >= 0) DiscardTarget(t);
    if (t.stdOut) {
        // The sound takes standard output; the console's lines go to standard
        // error from here on, or they would land inside the sound file.
        static int standardOutput = -1;
        if (standardOutput < 0) {
            std::fflush(stdout);
            standardOutput = fcntl(1, F_DUPFD_CLOEXEC, 3);
            if (standardOutput < 0 || dup2(2, 1) < 0) return Fail(t, report, errno);
        }
        t.fd = fcntl(standardOutput, F_DUPFD_CLOEXEC, 3);
        if (t.fd < 0) return Fail(t, report, errno);
        return 0;
    }
    if (t.direct) {
        t.fd = open(t.file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (t.fd < 0) return Fail(t, report, errno);
        struct stat st;
        if (fstat(t.fd, &st) == 0 && S_ISREG(st.st_mode)) { // replaced meanwhile
            DiscardTarget(t);
            return Fail(t, report, EEXIST);
        }
        return 0;
    }
    t.fd = OpenUnnamed(t);
    t.unnamed = t.fd >= 0;
    if (t.fd < 0 && NoTmpfile(errno)) t.fd = OpenNamed(t);
    if (t.fd < 0) return Fail(t, report, errno);
    fchmod(t.fd, t.mode); // exactly, whatever the umask
    return 0;
}

int CommitTarget(OutputTarget &t, void (*report)(const char *, const char *)) {
    if (t.fd < 0) return 1;
    if (t.direct) {
        int r = close(t.fd);
        t.fd = -1;
        return r == 0 ? 0 : Fail(t, report, errno);
    }
    std::string named;
    if (t.unnamed) {
        if (!LinkUnnamed(t.fd, TempPrefix(t.file), named)) {
            int e = errno;
            DiscardTarget(t);
            return Fail(t, report, e);
        }
    } else {
        named = tempPath;
    }
    int r = close(t.fd);
    int e = errno;
    t.fd = -1;
    if (r == 0 && std::rename(named.c_str(), t.file.c_str()) == 0) {
        tempActive = 0;
        return 0;
    }
    if (r == 0) e = errno;
    tempActive = 0;
    unlink(named.c_str());
    return Fail(t, report, e);
}

void DiscardTarget(OutputTarget &t) {
    if (t.fd >= 0) close(t.fd);
    t.fd = -1;
    if (!t.direct && !t.unnamed) RemoveTargetTemporary();
    t.unnamed = false;
}

void RemoveTargetTemporary() {
    if (tempActive.exchange(0)) unlink(tempPath);
}
