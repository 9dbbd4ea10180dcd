// The SDL library, loaded when the sound device is first wanted rather than
// at program start: it brings some forty libraries (X11, Wayland, PulseAudio
// and theirs) that a render never uses, and mapping them was most of a short
// render's start-up.
#pragma once

#include <SDL.h>

#include <cstddef>

struct SDL_LIBRARY {
    void *Handle;
    decltype(&SDL_WasInit) WasInit;
    decltype(&SDL_InitSubSystem) InitSubSystem;
    decltype(&SDL_GetError) GetError;
    decltype(&SDL_SetHint) SetHint;
    decltype(&SDL_OpenAudioDevice) OpenAudioDevice;
    decltype(&SDL_PauseAudioDevice) PauseAudioDevice;
    decltype(&SDL_CloseAudioDevice) CloseAudioDevice;
    decltype(&SDL_GetNumAudioDevices) GetNumAudioDevices;
    decltype(&SDL_GetAudioDeviceName) GetAudioDeviceName;
};
extern SDL_LIBRARY Sdl;

// Loads SDL once; false, with the reason in error, when it cannot be had.
bool LoadSdl(char *error, size_t size);
