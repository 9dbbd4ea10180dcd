#include "base/console.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <termios.h>
#include <unordered_map>
#include <vector>
#include <unistd.h>

int OptQuiet = 0;

std::string Printable(const char *text, bool keepLines) {
    const std::string in = text ? text : "";
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            bool control = (c < 0x20 && !(keepLines && (c == '\n' || c == '\t'))) || c == 0x7F;
            out += control ? '?' : static_cast<char>(c);
            i++;
            continue;
        }
        // A whole UTF-8 character is kept unless it is a C1 control (U+0080
        // to U+009F); a byte of no character is kept unless it is one of the
        // 8-bit controls 0x80 to 0x9F (0x9B starts a sequence as ESC [ does).
        size_t n = c >= 0xF5 ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        bool whole = n != 0 && i + n <= in.size();
        for (size_t k = 1; whole && k < n; k++)
            whole = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
        if (!whole) {
            out += c < 0xA0 ? '?' : static_cast<char>(c);
            i++;
        } else if (c == 0xC2 && static_cast<unsigned char>(in[i + 1]) < 0xA0) {
            out += '?';
            i += n;
        } else {
            out.append(in, i, n);
            i += n;
        }
    }
    return out;
}

// A broken song can raise the same message a million times a second (a TLB
// miss at an unmapped PC): after a run of identical ones they are counted, not
// printed. Messages of one kind that differ (each with its own address) are
// capped per song instead: after MaxLinesPerKind lines of a format the rest
// are counted, and the song's end says how many. Both the host's and the
// emulation thread report.
namespace {
constexpr unsigned MaxRepeatsShown = 20;
constexpr unsigned MaxLinesPerKind = 1000;
std::mutex messageLock;
std::string lastMessage;
unsigned repeatsInRow = 0; // of lastMessage, shown or not
unsigned repeatsHidden = 0;

struct MessageKind {
    unsigned shown = 0;
    unsigned long long hidden = 0;
    std::string example; // the first line of the last one shown
};
std::unordered_map<std::string, MessageKind> kinds; // by format
std::vector<const MessageKind *> capped;            // in the order they were capped

void ShowHiddenRepeats() {
    if (repeatsHidden == 0) return;
    std::printf("(the last message repeated %u more times)\n", repeatsHidden);
    std::fflush(stdout);
    repeatsHidden = 0;
}

int Show(const char *kind, const char *text) {
    // Messages carry names from song files (a library's name, say): no
    // escape sequence of theirs reaches the terminal.
    std::string line = Printable(text, true);
    std::lock_guard<std::mutex> guard(messageLock);
    bool repeat = repeatsInRow > 0 && line == lastMessage;
    if (repeat && repeatsInRow >= MaxRepeatsShown) {
        repeatsHidden++;
        return 0;
    }
    MessageKind &k = kinds[kind ? kind : line];
    if (k.shown >= MaxLinesPerKind) {
        if (k.hidden++ == 0) capped.push_back(&k);
        return 0;
    }
    if (repeat) {
        repeatsInRow++;
    } else {
        ShowHiddenRepeats();
        lastMessage = line;
        repeatsInRow = 1;
    }
    k.shown++;
    k.example = line.substr(0, std::min(line.find('\n'), size_t{60}));
    int n = std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return n;
}
} // namespace

int MessageBox(void *, const char *text, const char *, int) {
    return Show(nullptr, text);
}

void EndRepeatedMessages() {
    std::lock_guard<std::mutex> guard(messageLock);
    ShowHiddenRepeats();
    for (const MessageKind *k : capped)
        std::printf("(%llu more messages like \"%s\" were not shown)\n", k->hidden, k->example.c_str());
    std::fflush(stdout);
    capped.clear();
    kinds.clear();
    lastMessage.clear();
    repeatsInRow = 0;
}

int DisplayError(const char *format, ...) {
    char message[400]; // longer messages are cut to 399 characters
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    return Show(format, message);
}

void StubTrace(const char *signature) {
    if (OptQuiet) return;
    std::printf("%s\n", signature);
    std::fflush(stdout);
}

// The settings of standard input found before the key wait switched it to
// non-canonical mode. Written once by the main thread; a signal handler may
// read them on any thread, so `saved` publishes them (a lock-free atomic is
// safe in a handler).
static struct termios savedsettings;
static std::atomic<int> saved{0};

void SaveTerminalSettings() {
    if (!isatty(0)) return;
    if (tcgetattr(0, &savedsettings) == 0) saved = 1;
}

void RestoreTerminal() {
    // From the background the terminal is the foreground job's, and changing
    // it would stop us (SIGTTOU): the stop (Ctrl-Z) has restored it already.
    if (!saved) return;
    pid_t fg = tcgetpgrp(0); // fails for a terminal that is not our controlling one: no jobs there
    if (fg < 0 || fg == getpgrp()) tcsetattr(0, TCSANOW, &savedsettings);
}

bool TerminalSaved() {
    return saved != 0;
}
