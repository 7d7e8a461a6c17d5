// Whether std::thread is there: a libstdc++ built without its thread layer
// (MinGW's win32 thread model) has none, and the solves then run on the
// caller's thread alone. MSVC's library and every POSIX one have it.
#pragma once

#include <cstddef>  // the library's configuration macros

#if defined(__GLIBCXX__) && !defined(_GLIBCXX_HAS_GTHREADS)
#define CHAINS_THREADS 0
#else
#define CHAINS_THREADS 1
#include <thread>
#endif

namespace chains {

// The cores this process may run on (its affinity where the system keeps
// one, which a container or `taskset` narrows), at least 1.
unsigned usable_cores();

}  // namespace chains
