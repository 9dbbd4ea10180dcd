/*
 * Loads SDL2 at run time and fills the shared Sdl table with its functions. LoadSdl does the work
 * under a mutex on its first call, and later calls only repeat the outcome: a set CloseAudioDevice
 * means success, a non-empty loadError means failure.
 */
#include "host/sdl.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

SDL_LIBRARY Sdl;

namespace {

std::mutex loading;
char loadError[256];

// Stores the symbol in f, and on failure notes its name for LoadSdl to report.
template <typename F> bool Resolve(F &f, const char *name) {
    f = reinterpret_cast<F>(dlsym(Sdl.Handle, name));
    if (f == nullptr) std::snprintf(loadError, sizeof loadError, "SDL2 has no %s", name);
    return f != nullptr;
}

} // namespace

bool LoadSdl(char *error, size_t size) {
    std::lock_guard<std::mutex> lock(loading);
    // A failed load is not tried again, because loadError keeps its text.
    if (Sdl.CloseAudioDevice == nullptr && loadError[0] == 0) {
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
        }
    }
    if (Sdl.CloseAudioDevice != nullptr) return true;
    std::snprintf(error, size, "%s", loadError);
    return false;
}
