#include "visits.hpp"

#include "band.hpp"

#include <algorithm>
#include <cmath>

namespace chains {
namespace {

// The sweeps stop when less than this much probability is unaccounted for:
// every probability they give is then within this much below the exact one.
constexpr double kUnresolved = 1e-14;
// A banded solve this cheap (multiply-adds) is taken at once: the sweeps
// could not be much quicker.
constexpr double kBandAtOnce = 5e7;
// Memory of a banded solve, in doubles (160 MB).
constexpr double kBandMemory = 2e7;

// Neumaier's compensated sum: what has left the chain, to well below the
// bound, whatever the number of states.
struct Sum {
    double s = 0.0, c = 0.0;
    void add(double x) {
        const double t = s + x;
        c += std::fabs(s) >= std::fabs(x) ? (s - t) + x : (x - t) + s;
        s = t;
    }
    double value() const { return s + c; }
};

double unresolved(const Moves& mv, const std::vector<double>& y) {
    Sum out;
    for (std::size_t k = 0; k < y.size(); ++k) out.add(y[k] * mv.leave[k]);
    return 1.0 - out.value();
}

void banded(const Moves& mv, std::size_t below, std::size_t above, Visits& v) {
    const std::size_t m = mv.keep.size();
    Band a(m, below, above);
    for (std::size_t k = 0; k < m; ++k) {
        a.at(k, k) = mv.keep[k];
        for (std::int32_t e = mv.row[k]; e < mv.row[k + 1]; ++e) a.at(k, static_cast<std::size_t>(mv.src[e])) -= mv.p[e];
    }
    v.y.assign(m, 0.0);
    v.y[mv.start] = 1.0;
    a.solve(v.y);
    v.sweeps = 0;
    v.unresolved = unresolved(mv, v.y);
}

// Gauss-Seidel in the chain's order. Where that order follows the moves
// that cannot cycle (for the live chain, falling balance: every miss), one
// sweep follows each of them to its end; from zero the visits rise
// monotonically to the solution, so what has not yet left the chain bounds
// the error of every probability. False when `work` ran out first.
bool sweeps(const Moves& mv, double work, Visits& v) {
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
    while (static_cast<double>(v.sweeps) * per_sweep <= work) {
        for (std::size_t k = 0; k < m; ++k) {
            double acc = k == mv.start ? 1.0 : 0.0;
            for (std::int32_t e = row[k], end = row[k + 1]; e < end; ++e) acc += p[e] * y[src[e]];
            y[k] = acc * inv[k];
        }
        ++v.sweeps;
        if (v.sweeps % 4 == 0 || v.sweeps < 4) {
            v.unresolved = unresolved(mv, v.y);
            if (v.unresolved <= kUnresolved) return true;
        }
    }
    return false;
}

}  // namespace

std::optional<Visits> visits(const Moves& mv, double work, Method method) {
    const std::size_t m = mv.keep.size();
    // Bandwidths of (I - Q)^T in this order.
    std::size_t below = 0, above = 0;
    for (std::size_t k = 0; k < m; ++k)
        for (std::int32_t e = mv.row[k]; e < mv.row[k + 1]; ++e) {
            const auto from = static_cast<std::size_t>(mv.src[e]);
            if (from > k) above = std::max(above, from - k);
            else below = std::max(below, k - from);
        }
    const double band_cost = static_cast<double>(m) * static_cast<double>(below + 1) * static_cast<double>(above + 1);
    const bool band_fits = static_cast<double>(m) * static_cast<double>(below + above + 1) <= kBandMemory;
    Visits v{{}, 0, 1.0};
    if (method == Method::band || (method == Method::choose && band_fits && band_cost <= kBandAtOnce)) {
        banded(mv, below, above, v);
        return v;
    }
    // Sweep until settled, or until the banded solve would have been quicker.
    const bool may_band = method == Method::choose && band_fits;
    if (sweeps(mv, may_band ? std::min(work, band_cost / 4) : work, v)) return v;
    if (!may_band || band_cost > work) return std::nullopt;
    banded(mv, below, above, v);
    return v;
}

}  // namespace chains
