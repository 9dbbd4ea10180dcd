// The signal processor's vector unit (COP2): 32 registers of eight 16-bit
// lanes, a 48-bit accumulator per lane, the flag registers VCO, VCC and VCE,
// and the divide unit with its reciprocal and inverse-square-root tables.
// Every instruction reads all its sources before it writes anything, so the
// destination may be one of them.
#include "plugins/rsp/core.h"

#include <bit>
#include <cstring>

// Each entry holds the low 16 bits of a 17-bit value whose top bit is always set; RspRcp puts that
// bit back with 0x10000 |.
uint16_t RspRcpTable[512];
// Two halves of 256 entries; RspRsq picks one by the parity of the normalising shift, because
// halving an odd exponent leaves a factor of sqrt(2).
uint16_t RspRsqTable[512];

namespace {

// Lane map of the element field: VT'[i] = VT[Element[e][i]].
uint8_t Element[16][8];
bool TablesBuilt = false;

// Wraps to 48 bits: the left shift drops bits 48..63 and the arithmetic right shift copies bit 47
// over them. Accumulators stay sign-extended this way, so plain tests such as acc[i] < 0 work.
inline int64_t Sx48(int64_t x) { return int64_t(uint64_t(x) << 16) >> 16; }
inline int32_t Hm(int64_t acc) { return int32_t(acc >> 16); }

inline uint16_t SClamp(int64_t acc) {
    int32_t x = Hm(acc);
    if (x < -32768) return 0x8000;
    if (x > 32767) return 0x7FFF;
    return uint16_t(x);
}
// Everything above 32767 becomes 0xFFFF, so 32768..65535 saturate too although they would fit in
// 16 unsigned bits.
inline uint16_t UClamp(int64_t acc) {
    int32_t x = Hm(acc);
    if (x < 0) return 0;
    if (x > 32767) return 0xFFFF;
    return uint16_t(x);
}
// The range test looks at bits 47..16, but the value returned is bits 15..0. The low half passes
// through only while the upper part fits a signed 16-bit lane.
inline uint16_t LClamp(int64_t acc) {
    int32_t x = Hm(acc);
    if (x < -32768) return 0;
    if (x > 32767) return 0xFFFF;
    return uint16_t(acc);
}
inline uint16_t Clamp16(int32_t x) {
    return uint16_t(x < -32768 ? -32768 : x > 32767 ? 32767 : x);
}
// Bits 47..16 and the sign extension above them are left alone; only the low 16 bits change.
inline void SetAccL(int i, uint16_t v) {
    int64_t &a = RspCore.ACC[i];
    a = (a & ~int64_t(0xFFFF)) | v;
}

// Largest V with V * V * m < limit.
uint64_t IsqrtBelow(uint64_t m, uint64_t limit) {
    // Doubling finds a power of two that is too big, then bisection closes in. The strict
    // comparison matters: for m = 256 and limit 2^42 the exact root 131072 is refused and 131071
    // returned, which still fits the 17 bits that a table entry stands for.
    uint64_t v = 1;
    while (v * v * m < limit) v <<= 1; // now too big
    uint64_t lo = v >> 1, hi = v;       // lo fits, hi does not
    while (hi - lo > 1) {
        uint64_t mid = (lo + hi) / 2;
        (mid * mid * m < limit ? lo : hi) = mid;
    }
    return lo;
}

// Negates down to -32768 and takes the ones' complement below that, so -32768 and -32769 both give
// 32768. The result is nonzero for every nonzero input, which keeps the leading-zero count at 31
// or less.
uint32_t Magnitude(int32_t in) {
    if (in >= 0) return uint32_t(in);
    return in >= -32768 ? uint32_t(-int64_t(in)) : ~uint32_t(in);
}

// Values of the low six instruction bits. Numbers without a name here, such as 18 or 46, end up in
// the default case of RspVectorOp.
enum Op : unsigned {
    VMULF = 0, VMULU, VRNDP, VMULQ, VMUDL, VMUDM, VMUDN, VMUDH,
    VMACF, VMACU, VRNDN, VMACQ, VMADL, VMADM, VMADN, VMADH,
    VADD = 16, VSUB, VABS = 19, VADDC, VSUBC, VSAR = 29,
    VLT = 32, VEQ, VNE, VGE, VCL, VCH, VCR, VMRG,
    VAND = 40, VNAND, VOR, VNOR, VXOR, VNXOR,
    VRCP = 48, VRCPL, VRCPH, VMOV, VRSQ, VRSQL, VRSQH, VNOP, VNULL = 63,
};

} // namespace

// Has to run before RspVectorOp, RspRcp or RspRsq. With Element still zero, every element field
// from 2 up would read lane 0 for all eight lanes.
void RspBuildTables() {
    if (TablesBuilt) return;
    for (int e = 0; e < 16; e++) {
        for (int i = 0; i < 8; i++) {
            // 0 and 1 keep the lanes in place, 2 and 3 repeat one lane of each pair, 4..7 one lane
            // of each half, and 8..15 spread a single lane. For example e = 3 gives
            // 1,1,3,3,5,5,7,7 and e = 6 gives 2,2,2,2,6,6,6,6.
            Element[e][i] = uint8_t(e < 2 ? i : e < 4 ? (i & 6) | (e & 1) : e < 8 ? (i & 4) | (e & 3) : e & 7);
        }
    }
    for (int i = 0; i < 512; i++) {
        // The quotients run from 131071 at i = 0 down to 65600 at i = 511, so bit 16 is always set
        // and can be subtracted: the stored entries run from 0xFFFF to 64.
        RspRcpTable[i] = uint16_t(((1u << 26) - 1) / uint32_t(512 + i) - 0x10000);
    }
    for (int m = 0; m < 256; m++) {
        // The limits differ by a factor of two, hence the roots by sqrt(2): m = 0 gives 131071
        // here and 92681 in the upper half.
        RspRsqTable[m] = uint16_t(IsqrtBelow(256 + m, uint64_t(1) << 42) - 0x10000);
        RspRsqTable[256 + m] = uint16_t(IsqrtBelow(256 + m, uint64_t(1) << 41) - 0x10000);
    }
    TablesBuilt = true;
}

// Normalises the magnitude, looks up the nine bits below its leading one and shifts the result
// back. For in = 4, sh is 29 and idx is 0, so 0x1FFFF << 14 = 0x7FFFC000 is shifted right by 2 to
// 0x1FFFF000.
uint32_t RspRcp(int32_t in) {
    // Zero has no leading one: sh would be 32, and shifting a 32-bit value by 32 is undefined.
    if (in == 0) return 0x7FFFFFFF;
    bool neg = in < 0;
    uint32_t mag = Magnitude(in);
    int sh = std::countl_zero(mag);
    uint32_t norm = mag << sh;
    uint32_t idx = (norm >> 22) & 0x1FF;
    uint32_t r = uint32_t((uint64_t(0x10000 | RspRcpTable[idx]) << 14) >> (31 - sh));
    // Negative inputs get the ones' complement, not the negation: -4 gives 0xE0000FFF.
    return neg ? ~r : r;
}

uint32_t RspRsq(int32_t in) {
    if (in == 0) return 0x7FFFFFFF;
    // Bypasses the table. RspRcp has no such case, as its normal path already arrives at
    // 0xFFFF0000 for this input.
    if (in == -32768) return 0xFFFF0000;
    bool neg = in < 0;
    uint32_t mag = Magnitude(in);
    int sh = std::countl_zero(mag);
    uint32_t norm = mag << sh;
    uint32_t m = (norm >> 23) & 0xFF;
    // An odd sh means an even exponent 31 - sh, which halves exactly and uses the lower half. For
    // in = 4, sh = 29 picks entry 0 and the final shift is 1, giving 0x3FFFE000; in = 2 has sh =
    // 30 and picks entry 256.
    uint16_t tab = RspRsqTable[(sh & 1 ? 0 : 256) + m];
    uint32_t r = uint32_t((uint64_t(0x10000 | tab) << 14) >> ((31 - sh) >> 1));
    return neg ? ~r : r;
}

void RspVectorOp(uint32_t inst) {
    RSP_CORE &c = RspCore;
    const unsigned e = (inst >> 21) & 15, vt = (inst >> 16) & 31, vsf = (inst >> 11) & 31, vd = (inst >> 6) & 31;
    const unsigned op = inst & 63;
    const uint8_t *map = Element[e];
    // Sources are copied first, so results can go straight into vd (a local
    // result array read back as a whole stalls on store forwarding).
    uint16_t s[8], t[8];
    // Points into the live register, which may also be vsf or vt. The cases must therefore read s
    // and t, never the source registers, once they start writing.
    uint16_t *const r = c.VR[vd];
    std::memcpy(s, c.VR[vsf], sizeof s);
    if (e < 2) {
        std::memcpy(t, c.VR[vt], sizeof t);
    } else {
        for (int i = 0; i < 8; i++) t[i] = c.VR[vt][map[i]];
    }
    int64_t *acc = c.ACC;

    switch (op) {
    case VMULF: case VMULU:
        for (int i = 0; i < 8; i++) {
            // Adding 0x8000 rounds the doubled product at bit 16. The extreme -32768 * -32768
            // gives 0x80008000, whose upper part 32768 saturates to 0x7FFF, or to 0xFFFF for
            // VMULU.
            acc[i] = Sx48(2 * int64_t(int16_t(s[i])) * int16_t(t[i]) + 0x8000);
            r[i] = op == VMULF ? SClamp(acc[i]) : UClamp(acc[i]);
        }
        break;
    case VMACF: case VMACU:
        for (int i = 0; i < 8; i++) {
            // No rounding constant is added here; the one placed by VMULF or VMULU is still in the
            // accumulator.
            acc[i] = Sx48(acc[i] + 2 * int64_t(int16_t(s[i])) * int16_t(t[i]));
            r[i] = op == VMACF ? SClamp(acc[i]) : UClamp(acc[i]);
        }
        break;
    case VRNDP: case VRNDN:
        for (int i = 0; i < 8; i++) {
            int64_t add = int16_t(t[i]);
            // vsf serves as a plain number here: its low bit decides whether t is added at bit 16
            // or at bit 0.
            if (vsf & 1) add *= 65536;
            if (op == VRNDP ? acc[i] >= 0 : acc[i] < 0) acc[i] = Sx48(acc[i] + add);
            r[i] = SClamp(acc[i]);
        }
        break;
    case VMULQ:
        for (int i = 0; i < 8; i++) {
            int32_t p = int32_t(int16_t(s[i])) * int16_t(t[i]);
            // The bias makes the masking below truncate towards zero in steps of 32. p = -1
            // becomes 30 and yields 0; without it, -1 would yield -16.
            if (p < 0) p += 31;
            acc[i] = Sx48(int64_t(p) * 65536);
            r[i] = Clamp16(p >> 1) & 0xFFF0;
        }
        break;
    case VMACQ:
        for (int i = 0; i < 8; i++) {
            int32_t p = Hm(acc[i]);
            // Moves the value 32 towards zero when bit 5 is clear, without crossing zero: 0x40
            // becomes 0x20 and -0x40 becomes -0x20, while 0x60 and 0..0x1F stay. The source lanes
            // take no part.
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
            // The cast to unsigned is needed: as promoted ints, 0xFFFF * 0xFFFF would overflow.
            int64_t p = int64_t((uint32_t(s[i]) * t[i]) >> 16);
            acc[i] = op == VMUDL ? p : Sx48(acc[i] + p);
            r[i] = LClamp(acc[i]);
        }
        break;
    case VMUDM: case VMADM:
        for (int i = 0; i < 8; i++) {
            // Signed s times unsigned t; VMUDN below has the signs the other way round. Together
            // with VMUDL and VMUDH these are the partial products of a 32-bit fixed-point
            // multiplication.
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
            // The largest product is 2^30, so shifted by 16 it still fits 48 bits and VMUDH needs
            // no Sx48.
            int64_t p = int64_t(int32_t(int16_t(s[i])) * int16_t(t[i])) * 65536;
            acc[i] = op == VMUDH ? p : Sx48(acc[i] + p);
            r[i] = SClamp(acc[i]);
        }
        break;
    case VADD: case VSUB:
        for (int i = 0; i < 8; i++) {
            // The low byte of VCO holds the carry or borrow left by VADDC or VSUBC, so the pair
            // works on 32-bit values split over two registers.
            int32_t carry = (c.VCO >> i) & 1;
            int32_t x = op == VADD ? int16_t(s[i]) + int16_t(t[i]) + carry : int16_t(s[i]) - int16_t(t[i]) - carry;
            // The accumulator takes the wrapped sum and the register the clamped one: 0x7FFF + 1
            // leaves 0x8000 and 0x7FFF.
            SetAccL(i, uint16_t(x));
            r[i] = Clamp16(x);
        }
        c.VCO = 0;
        break;
    case VABS:
        for (int i = 0; i < 8; i++) {
            int16_t sv = int16_t(s[i]);
            // Computed in 32 bits, so negating -32768 gives 32768: the accumulator gets 0x8000 and
            // the register 0x7FFF.
            int32_t x = sv < 0 ? -int32_t(int16_t(t[i])) : sv == 0 ? 0 : int16_t(t[i]);
            SetAccL(i, uint16_t(x));
            r[i] = Clamp16(x);
        }
        break;
    case VADDC: case VSUBC: {
        uint16_t vco = 0;
        for (int i = 0; i < 8; i++) {
            int32_t x = op == VADDC ? int32_t(s[i]) + t[i] : int32_t(s[i]) - t[i];
            r[i] = uint16_t(x);
            SetAccL(i, r[i]);
            if (op == VADDC) {
                vco |= uint16_t((x >> 16) & 1) << i;
            } else {
                // Borrow goes to the low byte and "not equal" to the high byte. The compares and
                // VCL need both to judge the upper halves of a split value.
                vco |= uint16_t(x < 0) << i;
                vco |= uint16_t(x != 0) << (8 + i);
            }
        }
        c.VCO = vco;
        break;
    }
    case VSAR:
        for (int i = 0; i < 8; i++) {
            // The element field selects the accumulator slice instead of a lane map; values other
            // than 8, 9 and 10 read zero.
            r[i] = e == 8 ? uint16_t(acc[i] >> 32) : e == 9 ? uint16_t(acc[i] >> 16) : e == 10 ? uint16_t(acc[i]) : 0;
        }
        break;
    case VLT: case VEQ: case VNE: case VGE: {
        uint16_t vcc = 0;
        for (int i = 0; i < 8; i++) {
            int16_t a = int16_t(s[i]), b = int16_t(t[i]);
            // Flags from a VSUBC on the low halves. When the high halves are equal, they settle
            // the order: low halves 1 and 2 set both cy and ne, so VLT is true.
            bool cy = (c.VCO >> i) & 1, ne = (c.VCO >> (8 + i)) & 1, f;
            switch (op) {
            case VLT: f = a < b || (a == b && ne && cy); break;
            case VEQ: f = a == b && !ne; break;
            case VNE: f = a != b || ne; break;
            default: f = a > b || (a == b && !(ne && cy)); break;
            }
            // The lane that wins is the result, so VLT yields the smaller value and VGE the
            // larger.
            r[i] = f ? s[i] : t[i];
            SetAccL(i, r[i]);
            vcc |= uint16_t(f) << i;
        }
        c.VCC = vcc;
        c.VCO = 0;
        break;
    }
    // Clamps s to the range -t..t, comparing with -t when the signs differ and with t otherwise.
    // With t = 3, s = -10 gives -3 and s = 10 gives 3. The flags it leaves let VCL finish the job
    // on the low halves.
    case VCH: {
        uint16_t vco = 0, vcc = 0;
        uint8_t vce = 0;
        for (int i = 0; i < 8; i++) {
            int32_t a = int16_t(s[i]), b = int16_t(t[i]);
            bool sign = (a ^ b) < 0, ge, le, ce = false, ne;
            if (sign) {
                int32_t sum = a + b;
                ge = b < 0;
                le = sum <= 0;
                // A high-half sum of -1 is still undecided, since a carry out of the low halves
                // could raise it to 0. It is therefore kept out of ne and noted in VCE.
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
            SetAccL(i, r[i]);
            vco |= uint16_t(sign) << i | uint16_t(ne) << (8 + i);
            vcc |= uint16_t(le) << i | uint16_t(ge) << (8 + i);
            vce |= uint8_t(ce << i);
        }
        c.VCO = vco;
        c.VCC = vcc;
        c.VCE = vce;
        break;
    }
    // Low half of the clamp, run after VCH. Where ne is set the high halves have already decided,
    // and the VCC bits from VCH are reused; otherwise the low halves are compared as unsigned
    // numbers.
    case VCL: {
        uint16_t vcc = 0;
        for (int i = 0; i < 8; i++) {
            uint32_t us = s[i], ut = t[i];
            bool cy = (c.VCO >> i) & 1, ne = (c.VCO >> (8 + i)) & 1, ce = (c.VCE >> i) & 1;
            bool le = (c.VCC >> i) & 1, ge = (c.VCC >> (8 + i)) & 1;
            if (!cy) {
                if (!ne) ge = us >= ut;
                r[i] = ge ? t[i] : s[i];
            } else {
                if (!ne) {
                    uint32_t sum = us + ut;
                    bool carry = sum > 0xFFFF, zero = (sum & 0xFFFF) == 0;
                    // le means that the full 32-bit sum is at most zero. With a high sum of -1
                    // that holds unless the low sum carries past 0x10000; with a high sum of 0 the
                    // low sum must be exactly zero.
                    le = ce ? (zero || !carry) : (zero && !carry);
                }
                r[i] = le ? uint16_t(-ut) : s[i];
            }
            SetAccL(i, r[i]);
            vcc |= uint16_t(le) << i | uint16_t(ge) << (8 + i);
        }
        c.VCC = vcc;
        c.VCO = 0;
        c.VCE = 0;
        break;
    }
    // Like VCH, but the lower limit is ~t, that is -t - 1, and the incoming flags are ignored.
    // With t = 3, s = -4 meets the limit and gives 0xFFFC, while s = -3 passes through.
    case VCR: {
        uint16_t vcc = 0;
        for (int i = 0; i < 8; i++) {
            int32_t a = int16_t(s[i]), b = int16_t(t[i]);
            bool sign = (a ^ b) < 0, ge, le;
            if (sign) {
                ge = b < 0;
                le = a + b + 1 <= 0;
                r[i] = le ? uint16_t(~t[i]) : s[i];
            } else {
                le = b < 0;
                ge = a - b >= 0;
                r[i] = ge ? t[i] : s[i];
            }
            SetAccL(i, r[i]);
            vcc |= uint16_t(le) << i | uint16_t(ge) << (8 + i);
        }
        c.VCC = vcc;
        c.VCO = 0;
        c.VCE = 0;
        break;
    }
    case VMRG:
        for (int i = 0; i < 8; i++) {
            // Only the low byte of VCC chooses, and VCC itself survives, so several merges can
            // follow one compare.
            r[i] = (c.VCC >> i) & 1 ? s[i] : t[i];
            SetAccL(i, r[i]);
        }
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
            SetAccL(i, x);
        }
        break;
    case VRCP: case VRCPL: case VRCPH: case VMOV: case VRSQ: case VRSQL: case VRSQH: {
        // The vsf field names the destination lane here. The other seven lanes of vd keep their
        // values, although all eight accumulator lanes are loaded from t.
        const unsigned de = vsf & 7;
        for (int i = 0; i < 8; i++) SetAccL(i, t[i]);
        if (op == VMOV) {
            c.VR[vd][de] = t[de];
            return;
        }
        // Taken straight from lane e & 7, not through the lane map.
        const uint16_t v = c.VR[vt][e & 7];
        uint16_t out;
        if (op == VRCPH || op == VRSQH) {
            // Stores the upper input half for a following VRCPL or VRSQL and hands out the upper
            // half of the previous result. A full 32-bit division is thus high, low, high.
            c.DivIn = v;
            c.DivDp = true;
            out = c.DivOut;
        } else {
            // Without a preceding high half, the low forms treat v as a signed 16-bit input; VRCP
            // and VRSQ do so regardless.
            int32_t in = (op == VRCPL || op == VRSQL) && c.DivDp ? int32_t(uint32_t(c.DivIn) << 16 | v)
                                                                 : int32_t(int16_t(v));
            uint32_t q = op == VRCP || op == VRCPL ? RspRcp(in) : RspRsq(in);
            out = uint16_t(q);
            c.DivOut = uint16_t(q >> 16);
            // Each division uses up the latched half, so the next low form needs a new VRCPH or
            // VRSQH.
            c.DivDp = false;
        }
        c.VR[vd][de] = out;
        return;
    }
    case VNOP: case VNULL:
        return;
    default: // reserved: the accumulator gets the sum, the register zero
        for (int i = 0; i < 8; i++) {
            SetAccL(i, uint16_t(s[i] + t[i]));
            r[i] = 0;
        }
        break;
    }
}

void RspCop2Move(uint32_t inst) {
    RSP_CORE &c = RspCore;
    const unsigned rs = (inst >> 21) & 31, rt = (inst >> 16) & 31, rd = (inst >> 11) & 31, e = (inst >> 7) & 15;
    uint32_t value = c.GPR[rt];
    switch (rs) {
    case 0x00: // MFC2
        // e counts bytes. For e = 15 the second byte wraps round to byte 0, whereas MTC2 below
        // drops it. GPR 0 is never written.
        if (rt) c.GPR[rt] = uint32_t(int32_t(int16_t(VrByte(rd, e) << 8 | VrByte(rd, (e + 1) & 15))));
        break;
    case 0x02: // CFC2
        if (rt) {
            switch (rd & 3) {
            case 0: c.GPR[rt] = uint32_t(int32_t(int16_t(c.VCO))); break;
            case 1: c.GPR[rt] = uint32_t(int32_t(int16_t(c.VCC))); break;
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
    // Sign-extends the seven offset bits: 0x7F is -1, which at scale 16 moves the address back by
    // 16.
    int32_t off = int32_t(inst << 25) >> 25;
    return (RspCore.GPR[(inst >> 21) & 31] + uint32_t(off * int32_t(scale))) & 0xFFF;
}

constexpr unsigned Scale[12] = {1, 2, 4, 8, 16, 16, 8, 8, 16, 16, 16, 16};

} // namespace

void RspVectorLoad(uint32_t inst) {
    const unsigned vt = (inst >> 16) & 31, op = (inst >> 11) & 31, e = (inst >> 7) & 15;
    // Must come before the lookup, as Scale has only 12 entries.
    if (op >= 12 || op == 10) return; // LWV does not exist
    const uint32_t a = VecAddress(inst, Scale[op]);
    const uint32_t a8 = a & ~7u, a16 = a & ~15u, o = a & 15;
    uint16_t *h = RspCore.VR[vt];
    switch (op) {
    case 0: case 1: case 2: case 3: {
        unsigned n = 1u << op;
        // Bytes that would run past the end of the register are dropped; the matching stores wrap
        // round to byte 0 instead.
        for (unsigned k = 0; k < n && e + k <= 15; k++) VrSetByte(vt, e + k, DmemByte(a + k));
        break;
    }
    case 4: // LQV
        if (o == 0 && e == 0) { // a whole aligned line: eight host halfwords
            for (unsigned i = 0; i < 8; i++) {
                uint16_t v;
                // XOR 2 swaps the halfwords within each 32-bit word of DMEM, so lane 0 comes from
                // offset 2 and lane 1 from offset 0.
                std::memcpy(&v, RspCore.Info.DMEM + ((a + 2 * i) ^ 2), 2);
                h[i] = v;
            }
            break;
        }
        // Stops at the end of the 16-byte line: with o = 5, 11 bytes are loaded.
        for (unsigned k = 0; k < 16 - o && e + k <= 15; k++) VrSetByte(vt, e + k, DmemByte(a + k));
        break;
    case 5: // LRV
        // Loads the o bytes before the address into the end of the register, so with o = 5 and e =
        // 0 they land in bytes 11..15. LQV at a and LRV at a + 16 together fetch an unaligned
        // quadword.
        for (unsigned k = 0; k < o; k++) {
            unsigned dst = 16 - o + e + k;
            if (dst <= 15) VrSetByte(vt, dst, DmemByte(a16 + k));
        }
        break;
    case 6: case 7: case 8: { // LPV, LUV, LHV
        // Start position inside the 16-byte window at a8. The unsigned wrap is intended: (2 - 4) &
        // 15 is 14.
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
        // All eight lanes are prepared, but only bytes e to e + 7 are replaced, cut off at byte
        // 15.
        for (unsigned k = e; k < e + 8 && k < 16; k++) {
            VrSetByte(vt, k, uint8_t(k & 1 ? tmp[k >> 1] : tmp[k >> 1] >> 8));
        }
        break;
    }
    case 11: { // LTV
        unsigned g = vt & ~7u, eh = e >> 1;
        unsigned start = (e + (a & 8)) & 15;
        for (unsigned i = 0; i < 8; i++) {
            unsigned p = (start + 2 * i) & 15;
            uint16_t v = uint16_t(DmemByte(a8 + p) << 8 | DmemByte(a8 + ((p + 1) & 15)));
            // Spreads one line diagonally over the group of eight registers that holds vt. With e
            // = 4, lane 0 goes to register g + 2 and lane 6 to g + 0.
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
            // From byte position 8 on, the two formats trade places.
            bool high = (j < 8) == (op == 6); // SPV: bits 15..8 of the first eight
            uint16_t v = h[j & 7];
            DmemSetByte(a + k, uint8_t(high ? v >> 8 : v >> 7));
        }
        break;
    case 8: // SHV
        for (unsigned i = 0; i < 8; i++) {
            unsigned p = e + 2 * i;
            // Joins two neighbouring register bytes and keeps bits 14..7 of the pair.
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
            // A row starting with -1 has no lanes and stores four zero bytes; only its first entry
            // is meaningful.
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
            // The reverse of the LTV diagonal: with e = 4, register g + 2 supplies lane 0 and g +
            // 0 supplies lane 6.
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
