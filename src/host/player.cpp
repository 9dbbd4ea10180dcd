// Play control: builds and starts the emulated machine for a song, tears it
// down, and ends the song from the emulation thread.
#include "host/player.h"

#include <cstdio>
#include <cstring>

#include "audio/audio.h"
#include "cpu/cpu.h"
#include "base/console.h"
#include "host/modules.h"
#include "host/fileout.h"
#include "host/options.h"
#include "base/settings.h"
#include "machine/memory.h"
#include "plugins/plugin.h"
#include "plugins/rsp.h"
#include "host/songstart.h"
#include "psf/savestate.h"
#include "psf/usf.h"

char lastfn[PATH_MAX];
char CurrentFileName[PATH_MAX + 1];
std::atomic<int> paused{0};

namespace {

void Print(const char *text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

bool SongOver() {
    return (TrackLength != 0 && PlayTime() > static_cast<uint32_t>(TrackLength)) || silencedetected;
}

void RequestQuit() {
    quitting = 1;
}

void Teardown() {
    CloseCpu();
    ShutdownPlugins();
    Release_Memory();
    EndRepeatedMessages();
}

} // namespace

int play(const char *fn) {
    // A cut path would name another file.
    if (std::strlen(fn) >= sizeof lastfn) {
        DisplayError("File name too long (at most %zu characters)", sizeof lastfn - 1);
        Print("unable to initialize application");
        return 0;
    }
    std::snprintf(lastfn, sizeof lastfn, "%s", fn);
    InstallPlayerHooks();
    paused = 0;
    silencedetected = 0;
    if (!InitalizeApplication(mod.instance)) {
        Teardown();
        Print("unable to initialize application");
        return 0;
    }
    SetupPlugins();
    std::snprintf(CurrentFileName, sizeof CurrentFileName, "%s", lastfn);
    RspAudioHLE(AudioHLE);
    if (OpenChosenFile() == 0) {
        return 1;
    }
    Print("unable to initialize application");
    Teardown();
    return 0;
}

// Clears the pause and wakes the emulation thread held by it.
static void Resume() {
    paused = 0;
    paused.notify_all();
}

void stop() {
    RspAudioHLE(AudioHLE);
    Resume();
    mod.outmod->pause(0);
    Teardown();
}

void playerpause() {
    StubTrace("Pause");
    paused = 1;
    mod.outmod->pause(1);
}

void unpause() {
    RspAudioHLE(AudioHLE);
    Resume();
    mod.outmod->pause(0);
}

int ispaused() {
    StubTrace("ispause");
    return paused;
}

int getlength() {
    return TrackLength;
}

int getoutputtime() {
    StubTrace("getoutput");
    return IsFreqSet() ? mod.outmod->getoutputtime() : 0;
}

void setoutputtime(int time_in_ms) {
    StubTrace("setoutputtime");
    StubTrace("getoutput");
    int now = IsFreqSet() ? mod.outmod->getoutputtime() : 0;
    if (time_in_ms > now) {
        SeekTo(time_in_ms);
    } else {
        DisplayError("Seeking backwards not supported");
    }
}

void setvolume(int volume) {
    if (IsFreqSet()) {
        mod.outmod->setvolume(volume);
    }
    SetVolume(volume);
}

void setpan(int pan) {
    if (IsFreqSet()) {
        mod.outmod->setpan(pan);
    }
}

int isourfile(const char *) {
    return 0;
}

void about(void *hwndParent) {
    MessageBox(hwndParent,
               "Vellin " VELLIN_VERSION "\n"
               "A player of Nintendo 64 music (USF and miniUSF files)\n"
               "Emulates the console's main processor, memory, timers and audio tasks\n"
               "Sound through SDL2, files through libsndfile\n"
               "Written for the Vellin project",
               "About", 0);
}

void config(void *hwndParent) {
    MessageBox(hwndParent, "No config for you!", "Configuration", 0);
}

void StartAtSeekPosition(int ms) {
    // The audio buffer forgets a target set before its first block; start it
    // now (the save state has given the rate) so the target holds from the
    // song's first block on.
    if (snd.curFrequency != 0) {
        snd.StartAudio();
    }
    setoutputtime(ms);
}

void InstallPlayerHooks() {
    CpuHooks.SongOver = SongOver;
    CpuHooks.SongEnded = InternalShutdown;
    CpuHooks.RequestQuit = RequestQuit;
    BeforeForcedExit = AbortOutputFile; // no half-written render is left behind
}

// hCPU stays: the host's CloseCpu waits for this thread to have left before
// it releases the output and the machine.
void InternalShutdown() {
    paused = 0;
    quitting = 1;
    ExitEmulation();
}
