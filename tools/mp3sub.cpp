// mp3sub: our MPEG-1 audio analysis filter bank (ISO/IEC 11172-3 polyphase
// analysis, in double precision) turns a known signal into the subband samples
// that the third command set's MP3 command synthesises back into PCM. Writes C
// for a song driver: blocks of two gain words and 18 time slots of 32 subband
// samples (big-endian 16-bit), in the cartridge.
//
//   mp3sub [--rate HZ] [--check] -o OUT.c NAME=TONE:SECONDS:AMP[,TONE:SECONDS:AMP...]
//
// Each tone is a sine of that frequency (Hz) and peak amplitude, one after the
// other; seconds are rounded to whole blocks of 576 samples.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/abi23.h"

namespace {

// The synthesis window the MP3 command uses, as a fraction.
double WindowD(unsigned i) {
    return SynthWindowD(i) / 65536.0;
}

[[noreturn]] void Fail(const std::string &m) {
    std::fprintf(stderr, "mp3sub: %s\n", m.c_str());
    std::exit(1);
}

constexpr double kPi = 3.14159265358979323846;

// Analysis: 32 new samples in, 32 subband samples out per time slot.
struct Analysis {
    double X[512] = {};
    double M[32][64];
    Analysis() {
        for (int k = 0; k < 32; k++)
            for (int i = 0; i < 64; i++)
                M[k][i] = std::cos((2 * k + 1) * (i - 16) * kPi / 64);
    }
    void Step(const double *in, double *S) {
        for (int i = 511; i >= 32; i--)
            X[i] = X[i - 32];
        for (int i = 31; i >= 0; i--)
            X[i] = *in++; // X[0] is the newest
        double Y[64] = {};
        for (int i = 0; i < 64; i++)
            for (int j = 0; j < 8; j++)
                Y[i] += WindowD(unsigned(i + 64 * j)) / 32.0 * X[i + 64 * j];
        for (int k = 0; k < 32; k++) {
            double s = 0;
            for (int i = 0; i < 64; i++)
                s += M[k][i] * Y[i];
            S[k] = s;
        }
    }
};

// The standard's synthesis, for the self-check.
struct Synthesis {
    double V[1024] = {};
    void Step(const double *S, double *out) {
        for (int i = 1023; i >= 64; i--)
            V[i] = V[i - 64];
        for (int i = 0; i < 64; i++) {
            double v = 0;
            for (int k = 0; k < 32; k++)
                v += std::cos((16 + i) * (2 * k + 1) * kPi / 64) * S[k];
            V[i] = v;
        }
        double U[512];
        for (int i = 0; i < 8; i++)
            for (int j = 0; j < 32; j++) {
                U[64 * i + j] = V[128 * i + j];
                U[64 * i + 32 + j] = V[128 * i + 96 + j];
            }
        for (int j = 0; j < 32; j++) {
            double o = 0;
            for (int i = 0; i < 16; i++)
                o += U[j + 32 * i] * WindowD(unsigned(j + 32 * i));
            out[j] = o;
        }
    }
};

double Num(const std::string &s) {
    char *end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (s.empty() || *end) Fail("bad number '" + s + "'");
    return v;
}

} // namespace

int main(int argc, char **argv) {
    double rate = 32000;
    bool check = false;
    std::string out, name, tones;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-o" && i + 1 < argc)
            out = argv[++i];
        else if (a == "--rate" && i + 1 < argc)
            rate = Num(argv[++i]);
        else if (a == "--check")
            check = true;
        else if (a.find('=') != std::string::npos && a[0] != '-')
            name = a.substr(0, a.find('=')), tones = a.substr(a.find('=') + 1);
        else
            Fail("usage: mp3sub [--rate HZ] [--check] -o OUT.c NAME=TONE:SECONDS:AMP[,...]");
    }
    if (out.empty() || name.empty())
        Fail("usage: mp3sub [--rate HZ] [--check] -o OUT.c NAME=TONE:SECONDS:AMP[,...]");

    std::vector<double> x;
    std::stringstream ss(tones);
    std::string tone;
    while (std::getline(ss, tone, ',')) {
        std::stringstream ts(tone);
        std::string f, s, a;
        if (!std::getline(ts, f, ':') || !std::getline(ts, s, ':') || !std::getline(ts, a))
            Fail("bad tone '" + tone + "'");
        double hz = Num(f), secs = Num(s), amp = Num(a);
        size_t n = size_t(std::lround(secs * rate / 576)) * 576;
        double ph = 0;
        for (size_t i = 0; i < n; i++) {
            x.push_back(amp * std::sin(ph));
            ph += 2 * kPi * hz / rate;
        }
    }
    if (x.empty()) Fail("no signal");

    Analysis an;
    Synthesis sy;
    std::vector<int16_t> sub;
    std::vector<double> back;
    double peak = 0;
    for (size_t t = 0; t < x.size() / 32; t++) {
        double S[32], o[32];
        an.Step(&x[32 * t], S);
        for (int k = 0; k < 32; k++) {
            peak = std::max(peak, std::abs(S[k]));
            sub.push_back(int16_t(std::lround(std::fmax(-32768, std::fmin(32767, S[k])))));
        }
        if (check) {
            double q[32];
            for (int k = 0; k < 32; k++)
                q[k] = sub.back() * 0 + sub[sub.size() - 32 + k];
            sy.Step(q, o);
            back.insert(back.end(), o, o + 32);
        }
    }
    if (check) {
        // the bank delays by 481 samples
        double sig = 0, err = 0;
        for (size_t i = 1024; i + 481 < back.size(); i++) {
            sig += x[i] * x[i];
            err += (back[i + 481] - x[i]) * (back[i + 481] - x[i]);
        }
        std::fprintf(stderr, "mp3sub: %s: reconstruction SNR %.1f dB, largest subband sample %.0f\n",
                     name.c_str(), 10 * std::log10(sig / std::fmax(err, 1e-9)), peak);
    }

    size_t blocks = sub.size() / 576;
    std::ostringstream c;
    c << "/* Made by tools/mp3sub from " << tones << " */\n#include \"n64.h\"\n\n";
    c << "const u8 " << name << "[] __attribute__((section(\".cart\"), aligned(16))) = {";
    size_t col = 0;
    auto byte = [&](unsigned v) { c << (col++ % 24 ? "" : "\n    ") << (v & 0xFF) << ","; };
    for (size_t b = 0; b < blocks; b++) {
        for (unsigned w : {0x00010000u, 0xFFFF0000u})
            for (int s = 24; s >= 0; s -= 8)
                byte(w >> s);
        for (size_t i = 0; i < 576; i++) {
            uint16_t v = uint16_t(sub[576 * b + i]);
            byte(v >> 8);
            byte(v);
        }
    }
    c << "\n};\nconst u32 " << name << "_blocks = " << blocks << ";\n";
    std::string tmp = out + ".tmp";
    std::ofstream f(tmp);
    f << c.str();
    f.close();
    if (!f || std::rename(tmp.c_str(), out.c_str()) != 0) Fail("cannot write " + out);
    return 0;
}
