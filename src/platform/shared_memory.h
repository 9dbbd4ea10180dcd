// Host memory seen at more than one address: a block of shared memory
// (memfd) mapped as views, into reservations of address space that stay
// inaccessible where nothing is mapped.
#pragma once

#include <cstddef>

// A zeroed block of size bytes to map views of, or -1.
int CreateSharedMemory(const char *name, size_t size);
void CloseSharedMemory(int block);
// Inaccessible address space of size bytes (nothing is committed), or null;
// low: below 2 GiB (null when the host cannot place it there).
void *ReserveAddressSpace(size_t size, bool low);
void ReleaseAddressSpace(void *area, size_t size);
// A read-write view of bytes [offset, offset + size) of the block at `at`,
// inside a reservation; false when the host refuses.
bool MapView(int block, size_t offset, size_t size, void *at);
enum class ViewAccess { None, Read, ReadWrite };
bool ProtectView(void *at, size_t size, ViewAccess access);
// Frees the block's pages in [offset, offset + size) (whole pages): every
// view reads zeros there again.
bool ZeroSharedMemory(int block, size_t offset, size_t size);
