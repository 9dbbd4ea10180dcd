// PSF tag library: look up, change, read and write the "[TAG]" text of a PSF
// file. The functions keep no state; every buffer is the caller's. Names are
// compared without regard to case (A-Z only), values are trimmed of blanks.
#pragma once

inline constexpr int PSFTAG_BLOCK_SIZE = 50001; // at most 50000 bytes of text and a NUL

// 0 found; -1 not found or size <= 0. With size > 0 out is always terminated.
int psftag_raw_getvar(const char *tag, const char *name, char *out, int size);
// Replaces (or appends, or with a blank value removes) the variable. Returns
// the position just after the variable's new text.
int psftag_raw_setvar(char *tag, int size, const char *name, const char *value);

int psftag_getvar(const char *block, const char *name, char *out, int size);
int psftag_setvar(char *block, const char *name, const char *value);
void psftag_getraw(const char *block, char *out, int size);
void psftag_setraw(char *block, const char *raw);
// 0 read; -1 failure. The block must hold PSFTAG_BLOCK_SIZE bytes.
int psftag_readfromfile(char *block, const char *path);
// 0 written; -1 failure. The file ends right after the new text.
int psftag_writetofile(const char *block, const char *path);

// The searching behind get and set.
int find_tag_var_start(const char *tag, const char *name);
int find_tag_var_end(const char *tag);
