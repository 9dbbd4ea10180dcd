/*
 * Routes the core's sound to an input module's output and visualisation. BindBuiltInAudio puts the
 * functions here into AudioSink by position, so their order must match its fields, and hands mod
 * to AudioPlugin. The output is looked up through outmod at each call, and samples go to the
 * visualisation before the output, passing through the DSP in between when one is active.
 */
#include "host/audiobind.h"

#include <cstring>

#include "audio/audio.h"
#include "base/console.h"
#include "host/modules.h"
#include "host/player.h"
#include "host/soundout.h"
#include "platform/win32.h"
#include "plugins/plugin.h"

namespace {

int Open(InputModule *input, int rate, int volume) {
    OutputModule *out = input->outmod;
    // A negative result ends the open before the visualisation is set up; any other result goes on
    // to savsainit as the latency.
    int r = out->open(rate, 2, 16, -1, -1);
    if (r < 0) return r;
    input->setinfo(16, rate / 1000, 2, 1);
    input->savsainit(r, rate);
    input->vsasetinfo(rate, 2);
    out->setvolume(volume);
    return r;
}

void OpenFailed(InputModule *input) {
    // Other output modules show their own reason in open.
    if (input->outmod->open == myopen) {
        DisplayError("No sound device could be opened: %s", SoundOutputError());
        DisplayError("Use -o FILE to write the song to a sound file instead.");
    }
}

void Close(InputModule *input) {
    input->outmod->close();
    input->savsadeinit();
}

void Write(InputModule *input, unsigned char *samples, int bytes, int rate) {
    OutputModule *out = input->outmod;
    // Read before the write below, so both visualisations get the time at which this buffer
    // starts.
    int w = out->getwrittentime();
    input->saaddpcmdata(samples, 2, 16, w);
    input->vsaaddpcmdata(samples, 2, 16, w);
    if (input->dspisactive()) {
        // The DSP works on a copy, which leaves the caller's samples unchanged.
        std::memcpy(sample_buffer, samples, static_cast<size_t>(bytes));
        int k = input->dspdosamples(reinterpret_cast<short *>(sample_buffer), bytes / 4, 16, 2, rate);
        // A DSP may return another number of frames than it got, so the count is held between 0
        // and what sample_buffer holds at 4 bytes a frame.
        if (k < 0) k = 0;
        if (k > static_cast<int>(sizeof sample_buffer / 4)) k = sizeof sample_buffer / 4;
        out->write(reinterpret_cast<char *>(sample_buffer), k * 4);
    } else {
        out->write(reinterpret_cast<char *>(samples), bytes);
    }
}

void Flush(InputModule *input, int ms) {
    input->outmod->flush(ms);
}

int HeldMs(InputModule *input) {
    OutputModule *out = input->outmod;
    // Subtracting unsigned survives a wrapped counter: output time 1000 and written time 1200 give
    // -200.
    return static_cast<int32_t>(static_cast<uint32_t>(out->getoutputtime()) -
                                static_cast<uint32_t>(out->getwrittentime()));
}

int CanWrite(InputModule *input) {
    return input->outmod->canwrite();
}

void WaitWhilePaused(InputModule *input) {
    // The player's pause is woken by its resume (or stop).
    while (input->ispaused()) {
        if (paused.load() != 0)
            paused.wait(paused.load());
        else
            Sleep(50); // another input module's pause
    }
}

void EndSong() {
    quitting = 1;
}

} // namespace

void BindBuiltInAudio() {
    AudioPlugin = {AiGetDllInfo, InitiateAudio, AiCloseDLL,   AiRomClosed, AiDacrateChanged,
                   AiLenChanged, AiReadLength,  ProcessAList, IsSeeking,   AudioRetrace,
                   &mod};
    AudioSink = {Open, OpenFailed, Close, Write, Flush, HeldMs, CanWrite, WaitWhilePaused, EndSong};
}
