// The lock beside a host file: flock on POSIX, LockFileEx on Windows, both
// released by the system when the process ends, however it ends.
#include "host_lock.hpp"

#include <utility>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace aso {
namespace {

// ".<name>-lock" beside the file the rewrite replaces; null where the file is
// not there or its name cannot be worked out.
Ref lock_name(PyObject* m, PyObject* path) {
    Ref name;
    protect([&] {
        Ref real = os_call(m, "fsdecode", {os_path_call(m, "realpath", {os_call(m, "fspath", {path}).get()}).get()});
        if (!truth(os_path_call(m, "isfile", {real.get()}))) return;
        Ref folder = os_path_call(m, "dirname", {real.get()});
        Ref base = os_path_call(m, "basename", {real.get()});
        Ref hidden = Ref::steal(PyUnicode_FromFormat(".%U-lock", base.get()));
        name = os_path_call(m, "join", {folder.get(), hidden.get()});
    });
    return name;
}

}  // namespace

#ifdef _WIN32

// The lock file stays: a file removed while another process waits on it
// cannot be told apart from a fresh one there.
HostFileLock HostFileLock::take(PyObject* module, PyObject* path) {
    HostFileLock lock;
    Ref name = lock_name(module, path);
    if (!name) return lock;
    wchar_t* wide = PyUnicode_AsWideCharString(name.get(), nullptr);
    if (!wide) {
        PyErr_Clear();
        return lock;
    }
    HANDLE h = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
    PyMem_Free(wide);
    if (h == INVALID_HANDLE_VALUE) return lock;
    OVERLAPPED at{};
    BOOL ok;
    Py_BEGIN_ALLOW_THREADS
    ok = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
    Py_END_ALLOW_THREADS
    if (!ok) {
        CloseHandle(h);
        return lock;
    }
    lock.handle_ = h;
    return lock;
}

HostFileLock::HostFileLock(HostFileLock&& o) noexcept : handle_(std::exchange(o.handle_, nullptr)) {}

HostFileLock::~HostFileLock() {
    if (!handle_) return;
    OVERLAPPED at{};
    UnlockFileEx(static_cast<HANDLE>(handle_), 0, 1, 0, &at);
    CloseHandle(static_cast<HANDLE>(handle_));
}

bool HostFileLock::held() const { return handle_ != nullptr; }

#else

// The lock file is removed on release, before the lock is let go. A waiter
// that then gets the lock of the removed file sees that the name no longer
// leads to it and starts over on the name's new file.
HostFileLock HostFileLock::take(PyObject* module, PyObject* path) {
    HostFileLock lock;
    Ref name = lock_name(module, path);
    if (!name) return lock;
    Ref bytes = Ref::steal(PyUnicode_EncodeFSDefault(name.get()));
    const char* c_name = PyBytes_AS_STRING(bytes.get());
    for (;;) {
        const int fd = ::open(c_name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) return lock;
        int rc, err;
        Py_BEGIN_ALLOW_THREADS
        rc = ::flock(fd, LOCK_EX);
        err = errno;
        Py_END_ALLOW_THREADS
        if (rc != 0) {
            ::close(fd);
            if (err != EINTR) return lock;
            if (PyErr_CheckSignals() < 0) raise();  // Ctrl+C while waiting
            continue;
        }
        struct stat held {}, now {};
        if (::fstat(fd, &held) == 0 && ::stat(c_name, &now) == 0 && held.st_dev == now.st_dev &&
            held.st_ino == now.st_ino) {
            lock.fd_ = fd;
            lock.name_ = bytes;
            return lock;
        }
        ::close(fd);  // removed by the holder we waited for: take the new one
    }
}

HostFileLock::HostFileLock(HostFileLock&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), name_(std::move(o.name_)) {}

HostFileLock::~HostFileLock() {
    if (fd_ < 0) return;
    ::unlink(PyBytes_AS_STRING(name_.get()));
    ::close(fd_);
}

bool HostFileLock::held() const { return fd_ >= 0; }

#endif

}  // namespace aso
