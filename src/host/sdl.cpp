#include "host/sdl.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

SDL_LIBRARY Sdl;

namespace {

std::mutex loading;
char loadError[256];

// ALSA prints its own errors on standard error (eight "ALSA lib ..." lines
// when there is no card) before ours says what went wrong; they stay off.
void NoAlsaMessage(const char *, int, const char *, int, const char *, ...) {}

// The library SDL loads for ALSA is this same one (one copy per process),
// so the handler holds for SDL's use of it; kept loaded for that.
void SilenceAlsa() {
    void *alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (alsa == nullptr) return;
    using Handler = void (*)(const char *, int, const char *, int, const char *, ...);
    auto set = reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (set != nullptr) set(NoAlsaMessage);
}

// SDL's own log lines (the disk driver's "CRITICAL: ..." say) stay off the
// terminal as well: what matters reaches the user through our messages.
void NoSdlLog(void *, int, SDL_LogPriority, const char *) {}

// Stores the symbol in f, and on failure notes its name for LoadSdl to report.
template <typename F> bool Resolve(F &f, const char *name) {
    f = reinterpret_cast<F>(dlsym(Sdl.Handle, name));
    if (f == nullptr) std::snprintf(loadError, sizeof loadError, "SDL2 has no %s", name);
    return f != nullptr;
}

} // namespace

bool LoadSdl(char *error, size_t size) {
    std::lock_guard<std::mutex> lock(loading);
    if (Sdl.CloseAudioDevice == nullptr && loadError[0] == 0) {
        SilenceAlsa();
        Sdl.Handle = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (Sdl.Handle == nullptr) {
            std::snprintf(loadError, sizeof loadError, "%s", dlerror());
        } else if (!(Resolve(Sdl.WasInit, "SDL_WasInit") && Resolve(Sdl.InitSubSystem, "SDL_InitSubSystem") &&
                     Resolve(Sdl.GetError, "SDL_GetError") && Resolve(Sdl.SetHint, "SDL_SetHint") &&
                     Resolve(Sdl.OpenAudioDevice, "SDL_OpenAudioDevice") &&
                     Resolve(Sdl.PauseAudioDevice, "SDL_PauseAudioDevice") &&
                     Resolve(Sdl.GetNumAudioDevices, "SDL_GetNumAudioDevices") &&
                     Resolve(Sdl.GetAudioDeviceName, "SDL_GetAudioDeviceName") &&
                     Resolve(Sdl.CloseAudioDevice, "SDL_CloseAudioDevice"))) {
            Sdl.CloseAudioDevice = nullptr; // the last one resolved: marks a usable library
        } else if (auto setLog = reinterpret_cast<decltype(&SDL_LogSetOutputFunction)>(
                       dlsym(Sdl.Handle, "SDL_LogSetOutputFunction"))) {
            setLog(NoSdlLog, nullptr);
        }
    }
    if (Sdl.CloseAudioDevice != nullptr) return true;
    std::snprintf(error, size, "%s", loadError);
    return false;
}
