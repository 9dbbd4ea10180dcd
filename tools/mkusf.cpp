// mkusf: turns a linked sound driver (a big-endian MIPS ELF, or flat binaries with
// their load addresses) into a USF whose save state starts it, or into a miniUSF
// that only overrides a few words (a song-selection word) of a library.
//
// The images are written as the loader keeps them: 32-bit words in little-endian
// (host) order, so every big-endian machine word is byte-swapped on the way out.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Builds a USF file from the command line. main loads the ELF and then the flat binaries into a
// Program, whose two Images keep RDRAM and cartridge bytes in machine order, and patches in the
// --set words afterwards because they may name ELF symbols. ImageBlocks turns an Image into
// word-aligned, byte-swapped Blocks, RomHeader and StateHeader supply the two headers, and PutList
// packs the blocks into the reserved area that WriteUsf wraps with a PSF header and tags. A
// miniUSF skips the headers and carries just the patched words. Errors end the process through
// Fail.
constexpr uint32_t kStateSignature = 0x23D8A6C8;
constexpr uint32_t kRdramBytes = 0x400000; // RDRAM size N stored in the state
// 1884 is a multiple of 4, so a word boundary in RDRAM is also one in the state. RDRAM offset
// 0x1000 lands at 1884 + 4096 = 5980.
constexpr uint32_t kRdramOffset = 1884;    // state offset of RDRAM
constexpr uint32_t kRomWindow = 0x10000000;
constexpr uint32_t kRomBytes = 0x4000000;   // the largest cartridge: 64 MiB
constexpr uint64_t kAiClockNtsc = 48681812; // output rate = clock / (dacrate + 1)

struct Options {
    std::string output;
    std::string elf;
    std::vector<std::pair<std::string, uint32_t>> bins; // file, virtual load address
    // Left empty when not given, so that the ELF's entry point or __stack_top can step in. A zero
    // given by the user still counts as given.
    std::optional<uint32_t> entry, stack;
    uint32_t dacrate = 1520;
    uint32_t vsync = 0x20C;
    uint32_t mimask = 0x09;       // SP and VI
    uint32_t status = 0x20000401; // CU1, IM2, IE
    uint32_t fcsr = 0;            // FPU control/status: round to nearest
    // Empty means one full retrace period, worked out from vsync in StateHeader.
    std::optional<uint32_t> vitimer;
    std::string name = "VELLIN SONG";
    // Kept as text until the program is loaded, since the left side may be one of its symbols. The
    // right side must be a number.
    std::vector<std::pair<std::string, std::string>> sets; // symbol or address, value
    std::vector<std::pair<std::string, std::string>> tags;
    // Empty means a full USF. Otherwise it selects the short path in main and becomes the _lib
    // tag.
    std::string mini; // library named by a miniUSF
};

[[noreturn]] void Fail(const std::string &msg) {
    std::fprintf(stderr, "mkusf: %s\n", msg.c_str());
    std::exit(1);
}

// Base 0 lets strtoull take decimal, 0x hexadecimal and leading-zero octal. Trailing text fails
// through *end, and a small negative number fails too: "-1" wraps to a 64-bit value far above
// 0xFFFFFFFF. On failure out keeps its old value.
bool ParseNumber(const std::string &text, uint32_t &out) {
    if (text.empty()) return false;
    // strtoull sets errno on overflow but does not clear it on success, so a stale value would
    // reject a good number.
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno || *end || v > 0xFFFFFFFFull) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

uint32_t Number(const std::string &text, const char *what) {
    uint32_t v;
    if (!ParseNumber(text, v)) Fail(std::string("bad number for ") + what + ": '" + text + "'");
    return v;
}

std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) Fail("cannot open " + path);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The bounds check sits here so that LoadElf can follow offsets taken from the file without
// checking each field first.
uint32_t Be32(const std::vector<uint8_t> &d, size_t o) {
    if (o + 4 > d.size()) Fail("truncated ELF file");
    return uint32_t(d[o]) << 24 | uint32_t(d[o + 1]) << 16 | uint32_t(d[o + 2]) << 8 | d[o + 3];
}

uint16_t Be16(const std::vector<uint8_t> &d, size_t o) {
    if (o + 2 > d.size()) Fail("truncated ELF file");
    return uint16_t(d[o] << 8 | d[o + 1]);
}

// Bytes in machine order at machine addresses; turned into swapped words on output.
struct Image {
    // Being an ordered map, it hands ImageBlocks the bytes in ascending address order, and a later
    // Put on the same address replaces the earlier byte. Addresses that were not written are
    // simply absent, which main uses to tell loaded bytes from .bss.
    std::map<uint32_t, uint8_t> bytes;
    void Put(uint32_t addr, const uint8_t *data, size_t n) {
        for (size_t i = 0; i < n; i++)
            bytes[addr + uint32_t(i)] = data[i];
    }
};

// Both images are keyed by offsets with the segment bits and window base already removed; entry
// and symbols keep full virtual addresses.
struct Program {
    uint32_t entry = 0;
    Image rdram; // physical RDRAM offsets
    Image rom;   // cartridge image offsets
    std::map<std::string, uint32_t> symbols;
};

// Strips the top three address bits to get the physical address, then picks the image by range.
// For example 0xB0001000 is in kseg1, has physical address 0x10001000 and goes to cartridge offset
// 0x1000. A piece must fit whole in one of the two; one that straddles the end of RDRAM is
// refused, not split.
void Place(Program &prog, uint32_t vaddr, const uint8_t *data, size_t n, const std::string &from) {
    uint32_t seg = vaddr & 0xE0000000u;
    uint32_t phys = vaddr & 0x1FFFFFFFu;
    if (seg != 0x80000000u && seg != 0xA0000000u)
        Fail(from + ": address " + std::to_string(vaddr) + " is neither kseg0 nor kseg1");
    // The second comparison catches a sum that wrapped around, which would otherwise look small
    // enough to fit.
    if (phys + n <= kRdramBytes && phys + n >= phys) {
        prog.rdram.Put(phys, data, n);
    } else if (phys >= kRomWindow && phys - kRomWindow + n <= kRomBytes) {
        prog.rom.Put(phys - kRomWindow, data, n);
    } else {
        char buf[96];
        std::snprintf(buf, sizeof buf, ": %zu bytes at %08x lie outside RDRAM (4 MiB) and the cartridge", n,
                      vaddr);
        Fail(from + buf);
    }
}

void LoadElf(Program &prog, const std::string &path) {
    std::vector<uint8_t> d = ReadFile(path);
    // 52 bytes is the size of a 32-bit ELF header, so the direct reads of d[4] and d[5] below stay
    // in range.
    if (d.size() < 52 || std::memcmp(d.data(),
                                     "\x7f"
                                     "ELF",
                                     4) != 0)
        Fail(path + ": not an ELF file");
    if (d[4] != 1 || d[5] != 2) Fail(path + ": not a 32-bit big-endian ELF file");
    if (Be16(d, 18) != 8) Fail(path + ": not a MIPS program");
    prog.entry = Be32(d, 24);
    uint32_t phoff = Be32(d, 28), shoff = Be32(d, 32);
    uint16_t phentsize = Be16(d, 42), phnum = Be16(d, 44);
    uint16_t shentsize = Be16(d, 46), shnum = Be16(d, 48);
    for (uint32_t i = 0; i < phnum; i++) {
        // The entry size comes from the header, not from a fixed 32, so tables with larger entries
        // are still walked correctly.
        size_t ph = size_t(phoff) + size_t(i) * phentsize;
        if (Be32(d, ph) != 1) // PT_LOAD
            continue;
        // Uses the virtual address of the segment, not the physical one, because Place derives the
        // physical address itself and needs the segment bits.
        uint32_t off = Be32(d, ph + 4), vaddr = Be32(d, ph + 8), filesz = Be32(d, ph + 16),
                 memsz = Be32(d, ph + 20);
        // The sum is done in size_t, so that on a 64-bit host two large 32-bit fields cannot wrap.
        // Place gets a raw pointer and relies on this check.
        if (size_t(off) + filesz > d.size()) Fail(path + ": segment runs past the end of the file");
        if (memsz == 0) continue;
        // the tail past filesz is .bss: the driver's start-up code clears it
        if (filesz) Place(prog, vaddr, d.data() + off, std::min(filesz, memsz), path);
    }
    // symbols, for --set and the defaults
    for (uint32_t i = 0; i < shnum; i++) {
        size_t sh = size_t(shoff) + size_t(i) * shentsize;
        if (Be32(d, sh + 4) != 2) // SHT_SYMTAB
            continue;
        uint32_t off = Be32(d, sh + 16), size = Be32(d, sh + 20), link = Be32(d, sh + 24);
        // sh_link of a symbol table is the index of the section holding its names.
        size_t strsh = size_t(shoff) + size_t(link) * shentsize;
        uint32_t stroff = Be32(d, strsh + 16), strsize = Be32(d, strsh + 20);
        // Both tables are checked as a whole here because the names below are read through a raw
        // pointer.
        if (size_t(off) + size > d.size() || size_t(stroff) + strsize > d.size())
            Fail(path + ": bad symbol table");
        // Each ELF32 symbol is 16 bytes, with the name offset first and the value next. A partial
        // entry at the end is ignored.
        for (uint32_t s = 0; s + 16 <= size; s += 16) {
            uint32_t nameoff = Be32(d, off + s), value = Be32(d, off + s + 4);
            if (nameoff >= strsize) continue;
            const char *name = reinterpret_cast<const char *>(d.data() + stroff + nameoff);
            size_t len = strnlen(name, strsize - nameoff);
            // Skips empty names and names with no terminator inside the string table. A repeated
            // name takes the last value; ELF puts local symbols before global ones, so a global
            // wins over a local of the same name.
            if (len && len < strsize - nameoff) prog.symbols[std::string(name, len)] = value;
        }
    }
}

// A number is tried first. A C identifier cannot start with a digit, so ordinary symbol names fall
// through to the table.
uint32_t Resolve(const Program &prog, const std::string &what) {
    uint32_t v;
    if (ParseNumber(what, v)) return v;
    auto it = prog.symbols.find(what);
    if (it == prog.symbols.end()) Fail("unknown symbol '" + what + "'");
    return it->second;
}

// ---- output ----

void PutLe32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; i++)
        out.push_back(uint8_t(v >> (8 * i)));
}

// Overwrites in place, so the buffer must already reach off + 4; StateHeader sizes its buffer
// before the first call.
void SetLe32(std::vector<uint8_t> &buf, size_t off, uint32_t v) {
    for (int i = 0; i < 4; i++)
        buf[off + i] = uint8_t(v >> (8 * i));
}

void SetLe64(std::vector<uint8_t> &buf, size_t off, uint64_t v) {
    SetLe32(buf, off, uint32_t(v));
    SetLe32(buf, off + 4, uint32_t(v >> 32));
}

struct Block {
    uint32_t offset;
    std::vector<uint8_t> data; // already in file order
};

// Groups an image's bytes into word-aligned runs and swaps every word.
std::vector<Block> ImageBlocks(const Image &img, uint32_t base) {
    // Builds each word from its bytes in big-endian position, and a byte missing from a partly
    // covered word counts as zero. Bytes 12 34 56 78 at 0x1000 give the word 0x12345678, which
    // PutLe32 writes as 78 56 34 12.
    std::map<uint32_t, uint32_t> words; // word address -> machine word
    for (auto [addr, byte] : img.bytes) {
        uint32_t w = addr & ~3u;
        words[w] |= uint32_t(byte) << (8 * (3 - (addr & 3)));
    }
    std::vector<Block> blocks;
    for (auto [addr, word] : words) {
        // A new block starts at the first word and wherever the word does not continue the
        // previous one. Each block gets its first word right after it is created, so no empty
        // block leaves here.
        if (blocks.empty() || blocks.back().offset + blocks.back().data.size() != base + addr)
            blocks.push_back({base + addr, {}});
        PutLe32(blocks.back().data, word);
    }
    return blocks;
}

// Layout: the SR64 marker, then size, offset and data for each block, then a zero size as the end
// mark. A block without data would therefore read as the end of the list, so callers must not pass
// one.
void PutList(std::vector<uint8_t> &out, const std::vector<Block> &blocks) {
    // An empty list is just the zero word, without the marker.
    if (blocks.empty()) {
        PutLe32(out, 0);
        return;
    }
    out.insert(out.end(), {'S', 'R', '6', '4'});
    for (const Block &b : blocks) {
        PutLe32(out, uint32_t(b.data.size()));
        PutLe32(out, b.offset);
        out.insert(out.end(), b.data.begin(), b.data.end());
    }
    PutLe32(out, 0);
}

// Returns the 64 header bytes in big-endian machine order. main stores them in the cartridge
// image, where ImageBlocks swaps them, and StateHeader makes its own swapped copy from the same
// bytes, so the two agree.
std::vector<uint8_t> RomHeader(const Options &o, uint32_t entry) {
    std::vector<uint8_t> h(64, 0);
    auto be = [&](size_t off, uint32_t v) {
        for (int i = 0; i < 4; i++)
            h[off + i] = uint8_t(v >> (24 - 8 * i));
    };
    be(0, 0x80371240); // PI timing and the big-endian marker
    be(4, 0x0000000F);
    be(8, entry);
    be(12, 0x00001444);
    // The name field is exactly 20 bytes: longer names are cut and shorter ones padded with
    // spaces.
    std::string name = o.name.substr(0, 20);
    name.resize(20, ' ');
    std::memcpy(&h[32], name.data(), 20);
    h[0x3B] = 'N';
    h[0x3C] = 'V';
    h[0x3D] = 'L';
    h[0x3E] = 'E'; // region: North America
    return h;
}

// The state holds 64-bit registers, and MIPS keeps 32-bit values in them sign-extended: 0x803FFFF0
// becomes 0xFFFFFFFF803FFFF0.
uint64_t SignExtend(uint32_t v) {
    return uint64_t(int64_t(int32_t(v)));
}

// Fills the part of the state that comes before RDRAM. Fields are written at fixed offsets into a
// zeroed buffer, so a register not mentioned starts at zero.
std::vector<uint8_t> StateHeader(const Options &o, const Program &prog,
                                 const std::vector<uint8_t> &romheader) {
    std::vector<uint8_t> s(kRdramOffset, 0);
    SetLe32(s, 0, kStateSignature);
    SetLe32(s, 4, kRdramBytes);
    for (size_t i = 0; i < 64; i += 4) // header copy, in the ROM's word order
        SetLe32(s, 8 + i,
                uint32_t(romheader[i]) << 24 | uint32_t(romheader[i + 1]) << 16 |
                    uint32_t(romheader[i + 2]) << 8 | romheader[i + 3]);
    // With the default 0x20C this is 525 * 1500 = 787500 cycles. main limits vsync to 65535, so
    // the product is at most 98304000 and fits in 32 bits.
    uint32_t period = (o.vsync + 1) * 1500;
    SetLe32(s, 72, o.vitimer ? *o.vitimer : period);
    uint32_t entry = o.entry ? *o.entry : prog.entry;
    SetLe32(s, 76, entry);
    // 16 bytes below the end of the 4 MiB of RDRAM, seen through kseg0. It is used when there is
    // neither --stack nor a __stack_top symbol.
    uint32_t stack = 0x803FFFF0;
    if (o.stack)
        stack = *o.stack;
    else if (auto it = prog.symbols.find("__stack_top"); it != prog.symbols.end())
        stack = it->second;
    // These register blocks lie back to back: 32 COP0 words from 592 end at 720, where the FPU
    // control words start.
    const size_t gpr = 80, cp0 = 592, fpcr = 720;
    SetLe64(s, gpr + 8 * 29, SignExtend(stack));
    // $ra also holds the entry, so a return through this first value starts the program again.
    SetLe64(s, gpr + 8 * 31, SignExtend(entry));
    SetLe32(s, cp0 + 4 * 1, 31);          // Random
    SetLe32(s, cp0 + 4 * 11, 0xFFFFFFFF); // Compare: far away
    // EXL and ERL are clear in the default value, so an enabled interrupt can be taken from the
    // first instruction on.
    SetLe32(s, cp0 + 4 * 12, o.status);
    SetLe32(s, cp0 + 4 * 15, 0x00000B22); // PRId
    SetLe32(s, cp0 + 4 * 16, 0x0006E463); // Config
    SetLe32(s, fpcr + 4 * 0, 0x00000511); // FPU revision
    SetLe32(s, fpcr + 4 * 31, o.fcsr);
    const size_t rdram = 864, sp = 904, mi = 984, vi = 1000, ai = 1056, pi = 1080, ri = 1132;
    SetLe32(s, rdram + 0, 0xB1190000);     // config
    SetLe32(s, rdram + 4 * 3, 0xC0C0C0C0); // mode
    SetLe32(s, sp + 4 * 4, 0x00000001);    // SP_STATUS: halted
    SetLe32(s, mi + 4 * 1, 0x02020102);    // MI_VERSION
    SetLe32(s, mi + 4 * 3, o.mimask);
    // All 14 VI registers in order. They fill 1000 to 1055, right up to the AI block at 1056. The
    // entry holding vsync must match the value used for the period above.
    const uint32_t vi_regs[14] = {0,          0,          320,        2,          0,
                                  0x03E52239, o.vsync,    0x00000C15, 0x0C150C15, 0x006C02EC,
                                  0x002501FF, 0x000E0204, 0x200,      0x400};
    for (int i = 0; i < 14; i++)
        SetLe32(s, vi + 4 * i, vi_regs[i]);
    SetLe32(s, ai + 4 * 2, 1); // AI_CONTROL: DMA on
    SetLe32(s, ai + 4 * 4, o.dacrate);
    SetLe32(s, ai + 4 * 5, 15); // AI_BITRATE
    SetLe32(s, pi + 4 * 5, 0x40);
    SetLe32(s, pi + 4 * 6, 0x12);
    SetLe32(s, pi + 4 * 7, 0x07);
    SetLe32(s, pi + 4 * 8, 0x03);
    SetLe32(s, ri + 4 * 0, 0x0E);
    SetLe32(s, ri + 4 * 1, 0x40);
    SetLe32(s, ri + 4 * 3, 0x14);
    SetLe32(s, ri + 4 * 4, 0x00063634);
    return s;
}

// Writes the PSF container: version byte 0x21, the sizes, the reserved area and then the optional
// tag text.
void WriteUsf(const std::string &path, const std::vector<uint8_t> &reserved, const Options &o) {
    std::vector<uint8_t> out = {'P', 'S', 'F', 0x21};
    PutLe32(out, uint32_t(reserved.size()));
    PutLe32(out, 0); // no program area: the loader reads only the reserved area
    // The checksum of the program area; the CRC-32 of no bytes is zero.
    PutLe32(out, 0);
    out.insert(out.end(), reserved.begin(), reserved.end());
    std::string text;
    // The library name goes in front of the user's tags.
    if (!o.mini.empty()) text += "_lib=" + o.mini + "\n";
    for (auto &[name, value] : o.tags)
        text += name + "=" + value + "\n";
    if (!text.empty()) {
        out.insert(out.end(), {'[', 'T', 'A', 'G', ']'});
        out.insert(out.end(), text.begin(), text.end());
    }
    // Writing to a second name and renaming keeps an existing output in place until the new data
    // has been written out.
    std::string tmp = path + ".tmp";
    {
        // The inner scope closes the stream, and so flushes it, before the rename.
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) Fail("cannot write " + tmp);
        f.write(reinterpret_cast<const char *>(out.data()), std::streamsize(out.size()));
        if (!f) Fail("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) Fail("cannot rename " + tmp + " to " + path);
}

void Usage() {
    std::fputs("usage: mkusf [options] -o OUTPUT [PROGRAM.elf]\n"
               "  -o FILE             the USF, usflib or miniusf to write\n"
               "  --bin FILE@ADDR     load a flat binary at a virtual address (kseg0/kseg1;\n"
               "                      0xB0000000 and up is the cartridge)\n"
               "  --entry ADDR        start address (default: the ELF entry point)\n"
               "  --stack ADDR        initial stack pointer (default: __stack_top, else 0x803FFFF0)\n"
               "  --dacrate N         AI_DACRATE_REG (default 1520: 32000 Hz)\n"
               "  --rate HZ           choose the DAC rate for this output rate instead\n"
               "  --vsync N           VI_V_SYNC_REG (default 0x20C: retrace every 787500 cycles)\n"
               "  --mi-mask BITS      MI_INTR_MASK_REG (default 0x09: SP and VI)\n"
               "  --status WORD       COP0 Status (default 0x20000401; 0x24000401 adds FR)\n"
               "  --fcsr WORD         FPU control/status (default 0; bits 1-0 the rounding mode)\n"
               "  --vi-timer CYCLES   cycles to the first retrace (default: one period)\n"
               "  --name TEXT         cartridge name\n"
               "  --set WHERE=VALUE   store a 32-bit word at a symbol or address\n"
               "  --tag NAME=VALUE    add a tag (title, game, length, fade, volume, ...)\n"
               "  --mini LIB          write a miniUSF naming LIB, holding only the --set words\n",
               stderr);
    std::exit(1);
}

// Splits at the first c, so "title=A=B" gives "title" and "A=B". An empty name is refused, an
// empty value is allowed.
std::pair<std::string, std::string> SplitAt(const std::string &arg, char c, const char *opt) {
    size_t p = arg.find(c);
    if (p == std::string::npos || p == 0)
        Fail(std::string(opt) + " wants NAME" + c + "VALUE, got '" + arg + "'");
    return {arg.substr(0, p), arg.substr(p + 1)};
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    std::optional<uint32_t> rate;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Moves i on to the option's value, so the loop does not see it again as an argument.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Fail("missing value after " + a);
            return argv[++i];
        };
        if (a == "-o")
            o.output = value();
        else if (a == "--bin") {
            auto [file, addr] = SplitAt(value(), '@', "--bin");
            o.bins.emplace_back(file, Number(addr, "--bin"));
        } else if (a == "--entry")
            o.entry = Number(value(), "--entry");
        else if (a == "--stack")
            o.stack = Number(value(), "--stack");
        else if (a == "--dacrate")
            o.dacrate = Number(value(), "--dacrate");
        else if (a == "--rate")
            rate = Number(value(), "--rate");
        else if (a == "--vsync")
            o.vsync = Number(value(), "--vsync");
        else if (a == "--mi-mask")
            o.mimask = Number(value(), "--mi-mask");
        else if (a == "--status")
            o.status = Number(value(), "--status");
        else if (a == "--fcsr")
            o.fcsr = Number(value(), "--fcsr");
        else if (a == "--vi-timer")
            o.vitimer = Number(value(), "--vi-timer");
        else if (a == "--name")
            o.name = value();
        else if (a == "--set")
            o.sets.push_back(SplitAt(value(), '=', "--set"));
        else if (a == "--tag")
            o.tags.push_back(SplitAt(value(), '=', "--tag"));
        else if (a == "--mini")
            o.mini = value();
        else if (a == "-h" || a == "--help")
            Usage();
        else if (!a.empty() && a[0] == '-')
            Fail("unknown option " + a);
        else if (o.elf.empty())
            o.elf = a;
        else
            Fail("more than one program given");
    }
    if (o.output.empty() || (o.elf.empty() && o.bins.empty())) Usage();
    if (rate) {
        if (*rate == 0) Fail("--rate must be positive");
        // Rounds to the nearest divisor. For 32000 Hz, (48681812 + 16000) / 32000 = 1521, so
        // dacrate is 1520. This replaces --dacrate whatever the order of the options.
        o.dacrate = uint32_t((kAiClockNtsc + *rate / 2) / *rate) - 1;
    }
    if (o.vsync == 0 || o.vsync > 0xFFFF) Fail("--vsync must be 1 ... 65535");

    Program prog;
    // The ELF goes first, so a flat binary that overlaps it overwrites its bytes.
    if (!o.elf.empty()) LoadElf(prog, o.elf);
    for (auto &[file, addr] : o.bins) {
        std::vector<uint8_t> data = ReadFile(file);
        Place(prog, addr, data.data(), data.size(), file);
    }
    if (o.elf.empty()) prog.entry = o.bins.front().second; // a flat binary starts at its load address

    // --set words, in machine order at their physical RDRAM offsets
    Image sets;
    // Must run after all loading, both for the symbols and so that the words are not overwritten
    // by a later Place.
    for (auto &[where, val] : o.sets) {
        uint32_t addr = Resolve(prog, where), v = Number(val, "--set");
        if (addr & 3) Fail("--set address of '" + where + "' is not word-aligned");
        uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        uint32_t phys = addr & 0x1FFFFFFFu;
        if (phys + 4 > kRdramBytes ||
            ((addr & 0xE0000000u) != 0x80000000u && (addr & 0xE0000000u) != 0xA0000000u))
            Fail("--set address of '" + where + "' is not in RDRAM");
        // An ELF's .bss is not in the image, so a word set there would be lost when start-up
        // clears it. With --mini and no ELF this test is skipped.
        if (o.mini.empty() || !o.elf.empty())
            for (uint32_t k = 0; k < 4; k++)
                if (!prog.rdram.bytes.count(phys + k))
                    Fail("--set address of '" + where +
                         "' is not in the loaded program (.bss is cleared at start)");
        // The patched program serves the full USF, while the separate copy in sets is all that a
        // miniUSF writes.
        prog.rdram.Put(phys, b, 4);
        sets.Put(phys, b, 4);
    }

    std::vector<uint8_t> reserved;
    if (!o.mini.empty()) {
        PutList(reserved, {}); // the library holds the cartridge
        PutList(reserved, ImageBlocks(sets, kRdramOffset));
    } else {
        uint32_t entry = o.entry ? *o.entry : prog.entry;
        std::vector<uint8_t> header = RomHeader(o, entry);
        // Done after loading, so the header replaces whatever a program put in the first 64
        // cartridge bytes.
        prog.rom.Put(0, header.data(), header.size());
        PutList(reserved, ImageBlocks(prog.rom, 0));
        std::vector<Block> state;
        // The fixed part goes first at offset 0 and RDRAM follows from 1884, so the blocks are
        // listed in ascending order.
        state.push_back({0, StateHeader(o, prog, header)});
        for (Block &b : ImageBlocks(prog.rdram, kRdramOffset))
            state.push_back(std::move(b));
        // DMEM and IMEM start cleared
        state.push_back({kRdramOffset + kRdramBytes, std::vector<uint8_t>(8192, 0)});
        // join the header with a block that follows it directly
        PutList(reserved, state);
    }
    WriteUsf(o.output, reserved, o);
    return 0;
}
