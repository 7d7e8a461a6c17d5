// An operating-system lock on a file beside one of the host's files, so that
// two processes starting at once never both find a file unpatched and both
// patch it.
#pragma once

#include "text_edit.hpp"

#include <chrono>
#include <string>

namespace aso {

class HostFileLock {
public:
    HostFileLock() = default;
    HostFileLock(HostFileLock&& o) noexcept;
    HostFileLock& operator=(HostFileLock&&) = delete;
    HostFileLock(const HostFileLock&) = delete;
    HostFileLock& operator=(const HostFileLock&) = delete;
    ~HostFileLock();

    using Deadline = std::chrono::steady_clock::time_point;

    // Waits for the lock of the file at path (links followed), but not past
    // until: a holder that takes longer is stuck, and the import goes on
    // without the lock rather than never end. Holds nothing either where no
    // lock file can be made (no such file, a read-only folder: there nothing
    // can be renamed into place either) or where the file system refuses
    // locks. An interruption while waiting is raised.
    static HostFileLock take(PyObject* path, Deadline until);

    bool held() const;

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
    std::string name_;  // the lock file, removed on release
#endif
};

}  // namespace aso
