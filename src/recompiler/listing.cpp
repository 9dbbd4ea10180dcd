// Listings of compiled blocks: for each block its MIPS address, the MIPS
// words it was compiled from and the x86-64 code, disassembled with Zydis.
#include <Zydis/Zydis.h>

#include <cstdio>
#include <string>
#include <vector>

#include "recompiler/internal.h"
#include "recompiler/recompiler.h"

int RecompKeepListing = 0;

namespace {
struct BlockRecord {
    uint32_t pc;
    std::vector<uint32_t> words;
    std::vector<uint8_t> code;
    uint64_t address;
};
std::vector<BlockRecord> Records;
} // namespace

void ClearBlockListing() {
    // Kept across resets: a listing shows every block compiled in the run.
}

void RecordBlockListing(uint32_t pc, const uint32_t *words, uint32_t count, const uint8_t *code, uint32_t size) {
    Records.push_back({pc, std::vector<uint32_t>(words, words + count), std::vector<uint8_t>(code, code + size),
                       reinterpret_cast<uint64_t>(code)});
}

bool WriteBlockListing(const char *path) {
    FILE *f = std::fopen(path, "w");
    if (f == nullptr) return false;
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    ZydisFormatter formatter;
    ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL);
    ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_ADDR_PADDING_ABSOLUTE, ZYDIS_PADDING_DISABLED);
    ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_FORCE_SIZE, ZYAN_TRUE);
    std::fprintf(f, "%zu blocks\n", Records.size());
    for (const BlockRecord &b : Records) {
        std::fprintf(f, "\nblock %08x: %zu MIPS instructions, %zu bytes at %08llx\n", b.pc, b.words.size(),
                     b.code.size(), static_cast<unsigned long long>(b.address));
        for (size_t i = 0; i < b.words.size(); i++) {
            std::fprintf(f, "  mips %08x: %08x\n", static_cast<uint32_t>(b.pc + 4 * i), b.words[i]);
        }
        size_t offset = 0;
        ZydisDecodedInstruction insn;
        ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
        while (offset < b.code.size()) {
            if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, b.code.data() + offset, b.code.size() - offset, &insn, ops))) {
                std::fprintf(f, "  %08llx: (undecodable byte %02x)\n",
                             static_cast<unsigned long long>(b.address + offset), b.code[offset]);
                offset++;
                continue;
            }
            char text[256];
            ZydisFormatterFormatInstruction(&formatter, &insn, ops, insn.operand_count_visible, text, sizeof text,
                                            b.address + offset, nullptr);
            std::fprintf(f, "  %08llx: %s\n", static_cast<unsigned long long>(b.address + offset), text);
            offset += insn.length;
        }
    }
    bool ok = std::ferror(f) == 0;
    return std::fclose(f) == 0 && ok;
}
