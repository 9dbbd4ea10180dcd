// The assembler behind tools/rspasm (see rspasm.h for the syntax). Two
// passes: the first places every line and defines the labels, the second
// encodes with every symbol known.
#include "rspasm.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string_view>

namespace {

// Assembles source text into IMEM and DMEM images by running the same statement code twice over
// every line. In the first pass an undefined symbol reads as zero and range checks are off, since
// only the layout and the symbol table matter; the second pass starts again with empty images and
// keeps its output. Both passes must therefore emit the same number of bytes for a line, which is
// why the size of li is remembered. Each statement goes from label and constant handling to
// Encode, then to the vector or directive code, and ends in Emit8. Errors are thrown as this type
// and caught in Run.
struct AsmError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws instead of returning, so the parsers can give up from any depth; Run adds the line
// number.
[[noreturn]] void Fail(const std::string &what) { throw AsmError(what); }

std::string Lower(std::string s) {
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) a++;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) b--;
    return std::string(s.substr(a, b - a));
}

// Splits operands at top-level commas (not inside parentheses or brackets).
std::vector<std::string> SplitOperands(const std::string &s) {
    // Keeps "16($t0)" and "$v3[2]" whole. Empty text gives no operands at all, while a trailing
    // comma gives an empty last operand, so the operand count or the parser then rejects it.
    std::vector<std::string> out;
    int depth = 0;
    std::string cur;
    for (char c : s) {
        if (c == '(' || c == '[') depth++;
        if (c == ')' || c == ']') depth--;
        if (c == ',' && depth == 0) {
            out.push_back(Trim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!Trim(cur).empty() || !out.empty()) out.push_back(Trim(cur));
    return out;
}

// Keys are lower case and without the $, as Gpr looks them up. fp and s8 are two names for
// register 30.
const std::map<std::string, int> GprNames = {
    {"zero", 0}, {"at", 1}, {"v0", 2}, {"v1", 3}, {"a0", 4}, {"a1", 5}, {"a2", 6}, {"a3", 7},
    {"t0", 8}, {"t1", 9}, {"t2", 10}, {"t3", 11}, {"t4", 12}, {"t5", 13}, {"t6", 14}, {"t7", 15},
    {"s0", 16}, {"s1", 17}, {"s2", 18}, {"s3", 19}, {"s4", 20}, {"s5", 21}, {"s6", 22}, {"s7", 23},
    {"t8", 24}, {"t9", 25}, {"k0", 26}, {"k1", 27}, {"gp", 28}, {"sp", 29}, {"fp", 30}, {"s8", 30},
    {"ra", 31},
};

// Dots are allowed, also at the front, so ".loop" can be a label. A leading digit is not, which
// keeps names apart from numbers in Primary.
bool IsIdent(const std::string &name) {
    bool ok = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0]));
    for (char ch : name) ok = ok && (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '.');
    return ok;
}

// Decimal only and the whole string must be used, so "1q" fails here. Callers check the range
// themselves.
bool ParseInt(const std::string &s, int &out) {
    if (s.empty()) return false;
    char *end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (*end) return false;
    out = int(v);
    return true;
}

// Vector computational instructions: funct, and which operands they take.
enum VecForm { V3, V1Slice, VLane, VNone };
// funct is the low six bits of the instruction word; form tells Vector how to read the operands.
struct VecOp {
    int funct;
    VecForm form;
};
const std::map<std::string, VecOp> VectorOps = {
    {"vmulf", {0, V3}}, {"vmulu", {1, V3}}, {"vrndp", {2, V3}}, {"vmulq", {3, V3}},
    {"vmudl", {4, V3}}, {"vmudm", {5, V3}}, {"vmudn", {6, V3}}, {"vmudh", {7, V3}},
    {"vmacf", {8, V3}}, {"vmacu", {9, V3}}, {"vrndn", {10, V3}}, {"vmacq", {11, V3}},
    {"vmadl", {12, V3}}, {"vmadm", {13, V3}}, {"vmadn", {14, V3}}, {"vmadh", {15, V3}},
    {"vadd", {16, V3}}, {"vsub", {17, V3}}, {"vabs", {19, V3}}, {"vaddc", {20, V3}}, {"vsubc", {21, V3}},
    {"vsar", {29, V1Slice}},
    {"vlt", {32, V3}}, {"veq", {33, V3}}, {"vne", {34, V3}}, {"vge", {35, V3}},
    {"vcl", {36, V3}}, {"vch", {37, V3}}, {"vcr", {38, V3}}, {"vmrg", {39, V3}},
    {"vand", {40, V3}}, {"vnand", {41, V3}}, {"vor", {42, V3}}, {"vnor", {43, V3}},
    {"vxor", {44, V3}}, {"vnxor", {45, V3}},
    {"vrcp", {48, VLane}}, {"vrcpl", {49, VLane}}, {"vrcph", {50, VLane}}, {"vmov", {51, VLane}},
    {"vrsq", {52, VLane}}, {"vrsql", {53, VLane}}, {"vrsqh", {54, VLane}},
    {"vnop", {55, VNone}}, {"vnull", {63, VNone}},
};

// Vector loads/stores: sub-op; the offset is scaled by the access size.
const std::map<std::string, int> VectorMem = {
    {"bv", 0}, {"sv", 1}, {"lv", 2}, {"dv", 3}, {"qv", 4}, {"rv", 5},
    {"pv", 6}, {"uv", 7}, {"hv", 8}, {"fv", 9}, {"wv", 10}, {"tv", 11},
};
// Indexed by the sub-op numbers of VectorMem, so the two tables must stay in step: lqv is sub-op 4
// and scales by 16.
constexpr int VecScale[12] = {1, 2, 4, 8, 16, 16, 8, 8, 16, 16, 16, 16};

// number also serves as the key under which the size of a li is kept between the passes.
struct Line {
    int number;
    std::string mnemonic;
    std::vector<std::string> ops;
};

// Holds the state for one source. Symbols and li sizes live on from the first pass to the second,
// while the program counters, section and images are reset.
class Assembler {
  public:
    // Fills image only on success. On failure it leaves image alone and sets error to the line
    // being worked on and the reason.
    bool Run(const std::string &source, RspImage &image, std::string &error) {
        int number = 0;
        try {
            std::vector<std::string> lines;
            size_t start = 0;
            // With <= a last line without a newline is still taken, and a source that ends in a
            // newline yields one harmless empty line. start then passes the size and the loop
            // ends.
            while (start <= source.size()) {
                size_t nl = source.find('\n', start);
                if (nl == std::string::npos) nl = source.size();
                lines.push_back(source.substr(start, nl - start));
                start = nl + 1;
            }
            for (pass_ = 1; pass_ <= 2; pass_++) {
                // Both passes must start from the same addresses, or labels from the first would
                // not fit the second.
                pc_[0] = pc_[1] = 0;
                section_ = 0;
                // Drops the first pass's bytes, which were encoded with zero for symbols not yet
                // defined.
                image_[0].clear();
                image_[1].clear();
                size_t li = 0;
                for (const std::string &raw : lines) {
                    // Set before the statement runs, so that the handler below reports the right
                    // line.
                    number = int(++li);
                    Statement(raw, number);
                }
            }
        } catch (const AsmError &e) {
            error = "line " + std::to_string(number) + ": " + e.what();
            return false;
        }
        image.text = image_[0];
        image.data = image_[1];
        return true;
    }

  private:
    int pass_ = 1;
    int section_ = 0; // 0 text, 1 data
    // One counter per section, so going back to .text or .data continues where that section
    // stopped.
    uint32_t pc_[2] = {0, 0};
    std::vector<uint8_t> image_[2];
    std::map<std::string, int64_t> symbols_;
    std::map<int, int> sizes_; // line number -> bytes (for li)
    bool unknown_ = false;     // an expression met an undefined symbol (first pass)

    // --- expressions ---
    std::string_view ex_;
    // Read position in ex_. ex_ only views the string given to Expr, so neither means anything
    // once Expr has returned.
    size_t at_ = 0;

    void Skip() {
        while (at_ < ex_.size() && std::isspace(static_cast<unsigned char>(ex_[at_]))) at_++;
    }
    // Skips blanks and consumes tok if it comes next. On failure only the blanks are consumed, so
    // callers can try one operator after another.
    bool Eat(std::string_view tok) {
        Skip();
        if (ex_.substr(at_, tok.size()) == tok) {
            at_ += tok.size();
            return true;
        }
        return false;
    }
    // Lowest level of a recursive-descent parser: parentheses, unary minus and complement, numbers
    // and symbols. The levels above it are Mul, Add, Shift, And and Or, from tightest to loosest.
    int64_t Primary() {
        Skip();
        if (Eat("(")) {
            int64_t v = Or();
            if (!Eat(")")) Fail("missing ) in expression");
            return v;
        }
        // Recurses into Primary, so the sign binds tighter than any binary operator and can be
        // repeated, as in "-~1".
        if (Eat("-")) return -Primary();
        if (Eat("~")) return ~Primary();
        Skip();
        size_t b = at_;
        if (at_ < ex_.size() && std::isdigit(static_cast<unsigned char>(ex_[at_]))) {
            while (at_ < ex_.size() && std::isalnum(static_cast<unsigned char>(ex_[at_]))) at_++;
            // The loop takes letters too, so "0x1F" is read whole and "12ab" is reported as one
            // bad number. Base 0 makes a leading zero mean octal.
            std::string num(ex_.substr(b, at_ - b));
            char *end = nullptr;
            long long v = std::strtoll(num.c_str(), &end, 0);
            if (*end) Fail("bad number '" + num + "'");
            return v;
        }
        while (at_ < ex_.size() && (std::isalnum(static_cast<unsigned char>(ex_[at_])) || ex_[at_] == '_' ||
                                    ex_[at_] == '.'))
            at_++;
        if (b == at_) Fail("expression expected in '" + std::string(ex_) + "'");
        std::string name(ex_.substr(b, at_ - b));
        auto it = symbols_.find(name);
        if (it == symbols_.end()) {
            // An unknown name may be defined further down, so this is an error only in the second
            // pass. In the first, unknown_ tells li that the zero is not a real value.
            if (pass_ == 2) Fail("undefined symbol '" + name + "'");
            unknown_ = true;
            return 0;
        }
        return it->second;
    }
    int64_t Mul() {
        int64_t v = Primary();
        for (;;) {
            if (Eat("*")) v *= Primary();
            else if (Eat("/")) {
                int64_t d = Primary();
                if (d == 0) {
                    // In the first pass the zero may just stand for a symbol defined later, so
                    // dividing by 1 lets the pass go on.
                    if (pass_ == 2) Fail("division by zero");
                    d = 1;
                }
                v /= d;
            } else return v;
        }
    }
    int64_t Add() {
        int64_t v = Mul();
        for (;;) {
            if (Eat("+")) v += Mul();
            else if (Eat("-")) v -= Mul();
            else return v;
        }
    }
    // Looser than + and -, as in C: "1 << 2 + 1" is 8.
    int64_t Shift() {
        int64_t v = Add();
        for (;;) {
            if (Eat("<<")) v <<= Add();
            else if (Eat(">>")) v >>= Add();
            else return v;
        }
    }
    int64_t And() {
        int64_t v = Shift();
        while (Eat("&")) v &= Shift();
        return v;
    }
    // | and ^ share one level and go left to right, unlike C, where ^ binds tighter: "1 | 2 ^ 3"
    // is (1 | 2) ^ 3 = 0 here. Use parentheses when mixing them.
    int64_t Or() {
        int64_t v = And();
        for (;;) {
            if (Eat("|")) v |= And();
            else if (Eat("^")) v ^= And();
            else return v;
        }
    }
    int64_t Expr(const std::string &s) {
        ex_ = s;
        at_ = 0;
        int64_t v = Or();
        Skip();
        // Whatever the parser could not use is an error, so "4 5" does not pass as 4.
        if (at_ != ex_.size()) Fail("bad expression '" + s + "'");
        return v;
    }

    // --- operands ---
    static int Gpr(const std::string &s0) {
        std::string s = Lower(Trim(s0));
        if (s.empty() || s[0] != '$') Fail("register expected, got '" + s0 + "'");
        s = s.substr(1);
        int n;
        // Numbers come first, so "$8" and "$t0" give the same register. "$32" fails the range, is
        // not in the table either and is reported as unknown.
        if (ParseInt(s, n) && n >= 0 && n < 32) return n;
        auto it = GprNames.find(s);
        if (it == GprNames.end()) Fail("unknown register '" + s0 + "'");
        return it->second;
    }
    // $vN with an optional [element]; returns the register, element text in el.
    static int Vreg(const std::string &s0, std::string *el) {
        std::string s = Lower(Trim(s0));
        std::string e;
        size_t br = s.find('[');
        if (br != std::string::npos) {
            if (s.back() != ']') Fail("bad element in '" + s0 + "'");
            e = Trim(s.substr(br + 1, s.size() - br - 2));
            s = Trim(s.substr(0, br));
        }
        // A null el means that the operand must not carry an element, as for vd and vs of the
        // three-register form.
        if (!el && !e.empty()) Fail("no element allowed in '" + s0 + "'");
        if (el) *el = e;
        // Here "$v0" is vector register 0, while Gpr reads the same text as scalar register 2; the
        // instruction decides which parser is called.
        if (s.size() < 3 || s[0] != '$' || s[1] != 'v') Fail("vector register expected, got '" + s0 + "'");
        int n;
        if (!ParseInt(s.substr(2), n) || n < 0 || n > 31) Fail("bad vector register '" + s0 + "'");
        return n;
    }
    // Broadcast element of computational instructions.
    static int Broadcast(const std::string &e) {
        // No element means the whole vector, code 0. The quarter and half forms use codes 2 to 7,
        // and a single lane n uses 8 + n, so [3] becomes 11. Lanes are literal digits here, not
        // expressions.
        if (e.empty()) return 0;
        static const std::map<std::string, int> named = {{"0q", 2}, {"1q", 3}, {"0h", 4}, {"1h", 5},
                                                          {"2h", 6}, {"3h", 7}};
        auto it = named.find(e);
        if (it != named.end()) return it->second;
        int n;
        if (ParseInt(e, n) && n >= 0 && n < 8) return 8 + n;
        Fail("bad element [" + e + "]");
    }
    int Number(const std::string &e, int lo, int hi, const char *what) {
        int64_t v = Expr(e);
        // Checked in the second pass only, because a symbol that is still zero in the first could
        // fall outside the range without being wrong.
        if (pass_ == 2 && (v < lo || v > hi)) Fail(std::string(what) + " out of range: " + e);
        return int(v);
    }
    // offset(base)
    void Memory(const std::string &s, int64_t &offset, int &base) {
        // Searches from the right, so the offset may have parentheses of its own, as in
        // "(A+4)*2($t0)". An empty offset counts as 0.
        size_t lp = s.rfind('(');
        if (lp == std::string::npos || s.back() != ')') Fail("offset(base) expected, got '" + s + "'");
        std::string off = Trim(s.substr(0, lp));
        offset = off.empty() ? 0 : Expr(off);
        base = Gpr(s.substr(lp + 1, s.size() - lp - 2));
    }
    void Need(const Line &l, size_t n) {
        if (l.ops.size() != n) Fail(l.mnemonic + " takes " + std::to_string(n) + " operand(s)");
    }

    // --- output ---
    void Emit8(uint8_t b) {
        // All output goes through here, so this is the one place that checks the 4096-byte limit
        // and moves the counter.
        uint32_t &pc = pc_[section_];
        if (pc >= 0x1000) Fail(section_ ? "data past the end of DMEM" : "code past the end of IMEM");
        std::vector<uint8_t> &img = image_[section_];
        // Zero-fills the gap left by a forward .org. After a backward .org the bytes already there
        // are overwritten and the image keeps its length.
        if (img.size() <= pc) img.resize(pc + 1, 0);
        img[pc++] = b;
    }
    void Emit32(uint32_t w) {
        // Most significant byte first, as the processor stores words.
        for (int s = 24; s >= 0; s -= 8) Emit8(uint8_t(w >> s));
    }
    uint32_t Here() const { return pc_[section_]; }

    // Counts in words from the instruction after the branch, which is the delay slot. A branch at
    // 0x100 to 0x108 gives (0x108 - 0x104) / 4 = 1, and one to itself gives -1. It must run before
    // the branch word is emitted, because Here() has to be the branch's own address.
    int32_t BranchOffset(const std::string &target) {
        int64_t t = Expr(target);
        int64_t d = (t - int64_t(Here() + 4)) / 4;
        if (pass_ == 2 && ((t & 3) || d < -32768 || d > 32767)) Fail("branch target out of reach: " + target);
        return int32_t(d);
    }

    // Builds a register-format word with opcode 0. The fields are not masked, so callers must pass
    // values in range.
    static uint32_t R(int rs, int rt, int rd, int sa, int funct) {
        return uint32_t(rs) << 21 | uint32_t(rt) << 16 | uint32_t(rd) << 11 | uint32_t(sa) << 6 | uint32_t(funct);
    }
    // Keeps the low 16 bits of imm, so a negative value is stored in two's complement: -1 becomes
    // 0xFFFF.
    static uint32_t I(int op, int rs, int rt, int64_t imm) {
        return uint32_t(op) << 26 | uint32_t(rs) << 21 | uint32_t(rt) << 16 | (uint32_t(imm) & 0xFFFF);
    }

    void Statement(const std::string &raw, int number) {
        std::string s = raw;
        // There are no string operands, so the first # or ; can be taken as the start of a comment
        // wherever it stands.
        size_t c = s.find_first_of("#;");
        if (c != std::string::npos) s = s.substr(0, c);
        s = Trim(s);
        // labels
        for (;;) {
            // Loops so that several labels can share a line and an instruction can follow them.
            size_t colon = s.find(':');
            if (colon == std::string::npos) break;
            std::string name = Trim(s.substr(0, colon));
            if (!IsIdent(name)) break;
            // A label takes the address before the rest of its line runs, so "x: .align 16" puts x
            // in front of the padding.
            Define(name, Here());
            s = Trim(s.substr(colon + 1));
        }
        if (s.empty()) return;
        // Tested before the mnemonic is split off, so "N = 4" is not taken for an instruction
        // called N.
        if (size_t eq = s.find('='); eq != std::string::npos && IsIdent(Trim(s.substr(0, eq)))) {
            Define(Trim(s.substr(0, eq)), Expr(Trim(s.substr(eq + 1))));
            return;
        }
        size_t sp = s.find_first_of(" \t");
        Line l;
        l.number = number;
        // Only the mnemonic is lowered; the operands keep their case, so that names in them match
        // the symbols as written.
        l.mnemonic = Lower(s.substr(0, sp));
        if (sp != std::string::npos) l.ops = SplitOperands(Trim(s.substr(sp)));
        Encode(l);
    }

    void Define(const std::string &name, int64_t value) {
        // The second pass meets every definition again, so a duplicate can only be told in the
        // first. Labels and constants share one table, and neither may reuse a name of the other.
        if (pass_ == 1 && symbols_.count(name)) Fail("'" + name + "' defined twice");
        symbols_[name] = value;
    }

    void Encode(const Line &l) {
        const std::string &m = l.mnemonic;
        const auto &o = l.ops;
        if (m[0] == '.') return Directive(l);

        // scalar three-register ALU
        static const std::map<std::string, int> alu = {{"add", 0x20}, {"addu", 0x21}, {"sub", 0x22},
                                                       {"subu", 0x23}, {"and", 0x24}, {"or", 0x25},
                                                       {"xor", 0x26}, {"nor", 0x27}, {"slt", 0x2A},
                                                       {"sltu", 0x2B}};
        static const std::map<std::string, int> shifts = {{"sll", 0}, {"srl", 2}, {"sra", 3}};
        static const std::map<std::string, int> shiftv = {{"sllv", 4}, {"srlv", 6}, {"srav", 7}};
        static const std::map<std::string, int> immops = {{"addi", 8}, {"addiu", 9}, {"slti", 10},
                                                          {"sltiu", 11}, {"andi", 12}, {"ori", 13},
                                                          {"xori", 14}};
        static const std::map<std::string, int> loads = {{"lb", 0x20}, {"lh", 0x21}, {"lw", 0x23},
                                                         {"lbu", 0x24}, {"lhu", 0x25}, {"sb", 0x28},
                                                         {"sh", 0x29}, {"sw", 0x2B}};
        if (auto it = alu.find(m); it != alu.end()) {
            Need(l, 3);
            // Written as rd, rs, rt, so the destination comes first in the source but goes into
            // the third field.
            return Emit32(R(Gpr(o[1]), Gpr(o[2]), Gpr(o[0]), 0, it->second));
        }
        if (auto it = shifts.find(m); it != shifts.end()) {
            Need(l, 3);
            // The shifted register goes into the rt field and rs stays zero.
            return Emit32(R(0, Gpr(o[1]), Gpr(o[0]), Number(o[2], 0, 31, "shift"), it->second));
        }
        if (auto it = shiftv.find(m); it != shiftv.end()) {
            Need(l, 3);
            // The shift count is the last operand but sits in the rs field, so the operand order
            // is reversed compared with the ALU group.
            return Emit32(R(Gpr(o[2]), Gpr(o[1]), Gpr(o[0]), 0, it->second));
        }
        if (auto it = immops.find(m); it != immops.end()) {
            Need(l, 3);
            // Opcodes 12 to 14 (andi, ori, xori) zero-extend their immediate, so a negative value
            // is refused for them. The others sign-extend it and take values down to -32768.
            bool zext = it->second >= 12;
            int v = Number(o[2], zext ? 0 : -32768, zext ? 0xFFFF : 0xFFFF, "immediate");
            return Emit32(I(it->second, Gpr(o[1]), Gpr(o[0]), v));
        }
        if (auto it = loads.find(m); it != loads.end()) {
            Need(l, 2);
            int64_t off;
            int base;
            Memory(o[1], off, base);
            if (pass_ == 2 && (off < -32768 || off > 32767)) Fail("offset out of range");
            return Emit32(I(it->second, base, Gpr(o[0]), off));
        }
        if (m == "lui") {
            Need(l, 2);
            return Emit32(I(15, 0, Gpr(o[0]), Number(o[1], 0, 0xFFFF, "immediate")));
        }
        if (m == "beq" || m == "bne") {
            Need(l, 3);
            return Emit32(I(m == "beq" ? 4 : 5, Gpr(o[0]), Gpr(o[1]), BranchOffset(o[2])));
        }
        if (m == "beqz" || m == "bnez") {
            Need(l, 2);
            // Compares with $zero, whose number 0 fills the rt field.
            return Emit32(I(m == "beqz" ? 4 : 5, Gpr(o[0]), 0, BranchOffset(o[1])));
        }
        if (m == "b") {
            Need(l, 1);
            // beq $zero, $zero: the condition is always true.
            return Emit32(I(4, 0, 0, BranchOffset(o[0])));
        }
        if (m == "blez" || m == "bgtz") {
            Need(l, 2);
            return Emit32(I(m == "blez" ? 6 : 7, Gpr(o[0]), 0, BranchOffset(o[1])));
        }
        // These share opcode 1, and the number here goes into the rt field to choose the
        // condition.
        static const std::map<std::string, int> regimm = {{"bltz", 0}, {"bgez", 1}, {"bltzal", 16}, {"bgezal", 17}};
        if (auto it = regimm.find(m); it != regimm.end()) {
            Need(l, 2);
            return Emit32(I(1, Gpr(o[0]), it->second, BranchOffset(o[1])));
        }
        if (m == "bal") {
            Need(l, 1);
            // bgezal on $zero, so the branch is always taken and $ra is set.
            return Emit32(I(1, 0, 17, BranchOffset(o[0])));
        }
        if (m == "j" || m == "jal") {
            Need(l, 1);
            int64_t t = Expr(o[0]);
            if (pass_ == 2 && (t & 3)) Fail("jump target not word aligned");
            // IMEM addresses have 12 bits, so higher bits of the target are dropped: 0x1080 is
            // encoded as 0x080 >> 2 = 0x20.
            return Emit32(uint32_t(m == "j" ? 2 : 3) << 26 | uint32_t((t & 0xFFF) >> 2));
        }
        if (m == "jr") {
            Need(l, 1);
            return Emit32(R(Gpr(o[0]), 0, 0, 0, 8));
        }
        if (m == "jalr") {
            // With a single operand the return address goes to register 31.
            if (o.size() == 1) return Emit32(R(Gpr(o[0]), 0, 31, 0, 9));
            Need(l, 2);
            return Emit32(R(Gpr(o[1]), 0, Gpr(o[0]), 0, 9));
        }
        if (m == "break") return Emit32(0x0D);
        if (m == "nop") return Emit32(0);
        if (m == "move") {
            Need(l, 2);
            return Emit32(R(Gpr(o[1]), 0, Gpr(o[0]), 0, 0x21));
        }
        if (m == "li") {
            Need(l, 2);
            int rt = Gpr(o[0]);
            // Cleared because an earlier expression may have left it set; after Expr it tells
            // about this operand alone.
            unknown_ = false;
            int64_t v = Expr(o[1]);
            if (pass_ == 1) {
                // A value that fits one instruction takes 4 bytes. A larger one, or one that
                // depends on a later symbol, gets 8. The choice is fixed here because later labels
                // are placed by it, so the second pass keeps it even if the value turns out small.
                sizes_[l.number] = unknown_ || v < -32768 || v > 0xFFFF ? 8 : 4;
            }
            if (sizes_[l.number] == 4) {
                // addiu sign-extends, so it handles -32768 to -1, while ori zero-extends and
                // handles 0 to 0xFFFF.
                if (v < 0) return Emit32(I(9, 0, rt, v));
                return Emit32(I(13, 0, rt, v));
            }
            // ori does not sign-extend, so the upper half needs no correction: 0x12345 becomes lui
            // 1 and ori 0x2345.
            Emit32(I(15, 0, rt, (uint64_t(v) >> 16) & 0xFFFF));
            return Emit32(I(13, rt, rt, v & 0xFFFF));
        }
        if (m == "mfc0" || m == "mtc0") {
            Need(l, 2);
            std::string c = Lower(Trim(o[1]));
            // Takes "$c4", "$4" and "4" alike by removing the prefix; the rest is read as an
            // expression.
            if (c.size() > 1 && c[0] == '$' && c[1] == 'c') c = c.substr(2);
            else if (!c.empty() && c[0] == '$') c = c.substr(1);
            return Emit32(uint32_t(0x10) << 26 | uint32_t(m == "mfc0" ? 0 : 4) << 21 | uint32_t(Gpr(o[0])) << 16 |
                          uint32_t(Number(c, 0, 15, "COP0 register")) << 11);
        }
        if (m == "mfc2" || m == "mtc2") {
            Need(l, 2);
            std::string e;
            int v = Vreg(o[1], &e);
            // A byte index from 0 to 15 in bits 7 to 10, not a broadcast code as in the
            // computational instructions.
            int el = e.empty() ? 0 : Number(e, 0, 15, "element");
            return Emit32(uint32_t(0x12) << 26 | uint32_t(m == "mfc2" ? 0 : 4) << 21 | uint32_t(Gpr(o[0])) << 16 |
                          uint32_t(v) << 11 | uint32_t(el) << 7);
        }
        if (m == "cfc2" || m == "ctc2") {
            Need(l, 2);
            std::string c = Lower(Trim(o[1]));
            int n = c == "$vco" ? 0 : c == "$vcc" ? 1 : c == "$vce" ? 2 : Number(c, 0, 3, "control register");
            return Emit32(uint32_t(0x12) << 26 | uint32_t(m == "cfc2" ? 2 : 6) << 21 | uint32_t(Gpr(o[0])) << 16 |
                          uint32_t(n) << 11);
        }
        if (auto it = VectorOps.find(m); it != VectorOps.end()) return Vector(l, it->second);
        if (m.size() == 3 && (m[0] == 'l' || m[0] == 's')) {
            if (auto it = VectorMem.find(m.substr(1)); it != VectorMem.end()) {
                Need(l, 2);
                std::string e;
                int vt = Vreg(o[0], &e);
                int el = e.empty() ? 0 : Number(e, 0, 15, "element");
                int64_t off;
                int base;
                Memory(o[1], off, base);
                int scale = VecScale[it->second];
                // The word holds offset / scale in 7 signed bits, so the reach depends on the
                // access size. For lqv the offset runs from -1024 to 1008 in steps of 16, and
                // 16($t0) is encoded as 1.
                if (pass_ == 2 && (off % scale || off / scale < -64 || off / scale > 63)) {
                    Fail("offset " + std::to_string(off) + " is not a multiple of " + std::to_string(scale) +
                         " within reach");
                }
                uint32_t op = m[0] == 'l' ? 0x32 : 0x3A;
                return Emit32(op << 26 | uint32_t(base) << 21 | uint32_t(vt) << 16 | uint32_t(it->second) << 11 |
                              uint32_t(el) << 7 | (uint32_t(off / scale) & 0x7F));
            }
        }
        Fail("unknown instruction '" + m + "'");
    }

    void Vector(const Line &l, VecOp op) {
        const auto &o = l.ops;
        // Bit 25 marks a computational instruction and keeps it apart from the mfc2 and ctc2 group
        // under the same opcode.
        uint32_t w = uint32_t(0x12) << 26 | 1u << 25 | uint32_t(op.funct);
        switch (op.form) {
        case V3: {
            if (o.size() != 3) Fail(l.mnemonic + " takes vd, vs, vt[e]");
            std::string e;
            int vd = Vreg(o[0], nullptr), vs = Vreg(o[1], nullptr), vt = Vreg(o[2], &e);
            // The operands are vd, vs, vt[e], but in the word they run from the element at bit 21
            // down to vd at bit 6.
            w |= uint32_t(Broadcast(e)) << 21 | uint32_t(vt) << 16 | uint32_t(vs) << 11 | uint32_t(vd) << 6;
            break;
        }
        case V1Slice: { // vsar $vd, $vs, $vt[e] or vsar $vd[e]
            std::string e;
            int vd = Vreg(o[0], &e);
            int el;
            // In the long form the element comes from the third operand. Only vd and the element
            // go into the word, and the element must be given in both forms.
            if (o.size() == 3) {
                std::string e2;
                Vreg(o[2], &e2);
                el = Number(e2, 0, 15, "element");
            } else {
                if (o.size() != 1) Fail("vsar takes vd[e]");
                el = Number(e, 0, 15, "element");
            }
            w |= uint32_t(el) << 21 | uint32_t(vd) << 6;
            break;
        }
        case VLane: {
            if (o.size() != 2) Fail(l.mnemonic + " takes vd[de], vt[e]");
            std::string de, e;
            int vd = Vreg(o[0], &de), vt = Vreg(o[1], &e);
            // The destination lane defaults to 0 and takes the vs field, while the source element
            // uses the broadcast codes: "vmov $v1[2], $v3[5]" has lane 2 and element 13.
            int d = de.empty() ? 0 : Number(de, 0, 7, "destination lane");
            w |= uint32_t(Broadcast(e)) << 21 | uint32_t(vt) << 16 | uint32_t(d) << 11 | uint32_t(vd) << 6;
            break;
        }
        case VNone:
            if (!o.empty()) Fail(l.mnemonic + " takes no operands");
            break;
        }
        Emit32(w);
    }

    void Directive(const Line &l) {
        const std::string &m = l.mnemonic;
        const auto &o = l.ops;
        if (m == ".text") {
            section_ = 0;
        } else if (m == ".data") {
            section_ = 1;
        } else if (m == ".org") {
            Need(l, 1);
            // May go backwards as well as forwards. 0x1000 itself is accepted, but the next byte
            // emitted there fails in Emit8.
            pc_[section_] = uint32_t(Number(o[0], 0, 0x1000, "address"));
        } else if (m == ".align") {
            Need(l, 1);
            int n = Number(o[0], 1, 0x1000, "alignment");
            while (Here() % uint32_t(n)) Emit8(0);
        } else if (m == ".space") {
            Need(l, 1);
            int n = Number(o[0], 0, 0x1000, "size");
            // Writes the zeros instead of only moving the counter, so space at the end counts
            // towards the image size, which .org alone does not do.
            for (int i = 0; i < n; i++) Emit8(0);
        } else if (m == ".word" || m == ".half" || m == ".byte") {
            int bytes = m == ".word" ? 4 : m == ".half" ? 2 : 1;
            for (const std::string &e : o) {
                int64_t v = Expr(e);
                // Keeps the low bytes and drops the rest, so ".half 0x12345" stores 23 45. Items
                // go to the current address without any alignment.
                for (int s = 8 * (bytes - 1); s >= 0; s -= 8) Emit8(uint8_t(v >> s));
            }
        } else if (m == ".equ" || m == ".set") {
            Need(l, 2);
            // .set behaves as .equ does here: giving the same name a second time is an error.
            Define(Trim(o[0]), Expr(o[1]));
        } else {
            Fail("unknown directive '" + m + "'");
        }
    }
};

} // namespace

// A new Assembler for each call, so no symbols or sizes carry over from one source to the next.
bool RspAssemble(const std::string &source, RspImage &image, std::string &error) {
    Assembler a;
    return a.Run(source, image, error);
}
