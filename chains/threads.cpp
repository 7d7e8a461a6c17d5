/*
 * Counts the cores in the process's affinity mask, falling back to the standard library's figure
 * where the system gives none.
 */
#include "threads.hpp"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace chains {

unsigned usable_cores() {
    unsigned cores = 0;
#if defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    // Each turn clears the lowest set bit, so a mask of 0b1011 counts 3.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        for (; process != 0; process &= process - 1) ++cores;
#elif defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
#endif
#if CHAINS_THREADS
    // This may return 0 too, hence the check below.
    if (cores == 0) cores = std::thread::hardware_concurrency();
#endif
    return cores == 0 ? 1U : cores;
}

}  // namespace chains
