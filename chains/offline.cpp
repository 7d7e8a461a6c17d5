/*
 * Turns the betting progression into a Markov chain on whole-cent balances and reads the outcome
 * chances off expected visit counts. Amounts are first converted and range-checked, then a lattice
 * of possible run starts is sized, and a breadth-first walk from the start balance fills `order`
 * and `runs` under one shared index. A linear solve gives the visits to each run start, densely
 * for small chains and through `visits` for larger ones. The totals weight each run's own chances
 * by those visits.
 */
#include "offline.hpp"

#include "cents.hpp"
#include "dense.hpp"
#include "sum.hpp"
#include "visits.hpp"
#include "common/model.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

namespace chains {
namespace {

using orv::kProg;
using orv::kSteps;
constexpr double kHit = orv::kModelHit;
constexpr double kMiss = orv::kModelMiss;
// Reachable run starts solved densely; more by the live chain's solve
// (visits.hpp), within the work allowed.
constexpr std::size_t kDense = 400;

// ceil(a / b) for b > 0.
Cents ceil_div(Cents a, Cents b) {
    // Division truncates toward zero, which is already the ceiling for a negative quotient, so
    // only a positive remainder adds one: 7 / 2 gives 4, -7 / 2 gives -3.
    Cents q = a / b;
    if (a % b != 0 && a > 0) ++q;
    return q;
}

// One run from a fixed balance: it goes on to another run start (`to`), reaches the goal (`yes`),
// or loses each bet that fitted (`end`). `none_end` decides which total `end` is added to, and
// `spins` is the expected number of bets in the run.
struct Run {
    std::vector<std::pair<std::size_t, double>> to;  // lattice position of the next run start, chance
    double yes = 0.0, end = 0.0, spins = 0.0;
    bool none_end = false;
};

}  // namespace

OfflineResult offline(double base_unit, double balance, double goal, double max_loss, long long max_states,
                      double work) {
    const OfflineResult refused{Status::invalid_input, false, 0, 0.0, 0.0, 0.0, 0.0};
    const double initial = orv::round2(balance);
    const double loss = orv::round2(max_loss);
    const double gain = orv::round2(goal);
    const double floor_f = initial - loss, goal_f = initial + gain;
    // Written as a negated conjunction so that NaN, which fails every comparison, is refused too.
    if (!(std::fabs(floor_f) < 1e12 && std::fabs(goal_f) < 1e12 && std::fabs(base_unit) < 1e9)) return refused;
    const auto start_c = cents(initial);
    if (!start_c) return refused;
    const Cents start = *start_c, floor = at_least(floor_f), top = at_least(goal_f);
    if (start >= top) return OfflineResult{Status::success, true, 0, 1.0, 0.0, 0.0, 0.0};

    std::array<double, kSteps> bet_f{}, payout{};
    std::array<Cents, kSteps> fits{};
    std::array<Cents, kSteps + 1> before{};
    for (int k = 0; k < kSteps; ++k) {
        bet_f[k] = orv::round2(8.0 * base_unit * kProg[k]);
        // Left unrounded because the fallback below rounds only after adding it to a balance.
        payout[k] = 36.0 * base_unit * kProg[k];
        const auto b = cents(bet_f[k]);
        if (!b) return refused;
        before[k + 1] = before[k] + *b;
        fits[k] = stake_fits(bet_f[k], floor_f);
    }
    const Cents total = before[kSteps];
    for (Cents k : {start, floor, top, total, floor - total, static_cast<Cents>(payout[kSteps - 1] * 100.0)})
        if (!in_range(k)) return refused;
    const double magnitude =
        static_cast<double>(std::max<Cents>({std::abs(start), std::abs(floor), std::abs(top), total}) + 100);

    std::array<std::optional<Cents>, kSteps> inc{};
    bool rising = true, all_known = true;
    Cents g = 0;
    for (int k = 0; k < kSteps; ++k) {
        const auto rounded = cents(orv::round2(payout[k]));
        if (!rounded) return refused;
        inc[k] = increment(payout[k], magnitude + static_cast<double>(std::abs(*rounded)));
        if (!inc[k]) {
            // Without a fixed increment the landing balances have no known spacing, so the lattice
            // falls back to single cents and may extend below the start.
            all_known = rising = false;
            continue;
        }
        const Cents net = *inc[k] - before[k + 1];
        rising = rising && net > 0;
        // Each net is what a run gains when it hits at step k, so run starts differ by multiples
        // of the gcd: nets of 20 and 30 give g = 10.
        g = std::gcd(g, net);
    }
    if (!all_known || g == 0) g = 1;
    // If each net is positive no run start lies below the first. Otherwise lo drops to floor - 2
    // or lower in whole steps of g, keeping start on the lattice: start 10000, floor 9000, g 30
    // gives 34 steps and lo 8980.
    const Cents lo = rising ? start : start - g * ceil_div(start - (floor - 2), g);
    const Cents n = ceil_div(top - lo, g);
    // Both size checks come before `local` is allocated with n entries.
    if (n > max_states) return OfflineResult{Status::success, false, n, 0.0, 0.0, 0.0, 0.0};
    if (n > (Cents{1} << 22)) return OfflineResult{Status::out_of_work, false, n, 0.0, 0.0, 0.0, 0.0};

    std::array<double, kSteps + 1> chance{};
    for (int k = 0; k <= kSteps; ++k) chance[k] = std::pow(kMiss, k);

    // Breadth first from the start, each run worked out when first reached.
    std::vector<std::int32_t> local(static_cast<std::size_t>(n), -1);
    std::vector<Cents> order;
    std::vector<Run> runs;
    const auto start_pos = static_cast<std::size_t>((start - lo) / g);
    local[start_pos] = 0;
    order.push_back(start);
    for (std::size_t i = 0; i < order.size(); ++i) {
        // Copied, since push_back below may reallocate `order`.
        const Cents b = order[i];
        Run run;
        int alive = 0;
        double per_run = 0.0;
        // `alive` counts the bets already lost; the run stops at the first stake the remaining
        // balance does not fit. Bet number `alive` is placed only after that many misses, so
        // summing those chances gives the expected spins.
        while (alive < kSteps && b - before[alive] >= fits[alive]) {
            per_run += chance[alive];
            const Cents after = b - before[alive + 1];
            Cents child;
            if (inc[alive]) {
                child = after + *inc[alive];
            } else {
                const auto c = cents(orv::round2(as_float(after) + payout[alive]));
                if (!c) return refused;
                child = *c;
            }
            const double p = kHit * chance[alive];
            if (child >= top) {
                run.yes += p;
            } else {
                // Guards the index into `local`: the child must lie at or above lo and on a
                // multiple of g from it.
                if (child < lo || (child - lo) % g != 0) return refused;  // the Python path says why
                const auto pos = static_cast<std::size_t>((child - lo) / g);
                if (local[pos] < 0) {
                    local[pos] = static_cast<std::int32_t>(order.size());
                    order.push_back(child);
                }
                run.to.emplace_back(static_cast<std::size_t>(local[pos]), p);
            }
            ++alive;
        }
        run.spins = per_run;
        run.end = chance[alive];
        // True when the whole progression was lost yet the balance left still fits the last stake,
        // so the steps ran out before the money did.
        run.none_end = alive == kSteps && b - before[kSteps] >= fits[kSteps - 1];
        runs.push_back(std::move(run));
    }

    // Expected visits x of every run start: (I - Q)^T x = e_start.
    const std::size_t m = order.size();
    std::vector<double> x(m, 0.0);
    if (m <= kDense) {
        std::vector<double> a(m * m, 0.0);
        for (std::size_t i = 0; i < m; ++i) {
            a[i * m + i] += 1.0;
            // Row j collects what flows in from i, which is the transpose; subtracting in place
            // lets several hits with the same landing balance add up.
            for (auto [j, p] : runs[i].to) a[j * m + i] -= p;
        }
        x[0] = 1.0;
        if (!dense_solve(a, x, m)) return OfflineResult{Status::not_converging, false, 0, 0.0, 0.0, 0.0, 0.0};
    } else {
        // In rising balance: most runs end with an early hit, which gains,
        // so the sweeps follow them at once.
        std::vector<std::int32_t> by_balance(m), pos(m);
        std::iota(by_balance.begin(), by_balance.end(), 0);
        std::sort(by_balance.begin(), by_balance.end(), [&](std::int32_t a, std::int32_t b) { return order[a] < order[b]; });
        // `pos` maps a discovery index to its rank by balance; everything in `mv` is indexed by
        // rank.
        for (std::size_t k = 0; k < m; ++k) pos[by_balance[k]] = static_cast<std::int32_t>(k);
        Moves mv;
        mv.keep.assign(m, 1.0);
        mv.leave.assign(m, 0.0);
        mv.start = static_cast<std::size_t>(pos[0]);
        std::vector<std::int32_t> count(m + 1, 0);
        for (std::size_t i = 0; i < m; ++i)
            for (auto [j, p] : runs[i].to)
                if (j != i) ++count[pos[j] + 1];
        for (std::size_t k = 0; k < m; ++k) count[k + 1] += count[k];
        // Copied before the fill below, which advances `count` as a write cursor for each
        // destination row.
        mv.row.assign(count.begin(), count.end());
        mv.src.resize(static_cast<std::size_t>(count[m]));
        mv.p.resize(mv.src.size());
        for (std::size_t i = 0; i < m; ++i) {
            const auto k = static_cast<std::size_t>(pos[i]);
            mv.leave[k] = runs[i].yes + runs[i].end;
            for (auto [j, p] : runs[i].to) {
                // Self-moves were left out of `count`, so they must not take a slot here; they
                // lower `keep` instead.
                if (j == i) {
                    mv.keep[k] -= p;  // a run that ends where it started
                } else {
                    const auto e = static_cast<std::size_t>(count[pos[j]]++);
                    mv.src[e] = pos[i];
                    mv.p[e] = p;
                }
            }
        }
        const Visits v = visits(mv, work, Method::choose);
        if (v.status != Status::success) return OfflineResult{v.status, false, static_cast<long long>(m), 0.0, 0.0, 0.0, 0.0};
        // Back to discovery order, to match `runs`.
        for (std::size_t i = 0; i < m; ++i) x[i] = v.y[static_cast<std::size_t>(pos[i])];
    }
    OfflineResult r{Status::success, true, static_cast<long long>(m), 0.0, 0.0, 0.0, 0.0};
    Sum yes, no, none, spins;
    for (std::size_t i = 0; i < m; ++i) {
        // Expected visits times the chance per visit gives the total chance, as a session reaches
        // the goal at most once.
        yes += x[i] * runs[i].yes;
        (runs[i].none_end ? none : no) += x[i] * runs[i].end;
        spins += x[i] * runs[i].spins;
    }
    r.yes = yes.value();
    r.no = no.value();
    r.none = none.value();
    r.spins = spins.value();
    return r;
}

}  // namespace chains
