// The sound output module `myout`: a ring between the audio buffer (writer, on
// the emulation thread) and a pull-model sound player (reader, on SDL's audio
// thread). The writer waits while it stands at the reader's position, which is
// what paces the emulation to real time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

inline constexpr int SOUND_BUFFER_SIZE = 0x9000; // 36864 bytes, 9216 stereo frames
inline constexpr int SOUND_PLAYER_BUFFER = 4608; // bytes per pull: 1152 stereo frames

extern uint8_t sound_buffer_plugin[SOUND_BUFFER_SIZE];
extern int sound_buffer_write_position; // 0 ... 36864 (36864 is the same place as 0)
extern int sound_buffer_play_position;
extern std::mutex soundlocker; // guards the ring and both positions
extern int frequency;          // rate of the current player, Hz
extern double playtime;        // ms of sound written since program start; never reset
extern int lastprintedsecond;  // last whole second shown by the progress line

// Raw audio format of a sound player (the fields a pull-model player needs).
struct SoundFormat {
    float frame_rate;
    uint32_t channel_count;
    uint32_t format;     // 2: signed 16-bit
    uint32_t byte_order; // 2: little-endian
    size_t buffer_size;  // bytes per pull
};

// A pull-model sound player over SDL's audio device: it calls the fill
// function on SDL's thread for every buffer the device wants.
class SoundPlayer {
  public:
    using FillFunction = void (*)(void *cookie, void *buffer, size_t size, const SoundFormat &format);
    SoundPlayer(const SoundFormat &format, const char *name, FillFunction fill, void *notify, void *cookie);
    ~SoundPlayer();
    SoundPlayer(const SoundPlayer &) = delete;
    SoundPlayer &operator=(const SoundPlayer &) = delete;
    int InitCheck() const;                          // 0 when the device is open, else negative
    const char *Error() const;                      // why the device could not be opened
    int Start();                                    // unpause
    void Stop(bool wait = true, bool flush = true); // close the device; the callback has returned afterwards
    void SetHasData(bool) {}
    // Holds the device (it plays silence) or lets it pull again; the
    // callback has returned when Pause(true) returns.
    void Pause(bool on);
    uint32_t Device() const { return device; }
    bool Plays(int rate, int channels) const;

  private:
    static void SdlTrampoline(void *self, uint8_t *stream, int len);
    SoundFormat fmt;
    FillFunction fill;
    void *cookie;
    uint32_t device = 0; // SDL_AudioDeviceID, 0 = none
    int status = -1;
    char error[256] = "";
};

extern SoundPlayer *soundplayer; // null when no player exists
// How long the device's pulls wait for a song's first blocks before they play
// silence. Tests on a loaded machine lengthen it: a test that fills the ring
// must not race the device.
extern std::chrono::milliseconds AwaitSongAtMost;

// Why the current player could not open its device (SDL's reason).
const char *SoundOutputError();

// The host draws its own time line (the status line): mywrite prints none.
extern std::atomic<int> HostShowsTime;
// 0: mywrite prints no time line at all (standard error is no terminal).
extern std::atomic<int> ProgressLineWanted;

// Closes the sound device for good (at program end). myclose only holds it,
// so the next song at the same rate plays on without reopening it.
void CloseSoundOutput();

// The names of SDL's output devices; false (with SDL's reason in error)
// when there is no sound output at all.
bool SoundDeviceNames(std::vector<std::string> &names, std::string &error);

// The functions bound in `myout`, in slot order.
void myconfig(void *hwnd);
void myabout(void *hwnd);
void myinit();
void myquit();
int myopen(int samplerate, int numchannels, int bitspersamp, int bufferlenms, int prebufferms);
void myclose();
int mywrite(char *buf, int len);
int mycanwrite();
int myisplaying();
int mypause(int pause);
void mysetvolume(int volume);
void mysetpan(int pan);
void myflush(int t);
int mygetoutputtime();
int mygetwrittentime();

// The end of a song that ended by itself: from BeginPlayOut on, the device
// plays what the ring still holds and then silence, where it would otherwise
// go round the ring's old data. BeginPlayOut returns the ms the ring holds;
// PlayedOut tells when the device has played all of it (or there is none),
// so that it can be closed without cutting the song's last fraction of a second.
int BeginPlayOut();
bool PlayedOut();

// The level meter over what the device has played: the highest absolute
// sample of each channel since the last take (0 ... 32768), and the samples
// at full scale (clipped, or about to be) since the count was last reset.
void TakePeaks(int &left, int &right);
extern std::atomic<uint64_t> ClippedSamples;

// Fill function of the sound player; runs on SDL's audio thread.
void callback(void *cookie, void *buffer, size_t size, const SoundFormat &format);
