// Weak stand-ins for storage owned by other parts, so the loader links (and
// can be tested with buffers of its own) before they land.
#include "machine/memory.h"
#include "psf/usf.h"

