#include "live.hpp"

#include "cents.hpp"
#include "sum.hpp"
#include "wheel.hpp"

#include <algorithm>
#include <cassert>
#include <numeric>
#include <tuple>

namespace chains {
namespace {

// Every amount of the description inside the exact range, the lattice
// non-empty and no larger than kMaxLattice, the start and every move on it.
bool valid(const LiveInput& in) {
    const std::size_t steps = in.bet.size();
    if (steps == 0 || in.payout.size() != steps || in.fits.size() != steps || in.allowed.size() != steps) return false;
    if (in.depth < static_cast<int>(steps) || in.wait_depth < 0 || in.wait_depth > in.depth) return false;
    for (long long k : {in.start, in.floor, in.goal, in.step, in.lo, in.hi})
        if (!in_range(k)) return false;
    for (const auto* v : {&in.bet, &in.payout, &in.fits})
        for (long long k : *v)
            if (!in_range(k) || (v != &in.fits && k < 0)) return false;
    if (in.step <= 0 || in.hi <= in.lo) return false;
    // The lattice's size, compared before it is multiplied out: hi - lo is
    // below 2 * 10**14 here, and depth positive.
    const long long nb = in.hi - in.lo;
    if (nb > kMaxLattice / in.depth) return false;
    // Every balance of the lattice within range (the amounts are below
    // 10**14 and the step positive: no product below overflows before it is
    // compared). Build checks that each move lands on it.
    if (in.lo > kLimit / in.step || in.hi > kLimit / in.step || in.lo < -kLimit / in.step) return false;
    for (std::size_t s = 0; s < steps; ++s)
        if (in.bet[s] % in.step != 0 || in.payout[s] % in.step != 0) return false;
    return true;
}

// Shifts (lattice steps) of each position's states in the elimination's
// order: a state of position d at lattice place j goes with those at place
// j + shift[d] of position 0. A run's later steps sit lower by what it has
// staked, and the hits come back up: shifted, the farthest move either way
// is shorter, and the elimination's cost, the product of the two, with it
// (half, for a progression of two steps). With two positions the second's
// shift is searched; with more, the middle ones follow their run's start
// (the elimination folds them away) and the last one's is searched. Left at
// 0 for lattices too small to gain from it.
constexpr long long kShiftFrom = 20000;
// Runs the sweeps follow side by side (sweep_moves).
constexpr long long kRunsTogether = 16;
constexpr long long kShiftReach = 4096;

std::vector<long long> band_shifts(const LiveInput& in, long long states) {
    const int depth = in.depth, last = static_cast<int>(in.bet.size()) - 1;
    std::vector<long long> shift(static_cast<std::size_t>(depth), 0);
    if (states < kShiftFrom || depth < 2) return shift;
    long long reach = 0;
    for (std::size_t s = 0; s < in.bet.size(); ++s)
        reach = std::max(reach, (in.bet[s] + in.payout[s]) / in.step);
    reach = std::min(reach, kShiftReach);
    auto cost = [&] {
        long long above = 0, below = 0;
        for (int d = 0; d < depth; ++d) {
            const int s = std::min(d, last);
            if (!in.allowed[s]) continue;
            const int md = std::min(d + 1, depth - 1);
            for (long long off : {shift[md] - shift[d] - in.bet[s] / in.step,
                                  shift[0] - shift[d] + (in.payout[s] - in.bet[s]) / in.step}) {
                above = std::max(above, off);
                below = std::max(below, -off);
            }
        }
        return static_cast<double>(above + 1) * static_cast<double>(below + 1);
    };
    if (depth > 2) {
        // The elimination folds the middle positions away (each follows its
        // run's start: shifted by what the run has staked, it sits next to
        // it); what is left is each run's start and the last position, whose
        // shift alone is searched.
        std::vector<long long> staked(static_cast<std::size_t>(depth), 0);
        for (int d = 1; d < depth; ++d) staked[d] = staked[d - 1] + in.bet[std::min(d - 1, last)] / in.step;
        for (int d = 1; d < depth - 1; ++d) shift[d] = staked[d];
        std::vector<long long> fixed;
        for (int d = 0; d < depth - 1; ++d) {
            const int s = std::min(d, last);
            if (!in.allowed[s]) return shift;  // no state past it
            fixed.push_back(in.payout[s] / in.step - staked[d + 1]);  // a hit, back to a run's start
        }
        if (!in.allowed[last]) return shift;
        fixed.push_back(-in.bet[last] / in.step);  // a miss in the last position
        const long long gain = (in.payout[last] - in.bet[last]) / in.step, into = staked[depth - 1];
        long long fixed_above = 0, fixed_below = 0;
        for (long long off : fixed) fixed_above = std::max(fixed_above, off), fixed_below = std::max(fixed_below, -off);
        auto folded_cost = [&](long long c) {
            long long above = fixed_above, below = fixed_below;
            for (long long off : {c - into, gain - c}) above = std::max(above, off), below = std::max(below, -off);
            return static_cast<double>(above + 1) * static_cast<double>(below + 1);
        };
        const long long lo = std::min(into, gain) - reach, hi = std::max(into, gain) + reach;
        long long chosen = 0;
        double least = folded_cost(0);
        for (long long c = lo; c <= hi; ++c)
            if (folded_cost(c) < least) least = folded_cost(c), chosen = c;
        shift[depth - 1] = chosen;
        return shift;
    }
    // Each position's shift over the whole reach in coarse strides, then
    // one by one around the best of them.
    const long long stride = std::max<long long>(1, reach / 32);
    double best = cost();
    for (int round = 0; round < 4; ++round) {
        bool better = false;
        for (int d = 1; d < depth; ++d) {
            long long chosen = shift[d];
            auto consider = [&](long long c) {
                shift[d] = c;
                const double k = cost();
                if (k < best) best = k, chosen = c, better = true;
            };
            for (long long c = -reach; c <= reach; c += stride) consider(c);
            const long long around = chosen;
            for (long long c = around - stride + 1; c < around + stride; ++c) consider(c);
            shift[d] = chosen;
        }
        if (!better) break;
    }
    return shift;
}

}  // namespace

long long LiveChain::balance(std::size_t i) const {
    return in_.start + in_.step * (in_.lo + static_cast<long long>(i) / in_.depth);
}

int LiveChain::step_of(std::size_t i) const {
    return std::min(static_cast<int>(i % static_cast<std::size_t>(in_.depth)), static_cast<int>(in_.bet.size()) - 1);
}

// A balance outside the limits, or one inside them with a lattice position.
bool LiveChain::on_lattice(long long k) const {
    if (!inside(k)) return true;
    if ((k - in_.start) % in_.step != 0) return false;
    const long long j = (k - in_.start) / in_.step;
    return in_.lo <= j && j < in_.hi;
}

LiveChain::Node LiveChain::node(long long k, int d) const {
    assert(inside(k) && (k - in_.start) % in_.step == 0 && d >= 0 && d < in_.depth);
    const long long i = ((k - in_.start) / in_.step - in_.lo) * in_.depth + d;
    assert(i >= 0 && static_cast<std::size_t>(i) < n_);
    return static_cast<Node>(i);
}

LiveChain LiveChain::build(const LiveInput& in) {
    LiveChain c;
    if (!valid(in)) return c;
    c.in_ = in;
    c.status_ = Status::success;
    const int depth = in.depth;
    const std::size_t n = c.n_ = static_cast<std::size_t>((in.hi - in.lo) * depth);

    // Laid out place by place, without a division per state: every stake
    // and payout is a whole number of lattice steps (valid()).
    const long long nb = in.hi - in.lo;
    const int last = static_cast<int>(in.bet.size()) - 1;
    std::vector<char> active(n);
    for (long long j = 0; j < nb; ++j) {
        const long long b = in.start + in.step * (in.lo + j);
        for (int d = 0; d < depth; ++d) {
            const int s = std::min(d, last);
            active[static_cast<std::size_t>(j * depth + d)] = in.allowed[s] && b >= in.fits[s];
        }
    }
    // Where a miss and a hit lead; kExit where the session ends.
    c.miss_.assign(n, kExit);
    c.hit_.assign(n, kExit);
    for (long long j = 0; j < nb; ++j) {
        const long long b = in.start + in.step * (in.lo + j);
        for (int d = 0; d < depth; ++d) {
            const auto i = static_cast<std::size_t>(j * depth + d);
            if (!active[i]) continue;
            const int s = std::min(d, last);
            const long long mb = b - in.bet[s], hb = mb + in.payout[s];
            const long long mj = j - in.bet[s] / in.step, hj = mj + in.payout[s] / in.step;
            const int md = std::min(d + 1, depth - 1);
            if ((c.inside(mb) && (mj < 0 || mj >= nb)) || (c.inside(hb) && (hj < 0 || hj >= nb)))
                return LiveChain{};
            if (c.inside(mb) && active[static_cast<std::size_t>(mj * depth + md)])
                c.miss_[i] = static_cast<Node>(mj * depth + md);
            if (c.inside(hb) && active[static_cast<std::size_t>(hj * depth)]) c.hit_[i] = static_cast<Node>(hj * depth);
        }
    }
    if (!c.inside(in.start)) return c;  // the first checks end it at the start
    if (!c.on_lattice(in.start)) return LiveChain{};
    const Node start = c.node(in.start, 0);
    if (!active[start]) {
        c.reachable_ = 1;  // ended before the first bet
        return c;
    }
    c.bets_ = true;
    std::vector<char> reached(n, 0);
    std::vector<Node> queue{start};
    reached[start] = 1;
    for (std::size_t q = 0; q < queue.size(); ++q)
        for (Node t : {c.miss_[queue[q]], c.hit_[queue[q]]})
            if (t != kExit && !reached[t]) {
                reached[t] = 1;
                queue.push_back(t);
            }
    c.reachable_ = static_cast<long long>(queue.size());

    // Predecessors among the reached states, for the walk back from the ends
    // and for the solve.
    std::vector<std::int32_t> first(n + 1, 0);
    for (Node i : queue)
        for (Node t : {c.miss_[i], c.hit_[i]})
            if (t != kExit) ++first[t + 1];
    for (std::size_t i = 0; i < n; ++i) first[i + 1] += first[i];
    std::vector<Node> pred(static_cast<std::size_t>(first[n]));
    std::vector<double> prob(pred.size());
    {
        std::vector<std::int32_t> fill(first.begin(), first.end() - 1);
        for (Node i : queue) {
            if (c.miss_[i] != kExit) pred[fill[c.miss_[i]]] = i, prob[fill[c.miss_[i]]++] = kMiss;
            if (c.hit_[i] != kExit) pred[fill[c.hit_[i]]] = i, prob[fill[c.hit_[i]]++] = kHit;
        }
    }
    // States from which the session can still end.
    std::vector<char> ends(n, 0);
    std::vector<Node> back;
    for (Node i : queue)
        if (c.miss_[i] == kExit || c.hit_[i] == kExit) ends[i] = 1, back.push_back(i);
    for (std::size_t q = 0; q < back.size(); ++q)
        for (std::int32_t k = first[back[q]]; k < first[back[q] + 1]; ++k)
            if (!ends[pred[k]]) ends[pred[k]] = 1, back.push_back(pred[k]);
    c.ends_ = ends[start] != 0;
    if (!c.ends_) return c;

    // Two orders of the states to be solved. For the banded elimination,
    // falling balance with the steps in order within a balance, each step's
    // states shifted by some balances (band_shifts): the moves stay short.
    // For the sweeps, the order in which most moves go forward,
    // so that one sweep follows them all at once and only the others wait
    // for the next: first the runs before the last step, by the balance
    // their run started at (each miss moves on to the next step of the same
    // run, each hit that gains starts a run higher up), then the last step's
    // states in falling balance (each miss there lowers the balance). Only
    // the hits that lose and those out of the last step wait. The second is
    // laid out only when the sweeps run (sweep_moves()).
    c.order_.reserve(back.size());
    const std::vector<long long> shift = band_shifts(in, static_cast<long long>(n));
    const auto [low, high] = std::minmax_element(shift.begin(), shift.end());
    for (long long key = nb - 1 + *high; key >= *low; --key)
        for (int d = 0; d < depth; ++d) {
            const long long j = key - shift[d];
            if (j < 0 || j >= nb) continue;
            const auto i = static_cast<std::size_t>(j * depth + d);
            if (reached[i] && ends[i]) c.order_.push_back(static_cast<Node>(i));
        }
    c.pos_.assign(n, kExit);
    for (std::size_t k = 0; k < c.order_.size(); ++k) c.pos_[c.order_[k]] = static_cast<Node>(k);
    auto moves = [&](const std::vector<Node>& order) {  // as moves into each state, in that order
        const std::size_t m = order.size();
        std::vector<Node> at(n, kExit);
        for (std::size_t k = 0; k < m; ++k) at[order[k]] = static_cast<Node>(k);
        Moves mv;
        mv.row.reserve(m + 1);
        mv.src.reserve(pred.size());
        mv.p.reserve(pred.size());
        mv.keep.assign(m, 1.0);
        mv.leave.assign(m, 0.0);
        mv.start = static_cast<std::size_t>(at[start]);
        for (std::size_t k = 0; k < m; ++k) {
            const Node i = order[k];
            for (std::int32_t e = first[i]; e < first[i + 1]; ++e) {
                const Node from = at[pred[e]];
                if (from == kExit) continue;
                if (from == static_cast<Node>(k)) {
                    mv.keep[k] -= prob[e];  // a stake of 0.00: the same balance again
                } else {
                    mv.src.push_back(from);
                    mv.p.push_back(prob[e]);
                }
            }
            mv.row.push_back(static_cast<std::int32_t>(mv.src.size()));
            if (c.miss_[i] == kExit || at[c.miss_[i]] == kExit) mv.leave[k] += kMiss;
            if (c.hit_[i] == kExit || at[c.hit_[i]] == kExit) mv.leave[k] += kHit;
        }
        return mv;
    };
    c.moves_ = moves(c.order_);
    return c;
}

std::pair<std::vector<LiveChain::Node>, Moves> LiveChain::sweep_moves() const {
    const int last = static_cast<int>(in_.bet.size()) - 1;
    std::vector<long long> run_start(static_cast<std::size_t>(std::max(last, 0)) + 1, 0);  // staked before step d
    for (int d = 1; d <= last; ++d) run_start[d] = run_start[d - 1] + in_.bet[d - 1];
    // Runs that start within `width` lattice steps of each other are taken
    // together, step by step: the sweep then follows several runs at once
    // instead of waiting on each state's predecessor. No hit that gains
    // lands in its own group of runs: `width` is below the least gain.
    long long width = kRunsTogether;
    for (int d = 0; d < last; ++d) {
        const long long gain = (in_.payout[d] - run_start[d + 1]) / in_.step;
        if (gain > 0) width = std::min(width, gain);
    }
    const std::size_t m = order_.size();
    std::vector<std::tuple<int, long long, int, long long>> keys(m);
    for (std::size_t k = 0; k < m; ++k) {
        const auto i = static_cast<std::size_t>(order_[k]);
        const int d = static_cast<int>(i % static_cast<std::size_t>(in_.depth));
        const long long b = balance(i);
        if (d < last) {
            const long long run = in_.lo + static_cast<long long>(i) / in_.depth + run_start[d] / in_.step;
            const long long group = run >= 0 ? run / width : -((-run + width - 1) / width);
            keys[k] = std::tuple{0, group, d, run};
        } else {
            keys[k] = std::tuple{1, -b, d, 0LL};
        }
    }
    std::vector<std::int32_t> from_band(m), to_sweep(m);  // band place of each sweep place, and back
    std::iota(from_band.begin(), from_band.end(), 0);
    std::stable_sort(from_band.begin(), from_band.end(),
                     [&](std::int32_t a, std::int32_t b) { return keys[a] < keys[b]; });
    for (std::size_t k = 0; k < m; ++k) to_sweep[from_band[k]] = static_cast<std::int32_t>(k);
    std::vector<Node> order(m);
    Moves mv;
    mv.row.reserve(m + 1);
    mv.keep.resize(m);
    mv.leave.resize(m);
    mv.src.reserve(moves_.src.size());
    mv.p.reserve(moves_.p.size());
    mv.start = static_cast<std::size_t>(to_sweep[moves_.start]);
    for (std::size_t k = 0; k < m; ++k) {
        const auto b = static_cast<std::size_t>(from_band[k]);
        order[k] = order_[b];
        mv.keep[k] = moves_.keep[b];
        mv.leave[k] = moves_.leave[b];
        for (std::int32_t e = moves_.row[b]; e < moves_.row[b + 1]; ++e) {
            mv.src.push_back(to_sweep[moves_.src[e]]);
            mv.p.push_back(moves_.p[e]);
        }
        mv.row.push_back(static_cast<std::int32_t>(mv.src.size()));
    }
    return {std::move(order), std::move(mv)};
}

LiveResult LiveChain::solve(double work, Method method, bool race) const {
    LiveResult r;
    r.status = status_;
    if (status_ != Status::success) return r;
    r.reachable = reachable_;
    if (!bets_) {
        r.final.emplace_back(in_.start, 1.0);  // the first checks end it at the start
        return r;
    }
    if (!ends_) {
        r.never = 1.0;
        return r;
    }
    std::pair<std::vector<Node>, Moves> sweep;
    const Visits solved = visits(moves_, work, method, race, [&]() -> const Moves& {
        if (sweep.first.empty()) sweep = sweep_moves();
        return sweep.second;
    });
    r.status = solved.status;
    r.sweeps = solved.sweeps;
    r.bound = solved.bound;
    r.work = solved.work;
    if (solved.status != Status::success) return r;
    const std::vector<double>& y = solved.y;

    Sum bets, staked, never, primed, fresh;
    const std::vector<Node>& order = solved.by_band ? order_ : sweep.first;
    const std::size_t m = order.size();
    for (std::size_t k = 0; k < m; ++k) {
        const auto i = static_cast<std::size_t>(order[k]);
        const int s = step_of(i);
        const long long mb = balance(i) - in_.bet[s], hb = mb + in_.payout[s];
        bets += y[k];
        staked += y[k] * static_cast<double>(in_.bet[s]);
        for (auto [t, q, b] : {std::tuple{miss_[i], kMiss, mb}, std::tuple{hit_[i], kHit, hb}}) {
            if (t == kExit)
                r.final.emplace_back(b, y[k] * q);
            else if (pos_[t] == kExit)
                never += y[k] * q;
        }
        if (in_.wait_depth > 0 && inside(hb))
            (static_cast<int>(i % in_.depth) >= in_.wait_depth - 1 ? primed : fresh) += y[k] * kHit;
    }
    r.bets = bets.value();
    r.staked = staked.value();
    r.never = never.value();
    r.watch_primed = primed.value();
    r.watch_fresh = fresh.value();
    std::sort(r.final.begin(), r.final.end());
    std::size_t w = 0;
    Sum at;
    for (std::size_t k = 0; k < r.final.size(); ++k) {
        if (w > 0 && r.final[w - 1].first == r.final[k].first) {
            at += r.final[k].second;
        } else {
            if (w > 0) r.final[w - 1].second = at.value();
            at = Sum{};
            at += r.final[k].second;
            r.final[w++] = r.final[k];
        }
    }
    if (w > 0) r.final[w - 1].second = at.value();
    r.final.resize(w);
    std::erase_if(r.final, [](const auto& f) { return !(f.second > 0.0); });
    return r;
}

LiveResult live(const LiveInput& in, double work, Method method, bool race) {
    return LiveChain::build(in).solve(work, method, race);
}

}  // namespace chains
