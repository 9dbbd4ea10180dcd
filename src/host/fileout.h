// Output modules besides the sound device: `fileout` renders to a sound file
// (for -o FILE), `nullout` discards (for the headless runner). Both have the
// shape of `myout` and accept writes at once, without real-time pacing.
#pragma once

#include "host/modules.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern OutputModule fileout;
extern OutputModule nullout;

// Call once after the options are parsed and before `mod.play`. With an
// output path (OptOutputPath) it checks the file type by extension and points
// `mod.outmod` at `fileout`; otherwise it leaves `myout`. Returns 1 on
// success, 0 after an error message (the caller then exits with status 1).
int SelectOutputModule();

// Points `mod.outmod` at `nullout` (the headless runner).
void SelectNullOutput();

// After `mod.stop`: in render mode, reports a render that did not complete
// (interrupted, nothing produced, write error) and removes its temporary
// file. Returns nonzero when the program should exit with status 1 (this
// includes OutputFailed, see audio/audio.h).
int FinishOutput();

// The file a complete render was written to (a link resolved); empty when
// none was, or the render went to a stream.
std::string RenderedFile();

// Async-signal-safe: removes the temporary file of a render in progress.
// Call from a SIGINT/SIGTERM handler before ending the process.
void AbortOutputFile();

// Samples handed to `nullout`, when collecting is switched on (for tests).
extern bool NullOutCollect;
extern std::vector<int16_t> NullOutSamples;
extern int NullOutRate; // rate of the last nullout open
