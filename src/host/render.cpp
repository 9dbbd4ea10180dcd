#include "host/render.h"

#include "base/console.h"
#include "psf/psftag.h"
#include "psf/tagtext.h"

#include <soxr.h>

#include <memory>

ResamplerState resampler;

bool WriteSongTags(SNDFILE *file, const char *songPath, std::string &error) {
    std::string text;
    if (!ReadTagTextUtf8(songPath, text)) return true; // no tags: nothing to write
    static const struct {
        const char *tag;
        int field;
    } fields[] = {
        {"title", SF_STR_TITLE},         {"artist", SF_STR_ARTIST}, {"game", SF_STR_ALBUM},
        {"year", SF_STR_DATE},           {"genre", SF_STR_GENRE},   {"comment", SF_STR_COMMENT},
        {"copyright", SF_STR_COPYRIGHT},
    };
    std::unique_ptr<char[]> value(new char[text.size() + 1]);
    for (const auto &f : fields) {
        if (psftag_raw_getvar(text.c_str(), f.tag, value.get(), static_cast<int>(text.size() + 1)) != 0 ||
            !value[0])
            continue;
        // Valid UTF-8 without control characters (a comment keeps its lines):
        // what readers of the tags show.
        if (sf_set_string(file, f.field, Printable(value.get(), true).c_str()) != 0) {
            error = std::string("cannot store the ") + f.tag + " tag: " + sf_strerror(file);
            return false;
        }
    }
    return true;
}

bool ResamplerOpen(int from, int to, int channels, std::string &error) {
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
    if (s == nullptr) return true;
    const size_t ch = static_cast<size_t>(resampler.channels);
    std::vector<short> chunk(8192 * ch);
    size_t taken = 0;
    for (;;) {
        size_t used = 0, made = 0;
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

bool ResamplerFlush(std::string &error) {
    return Run(nullptr, 0, error);
}

void ResamplerClose() {
    if (resampler.soxr) soxr_delete(static_cast<soxr_t>(resampler.soxr));
    resampler.soxr = nullptr;
    resampler.out.clear();
}
