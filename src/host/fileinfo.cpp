// Song title and length from the PSF tags, before playback.
#include "host/fileinfo.h"

#include "base/console.h"
#include "host/player.h"
#include "base/settings.h"
#include "psf/psftag.h"
#include "psf/tagtext.h"
#include "psf/usf.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Reads the title and length of a USF file from its tags, without playing it. getfileinfo checks
// the header, skips the two sections whose sizes it holds, loads the tag text behind them and
// hands it to the length readers and to FormatTitle. A file without a tag gets its file name as
// title and length 0, which the default length may then replace. Clock times have two readers:
// LengthFromString wraps in 32 bits, while ClockTimeMs is exact and serves getfileinfo through
// TagLengthMs and TagFadeMs.
char infoDlgfn[PATH_MAX + 1];
int infoDlgWriteNewTags;

void FallbackTitle(const char *path, char *title) {
    const char *name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    size_t len = std::strlen(name);
    const char *dot = std::strrchr(name, '.');
    // A name that starts with its only dot, such as ".usf", is kept whole, or the title would be
    // empty.
    if (dot && dot != name) len = static_cast<size_t>(dot - name);
    if (len > 255) len = 255;
    std::memcpy(title, name, len);
    title[len] = 0;
}

// Builds the title by the title format. Returns false on an unterminated token
// (the message has been shown; the title holds what was built before it).
static bool FormatTitle(const char *tags, const char *path, char *title) {
    size_t used = 0;
    // Cut at a whole character: the text is UTF-8.
    auto append = [&](const char *s, size_t n) {
        if (n > 255 - used) {
            n = 255 - used;
            while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
                n--;
        }
        std::memcpy(title + used, s, n);
        used += n;
        title[used] = 0;
    };
    title[0] = 0;
    size_t n = std::strlen(titlefmt);
    for (size_t i = 0; i < n;) {
        if (titlefmt[i] != '%') {
            append(titlefmt + i, 1);
            i++;
            continue;
        }
        const char *close = std::strchr(titlefmt + i + 1, '%');
        if (!close) {
            DisplayError("Bad title format string (unterminated token)");
            return false;
        }
        size_t j = static_cast<size_t>(close - titlefmt);
        char token[256];
        size_t tl = j - i - 1;
        if (tl > 255) tl = 255;
        std::memcpy(token, titlefmt + i + 1, tl);
        token[tl] = 0;
        char value[1024]; // more than a title holds: it is cut at a whole character
        psftag_raw_getvar(tags, token, value, sizeof value);
        if (!value[0]) {
            FallbackTitle(path, title);
            return true;
        }
        append(value, std::strlen(value));
        i = j + 1;
    }
    return true;
}

// The top byte is widened before the shift, as a value of 128 or more would reach the sign bit of
// an int.
static uint32_t Le32(const uint8_t *b) {
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

void getfileinfo(const char *path, char *title, int *length) {
    if (!path || !*path) path = lastfn;
    struct stat st;
    FILE *f = OpenRegularFile(path, &st, true); // the loader reports what is wrong
    if (!f) return;
    uint8_t header[16];
    if (std::fread(header, 1, 4, f) != 4 || !IsValidUSF(header)) {
        std::fclose(f);
        return;
    }
    bool tagged = false;
    if (std::fread(header + 4, 1, 12, f) == 12) {
        long long at = 16LL + Le32(header + 8) + Le32(header + 4);
        uint8_t mark[5];
        tagged = fseeko(f, at, SEEK_SET) == 0 && std::fread(mark, 1, 5, f) == 5 && IsTagPresent(mark);
    }
    if (tagged) {
        long long start = ftello(f);
        long long end = start;
        if (fseeko(f, 0, SEEK_END) == 0) end = ftello(f);
        size_t size = end > start ? static_cast<size_t>(end - start) : 0;
        // The tag functions count positions in ints: a text beyond their reach
        // is cut where they still reach it.
        if (size > static_cast<size_t>(INT_MAX) - 2) size = static_cast<size_t>(INT_MAX) - 2;
        char *getfileinfopsftag = static_cast<char *>(std::malloc(size + 2));
        size_t got = 0;
        if (getfileinfopsftag && fseeko(f, start, SEEK_SET) == 0)
            got = std::fread(getfileinfopsftag, 1, size, f);
        if (getfileinfopsftag) getfileinfopsftag[got] = 0;
        std::string text = TagTextUtf8(getfileinfopsftag);
        const char *tags = text.c_str();

        char len[256], fade[256];
        psftag_raw_getvar(tags, "length", len, sizeof len);
        psftag_raw_getvar(tags, "fade", fade, sizeof fade);
        // The same reading as the loader's, so the length shown is the one played.
        if (length) *length = TagLengthMs(len) + TagFadeMs(fade);
        if (IgnoreTrackLength && length) *length = 0;
        if (title) {
            title[0] = 0;
            if (titlefmt[0] && !FormatTitle(tags, path, title)) {
                std::free(getfileinfopsftag);
                std::fclose(f);
                return;
            }
        }
        std::free(getfileinfopsftag);
    } else {
        if (length) *length = 0;
        if (title) FallbackTitle(path, title);
    }
    if (length && DefaultLength && *length <= 0) *length = (deflen + deffade) * 1000;
    std::fclose(f);
}

int infoDlg(const char *path, void *) {
    std::snprintf(infoDlgfn, sizeof infoDlgfn, "%s", path ? path : "");
    char *infoDlgpsftag = static_cast<char *>(std::malloc(PSFTAG_BLOCK_SIZE));
    if (infoDlgpsftag) {
        infoDlgpsftag[0] = 0;
        psftag_readfromfile(infoDlgpsftag, infoDlgfn);
    }
    infoDlgWriteNewTags = 0;
    std::free(infoDlgpsftag);
    return 0;
}
