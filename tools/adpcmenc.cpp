// adpcmenc: makes the instrument samples of our test songs and encodes them as
// ADPCM with their codebook, written as C for the song driver: the sample data
// goes into the cartridge (section .cart), the codebook into RDRAM.
//
//   adpcmenc [--rate HZ] [--npred N] [--2bit] -o OUT.c NAME=SOUND ...
//   SOUND: sine:FREQ:SECONDS:AMP  pluck:FREQ:SECONDS:AMP  bass:FREQ:SECONDS:AMP
//         bell:FREQ:SECONDS:AMP  kick:SECONDS:AMP  snare:SECONDS:AMP  hat:SECONDS:AMP
//         tone:FREQ:SECONDS:AMP (a sine without end ramps, for loops)
//         raw:FILE (16-bit little-endian mono)
//   A SOUND may end in @LOOP: the sample loops from sample LOOP (a multiple of 16)
//   to its end; the decoded frame before LOOP is written as the loop state.
#include "adpcm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The output is written only after all items are encoded, so a failure on the way leaves an
// existing OUT.c as it was.
[[noreturn]] void Fail(const std::string &msg) {
    std::fprintf(stderr, "adpcmenc: %s\n", msg.c_str());
    std::exit(1);
}

// An empty string gives no parts at all, which Synth checks for before it looks at f[0].
std::vector<std::string> Split(const std::string &s, char c) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string part;
    while (std::getline(ss, part, c))
        out.push_back(part);
    return out;
}

// The whole string has to be a number: "12x" stops at the x and fails. The empty string needs its
// own test, since strtod leaves end on the terminator there too.
double Num(const std::string &s) {
    char *end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (s.empty() || *end) Fail("bad number '" + s + "'");
    return v;
}

std::vector<int16_t> Normalise(const std::vector<double> &x, double amp) {
    // Not zero, so that an all-zero sound divides cleanly and stays silent.
    double peak = 1e-9;
    for (double v : x)
        peak = std::max(peak, std::abs(v));
    std::vector<int16_t> out;
    for (double v : x)
        out.push_back(int16_t(std::lround(v / peak * amp)));
    return out;
}

// Builds secs * rate samples in floating point and scales them at the end, so 0.5 seconds at 32000
// make 16000. A raw file is returned as read: neither rate nor an amplitude applies to it.
std::vector<int16_t> Synth(const std::string &sound, double rate) {
    std::vector<std::string> f = Split(sound, ':');
    const double pi = 3.14159265358979323846;
    auto need = [&](size_t n) {
        if (f.size() != n) Fail("bad sample description '" + sound + "'");
    };
    if (f.empty()) Fail("empty sample description");
    if (f[0] == "raw") {
        need(2);
        std::ifstream in(f[1], std::ios::binary);
        if (!in) Fail("cannot open " + f[1]);
        std::vector<int16_t> out;
        unsigned char b[2];
        // Low byte first. An odd byte at the end of the file makes the read fail and is dropped.
        while (in.read(reinterpret_cast<char *>(b), 2))
            out.push_back(int16_t(b[0] | b[1] << 8));
        return out;
    }
    bool pitched = f[0] == "sine" || f[0] == "tone" || f[0] == "pluck" || f[0] == "bass" || f[0] == "bell";
    need(pitched ? 4 : 3);
    double freq = pitched ? Num(f[1]) : 0, secs = Num(f[pitched ? 2 : 1]), amp = Num(f[pitched ? 3 : 2]);
    size_t n = size_t(secs * rate);
    std::vector<double> x(n, 0.0);
    // The seed is fixed and set anew in each call, so the same description gives the same noise on
    // every run.
    uint32_t lcg = 12345;
    auto noise = [&]() {
        lcg = lcg * 1664525u + 1013904223u;
        // The signed view of the 32-bit state, divided by 2^31, lies from -1 up to but not
        // including 1.
        return double(int32_t(lcg)) / 2147483648.0;
    };
    for (size_t i = 0; i < n; i++) {
        double t = double(i) / rate, w = 2 * pi * freq * t;
        double attack = std::min(1.0, t / 0.003);
        double v = 0;
        // Skips the shared attack and tail below, since a fade at the end would be heard on each
        // pass of a loop. The start still ramps up for 5 ms, 160 samples at 32000, so a loop
        // should begin after that.
        if (f[0] == "tone") {
            x[i] = std::sin(w) * std::min(1.0, t / 0.005);
            continue;
        }
        if (f[0] == "sine") {
            // steady tone with 5 ms ramps at both ends
            double ramp = std::min({1.0, t / 0.005, (secs - t) / 0.005});
            x[i] = std::sin(w) * ramp;
            continue;
        } else if (f[0] == "pluck") {
            // Higher partials start weaker and die faster: the decay rate is 3.2 for the first and
            // 11.6 for the eighth.
            for (int k = 1; k <= 8; k++)
                v += std::sin(k * w) / std::pow(k, 1.3) * std::exp(-t * (2.0 + 1.2 * k));
        } else if (f[0] == "bass") {
            const double h[4] = {1, 0.45, 0.2, 0.08};
            for (int k = 1; k <= 4; k++)
                v += h[k - 1] * std::sin(k * w) * std::exp(-t * (1.2 + 0.8 * k));
        } else if (f[0] == "bell") {
            // The partials at 3.01 and 4.2 times the pitch are not whole multiples, which gives
            // the metallic sound.
            v = std::sin(w) * std::exp(-t * 1.5) + 0.35 * std::sin(2 * w) * std::exp(-t * 3) +
                0.12 * std::sin(3.01 * w) * std::exp(-t * 6) + 0.05 * std::sin(4.2 * w) * std::exp(-t * 9);
        } else if (f[0] == "kick") {
            // The pitch drops from 155 Hz towards 45 Hz. The phase is summed step by step because
            // sin(2 * pi * fr * t) would go wrong while fr changes.
            double fr = 45 + 110 * std::exp(-t * 25);
            static double ph = 0;
            // ph outlives the call, so a second kick has to start again from zero.
            if (i == 0) ph = 0;
            ph += 2 * pi * fr / rate;
            v = std::sin(ph) * std::exp(-t * 9);
        } else if (f[0] == "snare") {
            v = (0.8 * noise() + 0.5 * std::sin(2 * pi * 185 * t)) * std::exp(-t * 18);
        } else if (f[0] == "hat") {
            static double prev = 0;
            double r = noise();
            // The difference of neighbouring noise values favours high frequencies. A prev left
            // from an earlier hat does no harm: it only enters sample 0, where attack is 0.
            v = (r - prev) * std::exp(-t * 45);
            prev = r;
        } else {
            Fail("unknown sample kind '" + f[0] + "'");
        }
        // fade the last 10 ms so the end of the sample does not click
        double tail = std::min(1.0, (secs - t) / 0.010);
        x[i] = v * attack * tail;
    }
    // The peak is set to amp here, so only the ratio between the partials above matters, not their
    // sum.
    return Normalise(x, amp);
}

} // namespace

// Options hold for all items wherever they stand, because synthesis starts only after the whole
// command line is read. NAME goes into the C identifiers as given, so it has to be a valid C name.
int main(int argc, char **argv) {
    double rate = 32000;
    int npred = 4;
    bool two_bit = false;
    std::string out;
    std::vector<std::pair<std::string, std::string>> items;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Fail("missing value after " + a);
            // Moves i on, so the loop does not take the value for an argument of its own.
            return argv[++i];
        };
        if (a == "-o")
            out = value();
        else if (a == "--rate")
            rate = Num(value());
        else if (a == "--npred")
            npred = int(Num(value()));
        else if (a == "--2bit")
            two_bit = true;
        else if (a.find('=') != std::string::npos && a[0] != '-')
            items.push_back({a.substr(0, a.find('=')), a.substr(a.find('=') + 1)});
        else
            Fail("usage: adpcmenc [--rate HZ] [--npred N] [--2bit] -o OUT.c NAME=SOUND ...");
    }
    if (out.empty() || items.empty())
        Fail("usage: adpcmenc [--rate HZ] [--npred N] [--2bit] -o OUT.c NAME=SOUND ...");

    std::ostringstream c;
    c << "/* Made by tools/adpcmenc: instrument samples as " << (two_bit ? 2 : 4)
      << "-bit ADPCM and their codebooks. */\n#include \"inst.h\"\n\n";
    for (auto &[name, fulldesc] : items) {
        std::string desc = fulldesc;
        long loop = -1;
        if (size_t at = desc.find('@'); at != std::string::npos) {
            loop = long(Num(desc.substr(at + 1)));
            desc = desc.substr(0, at);
        }
        std::vector<int16_t> pcm = Synth(desc, rate);
        // Frames are the smallest unit to jump to, and the loop state needs a whole frame before
        // the start. An uneven end would put Encode's padding zeros inside the loop. For LOOP 320
        // the sound needs at least 320 + 1280 = 1600 samples.
        if (loop >= 0 && (loop % 16 || loop < 16 || size_t(loop) + 16 * 80 > pcm.size() || pcm.size() % 16))
            Fail(name +
                 ": the loop must start at a multiple of 16 past the first frame, at least 80 frames before "
                 "an end that is itself a multiple of 16");
        adpcm::Encoded e = adpcm::Encode(pcm, npred, two_bit);
        double err = 0, sig = 0;
        for (size_t k = 0; k < pcm.size(); k++) {
            double d = double(pcm[k]) - e.decoded[k];
            err += d * d;
            sig += double(pcm[k]) * pcm[k];
        }
        // The added ones keep the ratio finite: a perfect result does not divide by zero, and
        // silence decoded as silence shows 0 dB.
        std::fprintf(stderr, "adpcmenc: %s: %zu frames, SNR %.1f dB\n", name.c_str(), e.frames,
                     10 * std::log10((sig + 1) / (err + 1)));
        c << "/* " << desc << " */\n";
        c << "static const u8 " << name << "_data[] __attribute__((section(\".cart\"), aligned(16))) = {";
        // 18 bytes to a line are two 4-bit frames. The int cast prints numbers instead of
        // characters.
        for (size_t k = 0; k < e.data.size(); k++)
            c << (k % 18 ? "" : "\n    ") << int(e.data[k]) << ",";
        c << "\n};\nstatic const s16 " << name << "_book[] __attribute__((aligned(16))) = {";
        for (auto &row : e.book.pred) {
            c << "\n    ";
            for (int16_t v : row)
                c << v << ",";
        }
        c << "\n};\n";
        if (loop >= 0) {
            c << "static const s16 " << name << "_loop[16] __attribute__((aligned(16))) = {";
            // Taken from the decoded samples, not from pcm, because the decoder predicts from its
            // own output. LOOP 320 writes samples 304 to 319.
            for (long k = loop - 16; k < loop; k++)
                c << e.decoded[size_t(k)] << ",";
            c << "};\n";
        }
        // The loop start is given in frames. 0 can stand for no loop because a real one starts at
        // frame 1 or later.
        c << "const struct adpcm_inst " << name << " = {" << name << "_data, sizeof " << name << "_data, "
          << e.frames << ", " << name << "_book, " << e.book.pred.size() << ", " << (two_bit ? 1 : 0) << ", "
          << (loop >= 0 ? loop / 16 : 0) << ", " << (loop >= 0 ? name + "_loop" : std::string("0"))
          << "};\n\n";
    }
    std::string tmp = out + ".tmp";
    std::ofstream f(tmp);
    f << c.str();
    // Closing flushes the stream, so a late write error shows in f before the rename. Renaming a
    // finished file keeps a half-written OUT.c from ever appearing.
    f.close();
    if (!f || std::rename(tmp.c_str(), out.c_str()) != 0) Fail("cannot write " + out);
    return 0;
}
