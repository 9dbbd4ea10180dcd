/*
 * Makes one block of memory visible at several host addresses. A memfd supplies the pages, an
 * inaccessible mapping holds the address range, and MapView lays pages over part of that range, so
 * both must exist first. Without Linux, creating or zeroing a block simply fails.
 */
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

int CreateSharedMemory(const char *name, size_t size) {
#if defined(__linux__)
    int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) return -1;
    // A new memfd is empty; growing it gives pages that read as zero.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
#else
    (void)name;
    (void)size;
    return -1;
#endif
}

void CloseSharedMemory(int block) {
    // Views already mapped outlive the descriptor.
    if (block >= 0) close(block);
}

void *ReserveAddressSpace(size_t size, bool low) {
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    if (low) {
#if defined(__x86_64__) && defined(MAP_32BIT)
        flags |= MAP_32BIT;
#else
        return nullptr;
#endif
    }
    void *area = mmap(nullptr, size, PROT_NONE, flags, -1, 0);
    if (area == MAP_FAILED) return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(area);
    // Testing start first keeps the subtraction from wrapping: at 0x7FFF0000, up to 0x10000 bytes
    // fit.
    if (low && (start >= 0x80000000u || size > 0x80000000u - start)) {
        munmap(area, size);
        return nullptr;
    }
    return area;
}

void ReleaseAddressSpace(void *area, size_t size) {
    if (area != nullptr) munmap(area, size);
}

bool MapView(int block, size_t offset, size_t size, void *at) {
    // MAP_FIXED silently replaces whatever is mapped there, so the range must lie inside a
    // reservation.
    void *view = mmap(at, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, block, static_cast<off_t>(offset));
    return view == at;
}

bool ProtectView(void *at, size_t size, ViewAccess access) {
    int prot = access == ViewAccess::None ? PROT_NONE : access == ViewAccess::Read ? PROT_READ : PROT_READ | PROT_WRITE;
    return mprotect(at, size, prot) == 0;
}

bool ZeroSharedMemory(int block, size_t offset, size_t size) {
#if defined(__linux__)
    // The kernel accepts PUNCH_HOLE only together with KEEP_SIZE.
    return fallocate(block, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                     static_cast<off_t>(size)) == 0;
#else
    (void)block;
    (void)offset;
    (void)size;
    return false;
#endif
}
