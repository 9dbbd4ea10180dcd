// ReplayGain: the loudness of renders measured after EBU R128 (libebur128)
// and written into them as ReplayGain 2.0 tags (--replaygain with -o), and
// the gains a song's own tags give applied as it plays (--replaygain MODE).
#pragma once

#include <string>
#include <vector>

inline constexpr double ReplayGainReference = -18.0; // LUFS

enum class ReplayGainMode { Off, Track, Album };

// "track", "album" or "off"; false for anything else.
bool ReplayGainModeFromName(const char *name, ReplayGainMode &mode);

// Measures each rendered file and writes REPLAYGAIN_TRACK_GAIN / _PEAK (and
// with `album`, REPLAYGAIN_ALBUM_GAIN / _PEAK over all of them) into it,
// printing one line per file. A file type without a place for the tags gets
// the line and no tags. 0, or 1 after a message when a file could not be
// read or written.
int TagReplayGain(const std::vector<std::string> &files, bool album);

// The gains of a song's tags (replaygain_track_gain, replaygain_album_gain
// and their _peak), as given; has* false when missing or no number.
struct SongGains {
    bool hasTrack = false, hasAlbum = false, hasTrackPeak = false, hasAlbumPeak = false;
    double track = 0, album = 0, trackPeak = 0, albumPeak = 0; // dB, dB, linear, linear
};
SongGains ReadSongGains(const char *songPath);

// The factor the samples are scaled by in `mode`: the mode's gain (the other
// one when the song has only that), lowered so that the peak stays at or
// below full scale. Without a peak a gain never raises the level. 1 when
// off or no gain is tagged.
double ReplayGainScale(const SongGains &gains, ReplayGainMode mode);
