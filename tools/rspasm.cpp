// rspasm: assembles a signal-processor program (syntax in rspasm.h) into a
// C source of two arrays (IMEM text, DMEM data) for a song driver, or into
// raw binaries.
#include "rspasm.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

void Usage() {
    std::fprintf(stderr, "usage: rspasm [-o FILE.c --name NAME] [--text FILE] [--data FILE] SOURCE.s\n"
                         "  -o FILE.c     C source with NAME_text[] and NAME_data[] (32-bit words, padded\n"
                         "                to 16 bytes) and their sizes in bytes, NAME_text_size and NAME_data_size\n"
                         "  --name NAME   prefix of the arrays (default: ucode)\n"
                         "  --text FILE   raw IMEM image; --data FILE  raw DMEM image\n");
}

bool WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    f.close();
    if (!f) {
        std::fprintf(stderr, "rspasm: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

std::string CArray(const std::string &name, std::vector<uint8_t> bytes) {
    bytes.resize((bytes.size() + 15) & ~size_t(15), 0); // whole DMA rows
    if (bytes.empty()) bytes.resize(16, 0);
    std::ostringstream o;
    o << "const unsigned int " << name << "[" << bytes.size() / 4 << "] __attribute__((aligned(16))) = {";
    for (size_t i = 0; i < bytes.size(); i += 4) {
        unsigned w = unsigned(bytes[i]) << 24 | unsigned(bytes[i + 1]) << 16 | unsigned(bytes[i + 2]) << 8 | bytes[i + 3];
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%08X", w);
        o << (i % 32 ? " " : "\n    ") << buf << ",";
    }
    o << "\n};\nconst unsigned int " << name << "_size = " << bytes.size() << ";\n";
    return o.str();
}

} // namespace

int main(int argc, char **argv) {
    std::string out, name = "ucode", text, data, src;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool hasNext = i + 1 < argc;
        if ((a == "-o" || a == "--name" || a == "--text" || a == "--data") && !hasNext) {
            Usage();
            return 1;
        }
        if (a == "-o") out = argv[++i];
        else if (a == "--name") name = argv[++i];
        else if (a == "--text") text = argv[++i];
        else if (a == "--data") data = argv[++i];
        else if (a == "-h" || a == "--help") {
            Usage();
            return 0;
        } else if (src.empty() && a[0] != '-') src = a;
        else {
            Usage();
            return 1;
        }
    }
    if (src.empty()) {
        Usage();
        return 1;
    }
    std::ifstream f(src, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "rspasm: cannot read %s\n", src.c_str());
        return 1;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    RspImage image;
    std::string error;
    if (!RspAssemble(ss.str(), image, error)) {
        std::fprintf(stderr, "%s: %s\n", src.c_str(), error.c_str());
        return 1;
    }
    bool ok = true;
    if (!out.empty()) {
        std::string c = "/* Made by rspasm from " + src + "; do not edit. */\n" + CArray(name + "_text", image.text) +
                        CArray(name + "_data", image.data);
        ok = WriteFile(out, c) && ok;
    }
    if (!text.empty()) ok = WriteFile(text, std::string(image.text.begin(), image.text.end())) && ok;
    if (!data.empty()) ok = WriteFile(data, std::string(image.data.begin(), image.data.end())) && ok;
    return ok ? 0 : 1;
}
