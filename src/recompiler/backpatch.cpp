#include "recompiler/backpatch.h"

#include <algorithm>
#include <cstring>
#include <vector>

uint64_t FastSitesPatched = 0;

namespace {

struct ACCESS {
    const uint8_t *at; // the host instruction that touches the window
    size_t site;
};
struct SITE {
    uint8_t *start, *rotation;
    const uint8_t *slow;
};
// Accesses in address order (code is emitted in order; a pass that starts
// again drops what lies after its start), so that the handler can search.
std::vector<ACCESS> Accesses;
std::vector<SITE> Sites;

void AddAccess(const uint8_t *at, size_t site) {
    ACCESS a{at, site};
    if (Accesses.empty() || Accesses.back().at < at) {
        Accesses.push_back(a);
        return;
    }
    auto pos = std::lower_bound(Accesses.begin(), Accesses.end(), at,
                                [](const ACCESS &x, const uint8_t *p) { return x.at < p; });
    if (pos != Accesses.end() && pos->at == at)
        *pos = a;
    else
        Accesses.insert(pos, a);
}

} // namespace

size_t AddFastSite(uint8_t *start, uint8_t *rotation, const uint8_t *access, const uint8_t *access2) {
    Sites.push_back(SITE{start, rotation, nullptr});
    size_t site = Sites.size() - 1;
    AddAccess(access, site);
    if (access2 != nullptr) AddAccess(access2, site);
    return site;
}

void SetFastSiteSlowPath(size_t site, const uint8_t *slow) {
    if (site < Sites.size()) Sites[site].slow = slow;
}

void DropFastSitesFrom(const uint8_t *pos) {
    while (!Accesses.empty() && Accesses.back().at >= pos)
        Accesses.pop_back();
    while (!Sites.empty() && Sites.back().start >= pos)
        Sites.pop_back();
}

void ClearFastSites() {
    Accesses.clear();
    Sites.clear();
}

uint8_t *BackpatchFastSite(uintptr_t pc) {
    size_t lo = 0, hi = Accesses.size();
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (reinterpret_cast<uintptr_t>(Accesses[mid].at) < pc)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == Accesses.size() || reinterpret_cast<uintptr_t>(Accesses[lo].at) != pc) return nullptr;
    const SITE &site = Sites[Accesses[lo].site];
    if (site.slow == nullptr) return nullptr;
    // jmp rel32 over the rotation (and what follows of the site).
    uint8_t jump[5] = {0xE9};
    int32_t d = static_cast<int32_t>(site.slow - (site.rotation + 5));
    std::memcpy(jump + 1, &d, 4);
    std::memcpy(site.rotation, jump, 5);
    FastSitesPatched++;
    return site.start;
}
