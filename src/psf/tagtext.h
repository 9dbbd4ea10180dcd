// Tag text as UTF-8. Sets tag their songs in the encoding of their makers:
// with the variable utf8=1 the text is UTF-8; without it, text that is valid
// UTF-8 is taken as such, else as Shift-JIS (CP932, Japanese games), else as
// Windows-1252. Each line is decoded on its own (a Latin-1 artist does not
// make a UTF-8 title mojibake); what cannot be decoded becomes U+FFFD. The
// result is always valid UTF-8; control characters are kept for the caller
// to deal with.
#pragma once

#include <string>

std::string TagTextUtf8(const char *raw);
// Reads a file's tag text as psftag_readfromfile does and decodes it.
// Returns false when the file has no tag area.
bool ReadTagTextUtf8(const char *path, std::string &text);
