// Tag functions on arbitrary bytes: lookups and edits of the text, and the
// file functions on the bytes as a whole file.
#include "psf/psftag.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

static std::string TempPath() {
    static std::string path;
    if (path.empty()) {
        char tmpl[] = "/tmp/fuzz_psftag-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd >= 0) close(fd);
        path = tmpl;
        std::atexit([] { unlink(path.c_str()); });
    }
    return path;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Layout: [size byte][name bytes up to '\n'][value up to '\n'][tag text].
    if (size < 1) return 0;
    int bufsize = data[0] + 1;
    std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    std::string name, value;
    size_t nl = rest.find('\n');
    if (nl != std::string::npos) {
        name = rest.substr(0, nl);
        rest = rest.substr(nl + 1);
        nl = rest.find('\n');
        if (nl != std::string::npos) {
            value = rest.substr(0, nl);
            rest = rest.substr(nl + 1);
        }
    }
    name = name.c_str(); // up to any NUL
    value = value.c_str();
    std::string text = rest.c_str();

    char out[300];
    for (const char *n : {name.c_str(), "length", "fade", "_lib", "title", ""}) {
        psftag_raw_getvar(text.c_str(), n, out, bufsize);
        psftag_raw_getvar(text.c_str(), n, out, sizeof out);
    }
    int start = find_tag_var_start(text.c_str(), name.c_str());
    if (start >= 0) find_tag_var_end(text.c_str() + start);

    // Edit in a buffer exactly as large as the size says, text cut to fit.
    int room = bufsize + static_cast<int>(text.size() % 64);
    std::vector<char> buf(static_cast<size_t>(room));
    std::snprintf(buf.data(), buf.size(), "%s", text.c_str());
    psftag_raw_setvar(buf.data(), room, name.c_str(), value.c_str());
    psftag_raw_getvar(buf.data(), name.c_str(), out, sizeof out);

    // A text longer than the stated size: the edit may use the text's own
    // length, never more.
    int small = bufsize % 8 + 1;
    std::vector<char> whole(text.begin(), text.end());
    whole.resize(std::max(whole.size() + 1, static_cast<size_t>(small)), 0);
    psftag_raw_setvar(whole.data(), small, name.c_str(), value.c_str());

    // Whole-file functions on the raw input.
    std::string path = TempPath();
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::vector<char> block(PSFTAG_BLOCK_SIZE);
    if (psftag_readfromfile(block.data(), path.c_str()) == 0) {
        psftag_setvar(block.data(), name.c_str(), value.c_str());
        psftag_writetofile(block.data(), path.c_str());
        psftag_readfromfile(block.data(), path.c_str());
    }
    return 0;
}
