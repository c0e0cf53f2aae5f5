#pragma once

#include <chrono>
#include <string>

namespace rfd::platform {

// An exclusive lock on a file, which every program sees and every other lock of this one too,
// held from lock() until release() or the end of the object. Nobody else's reading, writing or
// closing of the file disturbs it, nor does it disturb them:
// - on Linux it is an flock(2) lock, which belongs to this object's own open file; SQLite's
//   fcntl locks are of another kind, and SQLite closing its descriptors of the file (which drops
//   every fcntl lock the process holds on it) leaves it alone;
// - on Windows it covers one byte at 2^62, far beyond any data and beyond the bytes SQLite
//   locks, because a Windows lock bars the reading and writing of what it covers.
class FileLock {
public:
    FileLock() = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Takes the lock on the file at `path` (UTF-8), which must exist, trying again until `wait`
    // has passed while someone else holds it. False when they still do; a file that cannot be
    // opened or locked is a std::runtime_error with the system's reason.
    bool lock(const std::string& path, std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    bool held() const;
    void release() noexcept;

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

} // namespace rfd::platform
