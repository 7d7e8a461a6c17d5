// Many independent jobs on a few threads: each worker takes the next index
// until none is left. The first C++ failure of any job is rethrown once all
// have stopped.
#pragma once

#include "threads.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <vector>

namespace chains {

template <class Job>
void for_each_index(std::size_t count, unsigned threads, Job&& job) {
#if CHAINS_THREADS
    if (threads == 0) threads = usable_cores();
#else
    threads = 1;
#endif
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, count));
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> failures(std::max(1U, threads));
    auto work = [&](unsigned worker) {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                job(i);
            } catch (...) {
                failures[worker] = std::current_exception();
                next = count;  // the others stop at their next job
                return;
            }
        }
    };
#if CHAINS_THREADS
    if (threads <= 1) {
        work(0);
    } else {
        std::vector<std::thread> pool;
        pool.reserve(threads - 1);
        try {
            for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, t);
        } catch (...) {
            // No more threads to be had: the ones started and this one finish the jobs.
        }
        work(0);
        for (auto& t : pool) t.join();
    }
#else
    work(0);
#endif
    for (const auto& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

}  // namespace chains
