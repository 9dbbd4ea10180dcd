// USF loader. A USF file is a PSF file (version 0x21) whose reserved area holds
// two sparse lists, the cartridge image and the save-state image; a miniUSF
// names a library in its "_lib" tag, which is loaded first and overlaid.
// Everything in the file is outside input: every block is checked against the
// image it writes to, and the library chain is bounded.
#include "psf/usf.h"

#include "base/console.h"
#include "psf/tagtime.h"
#include "base/settings.h"
#include "machine/memory.h"
#include "psf/psftag.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int TrackLength = 0;
int FadeLength = 0;
double relvol = 1.0;
uint32_t UsfRomImageEnd = 0;
uint8_t UsfSaveStatePages[(UsfSaveStateImageSize + UsfImagePage - 1) / UsfImagePage];

namespace {
// A joined library path may be as long as the system allows a path to be.
constexpr size_t MaxLibraryPath = PATH_MAX - 1;

struct FileId {
    dev_t dev;
    ino_t ino;
};

uint32_t Le32(const uint8_t *b) {
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

bool ReadWord(FILE *f, uint32_t &word) {
    uint8_t b[4];
    if (std::fread(b, 1, 4, f) != 4) return false;
    word = Le32(b);
    return true;
}

int AddMs(int a, int b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int ReadChain(const char *path, std::vector<FileId> &chain, int depth, const char *namedBy);

// Sets are often made on file systems that ignore case, so a tag may name
// "Game.usflib" for the file "game.usflib". When the exact name does not
// exist, the one entry of its directory whose name matches without regard
// to case is taken. Returns 1 (message shown) when several entries match;
// otherwise 0 with path left as it is when nothing better was found.
int MatchLibraryCase(std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 || errno != ENOENT) return 0;
    size_t slash = path.rfind('/');
    std::string prefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = path.substr(prefix.size());
    if (name.empty()) return 0;
    DIR *dir = opendir(prefix.empty() ? "." : prefix.c_str());
    if (dir == nullptr) return 0;
    std::vector<std::string> found;
    while (const dirent *entry = readdir(dir))
        if (strcasecmp(entry->d_name, name.c_str()) == 0) found.push_back(entry->d_name);
    closedir(dir);
    if (found.size() == 1) {
        path = prefix + found[0];
    } else if (found.size() > 1) {
        std::sort(found.begin(), found.end());
        std::string names;
        for (const std::string &f : found)
            names += (names.empty() ? "" : ", ") + f;
        DisplayError("Failed to open file\n%s\n(more than one file has that name without regard to case: %s)",
                     path.c_str(), names.c_str());
        return 1;
    }
    return 0;
}
} // namespace

int (*UsfFileCheck)(const char *path, const struct stat &st) = nullptr;

// The system's reason, and for a library the song whose _lib names it.
static void OpenFailed(const char *path, int error, const char *namedBy) {
    if (namedBy != nullptr)
        DisplayError("Failed to open file\n%s\n%s\n(the library named by the _lib tag of %s)", path,
                     std::strerror(error), namedBy);
    else
        DisplayError("Failed to open file\n%s\n%s", path, std::strerror(error));
}

FILE *OpenRegularFile(const char *path, struct stat *st, bool quiet, const char *namedBy) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer: forever.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (!quiet) OpenFailed(path, errno, namedBy);
        return nullptr;
    }
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        if (!quiet) DisplayError("Not a regular file: %s", path);
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE *f = fdopen(fd, "rb");
    if (!f) {
        if (!quiet) OpenFailed(path, errno, namedBy);
        close(fd);
    }
    return f;
}

int IsValidUSF(const uint8_t *s) {
    return s[0] == 'P' && s[1] == 'S' && s[2] == 'F' && s[3] == 0x21;
}

int IsTagPresent(const uint8_t *b) {
    return std::memcmp(b, "[TAG]", 5) == 0;
}

bool LibraryPath(const std::string &directory, const char *tag, std::string &path) {
    std::string name = tag;
    std::replace(name.begin(), name.end(), '\\', '/');
    bool drive = name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
    if ((!name.empty() && name[0] == '/') || drive) return false;
    path = directory + name;
    return true;
}

void splitpath(const char *path, char *directory) {
    const char *slash = std::strrchr(path, '/');
    size_t len = 0;
    if (slash && slash[1] != 0) len = static_cast<size_t>(slash - path) + 1;
    std::memcpy(directory, path, len);
    directory[len] = 0;
}

int ReadSparse(FILE *file, uint8_t *image, uint32_t imagesize, uint32_t *highest, uint8_t *pages) {
    uint8_t signature[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    size_t got = std::fread(signature, 1, 4, file);
    if (got == 4 && Le32(signature) == 0) return 0; // empty list
    if (got != 4 || std::memcmp(signature, "SR64", 4) != 0) {
        DisplayError("Bad sparse ROM");
        std::fclose(file);
        return 1;
    }
    for (;;) {
        uint32_t len = 0, offset = 0;
        if (!ReadWord(file, len)) {
            DisplayError("Failed to copy sparse to memory\nlen=%08x", len);
            std::fclose(file);
            return 1;
        }
        if (len == 0) return 0;
        if (!ReadWord(file, offset)) {
            DisplayError("Failed to copy sparse to memory\nlen=%08x", len);
            std::fclose(file);
            return 1;
        }
        // 64-bit sum: offset + len must not wrap past the check.
        if (static_cast<uint64_t>(offset) + len > imagesize) {
            DisplayError("Sparse block outside its image\noffset=%08x len=%08x", offset, len);
            std::fclose(file);
            return 1;
        }
        if (std::fread(image + offset, 1, len, file) != len) {
            DisplayError("Failed to copy sparse to memory\nlen=%08x", len);
            std::fclose(file);
            return 1;
        }
        if (highest != nullptr && offset + len > *highest) *highest = offset + len;
        if (pages != nullptr && len != 0)
            std::memset(pages + offset / UsfImagePage, 1, (offset + len - 1) / UsfImagePage - offset / UsfImagePage + 1);
    }
}

namespace {
// namedBy: the song whose _lib names this file (null for the song itself).
int ReadChain(const char *path, std::vector<FileId> &chain, int depth, const char *namedBy) {
    if (depth > UsfMaxLibraryDepth) {
        DisplayError("Library chain too deep\n%s", path);
        return 1;
    }
    struct stat st;
    FILE *f = OpenRegularFile(path, &st, false, namedBy);
    if (!f) return 1;
    for (const FileId &id : chain)
        if (id.dev == st.st_dev && id.ino == st.st_ino) {
            DisplayError("Library chain repeats a file\n%s", path);
            std::fclose(f);
            return 1;
        }
    chain.push_back({st.st_dev, st.st_ino});
    if (UsfFileCheck != nullptr && UsfFileCheck(path, st) != 0) {
        std::fclose(f);
        return 1;
    }

    uint8_t header[16];
    if (std::fread(header, 1, 4, f) != 4 || !IsValidUSF(header)) {
        DisplayError("Not a USF file\n%s", path);
        std::fclose(f);
        return 1;
    }
    // A header cut short reads as zero sizes: no tags, no blocks.
    std::memset(header + 4, 0, 12);
    size_t got = std::fread(header + 4, 1, 12, f);
    (void)got;
    uint32_t reserved = Le32(header + 4);
    uint32_t program = Le32(header + 8);

    uint8_t mark[5];
    long long tagat = 16LL + program + reserved;
    if (fseeko(f, tagat, SEEK_SET) == 0 && std::fread(mark, 1, 5, f) == 5 && IsTagPresent(mark)) {
        std::vector<char> tags(PSFTAG_BLOCK_SIZE, 0);
        size_t n = std::fread(tags.data(), 1, PSFTAG_BLOCK_SIZE - 1, f);
        if (n > 0) {
            char lib[PATH_MAX], text[256];
            psftag_raw_getvar(tags.data(), "_lib", lib, sizeof lib);
            // A length or fade that is no usable time counts as absent (the
            // default length applies): a wrapped or negative value would
            // never end the song.
            psftag_raw_getvar(tags.data(), "length", text, sizeof text);
            if (!IgnoreTrackLength && TagLengthMs(text) > 0) TrackLength = TagLengthMs(text);
            psftag_raw_getvar(tags.data(), "fade", text, sizeof text);
            if (!IgnoreTrackLength && TagFadeMs(text) > 0) {
                FadeLength = TagFadeMs(text);
                TrackLength = AddMs(TrackLength, FadeLength);
            }
            psftag_raw_getvar(tags.data(), "volume", text, sizeof text);
            if (text[0]) relvol = std::strtod(text, nullptr) * defrelvol;
            psftag_raw_getvar(tags.data(), "_enablecompare", text, sizeof text);
            if (text[0]) EnableCompare = 1;
            std::vector<char>().swap(tags);

            if (lib[0]) {
                std::string directory(std::strlen(path) + 1, '\0');
                splitpath(path, directory.data());
                directory.resize(std::strlen(directory.c_str()));
                if (directory.size() + std::strlen(lib) > MaxLibraryPath) {
                    DisplayError("Library path too long\n%s%s", directory.c_str(), lib);
                    std::fclose(f);
                    return 1;
                }
                std::string libpath;
                if (!LibraryPath(directory, lib, libpath)) {
                    DisplayError("Library name is an absolute path (it must name a file beside the song)\n%s", lib);
                    std::fclose(f);
                    return 1;
                }
                if (MatchLibraryCase(libpath) != 0 || ReadChain(libpath.c_str(), chain, depth + 1, path) != 0) {
                    std::fclose(f);
                    return 1;
                }
            }
        }
    }

    if (DefaultLength && TrackLength == 0) {
        TrackLength = (deflen + deffade) * 1000;
        FadeLength = deffade * 1000;
    }
    fseeko(f, 16, SEEK_SET);
    if (program != 0) DisplayError("What's in code ?");
    if (reserved != 0) {
        if (ReadSparse(f, ROM, UsfRomImageSize, &UsfRomImageEnd) != 0) return 1;
        if (ReadSparse(f, savestatespace, UsfSaveStateImageSize, nullptr, UsfSaveStatePages) != 0) return 1;
    }
    std::fclose(f);
    return 0;
}
} // namespace

int ReadUSF(const char *path) {
    UsfRomImageEnd = 0;
    std::memset(UsfSaveStatePages, 0, sizeof UsfSaveStatePages);
    std::vector<FileId> chain;
    return ReadChain(path, chain, 1, nullptr);
}
