/*
 * Prints messages to standard output and flushes after each; errors are formatted first, and the
 * window, caption and type have no effect.
 */
#include "host/console.h"

#include <cstdarg>
#include <cstdio>

int MessageBox(void *, const char *text, const char *, int) {
    int n = std::printf("%s\n", text);
    std::fflush(stdout);
    return n;
}

int DisplayError(const char *format, ...) {
    char message[400]; // longer messages are cut to 399 characters
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    return MessageBox(nullptr, message, "Error", 3);
}
