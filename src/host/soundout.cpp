#include "host/soundout.h"

#include "base/console.h"
#include "cpu/cpu.h"
#include "host/options.h"
#include "host/sdl.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>

uint8_t sound_buffer_plugin[SOUND_BUFFER_SIZE];
int sound_buffer_write_position = 0;
int sound_buffer_play_position = 0;
std::mutex soundlocker;
SoundPlayer *soundplayer = nullptr;
int frequency = 0;
double playtime = 0;
int lastprintedsecond = 0;
std::atomic<int> HostShowsTime{0};
std::atomic<int> ProgressLineWanted{1};
static std::atomic<int> deviceVolume{255}; // mysetvolume's 0 ... 255

// Under soundlocker: the play-out at the song's end (see BeginPlayOut).
static bool written = false;  // a write since the device was opened
// From the open until the song's first blocks fill the ring (or the song ends
// first, or is paused, resumed or closed), the device's pulls wait for them,
// and the first pull then plays the first block with a whole ring behind it
// against underruns, as later. A device started on an empty ring would play
// the ring's zeros first; one paused until then would see its start only
// after the silence it was writing meanwhile. The wait is bounded: the
// device's thread must not hang on a song that never gets there.
static bool awaitingSong = false;
std::chrono::milliseconds AwaitSongAtMost{500};
static std::condition_variable songReady; // with soundlocker: awaitingSong cleared
// Notified by every pull: the writer waits for room on it.
static std::condition_variable pulled;
static bool playingOut = false;
static int playOutBytes = 0;  // bytes left to play out
static int silentPulls = 0;   // pulls during the play-out that found nothing left

// The positions are read without the lock by the writer's wait, so every
// access goes through atomic loads and stores.
static int LoadPosition(const int &p) {
    return __atomic_load_n(&p, __ATOMIC_ACQUIRE);
}
static void StorePosition(int &p, int v) {
    __atomic_store_n(&p, v, __ATOMIC_RELEASE);
}

// Copies n bytes between a linear buffer and the ring at *position, splitting
// at the ring's end; a position only wraps when a copy runs past the end.
static void RingCopy(int &position, uint8_t *linear, size_t n, bool intoRing) {
    while (n > 0) {
        int pos = LoadPosition(position);
        if (pos >= SOUND_BUFFER_SIZE) pos = 0;
        size_t room = SOUND_BUFFER_SIZE - pos;
        size_t part = n < room ? n : room;
        if (intoRing)
            std::memcpy(sound_buffer_plugin + pos, linear, part);
        else
            std::memcpy(linear, sound_buffer_plugin + pos, part);
        linear += part;
        n -= part;
        StorePosition(position, pos + static_cast<int>(part));
    }
}

// ---- The sound player over SDL ----

// A device about to start: an empty ring at the song's rate (soundlocker held).
static void EmptyRing(int samplerate) {
    StorePosition(sound_buffer_write_position, 0);
    StorePosition(sound_buffer_play_position, 0);
    std::memset(sound_buffer_plugin, 0, sizeof sound_buffer_plugin);
    frequency = samplerate;
    written = false;
    awaitingSong = true;
    playingOut = false;
    playOutBytes = 0;
    silentPulls = 0;
}

static bool EnsureAudioSubsystem(char *error, size_t size) {
    if (!LoadSdl(error, size)) return false;
    if (Sdl.WasInit(SDL_INIT_AUDIO)) return true;
    if (Sdl.InitSubSystem(SDL_INIT_AUDIO) == 0) return true;
    std::snprintf(error, size, "%s", Sdl.GetError());
    return false;
}

SoundPlayer::SoundPlayer(const SoundFormat &format, const char *name, FillFunction fillFunction, void *,
                         void *cookieValue)
    : fmt(format), fill(fillFunction), cookie(cookieValue) {
    if (!EnsureAudioSubsystem(error, sizeof error)) return;
    if (!(fmt.frame_rate >= 1 && fmt.frame_rate <= 1e6) || fmt.channel_count < 1 || fmt.channel_count > 8 ||
        fmt.format != 2 || fmt.byte_order != 2) {
        std::snprintf(error, sizeof error, "unsupported sound format");
        return;
    }
    SDL_AudioSpec want{};
    SDL_AudioSpec have{};
    want.freq = static_cast<int>(fmt.frame_rate);
    want.format = AUDIO_S16LSB;
    want.channels = static_cast<Uint8>(fmt.channel_count);
    want.samples = static_cast<Uint16>(fmt.buffer_size / (2 * fmt.channel_count));
    want.callback = SdlTrampoline;
    want.userdata = this;
    if (name != nullptr) Sdl.SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, name); // what mixers show
    // No changes allowed: SDL converts to whatever the device needs, so the
    // fill function always sees our own format and buffer size.
    SDL_AudioDeviceID id = Sdl.OpenAudioDevice(OptDevice, 0, &want, &have, 0);
    if (id == 0) {
        std::snprintf(error, sizeof error, "%s", Sdl.GetError());
        return;
    }
    device = id;
    status = 0;
}

SoundPlayer::~SoundPlayer() {
    Stop();
}

int SoundPlayer::InitCheck() const {
    return status;
}
const char *SoundPlayer::Error() const {
    return error;
}

int SoundPlayer::Start() {
    if (device == 0) return -1;
    Sdl.PauseAudioDevice(device, 0);
    return 0;
}

// Closing waits for SDL's thread to leave the fill function, so the caller
// must not hold soundlocker (the fill function takes it).
void SoundPlayer::Stop(bool, bool) {
    if (device == 0) return;
    Sdl.CloseAudioDevice(device);
    device = 0;
}

void SoundPlayer::Pause(bool on) {
    if (device != 0) Sdl.PauseAudioDevice(device, on ? 1 : 0);
}

bool SoundPlayer::Plays(int rate, int channels) const {
    return device != 0 && static_cast<int>(fmt.frame_rate) == rate &&
           static_cast<int>(fmt.channel_count) == channels;
}

void SoundPlayer::SdlTrampoline(void *self, uint8_t *stream, int len) {
    auto *player = static_cast<SoundPlayer *>(self);
    if (len > 0) player->fill(player->cookie, stream, static_cast<size_t>(len), player->fmt);
}

const char *SoundOutputError() {
    return soundplayer ? soundplayer->Error() : "no sound player";
}

// ---- The module's functions ----

void myconfig(void *) {
    StubTrace("void myconfig(void *)");
}
void myabout(void *) {
    StubTrace("void myabout(void *)");
}
void myinit() {
    StubTrace("void myinit()");
}
void myquit() {}

// A pull waiting for the song lets go: SDL's calls that pause or close the
// device wait for the fill function to return.
static void ReleaseDevice() {
    std::lock_guard<std::mutex> lock(soundlocker);
    awaitingSong = false;
    songReady.notify_all();
}

int myopen(int samplerate, int numchannels, int, int, int) {
    // Take the old player out under the lock, but close it outside: closing
    // waits for the fill function, which itself takes soundlocker.
    SoundPlayer *old;
    {
        std::lock_guard<std::mutex> lock(soundlocker);
        old = soundplayer;
        soundplayer = nullptr;
    }
    // The device held by myclose plays the next song (or the same song
    // restarted by a seek back) when the format is the same: no gap of
    // closing and reopening it.
    if (old != nullptr && old->Plays(samplerate, numchannels)) {
        ReleaseDevice();
        old->Pause(true);
        {
            std::lock_guard<std::mutex> lock(soundlocker);
            EmptyRing(samplerate);
            soundplayer = old;
        }
        old->Start();
        return 1;
    }
    ReleaseDevice();
    delete old;
    {
        std::lock_guard<std::mutex> lock(soundlocker);
        EmptyRing(samplerate);
    }
    SoundFormat format{static_cast<float>(samplerate), static_cast<uint32_t>(numchannels), 2, 2,
                       SOUND_PLAYER_BUFFER};
    auto *player = new SoundPlayer(format, "vellin", callback, nullptr, nullptr);
    {
        std::lock_guard<std::mutex> lock(soundlocker);
        soundplayer = player;
    }
    if (player->InitCheck() != 0) return -1;
    player->Start();
    player->SetHasData(true);
    return 1;
}

// The device is held, not closed: it plays silence until the next myopen
// takes it again or CloseSoundOutput closes it.
void myclose() {
    ReleaseDevice();
    SoundPlayer *player;
    {
        std::lock_guard<std::mutex> lock(soundlocker);
        player = soundplayer;
    }
    if (player) player->Pause(true);
}

void CloseSoundOutput() {
    ReleaseDevice();
    SoundPlayer *player;
    {
        std::lock_guard<std::mutex> lock(soundlocker);
        player = soundplayer;
        soundplayer = nullptr;
    }
    delete player;
}

bool SoundDeviceNames(std::vector<std::string> &names, std::string &error) {
    names.clear();
    char reason[256];
    if (!EnsureAudioSubsystem(reason, sizeof reason)) {
        error = reason;
        return false;
    }
    int n = Sdl.GetNumAudioDevices(0);
    for (int i = 0; i < n; i++)
        if (const char *name = Sdl.GetAudioDeviceName(i, 0)) names.push_back(name);
    return true;
}

// The writer stands at the reader's position: the ring is full (soundlocker
// held). Positions 36864 and 0 are the same place.
static bool RingFull() {
    return written && LoadPosition(sound_buffer_write_position) % SOUND_BUFFER_SIZE ==
                          LoadPosition(sound_buffer_play_position) % SOUND_BUFFER_SIZE;
}

int mywrite(char *buf, int len) {
    if (len <= 0 || buf == nullptr) return 1;
    uint8_t *bytes = reinterpret_cast<uint8_t *>(buf);
    while (len > 0) {
        int n = len < SOUND_BUFFER_SIZE ? len : SOUND_BUFFER_SIZE;
        char line[32];
        line[0] = 0;
        if (!written) {
            // The song's first block goes where the device reads next.
            std::lock_guard<std::mutex> lock(soundlocker);
            StorePosition(sound_buffer_write_position, LoadPosition(sound_buffer_play_position));
        }
        {
            std::unique_lock<std::mutex> lock(soundlocker);
            // Woken by each pull. Nothing pulls without a device, and a
            // paused one only once resumed: the timeout looks again meanwhile.
            while (RingFull() && soundplayer && soundplayer->Device() != 0) {
                if (CPU_Action.StopCpu) return 1; // the song is being stopped: its sound is not wanted
                pulled.wait_for(lock, std::chrono::milliseconds(50));
            }
            RingCopy(sound_buffer_write_position, bytes, static_cast<size_t>(n), true);
            written = true;
            if (frequency > 0) playtime += static_cast<double>((n / 4) * 1000) / frequency;
            int s = static_cast<int>(playtime / 1000);
            if (s > lastprintedsecond) {
                std::snprintf(line, sizeof line, "Time: %.2d:%.2d\r", s / 60, s % 60);
                lastprintedsecond = s;
            }
        }
        // Printed after the lock is released, so a thread stopped inside
        // stdio never leaves the ring locked.
        {
            // The ring is full: the device may play.
            std::lock_guard<std::mutex> lock(soundlocker);
            if (awaitingSong && RingFull()) {
                awaitingSong = false;
                songReady.notify_all();
            }
        }
        if (line[0] && OptQuiet < 2 && ProgressLineWanted && !HostShowsTime) {
            std::fputs(line, stderr);
            std::fflush(stderr);
        }
        bytes += n;
        len -= n;
    }
    return 1;
}

int mycanwrite() {
    return 8192;
}

int myisplaying() {
    StubTrace("int myisplaying()");
    return 1;
}

// A paused song is silent and holds the emulation: the device stops
// pulling, so the writer waits at the reader's position. (Left pulling, the
// device would play the ring's last 0.2 s over and over.)
int mypause(int pause) {
    SoundPlayer *player;
    {
        std::lock_guard<std::mutex> lock(soundlocker);
        player = soundplayer;
        awaitingSong = false;
        songReady.notify_all();
    }
    if (player) player->Pause(pause != 0);
    return 1;
}
// Applied where the device pulls, so a change is heard at once (not a
// ring later); full volume leaves the samples as they are.
void mysetvolume(int volume) {
    deviceVolume = volume < 0 ? 0 : volume > 255 ? 255 : volume;
}
void mysetpan(int) {
    StubTrace("void mysetpan(int)");
}
void myflush(int) {
    StubTrace("void myflush(int)");
}
int mygetoutputtime() {
    return 0;
}
int mygetwrittentime() {
    return 0;
}

std::atomic<uint64_t> ClippedSamples{0};
static std::atomic<int> peakLeft{0}, peakRight{0};

void TakePeaks(int &left, int &right) {
    left = peakLeft.exchange(0);
    right = peakRight.exchange(0);
}

// Stereo 16-bit frames as the device gets them.
static void Meter(const uint8_t *bytes, size_t size) {
    int most[2] = {0, 0};
    uint64_t clipped = 0;
    for (size_t i = 0; i + 1 < size; i += 2) {
        int16_t s;
        std::memcpy(&s, bytes + i, 2);
        int a = s < 0 ? -s : s;
        if (a >= 32767) clipped++;
        int &m = most[(i / 2) & 1];
        if (a > m) m = a;
    }
    if (most[0] > peakLeft.load(std::memory_order_relaxed)) peakLeft = most[0];
    if (most[1] > peakRight.load(std::memory_order_relaxed)) peakRight = most[1];
    if (clipped) ClippedSamples += clipped;
}

void callback(void *, void *buffer, size_t size, const SoundFormat &) {
    std::unique_lock<std::mutex> lock(soundlocker);
    if (awaitingSong && !songReady.wait_for(lock, AwaitSongAtMost, [] { return !awaitingSong; })) {
        std::memset(buffer, 0, size); // not there yet: silence, the ring untouched
        return;
    }
    size_t n = size;
    // Playing out: up to where the writer stopped, then silence (not the
    // ring's old data a second time).
    if (playingOut) {
        if (n > static_cast<size_t>(playOutBytes)) n = static_cast<size_t>(playOutBytes);
        if (n == 0) silentPulls++;
        playOutBytes -= static_cast<int>(n);
    }
    RingCopy(sound_buffer_play_position, static_cast<uint8_t *>(buffer), n, false);
    Meter(static_cast<const uint8_t *>(buffer), n);
    if (n < size) std::memset(static_cast<uint8_t *>(buffer) + n, 0, size - n);
    int gain = deviceVolume;
    if (gain != 255) {
        auto *samples = static_cast<int16_t *>(buffer);
        for (size_t i = 0; i < n / 2; i++)
            samples[i] = static_cast<int16_t>(samples[i] * gain / 255);
    }
    pulled.notify_all();
}

int BeginPlayOut() {
    std::lock_guard<std::mutex> lock(soundlocker);
    awaitingSong = false; // a song shorter than the ring
    songReady.notify_all();
    // The device plays the ring in order up to the write position; the writer
    // waits while it stands at the play position, so there the ring is full.
    int play = LoadPosition(sound_buffer_play_position) % SOUND_BUFFER_SIZE;
    int write = LoadPosition(sound_buffer_write_position) % SOUND_BUFFER_SIZE;
    int held = (write - play + SOUND_BUFFER_SIZE) % SOUND_BUFFER_SIZE;
    if (held == 0 && written) held = SOUND_BUFFER_SIZE;
    playingOut = true;
    playOutBytes = held;
    silentPulls = 0;
    return frequency > 0 ? static_cast<int>(int64_t(held) * 1000 / (int64_t(frequency) * 4)) : 0;
}

bool PlayedOut() {
    std::lock_guard<std::mutex> lock(soundlocker);
    if (soundplayer == nullptr || soundplayer->Device() == 0) return true;
    // Two pulls found the ring empty: the device has taken the pull that held
    // the last samples and played it on.
    return playOutBytes == 0 && silentPulls >= 2;
}
