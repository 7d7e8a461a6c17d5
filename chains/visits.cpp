#include "visits.hpp"

#include "band.hpp"
#include "sum.hpp"
#include "threads.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <system_error>

namespace chains {
namespace {

// The sweeps stop when less than this much probability is unaccounted for:
// every probability they give is then within this much below the exact one.
constexpr double kUnresolved = 1e-14;
// A banded solve this cheap (multiply-adds) is taken at once: the sweeps
// could not be much quicker.
constexpr double kBandAtOnce = 5e7;
// Memory of a banded solve, in doubles (240 MB).
constexpr double kBandMemory = 3e7;
// Checks of the unaccounted probability without any fall, once it is this
// small, before the sweeps are called stuck: rounding, not the chain, then
// decides what is left. (Far above it, what is left can stay near 1 for many
// sweeps of a long session while it moves through the states.)
constexpr int kStuckChecks = 64;
constexpr double kStuckBelow = 1e-9;

double unresolved(const Moves& mv, const std::vector<double>& y) {
    Sum out;
    for (std::size_t k = 0; k < y.size(); ++k) out.add(y[k] * mv.leave[k]);
    return 1.0 - out.value();
}

// The 1-norm of e_start - (I - Q)^T y.
double residual(const Moves& mv, const std::vector<double>& y) {
    Sum norm;
    for (std::size_t k = 0; k < y.size(); ++k) {
        Sum r;
        r.add(k == mv.start ? 1.0 : 0.0);
        r.add(-mv.keep[k] * y[k]);
        for (std::int32_t e = mv.row[k]; e < mv.row[k + 1]; ++e) r.add(mv.p[e] * y[mv.src[e]]);
        norm.add(std::fabs(r.value()));
    }
    return norm.value();
}

// False when stopped on the way. Only the upper band is kept whole (band.hpp):
// where it is the wider one and too wide for the memory, the states are
// eliminated in the reverse order, which swaps the two. (Falling balance is
// kept where it fits: its residual is the smaller.)
bool banded(const Moves& mv, const BandCost& bc, Visits& v, const std::atomic<bool>* stop = nullptr,
            bool force_reverse = false) {
    const std::size_t m = mv.keep.size();
    const bool reverse =
        force_reverse || (bc.above > bc.below && Band::memory(m, bc.below, bc.above) > kBandMemory);
    auto at = [&](std::size_t k) { return reverse ? m - 1 - k : k; };
    Band a(m, reverse ? bc.above : bc.below, reverse ? bc.below : bc.above);
    v.y.assign(m, 0.0);
    v.y[at(mv.start)] = 1.0;
    const bool done = a.solve(
        v.y,
        [&](std::size_t i, auto&& set) {
            const std::size_t k = at(i);
            set(i, mv.keep[k]);
            for (std::int32_t e = mv.row[k]; e < mv.row[k + 1]; ++e)
                set(at(static_cast<std::size_t>(mv.src[e])), -mv.p[e]);
        },
        stop);
    if (done && reverse) std::reverse(v.y.begin(), v.y.end());
    if (!done) {
        v.y.clear();
        v.status = Status::out_of_work;
        return false;
    }
    v.sweeps = 0;
    v.by_band = true;
    v.work += bc.cost;
    v.bound = residual(mv, v.y);
    v.status = std::isfinite(v.bound) ? Status::success : Status::not_converging;
    return true;
}

// Gauss-Seidel in the chain's order. Where that order follows the moves
// that cannot cycle (for the live chain, falling balance: every miss), one
// sweep follows each of them to its end; from zero the visits rise
// monotonically to the solution, so what has not yet left the chain bounds
// the error of every probability.
void sweeps(const Moves& mv, double work, Visits& v, const std::atomic<bool>* stop = nullptr) {
    const std::size_t m = mv.keep.size();
    std::vector<double> inv(m);
    for (std::size_t k = 0; k < m; ++k) inv[k] = 1.0 / mv.keep[k];
    const double per_sweep = static_cast<double>(mv.src.size() + m);
    v.y.assign(m, 0.0);
    v.sweeps = 0;
    const std::int32_t* row = mv.row.data();
    const std::int32_t* src = mv.src.data();
    const double* p = mv.p.data();
    double* y = v.y.data();
    double lowest = 2.0;
    int stuck = 0;
    while (v.work + per_sweep <= work) {
        if (stop && stop->load(std::memory_order_relaxed)) break;
        for (std::size_t k = 0; k < m; ++k) {
            double acc = k == mv.start ? 1.0 : 0.0;
            for (std::int32_t e = row[k], end = row[k + 1]; e < end; ++e) acc += p[e] * y[src[e]];
            y[k] = acc * inv[k];
        }
        ++v.sweeps;
        v.work += per_sweep;
        if (v.sweeps % 8 == 0 || v.sweeps < 4) {
            // A plain sum to decide when to stop, the compensated one for the bound.
            double out = 0.0;
            for (std::size_t k = 0; k < m; ++k) out += y[k] * mv.leave[k];
            v.bound = 1.0 - out;
            if (v.bound <= kUnresolved / 2) v.bound = unresolved(mv, v.y);
            if (v.bound <= kUnresolved) {
                // Rounding keeps the visits from rising exactly to the
                // solution: the residual bounds what it moved as well.
                v.bound = std::max(std::fabs(v.bound), residual(mv, v.y));
                v.work += per_sweep;
                v.status = Status::success;
                return;
            }
            if (!(v.bound < lowest)) {
                if (!std::isfinite(v.bound) || (v.bound < kStuckBelow && ++stuck >= kStuckChecks)) {
                    v.status = Status::not_converging;
                    return;
                }
            } else {
                lowest = v.bound;
                stuck = 0;
            }
        }
    }
    v.status = Status::out_of_work;
}

}  // namespace

BandCost band_cost(const Moves& mv) {
    BandCost bc;
    const std::size_t m = mv.keep.size();
    for (std::size_t k = 0; k < m; ++k)
        for (std::int32_t e = mv.row[k]; e < mv.row[k + 1]; ++e) {
            const auto from = static_cast<std::size_t>(mv.src[e]);
            if (from > k) bc.above = std::max(bc.above, from - k);
            else bc.below = std::max(bc.below, k - from);
        }
    bc.cost = static_cast<double>(m) * static_cast<double>(bc.below + 1) * static_cast<double>(bc.above + 1);
    bc.fits = Band::memory(m, std::max(bc.below, bc.above), std::min(bc.below, bc.above)) <= kBandMemory;
    return bc;
}

Visits visits(const Moves& mv, double work, Method method, bool race,
              const std::function<const Moves&()>& for_sweeps) {
    Visits v;
    if (mv.keep.empty() || mv.start >= mv.keep.size() || !(work >= 0.0)) {
        v.status = Status::invalid_input;
        return v;
    }
    const BandCost bc = band_cost(mv);
    if (method == Method::band_reversed) {
        banded(mv, bc, v, nullptr, true);
        return v;
    }
    if (method == Method::band || (method == Method::choose && bc.fits && bc.cost <= std::min(work, kBandAtOnce))) {
        banded(mv, bc, v);
        return v;
    }
    const bool may_band = method == Method::choose && bc.fits && bc.cost <= work;
    const Moves& sw = for_sweeps ? for_sweeps() : mv;
    if (may_band && race && CHAINS_THREADS) {
#if CHAINS_THREADS
        // Which of the two finishes first depends on how often the session
        // comes back up (the sweeps) against how far its moves reach (the
        // elimination): both run, on two threads, and the first to finish
        // stops the other.
        std::atomic<bool> stop{false};
        Visits by_band;
        std::exception_ptr band_failure;
        std::thread elimination;
        try {
            elimination = std::thread([&] {
                try {
                    if (banded(mv, bc, by_band, &stop)) stop = true;
                } catch (...) {
                    band_failure = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            // No second thread to be had: one after the other, below.
        }
        if (elimination.joinable()) {
            {
                // Joined however the sweeps end; stopped first if they fail.
                struct Join {
                    std::thread& t;
                    std::atomic<bool>& stop;
                    const int unwinding = std::uncaught_exceptions();
                    ~Join() {
                        if (std::uncaught_exceptions() > unwinding) stop = true;
                        t.join();
                    }
                } join{elimination, stop};
                sweeps(sw, work, v, &stop);
                if (v.status == Status::success) stop = true;
            }
            if (v.status == Status::success) return v;
            if (band_failure) std::rethrow_exception(band_failure);
            if (by_band.status == Status::success) {
                by_band.work += v.work;
                return by_band;
            }
            v.y.clear();
            return v;
        }
#endif
    }
    // One after the other: sweep until settled, or until the banded solve
    // would have been quicker.
    sweeps(sw, may_band ? std::min(work, bc.cost / 4) : work, v);
    if (v.status == Status::success) return v;
    if (!may_band || v.work + bc.cost > work) {
        v.y.clear();
        return v;
    }
    banded(mv, bc, v);
    return v;
}

}  // namespace chains
