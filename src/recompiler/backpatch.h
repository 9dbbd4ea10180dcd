// Fast-window accesses in compiled code (sites), and the rewriting of a site
// whose access faulted: from then on it jumps to its page-map path, the
// code that served every access before the fast window, and never faults
// again.
#pragma once

#include <cstddef>
#include <cstdint>

// A site: code from start that computes an address, turns it into the
// window's index from rotation on (at least 5 bytes before the site ends) and
// accesses the window, at most twice, with nothing it needs changed before
// the access that faults: run again from start it does the same. A rewritten
// site jumps from rotation to its page-map path, the address computed.
// Returns the site's number for SetFastSiteSlowPath.
size_t AddFastSite(uint8_t *start, uint8_t *rotation, const uint8_t *access, const uint8_t *access2);
// Where the site's page-map path is (emitted after the block's sections).
void SetFastSiteSlowPath(size_t site, const uint8_t *slow);
// A pass compiles again from pos: the sites recorded at pos and after go.
void DropFastSitesFrom(const uint8_t *pos);
void ClearFastSites();
// From the fault handler (no heap, no locks): when pc is a site's access, the
// site now jumps to its page-map path, and its start is where to resume (its
// address computed again); null otherwise.
uint8_t *BackpatchFastSite(uintptr_t pc);
// Sites rewritten since the recompiler's memory was allocated (tests, --stats).
extern uint64_t FastSitesPatched;
