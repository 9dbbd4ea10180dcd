// The built-in audio plug-in: the audio interface's entry points and the audio
// buffer that turns the game's sample blocks into 16-bit stereo PCM for the
// output module (volume, fade-out, silence watch, play time, forward seek).
#pragma once

#include <atomic>
#include <cstdint>

#include "base/plugin_api.h" // AUDIO_SETUP, PLUGIN_INFO, InputModule

// Where the buffer's sound goes: the host's output and visualisation,
// installed by the host (BindBuiltInAudio) before a song starts. Each call
// gets the input module that InitiateAudio was handed.
struct AUDIO_SINK {
    // Opens the output for 16-bit stereo at rate and sets its volume (0 ...
    // 255); below 0 when it cannot open.
    int (*Open)(InputModule *input, int rate, int volume);
    void (*OpenFailed)(InputModule *input); // says why the output did not open
    void (*Close)(InputModule *input);
    // One piece of the song's sound, in order (whole stereo frames).
    void (*Write)(InputModule *input, unsigned char *samples, int bytes, int rate);
    void (*Flush)(InputModule *input, int ms); // drops what is held: the song goes on at ms
    int (*HeldMs)(InputModule *input);         // written to the output, not yet heard
    int (*CanWrite)(InputModule *input);       // bytes the output takes now
    void (*WaitWhilePaused)(InputModule *input);
    void (*EndSong)(); // the song must end now (no output)
};
extern AUDIO_SINK AudioSink;

// The song's length and fade (ms, 0: none) and its volume tag, handed to the
// buffer when a song starts.
struct SONG_LEVELS {
    int Length = 0;
    int Fade = 0;
    double Volume = 1.0;
};
extern SONG_LEVELS SongLevels;
// Set when the song has been silent for silencelength seconds (emulation
// thread); the host ends the song on it.
extern std::atomic<int> silencedetected;

inline constexpr int SEGMENT_BYTES = 2304;     // one block to the output: 576 stereo frames
inline constexpr int SAMPLE_RING_BYTES = 9216; // four segments

class AudioCode {
  public:
    int audioActive = 0;
    uint8_t sampleRing[SAMPLE_RING_BYTES] = {};
    int ringReadPos = 0;       // next segment to hand on: 0, 2304, 4608 or 6912
    int ringWritePos = 0;      // next 16-bit sample, even, 0 ... 9214
    int ringPending = 0;       // bytes stored, not yet handed on
    uint32_t curFrequency = 0; // 0 = not yet known
    double endTime = 0;        // song time (ms) at the end of all audio received
    InputModule *inputModule = nullptr;
    double blockStart = 0;             // song time (ms) at the start of the newest block
    std::atomic<double> seekTarget{0}; // set by the player's thread; 0 = none

    int Initialize(void (*callback)(unsigned long), void *window);
    int Initialize(void *window);
    void DeInitialize();
    void StartAudio();
    void StopAudio();
    void InitWinampOutput();
    void SetFrequency(unsigned long hz);
    int AddBuffer(unsigned char *data, unsigned long count);
    uint32_t GetReadStatus();

    // Hands the samples still held (less than a segment) to the output: the
    // song's sound has ended for good.
    void PlayOut();

  private:
    void AddSamples(const unsigned char *data, unsigned long count);
    void HandOn(int bytes);
};

extern AudioCode snd;

// Plug-in entry points.
extern AUDIO_SETUP AudioInfo;
int InitiateAudio(AUDIO_SETUP Audio_Info);
void AiGetDllInfo(PLUGIN_INFO *PluginInfo);
void AiCloseDLL();
void AiRomClosed();
void AiDacrateChanged(int SystemType);
void AiLenChanged();
uint32_t AiReadLength();
void ProcessAList();
void AiCallBack(unsigned long);
// Called at every video retrace with the video period in cycles: ends a song
// whose driver sends no sound for six seconds of retraces.
void AudioRetrace(int periodCycles);

// For the player and the core.
void SetVolume(int vol);
int IsFreqSet();
void SeekTo(int ms);
uint32_t PlayTime(); // whole ms played; compare unsigned with the song's length
int IsSeeking();
// Song time between seek points, in ms (0: none are asked for). When set,
// each block that passes the next multiple asks the CPU core for a seek
// point (CPU_Action.SeekPoint).
extern std::atomic<int> SeekPointSpacingMs;

extern uint32_t Dacrate;
extern std::atomic<int> freqset; // the output is open; read by the player's thread too
// The song's time at the start of the newest block (ms), for the player's
// thread (its status line and seeks); 0 until the first block.
extern std::atomic<uint32_t> SongTimeMs;
extern std::atomic<int> volume; // host volume, set by the player's thread
// Scales every sample on top of the volume tag (ReplayGain); set by the host
// before a song starts.
extern double PlaybackGain;
extern uint32_t silentcount;
extern uint8_t sample_buffer[4608];

// Set (together with `quitting`) when no output could be opened or a render
// failed: the song ends at once and the program must exit with status 1.
extern std::atomic<int> OutputFailed;
