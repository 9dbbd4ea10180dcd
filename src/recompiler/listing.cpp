// Listings of compiled blocks: for each block its MIPS address, the MIPS
// words it was compiled from and the x86-64 code, disassembled with Zydis.
#include <Zydis/Zydis.h>

#include <cstdio>
#include <string>
#include <vector>

#include "recompiler/internal.h"
#include "recompiler/recompiler.h"

// Copies each compiled block's MIPS words and machine code into Records when the block is
// recorded, and turns them into text only when WriteBlockListing is called. The listing is made
// from these copies; the block's address is kept as a number for printing and is not read through.
// Records only grows, so a block recorded twice appears twice, in the order of recording. Nothing
// here takes a lock, so recording and writing must not overlap.
int RecompKeepListing = 0;

// A short MIPS disassembly for listings: the mnemonic and its operands.
std::string MipsText(uint32_t w, uint32_t pc) {
    // Indexed by the top six bits of the word. A null entry has no name here and prints as "?".
    static const char *const Primary[64] = {
        "special", "regimm", "j",     "jal",    "beq",   "bne",   "blez",  "bgtz",  "addi",  "addiu", "slti",
        "sltiu",   "andi",   "ori",   "xori",   "lui",   "cop0",  "cop1",  nullptr, nullptr, "beql",  "bnel",
        "blezl",   "bgtzl",  "daddi", "daddiu", "ldl",   "ldr",   nullptr, nullptr, nullptr, nullptr, "lb",
        "lh",      "lwl",    "lw",    "lbu",    "lhu",   "lwr",   "lwu",   "sb",    "sh",    "swl",   "sw",
        "sdl",     "sdr",    "swr",   "cache",  "ll",    "lwc1",  nullptr, nullptr, nullptr, "ldc1",  nullptr,
        "ld",      "sc",     "swc1",  nullptr,  nullptr, nullptr, "sdc1",  nullptr, "sd"};
    static const char *const Special[64] = {
        "sll",   "?",       "srl",   "sra",   "sllv", "?",      "srlv",  "srav",   "jr",    "jalr",  "?",
        "?",     "syscall", "break", "?",     "sync", "mfhi",   "mthi",  "mflo",   "mtlo",  "dsllv", "?",
        "dsrlv", "dsrav",   "mult",  "multu", "div",  "divu",   "dmult", "dmultu", "ddiv",  "ddivu", "add",
        "addu",  "sub",     "subu",  "and",   "or",   "xor",    "nor",   "?",      "?",     "slt",   "sltu",
        "dadd",  "daddu",   "dsub",  "dsubu", "?",    "?",      "?",     "?",      "teq",   "?",     "?",
        "?",     "dsll",    "?",     "dsrl",  "dsra", "dsll32", "?",     "dsrl32", "dsra32"};
    uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31, sa = (w >> 6) & 31;
    int32_t imm = static_cast<int16_t>(w & 0xFFFF);
    char t[96];
    // Zero would decode as sll r0, r0, 0, so it is caught before the tables are used.
    if (w == 0) return "nop";
    if (op == 0) {
        uint32_t f = w & 63;
        // The function codes group by operand order: shifts by a constant end in sa, shifts by a
        // register in rs. The tests run in order, so the one for f >= 32 sees only 32 to 55.
        if (f < 4 || f >= 56)
            std::snprintf(t, sizeof t, "%s r%u, r%u, %u", Special[f], rd, rt, sa);
        else if (f < 8 || (f >= 20 && f < 24))
            std::snprintf(t, sizeof t, "%s r%u, r%u, r%u", Special[f], rd, rt, rs);
        else if (f == 8)
            std::snprintf(t, sizeof t, "jr r%u", rs);
        else if (f == 9)
            std::snprintf(t, sizeof t, "jalr r%u, r%u", rd, rs);
        else if (f >= 16 && f < 20)
            std::snprintf(t, sizeof t, "%s r%u", Special[f], (f & 1) ? rs : rd);
        else if (f >= 24 && f < 32)
            std::snprintf(t, sizeof t, "%s r%u, r%u", Special[f], rs, rt);
        else if (f >= 32)
            std::snprintf(t, sizeof t, "%s r%u, r%u, r%u", Special[f], rd, rs, rt);
        else
            std::snprintf(t, sizeof t, "%s", Special[f]);
        return t;
    }
    if (op == 1) {
        static const char *const Regimm[4] = {"bltz", "bgez", "bltzl", "bgezl"};
        static const char *const Link[4] = {"bltzal", "bgezal", "bltzall", "bgezall"};
        // rt picks the condition: 0 to 3 plain, 16 to 19 with a link, so rt = 17 gives Link[1],
        // bgezal.
        const char *name = rt < 4 ? Regimm[rt] : rt >= 16 && rt < 20 ? Link[rt - 16] : "regimm?";
        // The offset counts words from the delay slot and wraps as unsigned: 0xFFFF at pc
        // 0x80000100 becomes 0xFFFFFFFC, and 0x80000104 plus that is 0x80000100, a branch to
        // itself.
        std::snprintf(t, sizeof t, "%s r%u, 0x%08x", name, rs, pc + 4 + (static_cast<uint32_t>(imm) << 2));
        return t;
    }
    const char *name = Primary[op] != nullptr ? Primary[op] : "?";
    if (op == 2 || op == 3) {
        // The top four bits come from pc, the rest from the word: 0x0C000040 at 0x80000000 prints
        // jal 0x80000100.
        std::snprintf(t, sizeof t, "%s 0x%08x", name, (pc & 0xF0000000) | ((w & 0x3FFFFFF) << 2));
    } else if ((op >= 4 && op <= 7) || (op >= 20 && op <= 23)) {
        std::snprintf(t, sizeof t, "%s r%u, r%u, 0x%08x", name, rs, rt,
                      pc + 4 + (static_cast<uint32_t>(imm) << 2));
    } else if (op == 16 || op == 17) {
        std::snprintf(t, sizeof t, "%s rs=%u rt=%u rd=%u funct=%u", name, rs, rt, rd, w & 63);
    } else if (op >= 32 || op == 26 || op == 27) {
        std::snprintf(t, sizeof t, "%s r%u, %d(r%u)", name, rt, imm, rs);
    } else if (op == 15) {
        std::snprintf(t, sizeof t, "lui r%u, 0x%04x", rt, w & 0xFFFF);
    } else {
        // The logical immediates (12 to 14) are zero-extended, the others signed: 0x8000 prints as
        // 32768 for ori and as -32768 for addiu.
        std::snprintf(t, sizeof t, "%s r%u, r%u, %d", name, rt, rs,
                      (op >= 12 && op <= 14) ? int(w & 0xFFFF) : imm);
    }
    return t;
}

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

void RecordBlockListing(uint32_t pc, const uint32_t *words, uint32_t count, const uint8_t *code,
                        uint32_t size) {
    Records.push_back({pc, std::vector<uint32_t>(words, words + count),
                       std::vector<uint8_t>(code, code + size), reinterpret_cast<uint64_t>(code)});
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
            uint32_t pc = static_cast<uint32_t>(b.pc + 4 * i);
            std::fprintf(f, "  mips %08x: %08x  %s\n", pc, b.words[i], MipsText(b.words[i], pc).c_str());
        }
        size_t offset = 0;
        ZydisDecodedInstruction insn;
        ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
        while (offset < b.code.size()) {
            if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, b.code.data() + offset, b.code.size() - offset,
                                                     &insn, ops))) {
                std::fprintf(f, "  %08llx: (undecodable byte %02x)\n",
                             static_cast<unsigned long long>(b.address + offset), b.code[offset]);
                // One byte is skipped so that the loop advances and decoding can fall back into
                // step further on.
                offset++;
                continue;
            }
            char text[256];
            // The run-time address makes relative jumps and calls print their real targets,
            // although the bytes decoded are the copy.
            ZydisFormatterFormatInstruction(&formatter, &insn, ops, insn.operand_count_visible, text,
                                            sizeof text, b.address + offset, nullptr);
            std::fprintf(f, "  %08llx: %s\n", static_cast<unsigned long long>(b.address + offset), text);
            offset += insn.length;
        }
    }
    // ferror is read before fclose, as the stream is gone afterwards. fclose runs even after an
    // error, and its own failure counts because it flushes the last buffered output.
    bool ok = std::ferror(f) == 0;
    return std::fclose(f) == 0 && ok;
}
