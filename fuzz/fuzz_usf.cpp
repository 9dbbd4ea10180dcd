// The USF loader on arbitrary bytes. The input is cut at the marker "@@LIB@@"
// into a song file and up to two library files, written to a temporary
// directory as song.miniusf, a.usflib and b.usflib, so the "_lib" chain is
// walked for real. Blocks must never land outside their images.
#include "host/fileinfo.h"
#include "machine/memory.h"
#include "psf/usf.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

static std::string dir;
static uint8_t *rom;
static uint8_t *state;

static void RemoveFiles() {
    for (const char *name : {"song.miniusf", "a.usflib", "b.usflib"}) unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());
}

static void WriteFile(const std::string &name, const std::string &content) {
    FILE *f = std::fopen((dir + "/" + name).c_str(), "wb");
    if (!f) return;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (dir.empty()) {
        char tmpl[] = "/tmp/fuzz_usf-XXXXXX";
        if (!mkdtemp(tmpl)) return 0;
        dir = tmpl;
        std::atexit(RemoveFiles);
        // Exactly the image sizes, so ASan sees any write past them.
        rom = static_cast<uint8_t *>(std::malloc(UsfRomImageSize));
        state = static_cast<uint8_t *>(std::malloc(UsfSaveStateImageSize));
        std::FILE *quiet = std::freopen("/dev/null", "w", stdout); // the loader's messages
        (void)quiet;
    }
    std::string input(reinterpret_cast<const char *>(data), size);
    const std::string marker = "@@LIB@@";
    const char *names[] = {"song.miniusf", "a.usflib", "b.usflib"};
    for (int i = 0; i < 3; i++) {
        size_t at = input.find(marker);
        std::string part = input.substr(0, at);
        WriteFile(names[i], part);
        input = at == std::string::npos ? std::string() : input.substr(at + marker.size());
    }

    ROM = rom;
    savestatespace = state;
    TrackLength = 0;
    FadeLength = 0;
    relvol = 1.0;
    EnableCompare = 0;
    std::string song = dir + "/song.miniusf";
    ReadUSF(song.c_str());
    char title[256];
    int length;
    getfileinfo(song.c_str(), title, &length);
    infoDlg(song.c_str(), nullptr);
    return 0;
}
