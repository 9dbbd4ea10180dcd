// The signal processor's vector unit (COP2): 32 registers of eight 16-bit
// lanes, a 48-bit accumulator per lane, the flag registers VCO, VCC and VCE,
// and the divide unit with its reciprocal and inverse-square-root tables.
// Every instruction reads all its sources before it writes anything, so the
// destination may be one of them.
#include "plugins/rsp/core.h"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include <immintrin.h>

// Executes the vector instructions, each handed over as a raw instruction word, and moves vector
// registers to and from DMEM. Arithmetic words go by their low six bits through RspVectorOps to
// one template instance per opcode, which works on SSE2 registers or falls back to
// RspVectorOpScalar. Loads and stores get their function from RspVectorLoadFor and
// RspVectorStoreFor, which pick whole-line versions for the quad and rest forms. The functions
// share the registers, accumulator, flags and divide latches in RspCore, so instruction order
// matters, as when VCH leaves flags for VCL. RspBuildTables must run before the scalar path is
// used.
uint16_t RspRcpTable[512];
uint16_t RspRsqTable[512];

namespace {

// Lane map of the element field: VT'[i] = VT[Element[e][i]].
uint8_t Element[16][8];
// RspCoreReset asks for the tables at each reset; this makes the second and later requests return
// at once.
bool TablesBuilt = false;

// Wraps to 48 bits and sign-extends: the shift up is done unsigned so that bits 48 and above fall
// off, and the arithmetic shift back copies bit 47 downwards. 0x800000000000 becomes -2^47.
inline int64_t Sx48(int64_t x) { return int64_t(uint64_t(x) << 16) >> 16; }
inline int32_t Hm(int64_t acc) { return int32_t(acc >> 16); }

// Saturates bits 16..47 to a signed halfword. An accumulator of 0x80000000 has 0x8000 = 32768
// there, one too many, and gives 0x7FFF.
inline uint16_t SClamp(int64_t acc) {
    int32_t x = Hm(acc);
    if (x < -32768) return 0x8000;
    if (x > 32767) return 0x7FFF;
    return uint16_t(x);
}
// The limit tested is 32767 although the result is unsigned: anything above it jumps straight to
// 0xFFFF, so 0x8000 to 0xFFFE never come out.
inline uint16_t UClamp(int64_t acc) {
    int32_t x = Hm(acc);
    if (x < 0) return 0;
    if (x > 32767) return 0xFFFF;
    return uint16_t(x);
}
// Returns bits 0..15, but the test is on bits 16..47: if those do not fit a signed halfword, the
// low bits mean nothing alone and the result becomes 0 or 0xFFFF by sign.
inline uint16_t LClamp(int64_t acc) {
    int32_t x = Hm(acc);
    if (x < -32768) return 0;
    if (x > 32767) return 0xFFFF;
    return uint16_t(acc);
}
inline uint16_t Clamp16(int32_t x) {
    return uint16_t(x < -32768 ? -32768 : x > 32767 ? 32767 : x);
}

// Largest V with V * V * m < limit.
uint64_t IsqrtBelow(uint64_t m, uint64_t limit) {
    // Doubling brackets the answer, then bisection narrows it. For m = 256 and limit 2^42, V * V
    // must stay below 2^34, so the result is 131071, not 131072: the comparison is strict. With
    // the table's arguments the products stay far below 64 bits.
    uint64_t v = 1;
    while (v * v * m < limit) v <<= 1; // now too big
    uint64_t lo = v >> 1, hi = v;       // lo fits, hi does not
    while (hi - lo > 1) {
        uint64_t mid = (lo + hi) / 2;
        (mid * mid * m < limit ? lo : hi) = mid;
    }
    return lo;
}

// Negative inputs down to -32768 are negated, while those below are only inverted, so -65536 gives
// 65535. A nonzero input never gives 0, which the callers need before they count leading zeros.
uint32_t Magnitude(int32_t in) {
    if (in >= 0) return uint32_t(in);
    return in >= -32768 ? uint32_t(-int64_t(in)) : ~uint32_t(in);
}

// The values are the low six bits of the instruction, so they must not be renumbered. The numbers
// left out (18, 22 to 28, 30, 31, 46, 47 and 56 to 62) are the reserved ones that reach the
// default case of RspVectorOpScalar.
enum Op : unsigned {
    VMULF = 0, VMULU, VRNDP, VMULQ, VMUDL, VMUDM, VMUDN, VMUDH,
    VMACF, VMACU, VRNDN, VMACQ, VMADL, VMADM, VMADN, VMADH,
    VADD = 16, VSUB, VABS = 19, VADDC, VSUBC, VSAR = 29,
    VLT = 32, VEQ, VNE, VGE, VCL, VCH, VCR, VMRG,
    VAND = 40, VNAND, VOR, VNOR, VXOR, VNXOR,
    VRCP = 48, VRCPL, VRCPH, VMOV, VRSQ, VRSQL, VRSQH, VNOP, VNULL = 63,
};

} // namespace

void RspBuildTables() {
    if (TablesBuilt) return;
    for (int e = 0; e < 16; e++) {
        for (int i = 0; i < 8; i++) {
            // Elements 0 and 1 keep the lanes; 2 and 3 repeat one lane of each pair, 4 to 7 one of
            // each four, 8 to 15 a single lane throughout. Element 3 gives 1,1,3,3,5,5,7,7 and
            // element 6 gives 2,2,2,2,6,6,6,6.
            Element[e][i] = uint8_t(e < 2 ? i : e < 4 ? (i & 6) | (e & 1) : e < 8 ? (i & 4) | (e & 3) : e & 7);
        }
    }
    for (int i = 0; i < 512; i++) {
        // The quotient runs from 0x1FFFF at i = 0 down to 0x10040 at i = 511, so bit 16 is always
        // set. It is taken off to fit 16 bits, and RspRcp puts it back.
        RspRcpTable[i] = uint16_t(((1u << 26) - 1) / uint32_t(512 + i) - 0x10000);
    }
    for (int m = 0; m < 256; m++) {
        // Two halves, because a square root halves the exponent: one half serves inputs whose
        // leading bit has an even position, the other those with an odd one. Entry 0 is 0xFFFF and
        // entry 256 is 0x6A09.
        RspRsqTable[m] = uint16_t(IsqrtBelow(256 + m, uint64_t(1) << 42) - 0x10000);
        RspRsqTable[256 + m] = uint16_t(IsqrtBelow(256 + m, uint64_t(1) << 41) - 0x10000);
    }
    TablesBuilt = true;
}

// Normalises the magnitude, looks up the nine bits below its leading one, and shifts the 17-bit
// entry back by the leading bit's position. For 3 the index is 0x100, the entry with its top bit
// 0x15555, and the result 0x2AAAA000. A negative input gets the inverted result, not the negated
// one: -1 gives 0x80003FFF.
uint32_t RspRcp(int32_t in) {
    // Zero has no leading one: the count would be 32 and both shifts below would be undefined.
    if (in == 0) return 0x7FFFFFFF;
    bool neg = in < 0;
    uint32_t mag = Magnitude(in);
    int sh = std::countl_zero(mag);
    uint32_t norm = mag << sh;
    uint32_t idx = (norm >> 22) & 0x1FF;
    uint32_t r = uint32_t((uint64_t(0x10000 | RspRcpTable[idx]) << 14) >> (31 - sh));
    return neg ? ~r : r;
}

uint32_t RspRsq(int32_t in) {
    if (in == 0) return 0x7FFFFFFF;
    // The general path would give 0xFF4AFB7F here, so the value is set by hand. RspRcp needs no
    // such case, as its formula already yields 0xFFFF0000 for -32768.
    if (in == -32768) return 0xFFFF0000;
    bool neg = in < 0;
    uint32_t mag = Magnitude(in);
    int sh = std::countl_zero(mag);
    uint32_t norm = mag << sh;
    uint32_t m = (norm >> 23) & 0xFF;
    // An odd shift means the leading bit is at an even position, a power of four. Then halving the
    // position below loses nothing: 1 gives 0x7FFFC000 and 4 gives 0x3FFFE000, half of it. For odd
    // positions the second half of the table supplies the missing factor: 2 gives 0x5A824000.
    uint16_t tab = RspRsqTable[(sh & 1 ? 0 : 256) + m];
    uint32_t r = uint32_t((uint64_t(0x10000 | tab) << 14) >> ((31 - sh) >> 1));
    return neg ? ~r : r;
}

// Runs one instruction lane by lane on plain integers. It covers the whole opcode range, so it
// serves as the fallback for Vector and also spells out what the SSE2 forms compute.
void RspVectorOpScalar(uint32_t inst) {
    RSP_CORE &c = RspCore;
    const unsigned e = (inst >> 21) & 15, vt = (inst >> 16) & 31, vsf = (inst >> 11) & 31, vd = (inst >> 6) & 31;
    const unsigned op = inst & 63;
    const uint8_t *map = Element[e];
    // Sources are copied first, so results can go straight into vd (a local
    // result array read back as a whole stalls on store forwarding).
    uint16_t s[8], t[8];
    uint16_t *const r = c.VR[vd];
    std::memcpy(s, c.VR[vsf], sizeof s);
    if (e < 2) {
        std::memcpy(t, c.VR[vt], sizeof t);
    } else {
        for (int i = 0; i < 8; i++) t[i] = c.VR[vt][map[i]];
    }
    int64_t acc[8];
    // Each lane is worked on as one 64-bit number, and the loop at the end puts all eight back
    // into the accumulator.
    for (int i = 0; i < 8; i++) acc[i] = RspAcc(i);
    // Replaces the accumulator's low slice and leaves the upper 32 bits alone, as the
    // non-multiplying instructions do.
    auto setL = [&acc](int i, uint16_t v) { acc[i] = (acc[i] & ~int64_t(0xFFFF)) | v; };
    // The switch sits in a lambda so that a return inside it still reaches the write-back of the
    // accumulator. VMOV and the divide group rely on this for their change to the low slice.
    [&] {
    switch (op) {
    case VMULF: case VMULU:
        for (int i = 0; i < 8; i++) {
            // The 0x8000 rounds bits 16 and up. -32768 times itself gives 0x80008000, whose upper
            // part is 32768: VMULF clamps it to 0x7FFF and VMULU to 0xFFFF.
            acc[i] = Sx48(2 * int64_t(int16_t(s[i])) * int16_t(t[i]) + 0x8000);
            r[i] = op == VMULF ? SClamp(acc[i]) : UClamp(acc[i]);
        }
        break;
    case VMACF: case VMACU:
        for (int i = 0; i < 8; i++) {
            acc[i] = Sx48(acc[i] + 2 * int64_t(int16_t(s[i])) * int16_t(t[i]));
            r[i] = op == VMACF ? SClamp(acc[i]) : UClamp(acc[i]);
        }
        break;
    case VRNDP: case VRNDN:
        for (int i = 0; i < 8; i++) {
            int64_t add = int16_t(t[i]);
            // The source register field is no register here; its lowest bit says whether the
            // addend is lined up with bit 16 or bit 0. The addend is applied only to lanes whose
            // sign suits the instruction: non-negative for VRNDP, negative for VRNDN.
            if (vsf & 1) add *= 65536;
            if (op == VRNDP ? acc[i] >= 0 : acc[i] < 0) acc[i] = Sx48(acc[i] + add);
            r[i] = SClamp(acc[i]);
        }
        break;
    case VMULQ:
        for (int i = 0; i < 8; i++) {
            int32_t p = int32_t(int16_t(s[i])) * int16_t(t[i]);
            // Makes the later masking round towards zero for negative products too. -31 becomes 0
            // and gives 0; -32 becomes -1, is halved to -1, and is masked to -16, the mirror of 32
            // giving 16.
            if (p < 0) p += 31;
            acc[i] = Sx48(int64_t(p) * 65536);
            r[i] = Clamp16(p >> 1) & 0xFFF0;
        }
        break;
    case VMACQ:
        for (int i = 0; i < 8; i++) {
            // The sources are not used: the upper 32 bits are moved 32 towards zero when bit 5 is
            // clear, except for 0 to 31. So 64 becomes 32 and -64 becomes -32, while 96 has the
            // bit set and stays. The low slice is kept.
            int32_t p = Hm(acc[i]);
            if (p < 0 && !(p & 0x20)) {
                p += 0x20;
            } else if (p >= 0x20 && !(p & 0x20)) {
                p -= 0x20;
            }
            acc[i] = Sx48(int64_t(p) * 65536 | (acc[i] & 0xFFFF));
            r[i] = Clamp16(p >> 1) & 0xFFF0;
        }
        break;
    case VMUDL: case VMADL:
        for (int i = 0; i < 8; i++) {
            // The cast keeps the product unsigned: 0xFFFF * 0xFFFF does not fit the int that two
            // uint16_t would be promoted to.
            int64_t p = int64_t((uint32_t(s[i]) * t[i]) >> 16);
            acc[i] = op == VMUDL ? p : Sx48(acc[i] + p);
            r[i] = LClamp(acc[i]);
        }
        break;
    case VMUDM: case VMADM:
        for (int i = 0; i < 8; i++) {
            // VMUDM takes s as signed and t as unsigned and returns the middle slice; VMUDN swaps
            // the signedness and returns the low one. Such pairs build wider products out of
            // halves.
            int64_t p = int64_t(int16_t(s[i])) * t[i];
            acc[i] = op == VMUDM ? p : Sx48(acc[i] + p);
            r[i] = SClamp(acc[i]);
        }
        break;
    case VMUDN: case VMADN:
        for (int i = 0; i < 8; i++) {
            int64_t p = int64_t(s[i]) * int16_t(t[i]);
            acc[i] = op == VMUDN ? p : Sx48(acc[i] + p);
            r[i] = LClamp(acc[i]);
        }
        break;
    case VMUDH: case VMADH:
        for (int i = 0; i < 8; i++) {
            // At most 2^30 * 2^16 = 2^46, so the product alone fits 48 bits and needs no wrapping;
            // the accumulated sum does.
            int64_t p = int64_t(int32_t(int16_t(s[i])) * int16_t(t[i])) * 65536;
            acc[i] = op == VMUDH ? p : Sx48(acc[i] + p);
            r[i] = SClamp(acc[i]);
        }
        break;
    case VADD: case VSUB:
        for (int i = 0; i < 8; i++) {
            // The carry or borrow left by VADDC or VSUBC on the low halves goes in here, which
            // makes the pair a 32-bit operation. The accumulator gets the wrapped sum and the
            // register the clamped one: 0x7FFF + 1 leaves 0x8000 and 0x7FFF. VCO is then cleared
            // so that the carry is used once.
            int32_t carry = (c.VCO >> i) & 1;
            int32_t x = op == VADD ? int16_t(s[i]) + int16_t(t[i]) + carry : int16_t(s[i]) - int16_t(t[i]) - carry;
            setL(i, uint16_t(x));
            r[i] = Clamp16(x);
        }
        c.VCO = 0;
        break;
    case VABS:
        for (int i = 0; i < 8; i++) {
            int16_t sv = int16_t(s[i]);
            // Gives t the sign of s. Negating -32768 makes 32768, so the accumulator holds 0x8000
            // while the register is clamped to 0x7FFF.
            int32_t x = sv < 0 ? -int32_t(int16_t(t[i])) : sv == 0 ? 0 : int16_t(t[i]);
            setL(i, uint16_t(x));
            r[i] = Clamp16(x);
        }
        break;
    case VADDC: case VSUBC: {
        uint16_t vco = 0;
        for (int i = 0; i < 8; i++) {
            int32_t x = op == VADDC ? int32_t(s[i]) + t[i] : int32_t(s[i]) - t[i];
            r[i] = uint16_t(x);
            setL(i, r[i]);
            if (op == VADDC) {
                vco |= uint16_t((x >> 16) & 1) << i;
            } else {
                vco |= uint16_t(x < 0) << i;
                // The not-equal flags in bits 8..15 are for the compares that follow; an addition
                // leaves them zero.
                vco |= uint16_t(x != 0) << (8 + i);
            }
        }
        c.VCO = vco;
        break;
    }
    case VSAR:
        for (int i = 0; i < 8; i++) {
            r[i] = e == 8 ? uint16_t(acc[i] >> 32) : e == 9 ? uint16_t(acc[i] >> 16) : e == 10 ? uint16_t(acc[i]) : 0;
        }
        break;
    case VLT: case VEQ: case VNE: case VGE: {
        uint16_t vcc = 0;
        for (int i = 0; i < 8; i++) {
            int16_t a = int16_t(s[i]), b = int16_t(t[i]);
            // VCO tells how the low halves compared, when a VSUBC went before. Comparing
            // 0x00010000 with 0x00010005, the low halves leave borrow and not-equal set, so the
            // equal high halves still count as less. With VCO clear these are plain 16-bit
            // compares.
            bool cy = (c.VCO >> i) & 1, ne = (c.VCO >> (8 + i)) & 1, f;
            switch (op) {
            case VLT: f = a < b || (a == b && ne && cy); break;
            case VEQ: f = a == b && !ne; break;
            case VNE: f = a != b || ne; break;
            default: f = a > b || (a == b && !(ne && cy)); break;
            }
            r[i] = f ? s[i] : t[i];
            setL(i, r[i]);
            vcc |= uint16_t(f) << i;
        }
        c.VCC = vcc;
        c.VCO = 0;
        break;
    }
    case VCH: {
        uint16_t vco = 0, vcc = 0;
        uint8_t vce = 0;
        for (int i = 0; i < 8; i++) {
            int32_t a = int16_t(s[i]), b = int16_t(t[i]);
            bool sign = (a ^ b) < 0, ge, le, ce = false, ne;
            // Clips a to the range -b to b. With unlike signs the lower bound is tested through a
            // + b: -5 against 3 sums to -2, so the result is -3. With like signs the upper bound
            // is tested: 5 against 3 gives 3. The sums are 32-bit and cannot overflow.
            if (sign) {
                int32_t sum = a + b;
                ge = b < 0;
                le = sum <= 0;
                // A sum of -1 in the high halves may still become 0 when the low halves carry, so
                // the choice is left open: it does not count as not-equal, and VCE marks it for
                // VCL.
                ce = sum == -1;
                ne = sum != 0 && sum != -1;
                r[i] = le ? uint16_t(-b) : s[i];
            } else {
                int32_t dif = a - b;
                le = b < 0;
                ge = dif >= 0;
                ne = dif != 0;
                r[i] = ge ? t[i] : s[i];
            }
            setL(i, r[i]);
            vco |= uint16_t(sign) << i | uint16_t(ne) << (8 + i);
            vcc |= uint16_t(le) << i | uint16_t(ge) << (8 + i);
            vce |= uint8_t(ce << i);
        }
        c.VCO = vco;
        c.VCC = vcc;
        c.VCE = vce;
        break;
    }
    case VCL: {
        uint16_t vcc = 0;
        for (int i = 0; i < 8; i++) {
            uint32_t us = s[i], ut = t[i];
            bool cy = (c.VCO >> i) & 1, ne = (c.VCO >> (8 + i)) & 1, ce = (c.VCE >> i) & 1;
            bool le = (c.VCC >> i) & 1, ge = (c.VCC >> (8 + i)) & 1;
            // VCL finishes on the low halves what VCH began on the high ones. Where the not-equal
            // flag is set, VCH's choice in VCC stands; otherwise the low halves decide, compared
            // as unsigned.
            if (!cy) {
                if (!ne) ge = us >= ut;
                r[i] = ge ? t[i] : s[i];
            } else {
                if (!ne) {
                    uint32_t sum = us + ut;
                    bool carry = sum > 0xFFFF, zero = (sum & 0xFFFF) == 0;
                    // The test is whether the full 32-bit sum is at most zero. With high halves
                    // summing to -1, the low sum may reach 65536: no carry, or a carry with zero
                    // left. With high halves summing to 0, both low halves must be 0.
                    le = ce ? (zero || !carry) : (zero && !carry);
                }
                r[i] = le ? uint16_t(-ut) : s[i];
            }
            setL(i, r[i]);
            vcc |= uint16_t(le) << i | uint16_t(ge) << (8 + i);
        }
        c.VCC = vcc;
        c.VCO = 0;
        c.VCE = 0;
        break;
    }
    case VCR: {
        uint16_t vcc = 0;
        for (int i = 0; i < 8; i++) {
            int32_t a = int16_t(s[i]), b = int16_t(t[i]);
            bool sign = (a ^ b) < 0, ge, le;
            if (sign) {
                ge = b < 0;
                // The lower bound is ~b, that is -b - 1, instead of VCH's -b: with b = 3, a = -4
                // is already at the bound and gives -4. No flags are read, so this is a clip of
                // single halfwords.
                le = a + b + 1 <= 0;
                r[i] = le ? uint16_t(~t[i]) : s[i];
            } else {
                le = b < 0;
                ge = a - b >= 0;
                r[i] = ge ? t[i] : s[i];
            }
            setL(i, r[i]);
            vcc |= uint16_t(le) << i | uint16_t(ge) << (8 + i);
        }
        c.VCC = vcc;
        c.VCO = 0;
        c.VCE = 0;
        break;
    }
    case VMRG:
        for (int i = 0; i < 8; i++) {
            r[i] = (c.VCC >> i) & 1 ? s[i] : t[i];
            setL(i, r[i]);
        }
        // VCC is kept, so several merges can follow one compare, but VCO is cleared.
        c.VCO = 0;
        break;
    case VAND: case VNAND: case VOR: case VNOR: case VXOR: case VNXOR:
        for (int i = 0; i < 8; i++) {
            uint16_t x;
            switch (op) {
            case VAND: x = s[i] & t[i]; break;
            case VNAND: x = uint16_t(~(s[i] & t[i])); break;
            case VOR: x = s[i] | t[i]; break;
            case VNOR: x = uint16_t(~(s[i] | t[i])); break;
            case VXOR: x = s[i] ^ t[i]; break;
            default: x = uint16_t(~(s[i] ^ t[i])); break;
            }
            r[i] = x;
            setL(i, x);
        }
        break;
    case VRCP: case VRCPL: case VRCPH: case VMOV: case VRSQ: case VRSQL: case VRSQH: {
        // The register field that names a source elsewhere gives the destination lane here; the
        // other lanes of vd stay as they are. The accumulator's low slice still gets all eight
        // selected lanes of vt.
        const unsigned de = vsf & 7;
        for (int i = 0; i < 8; i++) setL(i, t[i]);
        if (op == VMOV) {
            c.VR[vd][de] = t[de];
            return;
        }
        const uint16_t v = c.VR[vt][e & 7];
        uint16_t out;
        if (op == VRCPH || op == VRSQH) {
            // The high forms latch the upper half of a coming 32-bit input and hand out the upper
            // half of the previous result. A full division is thus high, low, high: the last one
            // fetches what the low form left in DivOut.
            c.DivIn = v;
            c.DivDp = true;
            out = c.DivOut;
        } else {
            // A low form joins its lane to the latched half only if a high form came before it;
            // otherwise the lane is sign-extended like a 16-bit input. For VRCP of 2 the result
            // 0x3FFFE000 puts 0xE000 in the lane and 0x3FFF in DivOut.
            int32_t in = (op == VRCPL || op == VRSQL) && c.DivDp ? int32_t(uint32_t(c.DivIn) << 16 | v)
                                                                 : int32_t(int16_t(v));
            uint32_t q = op == VRCP || op == VRCPL ? RspRcp(in) : RspRsq(in);
            out = uint16_t(q);
            c.DivOut = uint16_t(q >> 16);
            c.DivDp = false;
        }
        c.VR[vd][de] = out;
        return;
    }
    case VNOP: case VNULL:
        return;
    default: // reserved: the accumulator gets the sum, the register zero
        for (int i = 0; i < 8; i++) {
            setL(i, uint16_t(s[i] + t[i]));
            r[i] = 0;
        }
        break;
    }
    }();
    for (int i = 0; i < 8; i++) RspSetAcc(i, acc[i]);
}

namespace {

// The vector unit on SSE2: a register's eight lanes are one __m128i, the
// accumulator three (high, middle, low slices). Instructions used rarely
// (rounding, quantising, the clip compares, the divide unit) take the
// scalar lanes above.
using V = __m128i;

// Aligned load, as Store is an aligned store: the register and accumulator arrays must lie on
// 16-byte boundaries or the access faults.
inline V Load(const uint16_t *p) { return _mm_load_si128(reinterpret_cast<const V *>(p)); }
inline void Store(uint16_t *p, V v) { _mm_store_si128(reinterpret_cast<V *>(p), v); }
inline V Ones() { return _mm_set1_epi32(-1); }
inline V Top() { return _mm_set1_epi16(int16_t(0x8000)); }
inline V Not(V v) { return _mm_xor_si128(v, Ones()); }
// Takes a where f is all ones and b where it is zero; f has to be a full mask, not a 0 or 1 per
// lane.
inline V Blend(V f, V a, V b) { return _mm_or_si128(_mm_and_si128(f, a), _mm_andnot_si128(f, b)); }

// VT' by the element field (the map of Element).
inline V Select(V v, unsigned e) {
    // The shuffle patterns must be compile-time constants, hence a case per element. 0xA0 picks
    // lanes 0,0,2,2 of a half and 0xF5 picks 1,1,3,3; from 8 on, one lane fills a half, which is
    // then doubled.
    switch (e) {
    case 2: return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xA0), 0xA0);
    case 3: return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xF5), 0xF5);
    case 4: return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x00), 0x00);
    case 5: return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x55), 0x55);
    case 6: return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xAA), 0xAA);
    case 7: return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF);
    case 8: v = _mm_shufflelo_epi16(v, 0x00); return _mm_unpacklo_epi64(v, v);
    case 9: v = _mm_shufflelo_epi16(v, 0x55); return _mm_unpacklo_epi64(v, v);
    case 10: v = _mm_shufflelo_epi16(v, 0xAA); return _mm_unpacklo_epi64(v, v);
    case 11: v = _mm_shufflelo_epi16(v, 0xFF); return _mm_unpacklo_epi64(v, v);
    case 12: v = _mm_shufflehi_epi16(v, 0x00); return _mm_unpackhi_epi64(v, v);
    case 13: v = _mm_shufflehi_epi16(v, 0x55); return _mm_unpackhi_epi64(v, v);
    case 14: v = _mm_shufflehi_epi16(v, 0xAA); return _mm_unpackhi_epi64(v, v);
    case 15: v = _mm_shufflehi_epi16(v, 0xFF); return _mm_unpackhi_epi64(v, v);
    default: return v;
    }
}

// Flag bits 0..7 as lane masks, and back.
inline V Lanes(unsigned bits) {
    // Lane i tests bit i, the arguments being listed from lane 7 down. Bits above 7 are ignored,
    // so 0x05 sets lanes 0 and 2.
    const V sel = _mm_set_epi16(128, 64, 32, 16, 8, 4, 2, 1);
    return _mm_cmpeq_epi16(_mm_and_si128(_mm_set1_epi16(int16_t(bits)), sel), sel);
}
inline uint16_t Bits(V mask) {
    // Packing with zero leaves bits 8..15 of the result clear; VADDC stores it as the whole VCO
    // and needs the not-equal flags to be zero.
    return uint16_t(_mm_movemask_epi8(_mm_packs_epi16(mask, _mm_setzero_si128())));
}

// All ones in the lanes where sum = a + b (mod 2^16) carried out of 16 bits.
inline V Carry(V a, V sum) {
    // A wrapped sum is smaller than either addend: 0xFFFF + 2 = 1. SSE2 compares only signed
    // halfwords, so the top bits are flipped to get the unsigned order.
    return _mm_cmpgt_epi16(_mm_xor_si128(a, Top()), _mm_xor_si128(sum, Top()));
}

// The clamps of the accumulator's bits 16..47 (H:M, a signed 32-bit number).
inline V InRange(V h, V m) { return _mm_cmpeq_epi16(h, _mm_srai_epi16(m, 15)); } // H:M fits 16 bits
// Joins the slices into 32-bit lanes, middle below high, and lets the saturating pack do the
// clamping.
inline V SignedClamp(V h, V m) { return _mm_packs_epi32(_mm_unpacklo_epi16(m, h), _mm_unpackhi_epi16(m, h)); }
inline V UnsignedClamp(V h, V m) {
    // Out-of-range lanes become all ones, then lanes with a negative high slice are cleared, which
    // also covers negative values that would have fitted.
    return _mm_andnot_si128(_mm_srai_epi16(h, 15), _mm_or_si128(Not(InRange(h, m)), m));
}
inline V LowClamp(V h, V m, V l) { return Blend(InRange(h, m), l, Not(_mm_srai_epi16(h, 15))); }

enum class Product { F, L, M, N, H };
enum class Clamp { S, U, L };

// The multiplies: the product's slices, then set (with VMULF's rounding
// bit) or added to the accumulator modulo 2^48, then clamped.
template <Product P, bool Accumulate, bool Round, Clamp C> void Multiply(V s, V t, uint16_t *vd) {
    RSP_CORE &c = RspCore;
    const V zero = _mm_setzero_si128();
    V pl, pm, ph;
    if constexpr (P == Product::F) { // 2 * s * t, signed
        V lo = _mm_mullo_epi16(s, t), hi = _mm_mulhi_epi16(s, t);
        pl = _mm_slli_epi16(lo, 1);
        pm = _mm_or_si128(_mm_slli_epi16(hi, 1), _mm_srli_epi16(lo, 15));
        // The sign comes from the undoubled product. -32768 squared and doubled has 0x8000 in the
        // middle slice yet is positive, so extending that slice would be wrong.
        ph = _mm_srai_epi16(hi, 15);
    } else if constexpr (P == Product::L) { // (s * t) >> 16, unsigned
        pl = _mm_mulhi_epu16(s, t);
        pm = ph = zero;
    } else if constexpr (P == Product::M || P == Product::N) { // signed by unsigned
        V sgn = P == Product::M ? s : t, uns = P == Product::M ? t : s;
        pl = _mm_mullo_epi16(s, t);
        // Read as unsigned, a negative factor is 65536 too large, which adds the other factor to
        // the high half; it is taken off again. For -1 * 2 the unsigned high half is 1, and 1 - 2
        // = -1 is right.
        pm = _mm_sub_epi16(_mm_mulhi_epu16(s, t), _mm_and_si128(_mm_srai_epi16(sgn, 15), uns));
        ph = _mm_srai_epi16(pm, 15);
    } else { // (s * t) << 16, signed
        pl = zero;
        pm = _mm_mullo_epi16(s, t);
        ph = _mm_mulhi_epi16(s, t);
    }
    V h, m, l;
    if constexpr (Accumulate) {
        V h0 = Load(c.AccH), m0 = Load(c.AccM), l0 = Load(c.AccL);
        // The carry masks are -1 where set, so subtracting one adds 1.
        V m1 = _mm_add_epi16(m0, pm), c2 = Carry(m0, m1);
        h = _mm_sub_epi16(_mm_add_epi16(h0, ph), c2);
        if constexpr (P == Product::H) {
            l = l0;
            m = m1;
        } else {
            l = _mm_add_epi16(l0, pl);
            V c1 = Carry(l0, l); // -1 where the low slice carried
            m = _mm_sub_epi16(m1, c1);
            // The low carry runs on into the high slice only if the middle was 0xFFFF. A middle
            // sum that itself carried is at most 0xFFFE, so the high slice never gets two carries.
            h = _mm_sub_epi16(h, _mm_and_si128(c1, _mm_cmpeq_epi16(m1, Ones())));
        }
    } else if constexpr (Round) { // + 0x8000
        // Flipping the top bit equals adding 0x8000 modulo 2^16, and it carries exactly where that
        // bit was set before.
        l = _mm_xor_si128(pl, Top());
        V c1 = _mm_srai_epi16(pl, 15);
        m = _mm_sub_epi16(pm, c1);
        h = _mm_sub_epi16(ph, _mm_and_si128(c1, _mm_cmpeq_epi16(pm, Ones())));
    } else {
        h = ph;
        m = pm;
        l = pl;
    }
    Store(c.AccH, h);
    Store(c.AccM, m);
    Store(c.AccL, l);
    if constexpr (C == Clamp::S)
        Store(vd, SignedClamp(h, m));
    else if constexpr (C == Clamp::U)
        Store(vd, UnsignedClamp(h, m));
    else
        Store(vd, LowClamp(h, m, l));
}

// The result and the accumulator's low slice.
inline void Result(uint16_t *vd, V r) {
    Store(vd, r);
    Store(RspCore.AccL, r);
}

// One instance exists per opcode and the compile-time branches leave just its own work, so no
// opcode is tested at run time. Both sources are loaded before the first store, which lets vd be
// one of them.
template <unsigned Op> void Vector(uint32_t inst) {
    RSP_CORE &c = RspCore;
    const unsigned e = (inst >> 21) & 15, vt = (inst >> 16) & 31, vsf = (inst >> 11) & 31;
    uint16_t *const vd = c.VR[(inst >> 6) & 31];
    const V s = Load(c.VR[vsf]), t = Select(Load(c.VR[vt]), e);
    if constexpr (Op == VMULF) {
        Multiply<Product::F, false, true, Clamp::S>(s, t, vd);
    } else if constexpr (Op == VMULU) {
        Multiply<Product::F, false, true, Clamp::U>(s, t, vd);
    } else if constexpr (Op == VMACF) {
        Multiply<Product::F, true, false, Clamp::S>(s, t, vd);
    } else if constexpr (Op == VMACU) {
        Multiply<Product::F, true, false, Clamp::U>(s, t, vd);
    } else if constexpr (Op == VMUDL || Op == VMADL) {
        Multiply<Product::L, Op == VMADL, false, Clamp::L>(s, t, vd);
    } else if constexpr (Op == VMUDM || Op == VMADM) {
        Multiply<Product::M, Op == VMADM, false, Clamp::S>(s, t, vd);
    } else if constexpr (Op == VMUDN || Op == VMADN) {
        Multiply<Product::N, Op == VMADN, false, Clamp::L>(s, t, vd);
    } else if constexpr (Op == VMUDH || Op == VMADH) {
        Multiply<Product::H, Op == VMADH, false, Clamp::S>(s, t, vd);
    } else if constexpr (Op == VADD || Op == VSUB) {
        // Clamp(s + t + carry): the saturated s + t moves by the carry
        // unless it saturated away from it.
        const V cy = Lanes(c.VCO & 0xFF), one = _mm_srli_epi16(cy, 15);
        if constexpr (Op == VADD) {
            V w = _mm_add_epi16(s, t), sat = _mm_adds_epi16(s, t);
            // Lanes whose sum fell below -32768. The carry could at most bring such a sum back to
            // -32768, so it must not lift the clamped value: -32768 - 1 + 1 stays 0x8000. At the
            // upper end the second saturating add holds the limit by itself.
            V low = _mm_andnot_si128(_mm_cmpeq_epi16(w, Top()), _mm_cmpeq_epi16(sat, Top()));
            Store(c.AccL, _mm_sub_epi16(w, cy));
            Store(vd, _mm_adds_epi16(sat, _mm_andnot_si128(low, one)));
        } else {
            const V max = _mm_set1_epi16(0x7FFF);
            V w = _mm_sub_epi16(s, t), sat = _mm_subs_epi16(s, t);
            // The mirror of VADD: after an overflow upwards the borrow must not pull 0x7FFF down.
            V high = _mm_andnot_si128(_mm_cmpeq_epi16(w, max), _mm_cmpeq_epi16(sat, max));
            Store(c.AccL, _mm_add_epi16(w, cy));
            Store(vd, _mm_subs_epi16(sat, _mm_andnot_si128(high, one)));
        }
        c.VCO = 0;
    } else if constexpr (Op == VABS) {
        const V zero = _mm_setzero_si128();
        // Inverting and then subtracting the mask negates t where s is negative. The saturating
        // form turns -32768 into 0x7FFF for the register, the wrapping one keeps 0x8000 for the
        // accumulator.
        V neg = _mm_cmpgt_epi16(zero, s), none = _mm_cmpeq_epi16(s, zero), x = _mm_xor_si128(t, neg);
        Store(c.AccL, _mm_andnot_si128(none, _mm_sub_epi16(x, neg)));
        Store(vd, _mm_andnot_si128(none, _mm_subs_epi16(x, neg)));
    } else if constexpr (Op == VADDC) {
        V r = _mm_add_epi16(s, t);
        Result(vd, r);
        c.VCO = Bits(Carry(s, r));
    } else if constexpr (Op == VSUBC) {
        V r = _mm_sub_epi16(s, t);
        Result(vd, r);
        V borrow = _mm_cmpgt_epi16(_mm_xor_si128(t, Top()), _mm_xor_si128(s, Top()));
        c.VCO = uint16_t(Bits(borrow) | Bits(Not(_mm_cmpeq_epi16(s, t))) << 8);
    } else if constexpr (Op == VSAR) {
        Store(vd, e == 8 ? Load(c.AccH) : e == 9 ? Load(c.AccM) : e == 10 ? Load(c.AccL) : _mm_setzero_si128());
    } else if constexpr (Op == VLT || Op == VEQ || Op == VNE || Op == VGE) {
        const V cy = Lanes(c.VCO & 0xFF), ne = Lanes(c.VCO >> 8), eq = _mm_cmpeq_epi16(s, t);
        V f;
        if constexpr (Op == VLT)
            f = _mm_or_si128(_mm_cmplt_epi16(s, t), _mm_and_si128(eq, _mm_and_si128(ne, cy)));
        else if constexpr (Op == VEQ)
            f = _mm_andnot_si128(ne, eq);
        else if constexpr (Op == VNE)
            f = _mm_or_si128(Not(eq), ne);
        else
            f = _mm_or_si128(_mm_cmpgt_epi16(s, t), _mm_andnot_si128(_mm_and_si128(ne, cy), eq));
        Result(vd, Blend(f, s, t));
        c.VCC = Bits(f);
        c.VCO = 0;
    } else if constexpr (Op == VMRG) {
        Result(vd, Blend(Lanes(c.VCC & 0xFF), s, t));
        c.VCO = 0;
    } else if constexpr (Op == VAND || Op == VNAND) {
        V r = _mm_and_si128(s, t);
        Result(vd, Op == VAND ? r : Not(r));
    } else if constexpr (Op == VOR || Op == VNOR) {
        V r = _mm_or_si128(s, t);
        Result(vd, Op == VOR ? r : Not(r));
    } else if constexpr (Op == VXOR || Op == VNXOR) {
        V r = _mm_xor_si128(s, t);
        Result(vd, Op == VXOR ? r : Not(r));
    } else if constexpr (Op == VNOP || Op == VNULL) {
    } else {
        RspVectorOpScalar(inst);
    }
}

// Expands to Vector<0>, Vector<1> and so on, so the index in the table is the opcode itself,
// reserved ones included. Lookups mask with 63, which needs all 64 entries.
template <unsigned... Op> constexpr std::array<RspVectorFn, sizeof...(Op)> Table(std::integer_sequence<unsigned, Op...>) {
    return {Vector<Op>...};
}

} // namespace

const std::array<RspVectorFn, 64> RspVectorOps = Table(std::make_integer_sequence<unsigned, 64>());

void RspVectorOp(uint32_t inst) {
    RspVectorOps[inst & 63](inst);
}

void RspCop2Move(uint32_t inst) {
    RSP_CORE &c = RspCore;
    const unsigned rs = (inst >> 21) & 31, rt = (inst >> 16) & 31, rd = (inst >> 11) & 31, e = (inst >> 7) & 15;
    uint32_t value = c.GPR[rt];
    switch (rs) {
    case 0x00: // MFC2
        // The element is a byte index here, and a read at 15 takes its second byte from byte 0.
        // The write in MTC2 does not wrap: at 15 it stores the high byte alone.
        if (rt) c.GPR[rt] = uint32_t(int32_t(int16_t(VrByte(rd, e) << 8 | VrByte(rd, (e + 1) & 15))));
        break;
    case 0x02: // CFC2
        if (rt) {
            switch (rd & 3) {
            case 0: c.GPR[rt] = uint32_t(int32_t(int16_t(c.VCO))); break;
            case 1: c.GPR[rt] = uint32_t(int32_t(int16_t(c.VCC))); break;
            // VCE is eight bits wide and comes back zero-extended, unlike the two 16-bit flag
            // registers. Register numbers 2 and 3 both select it.
            default: c.GPR[rt] = c.VCE; break;
            }
        }
        break;
    case 0x04: // MTC2
        VrSetByte(rd, e, uint8_t(value >> 8));
        if (e < 15) VrSetByte(rd, e + 1, uint8_t(value));
        break;
    case 0x06: // CTC2
        switch (rd & 3) {
        case 0: c.VCO = uint16_t(value); break;
        case 1: c.VCC = uint16_t(value); break;
        default: c.VCE = uint8_t(value); break;
        }
        break;
    default: break;
    }
}

namespace {

inline uint32_t VecAddress(uint32_t inst, unsigned scale) {
    // The offset is a signed 7-bit field counted in units of the access size. A field of 0x7F is
    // -1; with scale 16 and a base of 0 the address wraps to 0xFF0.
    int32_t off = int32_t(inst << 25) >> 25;
    return (RspCore.GPR[(inst >> 21) & 31] + uint32_t(off * int32_t(scale))) & 0xFFF;
}

// Indexed by the load or store's opcode field, so the callers must turn away 12 and above first.
constexpr unsigned Scale[12] = {1, 2, 4, 8, 16, 16, 8, 8, 16, 16, 16, 16};

} // namespace

void RspVectorLoad(uint32_t inst) {
    const unsigned vt = (inst >> 16) & 31, op = (inst >> 11) & 31, e = (inst >> 7) & 15;
    if (op >= 12 || op == 10) return; // LWV does not exist
    const uint32_t a = VecAddress(inst, Scale[op]);
    const uint32_t a8 = a & ~7u, a16 = a & ~15u, o = a & 15;
    uint16_t *h = RspCore.VR[vt];
    switch (op) {
    case 0: case 1: case 2: case 3: {
        unsigned n = 1u << op;
        // A load that runs past register byte 15 drops the rest, whereas the stores wrap round to
        // byte 0.
        for (unsigned k = 0; k < n && e + k <= 15; k++) VrSetByte(vt, e + k, DmemByte(a + k));
        break;
    }
    case 4: // LQV
        if (o == 0 && e == 0) { // a whole aligned line: eight host halfwords
            for (unsigned i = 0; i < 8; i++) {
                uint16_t v;
                // DMEM holds host-order words, so the two halfwords of each word are swapped;
                // flipping bit 1 of the address finds the right one.
                std::memcpy(&v, RspCore.Info.DMEM + ((a + 2 * i) ^ 2), 2);
                h[i] = v;
            }
            break;
        }
        // Stops at the end of the 16-byte line. At offset 4 it fills register bytes 0 to 11, and
        // an LRV with an address 16 higher brings the remaining four.
        for (unsigned k = 0; k < 16 - o && e + k <= 15; k++) VrSetByte(vt, e + k, DmemByte(a + k));
        break;
    case 5: // LRV
        for (unsigned k = 0; k < o; k++) {
            unsigned dst = 16 - o + e + k;
            if (dst <= 15) VrSetByte(vt, dst, DmemByte(a16 + k));
        }
        break;
    case 6: case 7: case 8: { // LPV, LUV, LHV
        // The first byte within a 16-byte window that starts at the 8-byte boundary below the
        // address; indices wrap inside it. A byte of 0x80 becomes 0x8000 for LPV and 0x4000 for
        // the other two, and LHV takes every second byte.
        unsigned q = ((a & 7) - e) & 15;
        for (unsigned i = 0; i < 8; i++) {
            unsigned idx = op == 8 ? (q + 2 * i) & 15 : (q + i) & 15;
            uint8_t b = DmemByte(a8 + idx);
            h[i] = uint16_t(op == 6 ? b << 8 : b << 7);
        }
        break;
    }
    case 9: { // LFV: four lanes' worth of bytes
        unsigned q = ((a & 7) - e) & 15;
        uint16_t tmp[8];
        for (unsigned j = 0; j < 4; j++) {
            tmp[j] = uint16_t(DmemByte(a8 + ((q + 4 * j) & 15)) << 7);
            tmp[j + 4] = uint16_t(DmemByte(a8 + ((q + 4 * j + 8) & 15)) << 7);
        }
        // All eight lanes are prepared, but just the bytes e to e + 7 are written, cut off at 15;
        // the rest of the register keeps its contents.
        for (unsigned k = e; k < e + 8 && k < 16; k++) {
            VrSetByte(vt, k, uint8_t(k & 1 ? tmp[k >> 1] : tmp[k >> 1] >> 8));
        }
        break;
    }
    case 11: { // LTV
        // Spreads one line over a group of eight registers, a lane in each, along a diagonal. With
        // vt = 8 and element 0, lane 0 goes to register 8, lane 1 to register 9 and so on.
        unsigned g = vt & ~7u, eh = e >> 1;
        unsigned start = (e + (a & 8)) & 15;
        for (unsigned i = 0; i < 8; i++) {
            unsigned p = (start + 2 * i) & 15;
            uint16_t v = uint16_t(DmemByte(a8 + p) << 8 | DmemByte(a8 + ((p + 1) & 15)));
            RspCore.VR[g + ((eh + i) & 7)][i] = v;
        }
        break;
    }
    default: break;
    }
}

void RspVectorStore(uint32_t inst) {
    const unsigned vt = (inst >> 16) & 31, op = (inst >> 11) & 31, e = (inst >> 7) & 15;
    if (op >= 12) return;
    const uint32_t a = VecAddress(inst, Scale[op]);
    const uint32_t a8 = a & ~7u, a16 = a & ~15u, o = a & 15;
    const uint16_t *h = RspCore.VR[vt];
    switch (op) {
    case 0: case 1: case 2: case 3: {
        unsigned n = 1u << op;
        for (unsigned k = 0; k < n; k++) DmemSetByte(a + k, VrByte(vt, (e + k) & 15));
        break;
    }
    case 4: // SQV
        if (o == 0 && e == 0) {
            for (unsigned i = 0; i < 8; i++) std::memcpy(RspCore.Info.DMEM + ((a + 2 * i) ^ 2), &h[i], 2);
            break;
        }
        for (unsigned k = 0; k < 16 - o; k++) DmemSetByte(a + k, VrByte(vt, (e + k) & 15));
        break;
    case 5: // SRV
        for (unsigned k = 0; k < o; k++) DmemSetByte(a16 + k, VrByte(vt, (e + 16 - o + k) & 15));
        break;
    case 6: case 7: // SPV, SUV
        for (unsigned k = 0; k < 8; k++) {
            unsigned j = (e + k) & 15;
            // The position, not the loop count, picks the format. SPV from element 4 stores bits
            // 15..8 of lanes 4 to 7, then bits 14..7 of lanes 0 to 3.
            bool high = (j < 8) == (op == 6); // SPV: bits 15..8 of the first eight
            uint16_t v = h[j & 7];
            DmemSetByte(a + k, uint8_t(high ? v >> 8 : v >> 7));
        }
        break;
    case 8: // SHV
        for (unsigned i = 0; i < 8; i++) {
            unsigned p = e + 2 * i;
            // Puts together bits 14..7 of the halfword that begins at register byte p, which may
            // be odd and so straddle two lanes.
            uint8_t v = uint8_t((VrByte(vt, p & 15) << 1) | (VrByte(vt, (p + 1) & 15) >> 7));
            DmemSetByte(a8 + (((a & 7) + 2 * i) & 15), v);
        }
        break;
    case 9: { // SFV
        static constexpr int8_t Lanes[16][4] = {
            {0, 1, 2, 3}, {6, 7, 4, 5}, {-1}, {-1}, {1, 2, 3, 0}, {7, 4, 5, 6}, {-1}, {-1},
            {4, 5, 6, 7}, {-1}, {-1}, {3, 0, 1, 2}, {5, 6, 7, 4}, {-1}, {-1}, {0, 1, 2, 3},
        };
        const int8_t *l = Lanes[e];
        for (unsigned j = 0; j < 4; j++) {
            // A row starting with -1 has no lanes to offer, and its four bytes are stored as zero.
            // Only the first entry marks this; the others in such a row are 0.
            uint8_t v = l[0] < 0 ? 0 : uint8_t(h[l[j]] >> 7);
            DmemSetByte(a8 + (((a & 7) + 4 * j) & 15), v);
        }
        break;
    }
    case 10: // SWV
        for (unsigned k = 0; k < 16; k++) DmemSetByte(a8 + (((a & 7) + k) & 15), VrByte(vt, (e + k) & 15));
        break;
    case 11: { // STV
        unsigned g = vt & ~7u, eb = e & ~1u;
        for (unsigned r = 0; r < 8; r++) {
            // Walks a diagonal through the register group. With element 0, register g + r gives
            // its lane r; a higher element shifts both the lane and the place in the window, and
            // an odd one counts as the even one below it.
            unsigned lane = (8 - (e >> 1) + r) & 7;
            uint16_t v = RspCore.VR[g + r][lane];
            unsigned pos = (a & 7) - eb + 2 * r;
            DmemSetByte(a8 + (pos & 15), uint8_t(v >> 8));
            DmemSetByte(a8 + ((pos + 1) & 15), uint8_t(v));
        }
        break;
    }
    default: break;
    }
}

namespace {

// The quad and rest loads and stores at element 0, the ones audio
// microcode moves its vectors with, on whole 16-byte lines of DMEM at any
// alignment. A line is taken in the processor's byte order (DMEM holds
// host-order words) and moved by the address's offset in the line.
inline V SwapBytes(V v) { return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)); }
// Reverses the bytes in each 32-bit word. It is its own inverse, so it serves both for reading a
// line and for writing it back.
inline V WordOrder(V v) { return SwapBytes(_mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1)); }

// Bytes moved towards byte 0 (Down) or away from it (Up) by n = 0..16.
inline V Down(V v, unsigned n) {
    const V high = _mm_srli_si128(v, 8);
    if (n >= 8) return _mm_srl_epi64(high, _mm_cvtsi32_si128(int(8 * (n - 8))));
    // SSE2's whole-register byte shift takes only a constant, so two 64-bit shifts are joined. For
    // n = 0 the second count is 64, which yields zero, so v comes through unchanged.
    return _mm_or_si128(_mm_srl_epi64(v, _mm_cvtsi32_si128(int(8 * n))),
                        _mm_sll_epi64(high, _mm_cvtsi32_si128(int(64 - 8 * n))));
}
inline V Up(V v, unsigned n) {
    const V low = _mm_slli_si128(v, 8);
    if (n >= 8) return _mm_sll_epi64(low, _mm_cvtsi32_si128(int(8 * (n - 8))));
    return _mm_or_si128(_mm_sll_epi64(v, _mm_cvtsi32_si128(int(8 * n))),
                        _mm_srl_epi64(low, _mm_cvtsi32_si128(int(64 - 8 * n))));
}
// All ones in bytes 0 .. n - 1.
inline V Below(unsigned n) {
    return _mm_cmpgt_epi8(_mm_set1_epi8(char(n)), _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}
// The mask keeps the line inside the 4 KiB of DMEM. Callers use unaligned accesses, so the host
// address needs no alignment.
inline V *Line(uint32_t a) { return reinterpret_cast<V *>(RspCore.Info.DMEM + (a & 0xFF0)); }

template <bool Quad> void LoadLine(uint32_t inst) {
    const unsigned vt = (inst >> 16) & 31, e = (inst >> 7) & 15;
    // Other elements bring the cut-off and wrapping rules into play, which the bytewise routine
    // handles.
    if (e) return RspVectorLoad(inst);
    const uint32_t a = VecAddress(inst, 16), o = a & 15;
    const V line = WordOrder(_mm_loadu_si128(Line(a)));
    uint16_t *r = RspCore.VR[vt];
    const V old = SwapBytes(Load(r)); // the register's bytes in order
    // LQV: register bytes 0 .. 15 - o from the address on; LRV: bytes
    // 16 - o .. 15 from the line's start up to the address.
    const V v = Quad ? Blend(Below(16 - o), Down(line, o), old) : Blend(Below(16 - o), old, Up(line, 16 - o));
    Store(r, SwapBytes(v));
}

template <bool Quad> void StoreLine(uint32_t inst) {
    const unsigned vt = (inst >> 16) & 31, e = (inst >> 7) & 15;
    if (e) return RspVectorStore(inst);
    const uint32_t a = VecAddress(inst, 16), o = a & 15;
    V *p = Line(a);
    const V line = WordOrder(_mm_loadu_si128(p));
    const V reg = SwapBytes(Load(RspCore.VR[vt]));
    // SQV: the line from the address on gets register bytes 0 ..; SRV: the
    // line up to the address gets the register's last o bytes.
    const V v = Quad ? Blend(Below(o), line, Up(reg, o)) : Blend(Below(o), Down(reg, 16 - o), line);
    // The whole line is written back, including the bytes that keep their values; for SRV at
    // offset 0 that is all of them.
    _mm_storeu_si128(p, WordOrder(v));
}

// With SSSE3 each of the four is one byte shuffle of the line (or the
// register) by the address's offset, and a blend with what stays: per
// offset, the source byte of every destination byte, or 0x80 (none: the
// destination keeps its byte).
enum LineOp { Lqv, Lrv, Sqv, Srv };
constexpr RspLineShuffles MakeLineShuffles() {
    RspLineShuffles t{};
    for (unsigned o = 0; o < 16; o++) {
        for (unsigned h = 0; h < 16; h++) {
            // h is a host byte of the destination: for the loads k is its
            // byte of the register in the processor's order, for the stores
            // i its byte of the line (the line's byte i is host byte i ^ 3).
            const unsigned k = h ^ 1, i = h ^ 3;
            // For LQV at offset 4, host byte 0 is register byte 1, which comes from line byte 5,
            // host byte 6.
            const unsigned src[4] = {
                k < 16 - o ? (o + k) ^ 3 : 0x80u,         // LQV: register byte k from line byte o + k
                k >= 16 - o ? (k - (16 - o)) ^ 3 : 0x80u, // LRV: the line's start at the register's end
                i >= o ? (i - o) ^ 1 : 0x80u,             // SQV: line byte i from register byte i - o
                i < o ? (16 - o + i) ^ 1 : 0x80u,         // SRV: the register's last o bytes
            };
            for (unsigned op = 0; op < 4; op++) {
                t.from[op][o][h] = uint8_t(src[op]);
                // The shuffle writes zero for an index with bit 7 set, and the keep mask then lets
                // the old byte through, so a plain OR joins the two.
                t.keep[op][o][h] = src[op] == 0x80 ? 0xFF : 0;
            }
        }
    }
    return t;
}
constexpr RspLineShuffles Shuffles = MakeLineShuffles();

// The target attribute allows this instruction without building the rest for SSSE3, so these
// functions may run only where RspSsse3 holds.
__attribute__((target("ssse3"))) inline V Shuffled(V v, V old, LineOp op, uint32_t o) {
    const V from = _mm_load_si128(reinterpret_cast<const V *>(Shuffles.from[op][o]));
    const V keep = _mm_load_si128(reinterpret_cast<const V *>(Shuffles.keep[op][o]));
    return _mm_or_si128(_mm_shuffle_epi8(v, from), _mm_and_si128(old, keep));
}

template <bool Quad> __attribute__((target("ssse3"))) void LoadLineSsse3(uint32_t inst) {
    const unsigned vt = (inst >> 16) & 31, e = (inst >> 7) & 15;
    if (e) return RspVectorLoad(inst);
    const uint32_t a = VecAddress(inst, 16);
    uint16_t *r = RspCore.VR[vt];
    Store(r, Shuffled(_mm_loadu_si128(Line(a)), Load(r), Quad ? Lqv : Lrv, a & 15));
}

template <bool Quad> __attribute__((target("ssse3"))) void StoreLineSsse3(uint32_t inst) {
    const unsigned vt = (inst >> 16) & 31, e = (inst >> 7) & 15;
    if (e) return RspVectorStore(inst);
    const uint32_t a = VecAddress(inst, 16);
    V *p = Line(a);
    // The old line is loaded before the store, as the bytes outside the transfer come from it.
    _mm_storeu_si128(p, Shuffled(Load(RspCore.VR[vt]), _mm_loadu_si128(p), Quad ? Sqv : Srv, a & 15));
}

} // namespace

// Looked at when a function is chosen, not when it runs: words that are already decoded keep the
// function they were given.
bool RspSsse3 = __builtin_cpu_supports("ssse3");
const RspLineShuffles RspShuffles = Shuffles;

// Called by the decoder once per instruction word, so the opcode and processor tests cost nothing
// on later runs. The word itself is still passed on each call, because the functions take their
// register fields from it.
RspVectorFn RspVectorLoadFor(uint32_t inst) {
    switch ((inst >> 11) & 31) {
    case 4: return RspSsse3 ? LoadLineSsse3<true> : LoadLine<true>;
    case 5: return RspSsse3 ? LoadLineSsse3<false> : LoadLine<false>;
    default: return RspVectorLoad;
    }
}

RspVectorFn RspVectorStoreFor(uint32_t inst) {
    switch ((inst >> 11) & 31) {
    case 4: return RspSsse3 ? StoreLineSsse3<true> : StoreLine<true>;
    case 5: return RspSsse3 ? StoreLineSsse3<false> : StoreLine<false>;
    default: return RspVectorStore;
    }
}
