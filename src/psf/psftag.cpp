// PSF tag text: one name=value variable per line; a value of several lines is
// several consecutive lines with the same name. Every lookup is one forward
// scan; nothing is allocated.
#include "psf/psftag.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/types.h>
#include <unistd.h>

// Newline counts as blank, but NUL does not, so loops that skip blanks stop at the end of the
// text.
static inline bool IsBlank(unsigned char c) {
    return c >= 0x01 && c <= 0x20;
}
static inline unsigned char Lower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}
static inline bool IsNameEnd(unsigned char c) {
    return IsBlank(c) || c == '=';
}

// Returns the offset of the first line whose name matches, ignoring ASCII case, or -1. Leading
// blanks and empty lines are skipped, so the offset points at the name itself.
int find_tag_var_start(const char *tag, const char *name) {
    if (!tag || !name) return -1;
    const auto *t = reinterpret_cast<const unsigned char *>(tag);
    const auto *n = reinterpret_cast<const unsigned char *>(name);
    int p = 0;
    for (;;) {
        while (IsBlank(t[p]))
            p++;
        if (t[p] == 0) return -1;
        int q = p;
        int k = 0;
        bool matched = true;
        while (n[k]) {
            // The text ends inside the name, so no later line can match.
            if (t[q] == 0) return -1;
            if (Lower(t[q]) != Lower(n[k])) {
                matched = false;
                break;
            }
            q++;
            k++;
        }
        if (matched) {
            for (;;) {
                unsigned char c = t[q];
                if (c == 0) return -1;
                if (c == '=') return p;
                // Only blanks may stand between the name and '='. This keeps "title" from matching
                // a line "titles=x".
                if (c == '\n' || !IsBlank(c)) break;
                q++;
            }
        }
        // Rest of the line.
        while (t[q] != '\n') {
            if (t[q] == 0) return -1;
            q++;
        }
        p = q;
    }
}

// Expects tag to point at the start of a variable, and takes the name to compare from there. It
// steps over each following line with that name and returns the offset of the next variable or of
// the end: "a=1\na=2\nb=3" gives 8.
int find_tag_var_end(const char *tag) {
    if (!tag) return 0;
    const auto *t = reinterpret_cast<const unsigned char *>(tag);
    int p = 0;
    for (;;) {
        while (IsBlank(t[p]))
            p++;
        if (t[p] == 0) return p;
        int k = 0;
        for (;;) {
            unsigned char a = t[k], b = t[p + k];
            if (b == 0) return p;
            bool ae = IsNameEnd(a), be = IsNameEnd(b);
            // Both names must end at the same position; if just one ends, it is merely a prefix of
            // the other.
            if (ae && be) break;
            if (ae || be || Lower(a) != Lower(b)) return p; // another variable
            k++;
        }
        int q = p + k;
        for (;;) {
            unsigned char c = t[q];
            if (c == 0 || c == '\n') return p; // the name and only blanks: not ours
            if (c == '=' || !IsBlank(c)) break;
            q++;
        }
        while (t[q] != '\n') {
            if (t[q] == 0) return q;
            q++;
        }
        p = q;
    }
}

int psftag_raw_getvar(const char *tag, const char *name, char *out, int size) {
    if (size <= 0) return -1;
    // Makes out an empty string when the variable is not found.
    out[0] = 0;
    int s = find_tag_var_start(tag, name);
    if (s < 0) return -1;
    const auto *t = reinterpret_cast<const unsigned char *>(tag);
    int e = s + find_tag_var_end(tag + s);
    int i = s, o = 0;
    while (i < e) {
        while (i < e && t[i] != '=')
            i++;
        if (i >= e) break;
        // Joins the values of repeated lines. A leading empty value adds no newline, as o is still
        // 0.
        if (o > 0 && o < size) out[o++] = '\n';
        bool end = false;
        do {
            i++;
            if (i >= e) {
                end = true;
                break;
            }
        } while (IsBlank(t[i]) && t[i] != '\n');
        if (end) break;
        int start = o;
        for (;;) {
            unsigned char c = t[i++];
            if (c == '\n') break;
            if (o < size) out[o++] = static_cast<char>(c);
            if (i >= e) break;
        }
        // Trims this line only; start lies after the joining newline, so earlier lines are not
        // touched.
        while (o > start && IsBlank(static_cast<unsigned char>(out[o - 1])))
            o--;
    }
    // Text that is too long is cut to size - 1 characters, and the call still returns 0.
    out[o >= size ? size - 1 : o] = 0;
    return 0;
}

// Replaces a variable where it stands, appends it if absent, or removes it when the value is
// blank. Returns the offset just past the text written.
int psftag_raw_setvar(char *tag, int size, const char *name, const char *value) {
    if (size <= 0 || !tag || !name) return 0;
    if (!value) value = ""; // a missing value removes the variable, like an empty one
    int L = static_cast<int>(std::strlen(tag));
    int m = size - 1;
    // m is the highest index the terminator may take; text already longer than size - 1 keeps its
    // present length as the limit.
    if (m < L) m = L;
    int namelen = static_cast<int>(std::strlen(name));
    int n = namelen + 2;
    bool present = false;
    for (const char *v = value; *v; v++) {
        n++;
        // Each further line repeats the name and '='. For name "a" and value "x\ny", n is 8, the
        // length of "a=x\na=y\n".
        if (*v == '\n') n += namelen + 1;
        unsigned char c = static_cast<unsigned char>(*v);
        if (c == '\n' || !IsBlank(c)) present = true;
    }
    if (!present) n = 0; // an empty or blank value removes the variable

    int w;
    int s = find_tag_var_start(tag, name);
    if (s < 0) {
        w = L;
        // Drops trailing blanks so that the new variable starts on a line of its own, after
        // exactly one newline.
        while (w > 0 && IsBlank(static_cast<unsigned char>(tag[w - 1])))
            w--;
        if (w > 0 && w < m) tag[w++] = '\n';
        if (w + n > m) n = m - w;
        tag[w + n] = 0;
    } else {
        if (s + n > m) n = m - s;
        int oldend = s + find_tag_var_end(tag + s);
        int t = L - oldend;
        // When space runs out, the end of the following text is cut rather than the new value.
        if (t > m - (s + n)) t = m - (s + n);
        // The tail has to move before the new text is written, which could otherwise overwrite it.
        // The two ranges may overlap, hence memmove.
        if (t != 0 && s + n != oldend) std::memmove(tag + s + n, tag + oldend, t);
        // Right after the moved tail (never beyond m): a NUL further on would
        // keep stale bytes of the old text.
        tag[s + n + t] = 0;
        w = s;
    }

    const int B = w + n;
    const char *v = value;
    int pos = w;
    // Writes one name=value line per line of the value and stops at B, even in the middle of a
    // name if n was cut. With n = 0 nothing is written.
    while (pos < B) {
        for (const char *c = name; *c && pos < B; c++)
            tag[pos++] = *c;
        if (pos < B) tag[pos++] = '=';
        while (*v && *v != '\n' && pos < B)
            tag[pos++] = *v++;
        if (pos < B) tag[pos++] = '\n';
        if (*v == 0) break;
        if (*v == '\n') v++;
    }
    return B;
}

int psftag_getvar(const char *block, const char *name, char *out, int size) {
    return psftag_raw_getvar(block, name, out, size);
}

// The block must really have PSFTAG_BLOCK_SIZE bytes, since that is the limit given to the writer.
int psftag_setvar(char *block, const char *name, const char *value) {
    return psftag_raw_setvar(block, PSFTAG_BLOCK_SIZE, name, value);
}

void psftag_getraw(const char *block, char *out, int size) {
    if (size <= 0) return;
    std::strncpy(out, block, static_cast<size_t>(size));
    // strncpy adds no terminator when the source fills the whole buffer.
    out[size - 1] = 0;
}

void psftag_setraw(char *block, const char *raw) {
    std::strncpy(block, raw, PSFTAG_BLOCK_SIZE);
    block[PSFTAG_BLOCK_SIZE - 1] = 0;
}

// Offset of "[TAG]" from the 12-byte header; -1 when it is not a PSF header.
static long long TagOffset(FILE *f) {
    unsigned char h[12];
    if (std::fread(h, 1, 12, f) != 12 || std::memcmp(h, "PSF", 3) != 0) return -1;
    // The sizes are little-endian. The top byte is cast before shifting, as a promoted int could
    // overflow into its sign bit.
    uint32_t reserved = h[4] | h[5] << 8 | h[6] << 16 | static_cast<uint32_t>(h[7]) << 24;
    uint32_t program = h[8] | h[9] << 8 | h[10] << 16 | static_cast<uint32_t>(h[11]) << 24;
    // The sum is formed in 64 bits, so two large sizes cannot wrap round.
    return 16LL + reserved + program;
}

int psftag_readfromfile(char *block, const char *path) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return -1;
    long long at = TagOffset(f);
    char mark[5];
    if (at < 0 || fseeko(f, at, SEEK_SET) != 0 || std::fread(mark, 1, 5, f) != 5 ||
        std::memcmp(mark, "[TAG]", 5) != 0) {
        std::fclose(f);
        return -1;
    }
    long long start = at + 5;
    long long length = 0;
    if (fseeko(f, 0, SEEK_END) == 0) length = ftello(f) - start;
    if (length < 0) length = 0;
    // Leaves the last byte of the block for the terminator that memset provides.
    if (length > PSFTAG_BLOCK_SIZE - 1) length = PSFTAG_BLOCK_SIZE - 1;
    std::memset(block, 0, PSFTAG_BLOCK_SIZE);
    if (fseeko(f, start, SEEK_SET) == 0) {
        size_t got = std::fread(block, 1, static_cast<size_t>(length), f);
        (void)got; // what could be read is kept
    }
    std::fclose(f);
    return 0;
}

int psftag_writetofile(const char *block, const char *path) {
    // Opens for update: an absent file is not created, and the existing contents are kept.
    FILE *f = std::fopen(path, "r+b");
    if (!f) return -1;
    long long at = TagOffset(f);
    if (at < 0 || fseeko(f, at, SEEK_SET) != 0) {
        std::fclose(f);
        return -1;
    }
    size_t len = strnlen(block, PSFTAG_BLOCK_SIZE - 1);
    // The flush must precede the truncation below, because text still buffered would be written
    // after the cut.
    bool ok =
        std::fwrite("[TAG]", 1, 5, f) == 5 && std::fwrite(block, 1, len, f) == len && std::fflush(f) == 0;
    // Cut the file right after the new text: old tag bytes left behind would
    // be read back as part of the tags.
    if (ok) ok = ftruncate(fileno(f), static_cast<off_t>(at + 5 + static_cast<long long>(len))) == 0;
    // Closing can also report a failed write, so it counts towards the result.
    if (std::fclose(f) != 0) ok = false;
    return ok ? 0 : -1;
}
