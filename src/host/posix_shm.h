// Small wrappers over POSIX shared memory objects, shared by the text blocks
// and the counter block. Each returns -1 (or false) with errno set, so the
// callers decide how a failure is reported.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirant::host::shm {

// The object name for a block name: "/" followed by the name.
std::string ObjectName(std::string_view name);

// Opens an existing object for reading and writing (or reading only).
// Never waits: a FIFO under the name opens at once (and is no block).
int OpenExisting(const std::string& objectName, bool writable = true);

// Creates a new object of `size` zero bytes, readable and writable by its
// owner only (whatever the umask). Fails with EEXIST when the name is taken.
// An object whose sizing fails is removed again, so that no empty object is
// left under the name for the siblings to trip over.
int CreateExclusive(const std::string& objectName, std::size_t size);

// True when the object behind `fd` holds at least `size` bytes; a smaller
// one fails with ENXIO. Only a snapshot: a sibling may resize the object
// right after, which is why blocks are read and written with pread and
// pwrite and never mapped.
bool HoldsAtLeast(int fd, std::size_t size);

// True when the object behind `fd` holds no byte at all.
bool IsEmpty(int fd);

}  // namespace mirant::host::shm
