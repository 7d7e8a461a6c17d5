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
// When the banded elimination is taken at once, by its cost (multiply-adds,
// its band's bound for the rows it reduces in full: band_estimate) against
// one sweep's: up to kBandAtOnceSweeps sweeps, or
// kBandAtOnce whatever the sweeps (the iteration could not be much quicker).
// Up to kRaceSweeps it is raced against the iteration; past that the
// iteration goes first and the elimination follows only if it fails.
constexpr double kBandAtOnce = 5e7;
constexpr double kBandAtOnceSweeps = 4000.0;
constexpr double kRaceSweeps = 30000.0;
// What the elimination's multiply-adds cost against the sweeps' (streamed
// against gathered, and fewer than its band's bound once the rows of U are
// kept from their first entry to their last), measured: 3e9 to 6e9 of its
// bound's a second against 0.7e9 to 0.9e9 of the sweeps'. The work allowed
// is counted in the sweeps' multiply-adds, so that a bound on it is a bound
// on time whichever method runs; the iteration that goes first is given
// that share of the elimination's cost.
constexpr double kBandCheaper = 6.0;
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
        Sum r;  // with every product's rounding: near the solution, it is the residual's size
        r.add(k == mv.start ? 1.0 : 0.0);
        r.add_product(-mv.keep[k], y[k]);
        for (std::int32_t e = mv.row[k]; e < mv.row[k + 1]; ++e) r.add_product(mv.p[e], y[mv.src[e]]);
        norm.add(std::fabs(r.value()));
    }
    return norm.value();
}

// The chain with every state that one move alone feeds, from a state before
// it in the order (a run's middle steps: only the miss of the step before
// leads there), folded into the state that feeds it: its visits are that
// state's times the chance of the move, and its own moves start from there.
// The iteration then sweeps over fewer states, and no longer waits on each
// of them in turn.
struct Folded {
    Moves moves;                     // the states kept, in their order
    std::vector<std::int32_t> root;  // per state: the kept state it follows from (its place in moves)
    std::vector<double> factor;      // per state: its visits over its root's
    double cost = 0.0;               // multiply-adds spent folding
};

Folded fold(const Moves& mv) {
    const std::size_t m = mv.keep.size();
    Folded f;
    f.root.resize(m);
    f.factor.assign(m, 1.0);
    std::vector<char> folded(m, 0);
    std::vector<std::int32_t> place(m, -1);  // place among the kept states
    std::int32_t kept = 0;
    for (std::size_t k = 0; k < m; ++k) {
        const std::int32_t e = mv.row[k];
        const bool one = mv.row[k + 1] - e == 1 && mv.keep[k] == 1.0 && k != mv.start;
        if (one && static_cast<std::size_t>(mv.src[e]) < k) {
            const auto from = static_cast<std::size_t>(mv.src[e]);
            folded[k] = 1;
            f.root[k] = f.root[from];
            f.factor[k] = f.factor[from] * mv.p[e];
        } else {
            place[k] = kept;
            f.root[k] = kept++;
        }
    }
    Moves& r = f.moves;
    r.row.reserve(static_cast<std::size_t>(kept) + 1);
    r.src.reserve(mv.src.size());
    r.p.reserve(mv.p.size());
    r.keep.reserve(static_cast<std::size_t>(kept));
    r.leave.reserve(static_cast<std::size_t>(kept));
    r.start = static_cast<std::size_t>(place[mv.start]);
    for (std::size_t k = 0; k < m; ++k) {
        if (folded[k]) continue;
        double keep = mv.keep[k];
        for (std::int32_t e = mv.row[k]; e < mv.row[k + 1]; ++e) {
            const auto from = static_cast<std::size_t>(mv.src[e]);
            const double q = f.factor[from] * mv.p[e];
            if (f.root[from] == place[k]) {
                keep -= q;  // back to the same state through folded ones (stakes of 0.00)
            } else {
                r.src.push_back(f.root[from]);
                r.p.push_back(q);
            }
        }
        r.row.push_back(static_cast<std::int32_t>(r.src.size()));
        r.keep.push_back(keep);
        r.leave.push_back(mv.leave[k]);
    }
    for (std::size_t k = 0; k < m; ++k)
        if (folded[k]) r.leave[f.root[k]] += f.factor[k] * mv.leave[k];
    f.cost = static_cast<double>(m + mv.src.size());
    return f;
}

// The visits of every state from those of the kept ones.
std::vector<double> unfold(const Folded& f, const std::vector<double>& kept) {
    std::vector<double> y(f.root.size());
    for (std::size_t k = 0; k < y.size(); ++k) y[k] = f.factor[k] * kept[f.root[k]];
    return y;
}

// How many states apart the rows of the elimination repeat (the states of
// one balance, in the chain's middle), or 0: found on a few rows of the
// middle, the elimination checks every row it takes as repeated.
constexpr std::size_t kMaxPeriod = 16;

std::size_t period_of(const Moves& mv, bool reverse) {
    const std::size_t m = mv.keep.size();
    auto at = [&](std::size_t k) { return reverse ? m - 1 - k : k; };
    // Row i as laid out in the elimination (its moves in any order), against row i - p.
    std::vector<std::pair<std::ptrdiff_t, double>> x, y;
    auto laid = [&](std::size_t i, std::vector<std::pair<std::ptrdiff_t, double>>& out) {
        const std::size_t k = at(i);
        out.clear();
        for (std::int32_t e = mv.row[k]; e < mv.row[k + 1]; ++e)
            out.emplace_back(static_cast<std::ptrdiff_t>(at(static_cast<std::size_t>(mv.src[e]))) -
                                 static_cast<std::ptrdiff_t>(i),
                             mv.p[e]);
        std::sort(out.begin(), out.end());
    };
    auto same = [&](std::size_t i, std::size_t p) {
        if (mv.keep[at(i)] != mv.keep[at(i - p)]) return false;
        laid(i, x);
        laid(i - p, y);
        return x == y;
    };
    const std::size_t middle = m / 2;
    for (std::size_t p = 1; p <= kMaxPeriod; ++p) {
        if (middle < p || middle + 4 * p > m) break;
        bool all = true;
        for (std::size_t t = 0; all && t < 4 * p; ++t) all = same(middle + t, p);
        if (all) return p;
    }
    return 0;
}

// What the elimination costs, in its band's multiply-adds: the whole band
// for every row, or, where its rows repeat (`period`), for the rows until
// they settle on their repeating values and a pass over the band for the
// others. The elimination of four to six steps at one cent settles within
// 26,000 to 30,000 rows from the goal, one or two steps within 8,000; some
// progressions take longer ([1, 4, 16]: 87,000), which the work and the
// memory allowed bound (the elimination stops, and the iteration goes on).
constexpr double kSettleRows = 32768.0;

// Memory of the elimination in doubles, the upper band kept `above` wide:
// where its rows repeat, the rows of U until they settle (those after share
// theirs), and per row its diagonal, its inverse and where it lies.
double band_memory(const BandCost& bc, std::size_t m, std::size_t below, std::size_t above) {
    if (bc.period == 0) return Band::memory(m, below, above);
    const double kept = std::min(static_cast<double>(m), 2.0 * kSettleRows);
    return kept * static_cast<double>(above) + Band::memory(m, below, 0);
}

double band_estimate(const BandCost& bc, std::size_t m) {
    if (bc.period == 0 || m == 0) return bc.cost;
    const double rows = static_cast<double>(m);
    const double pass = rows * static_cast<double>(bc.below + bc.above + 2);
    return std::min(bc.cost, bc.cost * std::min(1.0, kSettleRows / rows) + pass);
}

// False when stopped on the way or out of `budget` (work, as counted in the
// sweeps' multiply-adds). Only the upper band is kept whole (band.hpp):
// where it is the wider one and too wide for the memory, the states are
// eliminated in the reverse order, which swaps the two. (Falling balance is
// kept where it fits: its residual is the smaller.) The work spent is that
// of the rows reduced in full, and a pass over the band for the others.
bool banded(const Folded& folded, const Moves& full, const BandCost& bc, Visits& v, double budget,
            const std::atomic<bool>* stop = nullptr, bool force_reverse = false) {
    const Moves& mv = folded.moves;
    const std::size_t m = mv.keep.size();
    const bool reverse =
        force_reverse || (bc.above > bc.below && band_memory(bc, m, bc.below, bc.above) > kBandMemory);
    auto at = [&](std::size_t k) { return reverse ? m - 1 - k : k; };
    const double per_row = m > 0 ? bc.cost / static_cast<double>(m) : 0.0;
    const double pass = bc.period > 0 ? static_cast<double>(m) * static_cast<double>(bc.below + bc.above + 2) : 0.0;
    const double rows_allowed = per_row > 0.0 ? (budget * kBandCheaper - pass) / per_row : static_cast<double>(m);
    if (!(rows_allowed >= 0.0)) {
        v.status = Status::out_of_work;
        return false;
    }
    const std::size_t most_full = rows_allowed >= static_cast<double>(m) ? m : static_cast<std::size_t>(rows_allowed);
    // The rows of U within the memory (the whole band for a forced one).
    const std::size_t kept = reverse ? bc.below : bc.above;
    const double room = kBandMemory - Band::memory(m, bc.below + bc.above, 0);
    const bool bounded = bc.period > 0 && !force_reverse && budget < HUGE_VAL;
    Band a(m, reverse ? bc.above : bc.below, kept,
           bounded ? static_cast<std::size_t>(std::max(0.0, room)) : m * kept);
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
        stop, bc.period, most_full);
    v.work += std::min(bc.cost, static_cast<double>(std::min(a.full(), m)) * per_row + pass) / kBandCheaper;
    if (done && reverse) std::reverse(v.y.begin(), v.y.end());
    if (!done) {
        v.y.clear();
        v.status = Status::out_of_work;
        return false;
    }
    v.sweeps = 0;
    v.by_band = true;
    v.work += folded.cost;
    v.y = unfold(folded, v.y);
    v.bound = residual(full, v.y);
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

// The sweeps' system for a Krylov method, right-preconditioned by one sweep.
// With A = M - N, M the lower triangle of the sweeps' order (every move that
// goes forward in it) and N the moves that go back, A M^-1 = I - N M^-1: each
// product is one sweep (the triangular solve with M) and a product with the
// few moves that go back.
// The system is solved for x = M y, which differs from e_start only where
// those moves land: the Krylov vectors are kept on those states alone.
// The residual of y = M^-1 x is e_start - x + N y, the same vector, so the
// bound is at hand; it is recomputed from scratch at the end.
class Krylov {
public:
    explicit Krylov(const Moves& mv) : mv_(mv), n_(mv.keep.size()) {
        inv_.resize(n_);
        for (std::size_t k = 0; k < n_; ++k) inv_[k] = 1.0 / mv.keep[k];
        at_.assign(n_, -1);
        frow_.reserve(n_ + 1);
        frow_.push_back(0);
        for (std::size_t k = 0; k < n_; ++k) {
            bool back = k == mv.start;
            for (std::int32_t e = mv.row[k]; e < mv.row[k + 1]; ++e) {
                if (static_cast<std::size_t>(mv.src[e]) < k) {
                    fsrc_.push_back(mv.src[e]);
                    fp_.push_back(mv.p[e]);
                } else {
                    back = true;
                }
            }
            frow_.push_back(static_cast<std::int32_t>(fsrc_.size()));
            if (back) {
                at_[k] = static_cast<std::int32_t>(on_.size());
                on_.push_back(static_cast<std::int32_t>(k));
                for (std::int32_t e = mv.row[k]; e < mv.row[k + 1]; ++e)
                    if (static_cast<std::size_t>(mv.src[e]) > k) {
                        bsrc_.push_back(mv.src[e]);
                        bp_.push_back(mv.p[e]);
                    }
                brow_.push_back(static_cast<std::int32_t>(bsrc_.size()));
            }
        }
        full_.assign(n_, 0.0);
        y_.assign(n_, 0.0);
    }

    std::size_t size() const { return on_.size(); }
    std::size_t start() const { return static_cast<std::size_t>(at_[mv_.start]); }
    // Multiply-adds of one product.
    double cost() const { return static_cast<double>(n_ + fsrc_.size() + bsrc_.size()); }

    // y = M^-1 x (x on the kept states), into y().
    void sweep(const double* x) {
        for (std::size_t i = 0; i < on_.size(); ++i) full_[on_[i]] = x[i];
        const std::int32_t* row = frow_.data();
        const std::int32_t* src = fsrc_.data();
        const double* p = fp_.data();
        const double* in = full_.data();
        double* y = y_.data();
        for (std::size_t k = 0; k < n_; ++k) {
            double acc = in[k];
            for (std::int32_t e = row[k], end = row[k + 1]; e < end; ++e) acc += p[e] * y[src[e]];
            y[k] = acc * inv_[k];
        }
    }
    // out = x - N M^-1 x.
    void apply(const double* x, double* out) {
        sweep(x);
        std::int32_t e = 0;
        for (std::size_t i = 0; i < on_.size(); ++i) {
            double acc = 0.0;
            for (const std::int32_t end = brow_[i]; e < end; ++e) acc += bp_[e] * y_[bsrc_[e]];
            out[i] = x[i] - acc;
        }
    }
    const std::vector<double>& y() const { return y_; }

private:
    const Moves& mv_;
    std::size_t n_;
    std::vector<double> inv_;
    std::vector<std::int32_t> frow_, fsrc_, bsrc_, brow_;  // brow_: end of each kept state's moves back
    std::vector<double> fp_, bp_;
    std::vector<std::int32_t> at_, on_;  // place among the kept states, and back
    std::vector<double> full_, y_;
};

// Rounding alone leaves a residual of a few units in the last place of the
// visits (summed over the states): the solve is done within kTightUlps of
// them, and accepted within kLooseUlps where it stops falling.
constexpr double kTightUlps = 0.5, kLooseUlps = 8.0;
constexpr double kEpsilon = 2.220446049250313e-16;

// BiCGSTAB on A M^-1 x = e_start: two sweeps a step and a few vectors
// (GMRES took fewer steps, but its vectors cost more than the sweeps saved).
// Where the session comes back up often the sweeps alone settle no slower,
// so the iteration is checked against its true residual, restarted from it
// when the recurrence has drifted, and given up when that stops falling.
void stabilized(const Moves& mv, double work, Visits& v, const std::atomic<bool>* stop = nullptr) {
    Krylov k(mv);
    const std::size_t s = k.size();
    const double per_step = 2.0 * k.cost() + 12.0 * static_cast<double>(s);
    std::vector<double> x(s, 0.0), r(s, 0.0), shadow, p(s, 0.0), q(s, 0.0), t(s);
    auto dot = [&](const std::vector<double>& a, const std::vector<double>& b) {
        double d = 0.0;
        for (std::size_t i = 0; i < s; ++i) d += a[i] * b[i];
        return d;
    };
    auto norm1 = [&](const std::vector<double>& a) {
        double d = 0.0;
        for (double e : a) d += std::fabs(e);
        return d;
    };
    v.sweeps = 0;
    double target = kUnresolved, best = 2.0;
    int stalled = 0;
    r[k.start()] = 1.0;
    // The true residual of x into r, and the target from the visits it gives.
    auto check = [&] {
        k.apply(x.data(), r.data());
        ++v.sweeps;
        v.work += k.cost();
        for (std::size_t i = 0; i < s; ++i) r[i] = (i == k.start() ? 1.0 : 0.0) - r[i];
        double mass = 0.0;
        for (std::size_t i = 0; i < k.y().size(); ++i) mass += mv.keep[i] * std::fabs(k.y()[i]);
        target = std::max(kUnresolved, kTightUlps * kEpsilon * mass);
        return std::pair{norm1(r), mass};
    };
    auto finish = [&](Status status) {
        v.y = k.y();  // the visits of the last check
        v.bound = residual(mv, v.y);
        v.status = std::isfinite(v.bound) ? status : Status::not_converging;
    };
    while (true) {
        // One run from the residual r of x.
        shadow = r;
        double rho = 1.0, alpha = 1.0, omega = 1.0;
        std::fill(p.begin(), p.end(), 0.0);
        std::fill(q.begin(), q.end(), 0.0);
        bool verify = false;
        while (!verify) {
            v.work += per_step;
            if (v.work > work || (stop && stop->load(std::memory_order_relaxed))) {
                v.status = Status::out_of_work;
                v.y.clear();
                return;
            }
            const double next = dot(shadow, r);
            if (!(std::fabs(next) > 0.0)) break;
            const double beta = (next / rho) * (alpha / omega);
            rho = next;
            for (std::size_t i = 0; i < s; ++i) p[i] = r[i] + beta * (p[i] - omega * q[i]);
            k.apply(p.data(), q.data());
            const double sq = dot(shadow, q);
            if (!(std::fabs(sq) > 0.0)) break;
            alpha = rho / sq;
            for (std::size_t i = 0; i < s; ++i) {
                x[i] += alpha * p[i];
                r[i] -= alpha * q[i];
            }
            v.sweeps += 2;
            if (norm1(r) <= target) {
                verify = true;
                break;
            }
            k.apply(r.data(), t.data());
            const double tt = dot(t, t);
            if (!(tt > 0.0)) break;
            omega = dot(t, r) / tt;
            for (std::size_t i = 0; i < s; ++i) {
                x[i] += omega * r[i];
                r[i] -= omega * t[i];
            }
            if (!std::isfinite(omega) || !(std::fabs(omega) > 0.0)) break;
            if (norm1(r) <= target) verify = true;
        }
        const auto [res1, mass] = check();
        if (!std::isfinite(res1)) {
            v.status = Status::not_converging;
            v.bound = res1;
            v.y.clear();
            return;
        }
        if (res1 <= target) return finish(Status::success);
        if (res1 < best * 0.5) {
            best = res1;
            stalled = 0;
        } else if (++stalled >= 3) {
            return finish(res1 <= std::max(kUnresolved, kLooseUlps * kEpsilon * mass) ? Status::success
                                                                                     : Status::not_converging);
        }
    }
}

// BiCGSTAB on the folded chain, and the plain sweeps with the work left where
// it stalls (the sweeps rise monotonically, through rounding too); the
// visits of every state unfolded, and the bound recomputed on the whole
// chain.
void iterate(const Moves& mv, double work, Visits& v, const std::atomic<bool>* stop = nullptr) {
    const Folded f = fold(mv);
    Visits r;
    r.work = v.work + f.cost;
    stabilized(f.moves, work, r, stop);
    if (r.status == Status::not_converging && !(stop && stop->load(std::memory_order_relaxed))) {
        const long long made = r.sweeps;
        sweeps(f.moves, work, r, stop);
        r.sweeps += made;
    }
    v.status = r.status;
    v.sweeps = r.sweeps;
    v.work = r.work;
    v.bound = r.bound;
    v.y.clear();
    if (r.status != Status::success) return;
    v.y = unfold(f, r.y);
    v.bound = std::max(r.bound, residual(mv, v.y));
    if (!std::isfinite(v.bound)) v.status = Status::not_converging;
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
    bc.period = period_of(mv, false);
    bc.fits = band_memory(bc, m, std::max(bc.below, bc.above), std::min(bc.below, bc.above)) <= kBandMemory;
    return bc;
}

Visits visits(const Moves& mv, double work, Method method, bool race,
              const std::function<const Moves&()>& for_sweeps) {
    Visits v;
    if (mv.keep.empty() || mv.start >= mv.keep.size() || !(work >= 0.0)) {
        v.status = Status::invalid_input;
        return v;
    }
    // The elimination takes the chain with the runs' middle steps folded
    // away: fewer states, and the band of the rest is no wider.
    const Folded folded = fold(mv);
    const BandCost bc = band_cost(folded.moves);
    constexpr double kUnbounded = HUGE_VAL;  // a forced elimination runs to its end
    if (method == Method::band_reversed) {
        banded(folded, mv, bc, v, kUnbounded, nullptr, true);
        return v;
    }
    // The elimination is taken at once where it costs no more than some
    // thousand sweeps (a few hundred in time, kBandCheaper), whether raced or
    // not: a chain gets the same figures alone as among many.
    const double per_sweep = static_cast<double>(folded.moves.src.size() + folded.moves.keep.size());
    const double at_once = std::max(kBandAtOnce, kBandAtOnceSweeps * per_sweep);
    const double estimate = band_estimate(bc, folded.moves.keep.size());
    const double band_work = estimate / kBandCheaper;
    if (method == Method::band || method == Method::band_whole) {
        BandCost whole = bc;
        if (method == Method::band_whole) whole.period = 0;
        banded(folded, mv, whole, v, kUnbounded);
        return v;
    }
    const Moves* sw = nullptr;  // laid out only where the sweeps run
    auto sweep_order = [&]() -> const Moves& {
        if (!sw) sw = for_sweeps ? &for_sweeps() : &mv;
        return *sw;
    };
    if (method == Method::choose && bc.fits && estimate <= at_once && band_work <= work) {
        // Sure to finish within the work allowed if every row were reduced
        // in full; else given twice what its rows are expected to cost
        // before they settle, and the iteration the rest if they settle later.
        const double whole = bc.cost / kBandCheaper;
        // (Out of memory too where its rows settle later than expected.)
        if (banded(folded, mv, bc, v, whole <= work ? work : std::min(work, 2.0 * band_work)) ||
            v.status != Status::out_of_work)
            return v;
        iterate(sweep_order(), work, v);  // with what the elimination left of the work
        if (v.status != Status::success) v.y.clear();
        return v;
    }
    const bool may_band = method == Method::choose && bc.fits && band_work <= work;
    if (method == Method::stabilized) {
        iterate(sweep_order(), work, v);
        if (v.status != Status::success) v.y.clear();
        return v;
    }
    if (method == Method::sweeps) {
        sweeps(sweep_order(), work, v);
        if (v.status != Status::success) v.y.clear();
        return v;
    }
    // An elimination that costs more than thousands of sweeps is not raced:
    // the iteration settles first, and the memory of the band is not taken.
    // An elimination expected to cost more than the work allowed may still
    // finish within it, its rows settling sooner than expected: raced, it
    // stops at the work allowed as the iteration does.
    const bool may_race_band = method == Method::choose && bc.fits;
    if (may_race_band && race && CHAINS_THREADS && estimate <= kRaceSweeps * per_sweep) {
#if CHAINS_THREADS
        // Which of the two finishes first depends on how often the session
        // comes back up (the iteration) against how far its moves reach (the
        // elimination): both run, on two threads, and the first to finish
        // stops the other.
        std::atomic<bool> stop{false};
        Visits by_band;
        std::exception_ptr band_failure;
        std::thread elimination;
        try {
            elimination = std::thread([&] {
                try {
                    if (banded(folded, mv, bc, by_band, work, &stop)) stop = true;
                } catch (...) {
                    band_failure = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            // No second thread to be had: one after the other, below.
        }
        if (elimination.joinable()) {
            {
                // Joined however the iteration ends; stopped first if it fails.
                struct Join {
                    std::thread& t;
                    std::atomic<bool>& stop;
                    const int unwinding = std::uncaught_exceptions();
                    ~Join() {
                        if (std::uncaught_exceptions() > unwinding) stop = true;
                        t.join();
                    }
                } join{elimination, stop};
                iterate(sweep_order(), work, v, &stop);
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
    // One after the other: iterate until settled, or until the banded solve
    // would have been quicker.
    iterate(sweep_order(), may_band ? std::min(work, band_work) : work, v);
    if (v.status == Status::success) return v;
    if (!may_band || v.work + band_work > work) {
        v.y.clear();
        return v;
    }
    banded(folded, mv, bc, v, work - v.work);
    return v;
}

}  // namespace chains
