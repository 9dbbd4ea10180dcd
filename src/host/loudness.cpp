/*
 * Measures the loudness of finished renders and tags them with gains, and in the other direction
 * turns the gains tagged in a song into a playback factor. TagReplayGain works in two passes:
 * Measure reads every file and keeps its libebur128 state, then the tags are written to each by
 * WriteFlacTags or WriteWavTags. The states must live until the album figure is computed, as it is
 * drawn from all of them together. For playback, ReadSongGains parses and checks the tags and
 * ReplayGainScale picks a gain and limits it by the peak.
 */
#include "host/loudness.h"

#include "base/console.h"
#include "psf/psftag.h"

#include <FLAC/metadata.h>
#include <ebur128.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

// The match is exact, case included; `mode` is left as it was when the name is unknown.
bool ReplayGainModeFromName(const char *name, ReplayGainMode &mode) {
    static const std::pair<const char *, ReplayGainMode> names[] = {
        {"off", ReplayGainMode::Off}, {"track", ReplayGainMode::Track}, {"album", ReplayGainMode::Album}};
    for (const auto &[text, m] : names)
        if (!std::strcmp(name, text)) {
            mode = m;
            return true;
        }
    return false;
}

namespace {

// `state` is a plain pointer that copies share; nothing frees it on destruction, so TagReplayGain
// destroys each one exactly once.
struct Measured {
    std::string path;
    ebur128_state *state = nullptr;
    double lufs = 0, peak = 0;
};

// On success the state is left open for the album measurement and the caller must destroy it. A
// false return sets `why` and leaves no state behind.
bool Measure(Measured &m, std::string &why) {
    SF_INFO info{};
    SNDFILE *f = sf_open(m.path.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        why = sf_strerror(nullptr);
        return false;
    }
    m.state = ebur128_init(static_cast<unsigned>(info.channels), static_cast<unsigned long>(info.samplerate),
                           EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK);
    if (m.state == nullptr) {
        sf_close(f);
        why = "cannot measure its loudness";
        return false;
    }
    // Room for 4096 frames with interleaved channels, 8192 samples for stereo. The read and the
    // measurement both count in frames, not samples.
    std::vector<short> buf(4096 * static_cast<size_t>(info.channels));
    sf_count_t n;
    while ((n = sf_readf_short(f, buf.data(), 4096)) > 0)
        ebur128_add_frames_short(m.state, buf.data(), static_cast<size_t>(n));
    sf_close(f);
    // Silence gives minus infinity here, which TagReplayGain tests for before it computes a gain.
    ebur128_loudness_global(m.state, &m.lufs);
    m.peak = 0;
    // The file's peak is that of its loudest channel, linear, with 1.0 as full scale.
    for (int ch = 0; ch < info.channels; ch++) {
        double p = 0;
        if (ebur128_sample_peak(m.state, static_cast<unsigned>(ch), &p) == EBUR128_SUCCESS && p > m.peak)
            m.peak = p;
    }
    return true;
}

std::string Gain(double lufs) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f dB", ReplayGainReference - lufs);
    return text;
}

std::string Peak(double peak) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", peak);
    return text;
}

// The file's type as libsndfile names it (SF_FORMAT_FLAC ...); 0 when unreadable.
int FileType(const std::string &path) {
    // libsndfile wants the format field zero when it opens a file for reading. The mask below then
    // drops the sample encoding, leaving only the container type.
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return 0;
    sf_close(f);
    return info.format & SF_FORMAT_TYPEMASK;
}

using Tags = std::vector<std::pair<std::string, std::string>>;

// Replaces the tags' entries in the file's Vorbis comment (made when missing).
bool WriteFlacTags(const std::string &path, const Tags &tags, std::string &why) {
    // Edits the metadata in memory; the file is untouched until the chain is written at the end,
    // so an earlier failure leaves it as it was.
    FLAC__Metadata_Chain *chain = FLAC__metadata_chain_new();
    FLAC__Metadata_Iterator *it = FLAC__metadata_iterator_new();
    bool ok = chain != nullptr && it != nullptr && FLAC__metadata_chain_read(chain, path.c_str());
    if (ok) {
        FLAC__metadata_iterator_init(it, chain);
        FLAC__StreamMetadata *comments = nullptr;
        // The iterator starts on the first block, so that one is tested before moving on. When no
        // comment block exists it ends on the last block, and the new one is inserted after that.
        do {
            if (FLAC__metadata_iterator_get_block_type(it) == FLAC__METADATA_TYPE_VORBIS_COMMENT)
                comments = FLAC__metadata_iterator_get_block(it);
        } while (comments == nullptr && FLAC__metadata_iterator_next(it));
        if (comments == nullptr) {
            comments = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
            ok = comments != nullptr && FLAC__metadata_iterator_insert_block_after(it, comments);
            // Once inserted, the block belongs to the chain; it is deleted here only when the
            // insertion failed.
            if (!ok && comments != nullptr) FLAC__metadata_object_delete(comments);
        }
        for (const auto &[name, value] : tags) {
            if (!ok) break;
            FLAC__StreamMetadata_VorbisComment_Entry entry;
            // Old entries go first, so tagging a file again replaces its values. The removal
            // returns a count, where 0 is fine and a negative number is an error. The final
            // `false` hands the entry's memory to the comment block, so it must not be freed here.
            ok = FLAC__metadata_object_vorbiscomment_remove_entries_matching(comments, name.c_str()) >= 0 &&
                 FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name.c_str(),
                                                                                value.c_str()) &&
                 FLAC__metadata_object_vorbiscomment_append_comment(comments, entry, false);
        }
        if (ok) {
            // Gathers the padding at the end, where the grown comment can take its space from it.
            // The write may then avoid rewriting the whole file, and it keeps the file's times and
            // owner where it can.
            FLAC__metadata_chain_sort_padding(chain);
            ok = FLAC__metadata_chain_write(chain, true, true);
        }
    }
    if (!ok)
        why = chain ? FLAC__Metadata_ChainStatusString[FLAC__metadata_chain_status(chain)] : "out of memory";
    if (it) FLAC__metadata_iterator_delete(it);
    if (chain) FLAC__metadata_chain_delete(chain);
    return ok;
}

// An ID3v2.3 tag of TXXX frames, as players read ReplayGain from a WAV's "id3 " chunk.
std::string Id3Tag(const Tags &tags) {
    // A frame body is an encoding byte, the name, a zero byte and the value. REPLAYGAIN_TRACK_PEAK
    // with "0.500000" makes 1 + 21 + 1 + 8 = 31 bytes.
    std::string frames;
    for (const auto &[name, value] : tags) {
        std::string body = std::string(1, '\0') + name + std::string(1, '\0') + value; // ISO-8859-1 text
        frames += "TXXX";
        // Frame sizes in version 2.3 are plain big-endian numbers, unlike the tag size below; two
        // flag bytes follow.
        for (int shift = 24; shift >= 0; shift -= 8)
            frames += static_cast<char>(body.size() >> shift);
        frames += std::string(2, '\0') + body;
    }
    std::string tag = "ID3";
    tag += std::string{3, 0, 0};
    // Seven bits to a byte, the top bit clear: 200 bytes of frames are written as 00 00 01 48.
    for (int shift = 21; shift >= 0; shift -= 7) // synchsafe
        tag += static_cast<char>((frames.size() >> shift) & 0x7F);
    return tag + frames;
}

// Appends an "id3 " chunk with the tags to a plain RIFF WAV (not RF64) and
// counts it in the RIFF size; a failure cuts the file back as it was.
bool WriteWavTags(const std::string &path, const Tags &tags, std::string &why) {
    // All checks come before the first write, so a file that is refused is not changed.
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    unsigned char h[12];
    struct stat st;
    bool ok = pread(fd, h, 12, 0) == 12 && fstat(fd, &st) == 0;
    // The size is little-endian. The top byte is widened before its shift, as a value from 0x80 up
    // would run into the sign bit of an int.
    uint64_t riff = ok ? (h[4] | h[5] << 8 | h[6] << 16 | static_cast<uint64_t>(h[7]) << 24) : 0;
    // The RIFF size counts everything after the first 8 bytes, so it must match the file's length
    // exactly; otherwise the appended chunk would not start where a reader expects one. It must be
    // even because chunks start at even offsets.
    if (!ok || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0 ||
        static_cast<uint64_t>(st.st_size) != 8 + riff || riff % 2 != 0) {
        close(fd);
        why = "not a plain RIFF WAV file";
        return false;
    }
    std::string tag = Id3Tag(tags);
    // Here the padding byte is counted in the chunk's size; the size inside the ID3 header leaves
    // it out.
    if (tag.size() % 2) tag += '\0';
    std::string chunk = "id3 ";
    for (int shift = 0; shift < 32; shift += 8)
        chunk += static_cast<char>(tag.size() >> shift);
    chunk += tag;
    // The chunk's 8-byte header counts too: a RIFF size of 1000 and a tag of 200 bytes give 1208.
    // The field has only 32 bits, hence the limit.
    uint64_t grown = riff + chunk.size();
    if (grown > 0xFFFFFFFFu) {
        close(fd);
        why = "the file is too large for the tags";
        return false;
    }
    unsigned char size[4];
    for (int k = 0; k < 4; k++)
        size[k] = static_cast<unsigned char>(grown >> (8 * k));
    // The chunk goes behind the old end first and the size is raised after it, so the header does
    // not count bytes that have not been written.
    ok = pwrite(fd, chunk.data(), chunk.size(), st.st_size) == static_cast<ssize_t>(chunk.size()) &&
         pwrite(fd, size, 4, 4) == 4 && fsync(fd) == 0;
    if (!ok) {
        // Taken before the repair below, whose own calls may change errno.
        why = std::strerror(errno);
        if (pwrite(fd, h + 4, 4, 4) != 4 || ftruncate(fd, st.st_size) != 0) {
            // Nothing more can be done; the message says the tags failed.
        }
    }
    // Closing can report a late write error; an earlier reason is kept.
    if (close(fd) != 0 && ok) {
        why = std::strerror(errno);
        ok = false;
    }
    return ok;
}

} // namespace

// A file that cannot be measured sets the status and is left out of the album; the others are
// still tagged.
int TagReplayGain(const std::vector<std::string> &files, bool album) {
    std::vector<Measured> all;
    int status = 0;
    for (const std::string &path : files) {
        Measured m;
        m.path = path;
        std::string why;
        if (!Measure(m, why)) {
            DisplayError("Cannot measure %s: %s", Printable(path.c_str()).c_str(), why.c_str());
            status = 1;
            if (m.state) ebur128_destroy(&m.state);
            continue;
        }
        // The copy in `all` now holds the state, which the last loop destroys.
        all.push_back(m);
    }
    // Stays infinite without `album` or measured files, and then no album tags are made.
    double albumLufs = -HUGE_VAL, albumPeak = 0;
    if (album && !all.empty()) {
        std::vector<ebur128_state *> states;
        for (Measured &m : all) {
            states.push_back(m.state);
            albumPeak = std::max(albumPeak, m.peak);
        }
        // Gates the blocks of all files together, so long tracks weigh more than short ones; it is
        // not an average of the track figures.
        ebur128_loudness_global_multiple(states.data(), states.size(), &albumLufs);
    }
    for (Measured &m : all) {
        std::string shown = Printable(m.path.c_str());
        if (!std::isfinite(m.lufs)) {
            std::printf("ReplayGain of %s: silent, no gain\n", shown.c_str());
        } else {
            // The order matters: the printed line takes track gain, track peak, album gain and
            // album peak by index.
            Tags tags = {{"REPLAYGAIN_TRACK_GAIN", Gain(m.lufs)}, {"REPLAYGAIN_TRACK_PEAK", Peak(m.peak)}};
            if (album && std::isfinite(albumLufs)) {
                tags.push_back({"REPLAYGAIN_ALBUM_GAIN", Gain(albumLufs)});
                tags.push_back({"REPLAYGAIN_ALBUM_PEAK", Peak(albumPeak)});
            }
            std::string line = "track " + tags[0].second + ", peak " + tags[1].second;
            if (tags.size() > 2) line += "; album " + tags[2].second + ", peak " + tags[3].second;
            std::string why;
            int type = FileType(m.path);
            bool flac = type == SF_FORMAT_FLAC, wav = type == SF_FORMAT_WAV;
            if (!flac && !wav) {
                // No place for them that players look at in the other types.
                std::printf("ReplayGain of %s: %s (not written: only FLAC and WAV files take the tags)\n",
                            shown.c_str(), line.c_str());
            } else if (flac ? WriteFlacTags(m.path, tags, why) : WriteWavTags(m.path, tags, why)) {
                std::printf("ReplayGain of %s: %s\n", shown.c_str(), line.c_str());
            } else {
                DisplayError("Cannot write the ReplayGain tags of %s: %s", shown.c_str(), why.c_str());
                status = 1;
            }
        }
        // Reached for silent and failed files as well, so each state is freed.
        ebur128_destroy(&m.state);
    }
    std::fflush(stdout);
    return status;
}

// A file that cannot be examined or has no tags gives the default result, which ReplayGainScale
// turns into a factor of 1.
SongGains ReadSongGains(const char *songPath) {
    SongGains g;
    // Only a regular file: opening a FIFO would wait for a writer.
    struct stat st;
    if (stat(songPath, &st) != 0 || !S_ISREG(st.st_mode)) return g;
    std::unique_ptr<char[]> block(new char[PSFTAG_BLOCK_SIZE]);
    if (psftag_readfromfile(block.get(), songPath) != 0) return g;
    auto number = [&](const char *name, bool &has, double &value) {
        char text[256];
        if (psftag_getvar(block.get(), name, text, sizeof text) != 0 || !text[0]) return;
        char *end = nullptr;
        double v = std::strtod(text, &end);
        // "-3.21 dB": a number, then at most a unit.
        while (end && *end == ' ')
            end++;
        // Takes "-3.21 dB", "-3.21" and "1.5db"; refuses "loud", "inf" and "3 LUFS", leaving the
        // flag false.
        if (end == text || !std::isfinite(v) || (*end && strcasecmp(end, "dB") != 0)) return;
        has = true;
        value = v;
    };
    number("replaygain_track_gain", g.hasTrack, g.track);
    number("replaygain_album_gain", g.hasAlbum, g.album);
    number("replaygain_track_peak", g.hasTrackPeak, g.trackPeak);
    number("replaygain_album_peak", g.hasAlbumPeak, g.albumPeak);
    // A peak must be above zero because ReplayGainScale divides by it.
    if (g.hasTrackPeak && !(g.trackPeak > 0)) g.hasTrackPeak = false;
    if (g.hasAlbumPeak && !(g.albumPeak > 0)) g.hasAlbumPeak = false;
    return g;
}

double ReplayGainScale(const SongGains &g, ReplayGainMode mode) {
    if (mode == ReplayGainMode::Off) return 1.0;
    // The other gain is used only when the wanted one is missing: album mode with just a track
    // gain takes the track gain, and the reverse.
    bool album = mode == ReplayGainMode::Album ? g.hasAlbum || !g.hasTrack : !g.hasTrack && g.hasAlbum;
    bool has = album ? g.hasAlbum : g.hasTrack;
    if (!has) return 1.0;
    double gain = album ? g.album : g.track;
    // The peak that goes with the gain, else the other one.
    bool hasPeak = album ? g.hasAlbumPeak || g.hasTrackPeak : g.hasTrackPeak || g.hasAlbumPeak;
    double peak =
        album ? (g.hasAlbumPeak ? g.albumPeak : g.trackPeak) : (g.hasTrackPeak ? g.trackPeak : g.albumPeak);
    // The clamp keeps the factor between 0.001 and 1000, whatever the tag says.
    double scale = std::pow(10.0, std::clamp(gain, -60.0, 60.0) / 20.0);
    // The largest factor that keeps the peak within full scale. With a gain of 6 dB (about 1.995),
    // a peak of 0.8 limits it to 1.25, a peak of 0.4 allows 2.5 and so leaves it, and without a
    // peak it becomes 1.
    double most = hasPeak ? 1.0 / peak : 1.0;
    return scale < most ? scale : most;
}
