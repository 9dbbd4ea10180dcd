/*
 * Turns PSF tag text into UTF-8 line by line, so one block may mix encodings. ReadTagTextUtf8
 * loads the block and hands it to TagTextUtf8, which passes each line to Decoders that append to
 * one shared string. A utf8 variable of exactly 1 settles the encoding; otherwise it is guessed
 * per line.
 */
#include "psf/tagtext.h"

#include "psf/psftag.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

constexpr char Replacement[] = "\xEF\xBF\xBD"; // U+FFFD

// One iconv descriptor from an encoding to UTF-8, for one text.
class Decoder {
public:
    explicit Decoder(const char *from) : cd(iconv_open("UTF-8", from)) {}
    ~Decoder() {
        if (cd != invalid()) iconv_close(cd);
    }
    // A copy would close the same descriptor twice.
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // Appends `in` as UTF-8 to out. With replace, each byte that cannot be
    // decoded becomes U+FFFD; without, a false return leaves out as it was.
    bool Decode(std::string_view in, bool replace, std::string &out) {
        if (cd == invalid()) return false;
        // Clears any shift state left by the previous line.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        size_t kept = out.size();
        char *src = const_cast<char *>(in.data());
        size_t left = in.size();
        char buf[1024];
        while (left > 0) {
            char *dst = buf;
            size_t room = sizeof buf;
            size_t r = iconv(cd, &src, &left, &dst, &room);
            out.append(buf, static_cast<size_t>(dst - buf));
            // E2BIG only means buf is full: src and left have advanced, so a 3000-byte ASCII line
            // takes three passes.
            if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
            if (!replace) {
                // Drops output of earlier passes, so the next encoding starts clean.
                out.resize(kept);
                return false;
            }
            out += Replacement; // a byte that starts no character here
            src++;
            left--;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
        return true;
    }

private:
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }
    iconv_t cd;
};

} // namespace

std::string TagTextUtf8(const char *raw) {
    if (!raw) return {};
    char flag[8];
    bool utf8 = psftag_raw_getvar(raw, "utf8", flag, sizeof flag) == 0 && std::strcmp(flag, "1") == 0;
    Decoder fromUtf8("UTF-8"), fromCp932("CP932"), from1252("WINDOWS-1252");
    std::string out;
    std::string_view text(raw);
    while (!text.empty()) {
        size_t end = text.find('\n');
        // The newline stays with its line, which preserves the line breaks in out.
        std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        text.remove_prefix(line.size());
        if (utf8) {
            fromUtf8.Decode(line, true, out);
        } else if (!fromUtf8.Decode(line, false, out) && !fromCp932.Decode(line, false, out)) {
            // Last resort, hence replace: E9 before a newline fails as UTF-8 and CP932, and
            // becomes é here.
            from1252.Decode(line, true, out);
        }
    }
    return out;
}

bool ReadTagTextUtf8(const char *path, std::string &text) {
    std::unique_ptr<char[]> block(new char[PSFTAG_BLOCK_SIZE]);
    // On failure text keeps its old value.
    if (psftag_readfromfile(block.get(), path) != 0) return false;
    text = TagTextUtf8(block.get());
    return true;
}
