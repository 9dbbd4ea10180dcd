/*
 * Copies a song's tags into a rendered file and converts its 16-bit samples to another rate with
 * soxr. WriteSongTags and SongWavInfo both take their texts from SongTagTexts, whose result runs
 * parallel to the tagFields table. The resampling half keeps its stream in the one shared
 * resampler state: ResamplerOpen, ResamplerProcess for each block, ResamplerFlush once at the end,
 * then ResamplerClose. Each process or flush call replaces resampler.out, so the caller must take
 * the samples out before the next one.
 */
#include "host/render.h"

#include "base/console.h"
#include "psf/psftag.h"
#include "psf/tagtext.h"

#include <soxr.h>

#include <iterator>
#include <memory>

ResamplerState resampler;

namespace {

struct TagField {
    const char *tag;
    int field;        // libsndfile's string field
    const char *info; // the WAV INFO chunk's id
};
const TagField tagFields[] = {
    {"title", SF_STR_TITLE, "INAM"},   {"artist", SF_STR_ARTIST, "IART"},       {"game", SF_STR_ALBUM, "IPRD"},
    {"year", SF_STR_DATE, "ICRD"},     {"genre", SF_STR_GENRE, "IGNR"},         {"comment", SF_STR_COMMENT, "ICMT"},
    {"copyright", SF_STR_COPYRIGHT, "ICOP"},
};

// Each field's text from the song's tags ("" when it has none), as UTF-8
// without control characters (a comment keeps its lines): what readers of
// the tags show.
std::vector<std::string> SongTagTexts(const char *songPath) {
    // Sized before the file is read, so an unreadable song still gives one empty text per table
    // row.
    std::vector<std::string> texts(std::size(tagFields));
    std::string text;
    if (!ReadTagTextUtf8(songPath, text)) return texts;
    // A value is cut out of the text, so the whole text's size plus the terminator is room enough
    // for it.
    std::unique_ptr<char[]> value(new char[text.size() + 1]);
    for (size_t k = 0; k < std::size(tagFields); k++)
        if (psftag_raw_getvar(text.c_str(), tagFields[k].tag, value.get(), static_cast<int>(text.size() + 1)) == 0)
            texts[k] = Printable(value.get(), true);
    return texts;
}

} // namespace

void WriteSongTags(SNDFILE *file, const char *songPath) {
    std::vector<std::string> texts = SongTagTexts(songPath);
    for (size_t k = 0; k < texts.size(); k++)
        if (!texts[k].empty()) sf_set_string(file, tagFields[k].field, texts[k].c_str()); // where the type holds it
}

WavInfo SongWavInfo(const char *songPath) {
    std::vector<std::string> texts = SongTagTexts(songPath);
    WavInfo info;
    for (size_t k = 0; k < texts.size(); k++)
        if (!texts[k].empty()) info.push_back({tagFields[k].info, texts[k]});
    return info;
}

bool ResamplerOpen(int from, int to, int channels, std::string &error) {
    // Drops any earlier stream first; if the open then fails, resampler.soxr stays null.
    ResamplerClose();
    soxr_error_t e = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_t s = soxr_create(from, to, static_cast<unsigned>(channels), &e, &io, &quality, nullptr);
    if (s == nullptr || e != nullptr) {
        error = std::string("cannot resample: ") + (e ? e : "soxr failed");
        if (s) soxr_delete(s);
        return false;
    }
    resampler.soxr = s;
    resampler.channels = channels;
    return true;
}

// Feeds frames (null at the end) and collects everything soxr gives back.
static bool Run(const short *samples, size_t frames, std::string &error) {
    auto s = static_cast<soxr_t>(resampler.soxr);
    resampler.out.clear();
    // With no stream open this succeeds and leaves the output empty.
    if (s == nullptr) return true;
    const size_t ch = static_cast<size_t>(resampler.channels);
    std::vector<short> chunk(8192 * ch);
    size_t taken = 0;
    // One call may fill the chunk before soxr is drained. A flush with 20000 frames left makes
    // 8192, 8192 and 3616, and the short one ends the loop; with exactly 16384 left, a third pass
    // makes 0.
    for (;;) {
        size_t used = 0, made = 0;
        // Null input tells soxr that the song has ended. Counts are in frames, hence the factor ch
        // on the sample pointer.
        soxr_error_t e =
            soxr_process(s, samples ? samples + taken * ch : nullptr, samples ? frames - taken : 0,
                         samples ? &used : nullptr, chunk.data(), 8192, &made);
        if (e != nullptr) {
            error = std::string("cannot resample: ") + e;
            return false;
        }
        taken += used;
        resampler.out.insert(resampler.out.end(), chunk.begin(),
                             chunk.begin() + static_cast<long>(made * ch));
        // Input all taken and the output buffer not filled: soxr holds no more for now.
        if ((samples == nullptr || taken >= frames) && made < 8192) return true;
    }
}

bool ResamplerProcess(const short *samples, size_t frames, std::string &error) {
    return Run(samples, frames, error);
}

// Ends the stream's input; the next song needs a new ResamplerOpen.
bool ResamplerFlush(std::string &error) {
    return Run(nullptr, 0, error);
}

void ResamplerClose() {
    if (resampler.soxr) soxr_delete(static_cast<soxr_t>(resampler.soxr));
    // Nulled so that a second close does not delete the stream again.
    resampler.soxr = nullptr;
    resampler.out.clear();
}
