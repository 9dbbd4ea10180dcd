// USF loader: reads a USF/miniUSF file and its "_lib" chain into the cartridge
// image ROM and the save-state image savestatespace, and sets the song's
// playback globals below.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "cpu/state.h" // EnableCompare

inline constexpr uint32_t UsfRomImageSize = 0x4000000;      // 64 MiB, the largest cartridge
inline constexpr uint32_t UsfRomImageMinSize = 0x2000000;   // 32 MiB: the image is never smaller
inline constexpr uint32_t UsfSaveStateImageSize = 0x805000; // savestatespace
inline constexpr int UsfMaxLibraryDepth = 10;               // files in one chain, the song included

// Set before ReadUSF (TrackLength = FadeLength = 0, relvol = defrelvol,
// EnableCompare = 0) by OpenChosenFile; written by ReadUSF.
extern int TrackLength;         // ms, includes the fade; 0 = no limit
extern int FadeLength;          // ms
extern double relvol;           // sample scale from the "volume" tag
extern uint8_t *savestatespace; // UsfSaveStateImageSize bytes, owned by OpenChosenFile
// Set by ReadUSF: the end of the highest block written to the cartridge image
// by the file or its libraries (0 when none).
extern uint32_t UsfRomImageEnd;
// The save-state image's 4 KiB pages that a block wrote (one flag a page);
// the others are as allocated, zero.
inline constexpr uint32_t UsfImagePage = 4096;
extern uint8_t UsfSaveStatePages[(UsfSaveStateImageSize + UsfImagePage - 1) / UsfImagePage];

// 0 success; 1 failure, a message has been shown. Needs ROM (UsfRomImageSize
// bytes) and savestatespace allocated.
int ReadUSF(const char *path);
// Reads one sparse list at the file's position into an image of imagesize
// bytes; a block not wholly inside the image fails. 0 success; 1 failure
// (message shown, file closed). When highest is given, it is raised to the
// end of every block read; when pages is, the flags of the pages each block
// writes are set.
int ReadSparse(FILE *file, uint8_t *image, uint32_t imagesize, uint32_t *highest = nullptr,
               uint8_t *pages = nullptr);
// The file a "_lib" tag names, beside the file that holds the tag (its
// directory given with its slash): sets use either slash as the separator.
// False for an absolute name (a leading slash or a drive letter).
bool LibraryPath(const std::string &directory, const char *tag, std::string &path);
// directory = path up to and including its last '/', or "" when there is
// none or the path ends with '/'. directory must hold strlen(path) + 1 bytes.
void splitpath(const char *path, char *directory);
int IsValidUSF(const uint8_t *signature); // 4 bytes: "PSF" 0x21

// Opens a song or library for reading without blocking (a FIFO would wait
// for a writer) and only when it is a regular file; else shows "Failed to open
// file" with the system's reason (and, for a library, namedBy: the song whose
// _lib names it) or "Not a regular file" (unless quiet) and returns null. st
// receives its status.
FILE *OpenRegularFile(const char *path, struct stat *st, bool quiet = false, const char *namedBy = nullptr);

// Installed by the host: called with every file of the chain as it is opened;
// nonzero (after a message) refuses the song. A render must not overwrite
// the song or one of its libraries.
extern int (*UsfFileCheck)(const char *path, const struct stat &st);
int IsTagPresent(const uint8_t *bytes); // 5 bytes: "[TAG]"
