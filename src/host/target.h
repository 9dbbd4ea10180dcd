// Output files of both programs (a render, the runner's dumps): where they go
// and how a failed or killed run leaves nothing behind.
//
// A regular file, a link to one or a new name is written through a temporary
// beside it and renamed over it only when complete. The temporary has no name
// at all while it is written (O_TMPFILE), where the file system allows it; else
// an unpredictable one (mkstemp) that a signal handler can remove. Any other
// existing target (FIFO, character device, socket, standard output as "-") is
// written in place and never replaced. A link that points to nothing is
// refused.
#pragma once

#include <cstddef>
#include <string>
#include <sys/stat.h>

struct OutputTarget {
    std::string name;     // as the user gave it, for messages
    std::string file;     // the file replaced on success (a link resolved)
    bool direct = false;  // written in place
    bool stdOut = false;  // the program's standard output ("-" or the same file)
    bool exists = false;  // file exists (then st is its status)
    struct stat st {};    // of the existing target
    mode_t mode = 0644;   // of the new file: the replaced file's, else by the umask
    int fd = -1;          // open descriptor: the temporary, or the direct target
    bool unnamed = false; // the temporary is an O_TMPFILE
};

// Looks at the target and checks what can be checked before any work is done
// (a directory, a dangling link, a directory that cannot take the temporary).
// 0 ready; 1 failed, after report(name, reason).
int PrepareTarget(OutputTarget &t, const char *name, void (*report)(const char *name, const char *reason));

// Opens the descriptor to write (t.fd): the temporary, or the direct target
// itself. For standard output the console is moved to standard error first,
// so that only the file's bytes reach standard output. 0 ready; 1 failed
// (message shown).
int OpenTarget(OutputTarget &t, void (*report)(const char *name, const char *reason));

// Closes t.fd and, for a temporary, gives it the target's name. 0 done; 1
// failed (message shown, nothing left behind).
int CommitTarget(OutputTarget &t, void (*report)(const char *name, const char *reason));

// Closes t.fd and removes the temporary. Never touches a direct target.
void DiscardTarget(OutputTarget &t);

// Async-signal-safe: removes a named temporary still being written.
void RemoveTargetTemporary();

// Whether the target is the same file (device and inode) as st.
bool TargetIsFile(const OutputTarget &t, const struct stat &st);

// Writes all of data to fd, going on after a signal or a short write; false
// (errno set) when the system refused.
bool WriteAll(int fd, const char *data, size_t size);
