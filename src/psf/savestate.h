// Resuming the saved machine from a song's save-state image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/state.h"

// Save-state image layout (offsets in bytes; N is the RDRAM size it holds).
inline constexpr uint32_t SaveStateSignature = 0x23D8A6C8;
inline constexpr size_t SaveStateSpaceSize = 0x805000;
inline constexpr size_t SaveStateRdramOffset = 1884; // RDRAM, then DMEM and IMEM

int LoadSaveState(); // as LoadSaveStateImage

// Applies a save-state image of the given size (LoadSaveState uses
// savestatespace). Every size and offset in it is checked against size.
// Returns 0 when applied, 1 when the image is refused ("Improper save state"
// shown, nothing applied): a machine without its state must not be started.
int LoadSaveStateImage(const uint8_t *image, size_t size);
