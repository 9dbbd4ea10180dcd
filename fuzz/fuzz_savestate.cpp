// The save-state loader on arbitrary images: every size and offset in the
// image is outside input, and nothing may be copied outside the machine.
#include "host/player.h"
#include "psf/savestate.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/audiobind.h"
#include "machine/memory.h"
#include "machine/registers.h"
#include "plugins/plugin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = [] {
        if (!Allocate_Memory()) {
            return false;
        }
        SetupRegisters(&Registers);
        BindBuiltInAudio();
        SetupPlugins();
        return true;
    }();
    if (!ready) {
        return 0;
    }
    // The loader's own buffer has exactly the image's size, so a read past
    // it is a fault the sanitizer sees.
    std::vector<uint8_t> image(data, data + size);
    if (size >= 8) {
        // Mostly a valid signature, so the fields get applied.
        uint32_t signature = SaveStateSignature;
        if (data[0] != 0xFF) {
            std::memcpy(image.data(), &signature, 4);
        }
    }
    LoadSaveStateImage(image.data(), image.size());
    return 0;
}
