// The lock beside a host file: flock on POSIX, LockFileEx on Windows, both
// released by the system when the process ends, however it ends.
#include "host_lock.hpp"

#include <cstdlib>
#include <cstring>
#include <string>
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
#include <time.h>
#include <unistd.h>
#endif

namespace aso {
namespace {

// The path as the system takes it (str or bytes, or what __fspath__ gives),
// or null for anything else. Worked out here, not through the namespace's
// os: the lock is the module's own business, not one of its file steps.
Ref fs_path(PyObject* path) {
    Ref fs;
    protect([&] { fs = Ref::steal(PyOS_FSPath(path)); });
    return fs;
}

// Between two tries of a lock someone else holds: short against the holder's
// work (one read and one rewrite of a page), long enough not to spin.
constexpr int kPauseMs = 20;

// Whether a holder may still be waited for; raises an interruption that came
// in meanwhile. Pauses without the interpreter's lock first.
bool may_wait(HostFileLock::Deadline until) {
    if (PyErr_CheckSignals() < 0) raise();  // Ctrl+C while waiting
    if (std::chrono::steady_clock::now() >= until) return false;
    Py_BEGIN_ALLOW_THREADS
#ifdef _WIN32
    Sleep(kPauseMs);
#else
    const timespec pause{0, kPauseMs * 1000L * 1000L};
    ::nanosleep(&pause, nullptr);
#endif
    Py_END_ALLOW_THREADS
    return true;
}

}  // namespace

#ifdef _WIN32

// The lock file stays: a file removed while another process waits on it
// cannot be told apart from a fresh one there.
HostFileLock HostFileLock::take(PyObject* path, Deadline until) {
    HostFileLock lock;
    std::wstring name;
    protect([&] {
        Ref fs = fs_path(path);
        if (!fs) return;
        Ref text = PyBytes_Check(fs.get()) ? Ref::steal(PyUnicode_DecodeFSDefaultAndSize(
                                                 PyBytes_AS_STRING(fs.get()), PyBytes_GET_SIZE(fs.get())))
                                           : fs;
        Py_ssize_t size = 0;
        wchar_t* wide = PyUnicode_AsWideCharString(text.get(), &size);
        if (!wide) raise();
        wchar_t* full = _wfullpath(nullptr, wide, 0);
        PyMem_Free(wide);
        if (!full) return;
        std::wstring whole(full);
        std::free(full);
        const DWORD attributes = GetFileAttributesW(whole.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
        const std::size_t cut = whole.find_last_of(L"\\/");
        if (cut == std::wstring::npos) return;
        name = whole.substr(0, cut + 1) + L"." + whole.substr(cut + 1) + L"-lock";
    });
    if (name.empty()) return lock;
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lock;
    const bool made_here = GetLastError() != ERROR_ALREADY_EXISTS;
    for (;;) {
        OVERLAPPED at{};
        BOOL ok;
        DWORD err = 0;
        Py_BEGIN_ALLOW_THREADS
        ok = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
        if (!ok) err = GetLastError();
        Py_END_ALLOW_THREADS
        if (ok) {
            lock.handle_ = h;
            return lock;
        }
        if (err != ERROR_LOCK_VIOLATION) break;  // a share that refuses locks
        bool waiting = false;
        try {
            waiting = may_wait(until);
        } catch (PythonError&) {
            CloseHandle(h);
            throw;
        }
        if (!waiting) break;
    }
    CloseHandle(h);
    // Nobody can lock it: a file only this run made does not stay behind.
    if (made_here) DeleteFileW(name.c_str());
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
HostFileLock HostFileLock::take(PyObject* path, Deadline until) {
    HostFileLock lock;
    std::string name;
    protect([&] {
        Ref fs = fs_path(path);
        if (!fs) return;
        Ref bytes = PyBytes_Check(fs.get()) ? fs : Ref::steal(PyUnicode_EncodeFSDefault(fs.get()));
        const char* given = PyBytes_AS_STRING(bytes.get());
        if (std::strlen(given) != static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get()))) return;  // a NUL
        // Beside the file the rewrite replaces: links followed.
        char* real = ::realpath(given, nullptr);
        if (!real) return;
        std::string whole(real);
        std::free(real);
        struct stat st {};
        if (::stat(whole.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        const std::size_t cut = whole.rfind('/');
        name = whole.substr(0, cut + 1) + "." + whole.substr(cut + 1) + "-lock";
    });
    if (name.empty()) return lock;
    const char* c_name = name.c_str();
    for (;;) {
        // Never through a link planted under the lock's name: that would
        // create or lock a file elsewhere.
        bool made_here = true;
        int fd = ::open(c_name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno == EEXIST) {
            made_here = false;
            fd = ::open(c_name, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0 && errno == ENOENT) continue;  // just removed by its holder
        }
        if (fd < 0) return lock;
        int rc, err;
        Py_BEGIN_ALLOW_THREADS
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
        err = errno;
        Py_END_ALLOW_THREADS
        if (rc != 0) {
            ::close(fd);
            if (err == EWOULDBLOCK || err == EINTR) {
                if (may_wait(until)) continue;
                return lock;
            }
            // A file system that refuses locks (a network share): a file
            // only this run made does not stay behind.
            if (made_here) ::unlink(c_name);
            return lock;
        }
        struct stat held {}, now {};
        if (::fstat(fd, &held) == 0 && ::stat(c_name, &now) == 0 && held.st_dev == now.st_dev &&
            held.st_ino == now.st_ino) {
            lock.fd_ = fd;
            lock.name_ = name;
            return lock;
        }
        ::close(fd);  // removed by the holder we waited for: take the new one
    }
}

HostFileLock::HostFileLock(HostFileLock&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), name_(std::move(o.name_)) {}

HostFileLock::~HostFileLock() {
    if (fd_ < 0) return;
    ::unlink(name_.c_str());
    ::close(fd_);
}

bool HostFileLock::held() const { return fd_ >= 0; }

#endif

}  // namespace aso
