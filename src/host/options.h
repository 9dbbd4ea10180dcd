// Command-line options beyond the song's file name, parsed by main before
// anything else runs. Defaults are the plain `vellin FILE` behaviour.
#pragma once

inline constexpr int OptNoSeek = -1;

extern const char *OptOutputPath; // -o FILE: render to FILE (WAV or FLAC by extension); null = sound device
extern const char *OptFormat; // --format TYPE: file type of the render (wav, flac ...); null = by extension
extern int OptSeekMs;         // --seek TIME: start position in ms; OptNoSeek when not given
extern int OptQuiet;          // -q/--quiet: no stub traces, no progress line
extern int OptInterpreter;    // --interpreter given
// One of the machine start's options: nonzero forces the interpreter core.
// Defined here so --interpreter can set it; the machine start reads it.
extern int forceinterpreter;
// Nonzero selects the recompiler core (--recompiler); the interpreter is the default.
extern int forcerecompiler;

// Parses argv. Returns -1 when the caller should go on and play OptFile,
// otherwise the exit status to end with (after printing what is due).
int ParseOptions(int argc, char **argv);
extern const char *OptFile; // the one file name

void show_info();  // banner and usage
void PrintUsage(); // the usage lines alone
// The lines main prints once the song plays: key hint, title, length (mm:ss).
void PrintSongInfo(const char *title, int length);
