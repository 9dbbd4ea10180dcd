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
// savestatespace and the pages its blocks wrote, UsfSaveStatePages). Every
// size and offset in it is checked against size. With pages given (one flag
// a 4 KiB page of the image), the image's other pages are known to be zero
// and are not read. Returns 0 when applied, 1 when the image is refused
// ("Improper save state" shown, nothing applied): a machine without its
// state must not be started.
int LoadSaveStateImage(const uint8_t *image, size_t size, const uint8_t *pages = nullptr);
