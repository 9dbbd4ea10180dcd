// Weak stand-ins for functions owned by other parts of the player, so the
// host links before they land. Each real definition replaces its stand-in.
#include "cpu/cpu.h"
#include "host/fileout.h"
#include "host/player.h"
#include "host/soundout.h"
#include "machine/memory.h"
#include "plugins/plugin.h"

#define WEAK __attribute__((weak))

WEAK void myconfig(void *) {}
WEAK void myabout(void *) {}
WEAK void myinit() {}
WEAK void myquit() {}
WEAK int myopen(int, int, int, int, int) { return -1; }
WEAK void myclose() {}
WEAK int mywrite(char *, int) { return 1; }
WEAK int mycanwrite() { return 8192; }
WEAK int myisplaying() { return 1; }
WEAK int mypause(int) { return 1; }
WEAK void mysetvolume(int) {}
WEAK void mysetpan(int) {}
WEAK void myflush(int) {}
WEAK int mygetoutputtime() { return 0; }
WEAK int mygetwrittentime() { return 0; }

WEAK int SelectOutputModule() { return 1; }
WEAK int FinishOutput() { return 0; }
WEAK void AbortOutputFile() {}

