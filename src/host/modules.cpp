// The input and output module records, statically bound, and the small
// entries of the input module that have nothing to do here.
// First: it must see <unistd.h> before anything else brings it in (pause).
#include "host/player.h"
#include "host/modules.h"

#include "cpu/cpu.h"
#include "base/console.h"
#include "host/fileinfo.h"
#include "host/soundout.h"
#include "machine/memory.h"
#include "plugins/plugin.h"

#include <cerrno>
#include <sys/eventfd.h>
#include <unistd.h>

// Binds the host's two records of function pointers to their functions and carries the signal that
// a song is over. Setting quitting to a nonzero value also writes to an eventfd, which the host
// polls together with the keyboard before it looks at the flag again. Before each song the host
// calls PrepareHostWake, clears quitting and then drains the descriptor, so an event left from the
// last song cannot wake it.
QuitFlag quitting;

namespace {
std::atomic<int> wakeFd{-1};
pid_t wakeOwner = 0;
} // namespace

QuitFlag &QuitFlag::operator=(unsigned char v) {
    // The value is stored before the event is written, so a host woken by the event already finds
    // the flag set. Storing 0 writes no event.
    value = v;
    int fd = wakeFd.load();
    if (v != 0 && fd >= 0) {
        uint64_t one = 1;
        while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    return *this;
}

void PrepareHostWake() {
    // After a fork the process number differs: the child closes its copy of the descriptor and
    // makes its own, as the two copies would share one counter.
    if (wakeFd.load() >= 0 && wakeOwner == getpid()) return;
    if (wakeFd.load() >= 0) close(wakeFd.load());
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    wakeOwner = getpid();
}

int HostWakeFd() {
    return wakeFd.load();
}

void DrainHostWake() {
    uint64_t count;
    int fd = wakeFd.load();
    // A read sets the counter back to 0; the descriptor does not block, so this returns at once
    // when no event waits.
    if (fd >= 0) (void)!read(fd, &count, sizeof count);
}

void init() {}
void quit() {}
void savsainit(int, int) {}
void savsadeinit() {}
void saaddpcmdata(void *, int, int, int) {}
int sagetmode() {
    StubTrace("int sagetmode()");
    return 0;
}
void saadd(void *, int, int) {
    StubTrace("void saadd(void *, int, int)");
}
void vsaaddpcmdata(void *, int, int, int) {}
int vsagetmode(int *, int *) {
    StubTrace("int vsagetmode(int *, int *)");
    return 0;
}
void vsaadd(void *, int) {
    StubTrace("void vsaadd(void *, int)");
}
void vsasetinfo(int, int) {}
int dspisactive() {
    return 0;
}
int dstdosamples(short int *, int, int, int, int) {
    StubTrace("int dstdosamples(short int *, int, int, int, int)");
    return 0;
}
void eq_set(int, char *, int) {
    StubTrace("void eq_set(int, char *, int)");
}
void setinfo(int, int, int, int) {}

OutputModule myout = {
    0x10,    "my out mod 0.7", 0xFFFF8,  nullptr, nullptr,         myconfig,         myabout,
    myinit,  myquit,           myopen,   myclose, mywrite,         mycanwrite,       myisplaying,
    mypause, mysetvolume,      mysetpan, myflush, mygetoutputtime, mygetwrittentime,
};

// Filled by position, so the order must match the struct's fields.
InputModule mod = {
    0x100,
    "Vellin " VELLIN_VERSION " (x86)",
    nullptr,
    nullptr,
    "usf\0Nintendo Ultra 64 Sound Format (*.usf)\0miniusf\0Mini-USF (*.miniusf)\0",
    1,
    1,
    config,
    about,
    init,
    quit,
    getfileinfo,
    infoDlg,
    isourfile,
    play,
    playerpause,
    unpause,
    ispaused,
    stop,
    getlength,
    getoutputtime,
    setoutputtime,
    setvolume,
    setpan,
    savsainit,
    savsadeinit,
    saaddpcmdata,
    sagetmode,
    saadd,
    vsaaddpcmdata,
    vsagetmode,
    vsaadd,
    vsasetinfo,
    dspisactive,
    dstdosamples,
    eq_set,
    setinfo,
    &myout,
};

InputModule *winampGetInModule2() {
    return &mod;
}

void ShutdownApplication() {
    CloseCpu();
    ShutdownPlugins();
    Release_Memory();
}
