// MP3 command of the third audio command set: the polyphase synthesis filter
// bank of an MPEG-1 audio decoder, in 16/32-bit fixed point. The FIFO of
// matrixed values lives in mp3data and survives from command to command.
#include <array>
#include <cstring>

#include "audio/abi23.h"
#include "audio/hle.h"
#include "cpu/snapshot.h"

// Working memory addressed by byte offset: two FIFO regions of 17 rows by 16 columns at 0x8A0 and
// 0xAC0 (544 bytes each), two gain words at 0xCE8, an input block at 0xCF0 and an output block at
// 0xE70. Get16 and Put16 check no bounds, so the offsets set in MP3 must keep to these areas.
uint8_t mp3data[0x1000];
namespace mp3 {
// t4 is twice the ring column (even, 0 to 30). t5 and t6 hold a region's offset with t4 in the low
// five bits, which InnerLoop masks off.
uint32_t t4, t5, t6, inPtr, outPtr;
int32_t v[32];
} // namespace mp3
using alist::k0;
using alist::t9;
using mp3::inPtr;
using mp3::outPtr;
using mp3::t4;
using mp3::t5;
using mp3::t6;
using mp3::v;

namespace {

// ISO/IEC 11172-3 synthesis window D[0..256] times 65536. The full window is
// symmetric in magnitude around 256; its sign flips every 64 coefficients.
constexpr int32_t kWindow[257] = {
    0,      -1,     -1,     -1,     -1,     -1,     -1,     -2,     -2,     -2,     -2,     -3,     -3,
    -4,     -4,     -5,     -5,     -6,     -7,     -7,     -8,     -9,     -10,    -11,    -13,    -14,
    -16,    -17,    -19,    -21,    -24,    -26,    -29,    -31,    -35,    -38,    -41,    -45,    -49,
    -53,    -58,    -63,    -68,    -73,    -79,    -85,    -91,    -97,    -104,   -111,   -117,   -125,
    -132,   -139,   -147,   -154,   -161,   -169,   -176,   -183,   -190,   -196,   -202,   -208,   213,
    218,    222,    225,    227,    228,    228,    227,    224,    221,    215,    208,    200,    189,
    177,    163,    146,    127,    106,    83,     57,     29,     -2,     -36,    -72,    -111,   -153,
    -197,   -244,   -294,   -347,   -401,   -459,   -519,   -581,   -645,   -711,   -779,   -848,   -919,
    -991,   -1064,  -1137,  -1210,  -1283,  -1356,  -1428,  -1498,  -1567,  -1634,  -1698,  -1759,  -1817,
    -1870,  -1919,  -1962,  -2001,  -2032,  -2057,  -2075,  -2085,  -2087,  -2080,  -2063,  2037,   2000,
    1952,   1893,   1822,   1739,   1644,   1535,   1414,   1280,   1131,   970,    794,    605,    402,
    185,    -45,    -288,   -545,   -814,   -1095,  -1388,  -1692,  -2006,  -2330,  -2663,  -3004,  -3351,
    -3705,  -4063,  -4425,  -4788,  -5153,  -5517,  -5879,  -6237,  -6589,  -6935,  -7271,  -7597,  -7910,
    -8209,  -8491,  -8755,  -8998,  -9219,  -9416,  -9585,  -9727,  -9838,  -9916,  -9959,  -9966,  -9935,
    -9863,  -9750,  -9592,  -9389,  -9139,  -8840,  -8492,  -8092,  -7640,  -7134,  6574,   5959,   5288,
    4561,   3776,   2935,   2037,   1082,   70,     -998,   -2122,  -3300,  -4533,  -5818,  -7154,  -8540,
    -9975,  -11455, -12980, -14548, -16155, -17799, -19478, -21189, -22929, -24694, -26482, -28289, -30112,
    -31947, -33791, -35640, -37489, -39336, -41176, -43006, -44821, -46617, -48390, -50137, -51853, -53534,
    -55178, -56778, -58333, -59838, -61289, -62684, -64019, -65290, -66494, -67629, -68692, -69679, -70590,
    -71420, -72169, -72835, -73415, -73908, -74313, -74630, -74856, -74992, 75038,
};

constexpr int32_t WindowAt(unsigned i) {
    i &= 511;
    if (i <= 256) return kWindow[i];
    // Mirror around 256: the magnitude repeats, the sign follows the 64-block
    // of i instead of the mirrored block's.
    int32_t w = kWindow[512 - i];
    // For i = 300 the mirror is 212: blocks 4 and 3 differ in parity, so the sign flips. At 320,
    // 384 and 448 the mirror lands on a block of equal parity and the sign stays.
    bool flip = (((512 - i) >> 6) ^ (i >> 6)) & 1;
    return flip ? -w : w;
}

// Position a of group g (g = 0..16) is D[32a + g] scaled so that D[256]
// becomes 32767, rounded half away from zero.
constexpr int16_t Scaled(int32_t d) {
    int64_t mag = d < 0 ? -int64_t(d) : int64_t(d);
    // Works on the magnitude because integer division truncates toward zero; the doubled product
    // can pass 32 bits. For d = -2 this is 206106 / 150076 = 1, giving -1.
    int64_t q = (2 * mag * 32767 + 75038) / (2 * 75038);
    return static_cast<int16_t>(d < 0 ? -q : q);
}

constexpr std::array<int16_t, 1056> BuildDeWindow() {
    std::array<int16_t, 1056> L{};
    for (int g = 0; g <= 16; g++)
        for (int a = 0; a < 16; a++)
            L[32 * g + a] = Scaled(WindowAt(unsigned(32 * a + g)));
    // Groups 17..32 mirror groups 15..0: positions 14..0, then position 15.
    for (int m = 1; m <= 16; m++) {
        const int16_t *src = &L[32 * (16 - m)];
        int16_t *dst = &L[32 * (16 + m)];
        for (int p = 0; p < 15; p++)
            dst[p] = src[14 - p];
        dst[15] = src[15];
    }
    // Second half of every group repeats the first, so each output reads 16
    // consecutive entries whatever the ring position.
    for (int g = 0; g < 33; g++) {
        for (int p = 0; p < 15; p++)
            L[32 * g + 16 + p] = L[32 * g + p];
        // InnerLoop starts groups 0 to 16 at 16 - c and so reaches entry 31 when c = 0. Groups 17
        // to 32 start at 15 - c and stop at entry 30 at the latest.
        L[32 * g + 31] = g <= 16 ? L[32 * g + 15] : 0;
    }
    return L;
}

} // namespace

constinit const std::array<int16_t, 1056> DeWindowLUT = BuildDeWindow();

int32_t SynthWindowD(unsigned i) {
    return WindowAt(i);
}

namespace {

// Multiplies by k / 65536 and rounds down: m16(1000, 92681) is 1414. The product is taken unsigned
// so that it wraps at 32 bits instead of being undefined; factors above 65536 are allowed.
inline int32_t m16(int32_t a, int32_t k) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(k)) >> 16;
}
inline int32_t r15(int32_t a, int32_t b) {
    return (a * b + 0x4000) >> 15;
}

inline int16_t Get16(uint32_t off) {
    int16_t x;
    std::memcpy(&x, mp3data + off, 2);
    return x;
}
inline void Put16(uint32_t off, int32_t x) {
    int16_t s = static_cast<int16_t>(x);
    std::memcpy(mp3data + off, &s, 2);
}
inline int16_t Fifo(uint32_t base, int row, int col) {
    return Get16(base + 32 * row + 2 * col);
}

inline int32_t Limit(int32_t x) {
    return x > 32767 ? 32767 : (x < -32767 ? -32767 : x);
}

// Order that lets MP3AB0 fold at fixed distances: entries 8 apart add up to 15 (0 and 15, 1 and
// 14), then entries 4 apart within the first eight to 7, then entries 2 apart within the first
// four to 3.
constexpr int kFold[16] = {0, 1, 3, 2, 7, 6, 4, 5, 15, 14, 12, 13, 8, 9, 11, 10};

// RDRAM -> mp3data; what lies outside RDRAM reads as zero.
void ReadIn(uint32_t dst, uint32_t addr, uint32_t n) {
    uint32_t got = RdramRead(mp3data + dst, addr, n);
    // Without the fill, a block cut short by the end of RDRAM would replay bytes of the block
    // before it.
    if (got < n) std::memset(mp3data + dst + got, 0, n - got);
}

} // namespace

// Three butterfly stages at distances 8, 4 and 2, going from v[0..15] to v[16..31], back, and out
// again. The result is in v[16..31] and the input is destroyed.
void MP3AB0() {
    static constexpr int32_t K8[8] = {65220, 62714, 50660, 57796, 6422, 19024, 41576, 30894};
    static constexpr int32_t K4[4] = {64276, 54492, 12786, 36410};
    for (int i = 0; i < 8; i++) {
        v[16 + i] = v[i] + v[8 + i];
        v[24 + i] = m16(v[i] - v[8 + i], K8[i]);
    }
    for (int i = 0; i < 4; i++) {
        v[i] = v[16 + i] + v[20 + i];
        v[8 + i] = v[24 + i] + v[28 + i];
        v[4 + i] = m16(v[16 + i] - v[20 + i], K4[i]);
        v[12 + i] = m16(v[24 + i] - v[28 + i], K4[i]);
    }
    for (int j = 0; j < 4; j++) {
        v[16 + 4 * j] = v[4 * j] + v[4 * j + 2];
        v[17 + 4 * j] = v[4 * j + 1] + v[4 * j + 3];
        v[18 + 4 * j] = m16(v[4 * j] - v[4 * j + 2], 60548);
        v[19 + 4 * j] = m16(v[4 * j + 1] - v[4 * j + 3], 25080);
    }
}

// Turns 32 subband samples at inPtr into 32 output samples at outPtr: two folded passes through
// MP3AB0 fill A and B, these go into ring column c, and the ring is windowed and scaled. MP3 must
// have set t4, t5, t6 and both pointers.
void InnerLoop() {
    const int16_t *L = DeWindowLUT.data();
    int32_t x[32];
    for (int k = 0; k < 32; k++)
        x[k] = Get16(inPtr + 2 * (k ^ 1));
    const int c = int(t4 >> 1);
    const uint32_t cur = t6 & 0xFFE0, oth = t5 & 0xFFE0;
    int32_t A[16], B[17];
    const int32_t *h = v + 16;

    // Even pass: sums of mirrored subbands give V0..V15 (A) and V32..V48 (B) at
    // even indexes.
    for (int i = 0; i < 16; i++)
        v[i] = x[kFold[i]] + x[31 - kFold[i]];
    MP3AB0();
    {
        int32_t H0 = m16(h[0] - h[1], 46340);
        A[0] = H0;
        B[0] = -H0;
        B[16] = -(h[0] + h[1]);
        B[8] = -(h[2] + h[3]);
        A[8] = m16(h[2] - h[3], 92681) - h[2] - h[3];
        int32_t C1 = m16(h[4] - h[5], 92681) + h[4] + h[5];
        int32_t C2 = 2 * (h[6] + h[7]);
        B[12] = -(h[4] + h[5]);
        A[12] = m16(h[6] - h[7], 185363) - C1;
        B[4] = h[4] + h[5] - C2;
        A[4] = C1 - C2;
        // The last butterfly stage is merged into the output sums: h[0..3] give rows 0, 8 and 16,
        // h[4..7] rows 4 and 12, and h[8..15] rows 2, 6, 10 and 14.
        int32_t Ls = h[8] + h[9];
        int32_t K = m16(h[8] - h[9], 92681);
        int32_t K2 = m16(h[10] - h[11], 185363);
        int32_t M = 2 * (h[10] + h[11]);
        int32_t O = 2 * (h[12] + h[13]);
        int32_t N = m16(h[12] - h[13], 185363) + O - Ls - K;
        int32_t Q = Ls + M - 4 * (h[14] + h[15]);
        A[2] = Q + K;
        A[6] = N - M;
        A[10] = K2 - N;
        A[14] = m16(h[14] - h[15], 370727) - Ls - K - K2;
        B[2] = Q;
        B[6] = O - M - Ls;
        B[10] = Ls - O;
        B[14] = -Ls;
    }

    // Odd pass: differences of mirrored subbands, pre-scaled, give the odd rows.
    static constexpr int32_t F[16] = {65458, 64826, 61706, 63572, 48558, 52640, 59244, 56212,
                                      6432,  19232, 44156, 31848, 44012, 39040, 56040, 33692};
    for (int i = 0; i < 16; i++) {
        int32_t d = x[kFold[i]] - x[31 - kFold[i]];
        d = m16(d, F[i]);
        // These indexes get twice F[i] / 65536, doubled after the shift: a difference of 1000 at i
        // = 0 becomes 998, then 1996. At i = 8 it becomes 98 and stays.
        if (i < 8 || i == 12 || i == 13 || i == 15) d *= 2;
        v[i] = d;
    }
    // Overwrites h, so the even rows of A and B must be finished by now.
    MP3AB0();
    {
        int32_t S = (h[0] + h[1]) >> 1;
        int32_t R = m16(h[0] - h[1], 46340);
        int32_t W0 = -(h[2] + h[3]);
        int32_t U = m16(h[2] - h[3], 92681);
        int32_t X = h[4] + h[5] + S;
        int32_t W = R + m16(h[4] - h[5], 92681);
        int32_t Z = S + 2 * h[7] + 2 * h[6] - W0;
        int32_t Y = S + m16(h[6] - h[7], 185363) + R + U;
        int32_t E0 = h[8] + h[9];
        int32_t E1 = m16(h[8] - h[9], 92681);
        int32_t E2 = E0 + 2 * h[11] + 2 * h[10];
        int32_t E3 = E0 + m16(h[10] - h[11], 185363) + E1;
        int32_t J0 = 2 * (h[12] + h[13]);
        int32_t J1 = m16(h[12] - h[13], 185363) + J0 - X - W;
        int32_t T = 4 * h[14] + 4 * h[15];
        A[1] = Z + R - T;
        A[3] = E1 + E2 - R - Z;
        A[5] = X + W - W0 - E1 - E2;
        A[7] = J1 + W0;
        A[9] = U - J1;
        A[11] = E3 - U - X - W;
        A[13] = Y - E3;
        A[15] = m16(h[14] - h[15], 370727) - Y;
        B[1] = Z - T;
        B[3] = E2 - Z;
        B[5] = X - E2 - W0;
        B[7] = W0 + J0 - X;
        B[9] = X - J0;
        B[11] = E0 - X;
        B[13] = S - E0;
        B[15] = -S;
    }

    // A goes to the current region and B to the other. As MP3 swaps the regions after each slot,
    // neighbouring columns of a region hold A and B values in turn.
    for (int r = 0; r < 16; r++)
        Put16(cur + 32 * r + 2 * c, A[r]);
    for (int r = 0; r < 17; r++)
        Put16(oth + 32 * r + 2 * c, B[r]);

    // Windowing over the current region's ring of 16 time slots.
    int16_t y[33];
    for (int e = 0; e < 16; e++) {
        // Column c, just written, meets window position 16, the copy of position 0. The column
        // moves down each slot, so c + 1 is one slot older and meets position 1.
        const int16_t *w = L + 32 * e + 16 - c;
        int32_t s = 0;
        for (int col = 0; col < 16; col++)
            s += r15(Fifo(cur, e, col), w[col]);
        y[e] = static_cast<int16_t>(s);
    }
    {
        const int16_t *w = L + 528 - c;
        int32_t s = 0;
        // Row 16 is written only from B, when the region was the other one, so only columns of the
        // opposite parity to c belong to the sum.
        for (int col = (c & 1) ^ 1; col < 16; col += 2)
            s += r15(Fifo(cur, 16, col), w[col]);
        uint32_t gw0;
        std::memcpy(&gw0, mp3data + 0xCE8, 4);
        // Uses the whole gain word, fraction included: 0x18000 times 100 gives 150, where the
        // upper half alone would give 100. The gain loops below therefore leave out y[16].
        y[16] = static_cast<int16_t>(static_cast<int32_t>(gw0 * static_cast<uint32_t>(s)) >> 16);
    }
    for (int e = 17; e < 33; e++) {
        const int16_t *w = L + 32 * e + 15 - c;
        int32_t s = 0;
        for (int col = 0; col < 16; col++) {
            int32_t p = r15(Fifo(cur, 32 - e, col), w[col]);
            // The sign follows the column, not the slot's age: the newest slot is added at c = 0
            // and subtracted at c = 1. The gain for this half is chosen by the same parity.
            s += (col & 1) ? -p : p;
        }
        y[e] = static_cast<int16_t>(s);
    }

    // Gain: the upper halves of the gain words; the second one applies to the
    // upper half of the output on odd ring positions.
    int32_t g0 = Get16(0xCE8 + 2), g1w = Get16(0xCEC + 2);
    int32_t g1 = (t4 & 2) ? g1w : g0;
    for (int e = 0; e < 16; e++)
        y[e] = static_cast<int16_t>(Limit(y[e] * g0));
    for (int e = 17; e < 33; e++)
        y[e] = static_cast<int16_t>(Limit(y[e] * g1));

    // y[32] lands at outPtr + 66, where the next slot's y[0] overwrites it. After the sixth slot
    // it falls at 0xFF2, past the 384 bytes copied out.
    for (int e = 0; e < 33; e++)
        Put16(outPtr + 2 * (e ^ 1), y[e]);
    outPtr += 64;
}

// Processes 18 slots in three blocks of six, in place in RDRAM. k0 gives the starting ring
// position and t9 the address of the gain words, with the input right behind them.
void MP3() {
    t6 = 0x8A0;
    t5 = 0xAC0;
    t4 = k0 & 0x1E;
    const uint32_t a = t9 & 0xFFFFFF;
    ReadIn(0xCE8, a, 8);
    for (uint32_t n = 0; n < 3; n++) {
        // Output block n starts 8 bytes before input block n, so it covers the gains or input
        // already read. Block 0 reads a + 8 to a + 391 and writes a to a + 383; block 1 reads from
        // a + 392.
        ReadIn(0xCF0, a + 8 + 384 * n, 384);
        inPtr = 0xCF0;
        outPtr = 0xE70;
        for (int slot = 0; slot < 6; slot++) {
            t6 = (t6 & 0xFFE0) | t4;
            t5 = (t5 & 0xFFE0) | t4;
            InnerLoop();
            // The ring runs downward and wraps from 0 to 30.
            t4 = (t4 - 2) & 0x1E;
            uint32_t tmp = t5;
            t5 = t6;
            t6 = tmp;
            inPtr += 64;
        }
        RdramWrite(a + 384 * n, mp3data + 0xE70, 384);
    }
}

// The FIFO regions in mp3data are what the next command builds on; MP3 sets the pointers anew and
// InnerLoop refills v before reading it.
[[maybe_unused]] static const bool stateRegistered = [] {
    RegisterState(mp3data);
    for (uint32_t *w : {&mp3::t4, &mp3::t5, &mp3::t6, &mp3::inPtr, &mp3::outPtr})
        RegisterState(*w);
    RegisterState(mp3::v);
    return true;
}();
