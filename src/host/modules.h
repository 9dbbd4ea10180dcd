// The two records of function pointers through which the host drives the
// player (input module `mod`) and the player drives the sound (output module
// `myout`). Both are initialised statically in host/modules.cpp.
#pragma once

#include <atomic>

struct OutputModule {
    int version;             // 0x10
    const char *description; // "my out mod 0.7"
    int id;                  // 0xFFFF8
    void *mainwindow;
    void *instance;
    void (*config)(void *window);
    void (*about)(void *window);
    void (*init)();
    void (*quit)();
    int (*open)(int samplerate, int channels, int bits, int bufferlenms, int prebufferms);
    void (*close)();
    int (*write)(char *bytes, int count);
    int (*canwrite)();
    int (*isplaying)();
    int (*pause)(int pause);
    void (*setvolume)(int volume);
    void (*setpan)(int pan);
    void (*flush)(int time);
    int (*getoutputtime)();
    int (*getwrittentime)();
};

struct InputModule {
    int version;             // 0x100
    const char *description; // "Vellin 0.7.0 (x86)", the version of the build
    void *mainwindow;
    void *instance;
    const char *extensions; // NUL-separated pairs, ended by an empty text
    int seekable;
    int usesoutput;
    void (*config)(void *window);
    void (*about)(void *window);
    void (*init)();
    void (*quit)();
    void (*getfileinfo)(const char *path, char *title, int *length);
    int (*infobox)(const char *path, void *window);
    int (*isourfile)(const char *path);
    int (*play)(const char *path);
    void (*pause)();
    void (*unpause)();
    int (*ispaused)();
    void (*stop)();
    int (*getlength)();
    int (*getoutputtime)();
    void (*setoutputtime)(int ms);
    void (*setvolume)(int volume);
    void (*setpan)(int pan);
    void (*savsainit)(int maxlatency, int rate);
    void (*savsadeinit)();
    void (*saaddpcmdata)(void *data, int channels, int bits, int time);
    int (*sagetmode)();
    void (*saadd)(void *data, int type, int time);
    void (*vsaaddpcmdata)(void *data, int channels, int bits, int time);
    int (*vsagetmode)(int *specchannels, int *wavechannels);
    void (*vsaadd)(void *data, int time);
    void (*vsasetinfo)(int rate, int channels);
    int (*dspisactive)();
    int (*dspdosamples)(short int *samples, int count, int bits, int channels, int rate);
    void (*eqset)(int on, char *data, int preamp);
    void (*setinfo)(int bitrate, int rate, int stereo, int synched);
    OutputModule *outmod; // &myout
};

extern InputModule mod;
extern OutputModule myout;
// Set to 1 by InternalShutdown when the song has ended by itself (and where a
// failure ends it); the host waits for it. Atomic: the host reads what the
// emulation thread wrote before it (EmulationFailed, the output's state) once
// it sees the flag. Setting it wakes the host's wait on HostWakeFd.
class QuitFlag {
  public:
    QuitFlag &operator=(unsigned char v);
    operator unsigned char() const { return value.load(); }

  private:
    std::atomic<unsigned char> value{0};
};
extern QuitFlag quitting;
// An event the host polls (with standard input) instead of looking at
// `quitting` at fixed times: readable once quitting has been set since the
// last DrainHostWake. Made on the host's thread before a song starts, a new
// one in a process forked for a set's song (it must not share its parent's).
void PrepareHostWake();
int HostWakeFd(); // -1 before PrepareHostWake
void DrainHostWake();

InputModule *winampGetInModule2();
void ShutdownApplication(); // CloseCpu, ShutdownPlugins, Release_Memory

// The small input-module entries that have nothing to do here. Those marked
// "prints" write their signature line through StubTrace (host/console.h).
void init();
void quit();
void savsainit(int maxlatency, int rate);
void savsadeinit();
void saaddpcmdata(void *data, int channels, int bits, int time);
int sagetmode();                            // prints, 0
void saadd(void *data, int type, int time); // prints
void vsaaddpcmdata(void *data, int channels, int bits, int time);
int vsagetmode(int *specchannels, int *wavechannels); // prints, 0
void vsaadd(void *data, int time);                    // prints
void vsasetinfo(int rate, int channels);
int dspisactive();                                                                 // 0
int dstdosamples(short int *samples, int count, int bits, int channels, int rate); // prints, 0
void eq_set(int on, char *data, int preamp);                                       // prints
void setinfo(int bitrate, int rate, int stereo, int synched);
