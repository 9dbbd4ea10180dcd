/*
 * Clock-time text is read from its last character back, so each digit's place value is known as it
 * is reached. LengthFromString does this in wrapping 32-bit arithmetic, ClockTimeMs exactly and
 * after checking the characters. TagLengthMs and TagFadeMs narrow the exact result to an int, and
 * TagTimeText goes the other way.
 */
#include "psf/tagtime.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

int LengthFromString(const char *text) {
    if (!text || !*text) return 0;
    // 32-bit arithmetic with wrap-around, as the clock-time reading defines it.
    uint32_t a = 0;
    int32_t v = 1;
    bool fraction = false;
    for (size_t i = std::strlen(text); i-- > 0;) {
        char c = text[i];
        if (c == '.' || c == ',') {
            // A place value of 0 (after too many digits or a ':' at the end)
            // gives no fraction scale; the division would trap.
            a = v ? a * static_cast<uint32_t>(1000 / v) : 0;
            v = 1000;
            fraction = true;
        } else if (c == ':') {
            // Two digits leave v at 100 and ':' makes it 60, so "3:25" sums 5 + 20 + 3 * 60 = 205
            // seconds.
            v = static_cast<int32_t>(static_cast<uint32_t>(v) * 6u) / 10;
        } else {
            a += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)) - 48) *
                 static_cast<uint32_t>(v);
            v = static_cast<int32_t>(static_cast<uint32_t>(v) * 10u);
        }
    }
    return static_cast<int32_t>(fraction ? a : a * 1000u);
}

long long ClockTimeMs(const char *text) {
    size_t n = text ? std::strlen(text) : 0;
    if (n == 0 || n > 32) return -1; // 32 characters: __int128 cannot overflow
    int fractions = 0;
    for (size_t i = 0; i < n; i++) {
        char c = text[i];
        if (c == '.' || c == ',')
            fractions++;
        else if (c != ':' && (c < '0' || c > '9'))
            return -1;
    }
    // A second separator would scale a sum that is already in milliseconds.
    if (fractions > 1) return -1;
    __int128 a = 0, v = 1;
    bool fraction = false;
    for (size_t i = n; i-- > 0;) {
        char c = text[i];
        if (c == '.' || c == ',') {
            // In "3.5" the 5 leaves v at 10 and becomes 5 * 100 = 500 ms; a fraction of four or
            // more digits counts as 0.
            a = v > 0 && v <= 1000 ? a * (1000 / v) : 0;
            v = 1000;
            fraction = true;
        } else if (c == ':') {
            v = v * 6 / 10;
        } else {
            a += (c - '0') * v;
            v *= 10;
        }
    }
    if (!fraction) a *= 1000;
    return a <= LLONG_MAX ? static_cast<long long>(a) : LLONG_MAX;
}

int TagLengthMs(const char *text) {
    long long ms = ClockTimeMs(text);
    // This turns both the -1 of a malformed text and a clamped LLONG_MAX into 0.
    return ms > 0 && ms <= MaxTagTimeMs ? static_cast<int>(ms) : 0;
}

int TagFadeMs(const char *text) {
    return TagLengthMs(text); // a fade of 0 is no fade
}

std::string TagTimeText(uint64_t ms) {
    // The largest ms gives 15 digits of minutes, which fit.
    char text[48];
    unsigned long long s = ms / 1000, frac = ms % 1000;
    if (frac)
        std::snprintf(text, sizeof text, "%llu:%.2llu.%.3llu", s / 60, s % 60, frac);
    else
        std::snprintf(text, sizeof text, "%llu:%.2llu", s / 60, s % 60);
    return text;
}
