// Builds small PSF/USF files for tests: header, sparse lists, tag text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace psftest {

inline void Put32(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; i++)
        s.push_back(static_cast<char>(v >> (8 * i)));
}

struct Block {
    uint32_t offset;
    std::string data;
};

// "SR64", then (length, offset, data) per block, then a length of 0.
inline std::string SparseList(const std::vector<Block> &blocks) {
    std::string s = "SR64";
    for (const Block &b : blocks) {
        Put32(s, static_cast<uint32_t>(b.data.size()));
        Put32(s, b.offset);
        s += b.data;
    }
    Put32(s, 0);
    return s;
}

inline std::string EmptyList() {
    return std::string(4, '\0');
}

// A PSF file with the given version byte, reserved area, program and tags.
// tags == nullptr: no "[TAG]" at all.
inline std::string Psf(const std::string &reserved, const char *tags, const std::string &program = "",
                       unsigned char version = 0x21) {
    std::string s = "PSF";
    s.push_back(static_cast<char>(version));
    Put32(s, static_cast<uint32_t>(reserved.size()));
    Put32(s, static_cast<uint32_t>(program.size()));
    Put32(s, 0);
    s += reserved;
    s += program;
    if (tags) s += std::string("[TAG]") + tags;
    return s;
}

inline std::string Usf(const std::vector<Block> &rom, const std::vector<Block> &state, const char *tags) {
    return Psf(SparseList(rom) + SparseList(state), tags);
}

// A temporary directory, removed with its files at the end of the test.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/vellin-test-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::string cmd = "rm -rf '" + path + "'";
        if (std::system(cmd.c_str()) != 0) {
        }
    }
    std::string Write(const std::string &name, const std::string &content) const {
        std::string p = path + "/" + name;
        FILE *f = std::fopen(p.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
        return p;
    }
    std::string Read(const std::string &name) const {
        std::string p = path + "/" + name, s;
        FILE *f = std::fopen(p.c_str(), "rb");
        if (!f) return s;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, n);
        std::fclose(f);
        return s;
    }
};

} // namespace psftest
