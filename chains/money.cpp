#include "money.hpp"

#include "cents.hpp"
#include "sum.hpp"
#include "wheel.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <numeric>
#include <unordered_map>

namespace chains {
namespace {

// Real money in cents is the booked balance plus levels of extra money; it
// stays below this, well inside 64 bits, or the solve refuses.
constexpr long long kRealLimit = 4'000'000'000'000'000'000LL;

// Entries the factors may keep (about 240 MB), and doubles of the
// elimination's window (128 MB): past them the chain is sampled instead.
constexpr double kMaxFactor = 2.0e7;
constexpr double kMaxWindow = 1.6e7;

constexpr long long kMaxSteps = 1 << 20;

bool valid(const MoneyInput& in) {
    const std::size_t steps = in.bet.size();
    if (steps == 0 || static_cast<long long>(steps) > kMaxSteps || in.payout.size() != steps ||
        in.fits.size() != steps || in.allowed.size() != steps)
        return false;
    for (long long k : {in.start, in.floor, in.goal})
        if (!in_range(k)) return false;
    for (std::size_t s = 0; s < steps; ++s)
        if (!in_range(in.bet[s]) || !in_range(in.payout[s]) || !in_range(in.fits[s]) || in.bet[s] < 0 ||
            in.payout[s] < 0)
            return false;
    return true;
}

struct Books {
    const MoneyInput& in;
    int last;
    bool active(long long b, int d) const {
        const auto s = static_cast<std::size_t>(d);
        return in.floor <= b && b < in.goal && in.allowed[s] && b >= in.fits[s];
    }
};

struct StateHash {
    std::size_t operator()(const std::pair<long long, int>& k) const {
        const auto h = static_cast<std::uint64_t>(k.first) * 0x9E3779B97F4A7C15ULL ^
                       (static_cast<std::uint64_t>(k.second) + 0x632BE59BD9B4E019ULL);
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

using Index = std::int32_t;
constexpr Index kEnd = -1;

// The booked chain as found from the start, node 0.
struct Chain {
    std::vector<long long> bal;
    std::vector<int> step;
    std::vector<Index> miss, hit;     // node a miss / a hit leads to, kEnd for an end
    std::vector<Index> miss_end, hit_end;  // the end it is, where it is one
    std::vector<MoneyEnd> ends;       // every booked end, p unused
    bool too_many = false;
};

Chain found(const MoneyInput& in) {
    const Books bk{in, static_cast<int>(in.bet.size()) - 1};
    Chain c;
    std::unordered_map<std::pair<long long, int>, Index, StateHash> index, end_index;
    auto node = [&](long long b, int d) {
        const auto [at, fresh] = index.try_emplace({b, d}, static_cast<Index>(c.bal.size()));
        if (fresh) {
            c.bal.push_back(b);
            c.step.push_back(d);
        }
        return at->second;
    };
    auto end = [&](long long b, int d) {
        const auto [at, fresh] = end_index.try_emplace({b, d}, static_cast<Index>(c.ends.size()));
        if (fresh) c.ends.push_back({b, d, 0.0});
        return at->second;
    };
    if (!bk.active(in.start, 0)) return c;
    node(in.start, 0);
    for (std::size_t q = 0; q < c.bal.size(); ++q) {
        if (static_cast<long long>(c.bal.size()) > kMaxMoneyStates) {
            c.too_many = true;
            return c;
        }
        const long long b = c.bal[q];
        const int d = c.step[q];
        const auto s = static_cast<std::size_t>(d);
        const long long mb = b - in.bet[s], hb = mb + in.payout[s];
        const int md = std::min(d + 1, bk.last);
        const Index m = bk.active(mb, md) ? node(mb, md) : kEnd;
        const Index h = bk.active(hb, 0) ? node(hb, 0) : kEnd;
        c.miss.push_back(m);
        c.hit.push_back(h);
        c.miss_end.push_back(m == kEnd ? end(mb, md) : kEnd);
        c.hit_end.push_back(h == kEnd ? end(hb, 0) : kEnd);
    }
    return c;
}

// (I - Q)^T of one layer, factored once as L U without pivoting (it is a
// non-singular M-matrix, diagonally dominant by columns, for which that is
// stable), then solved once per layer. The elimination runs on a band
// window; the factors keep only what is not zero, so each solve costs what
// the chain's moves fill in, not the whole band.
class Factors {
public:
    // Rows in `order`'s positions: row r holds the moves into order[r].
    struct Row {
        std::vector<Index> at;  // start of each row's moves
        std::vector<Index> col;
        std::vector<double> p;
        std::vector<double> keep;  // 1 - the chance of staying put
    };

    // `lower`, `upper`: the entries the factors can fill at most (the
    // envelope), reserved at once: no vector doubles its memory on the way.
    Status factor(const Row& a, std::size_t below, std::size_t above, double lower, double upper) {
        const std::size_t n = a.keep.size();
        if (lower + upper > kMaxFactor) return Status::out_of_work;
        diag_.assign(n, 0.0);
        l_at_.assign(1, 0);
        u_at_.assign(1, 0);
        l_at_.reserve(n + 1);
        u_at_.reserve(n + 1);
        l_col_.reserve(static_cast<std::size_t>(lower));
        l_val_.reserve(static_cast<std::size_t>(lower));
        u_col_.reserve(static_cast<std::size_t>(upper));
        u_val_.reserve(static_cast<std::size_t>(upper));
        if (n == 0) return Status::success;
        const std::size_t width = below + above + 1;
        std::vector<double> window((below + 1) * width, 0.0);
        auto row = [&](std::size_t i) { return &window[(i % (below + 1)) * width]; };
        auto lay_out = [&](std::size_t i) {
            double* r = row(i);
            std::fill(r, r + width, 0.0);
            r[below] = a.keep[i];
            for (Index e = a.at[i]; e < a.at[i + 1]; ++e)
                r[static_cast<std::size_t>(a.col[e]) + below - i] -= a.p[e];
        };
        for (std::size_t i = 0; i <= std::min(below, n - 1); ++i) lay_out(i);
        for (std::size_t k = 0; k < n; ++k) {
            double* pivot_row = row(k) + below;  // pivot_row[j] = A(k, k + j), pivot_row[-t] = L(k, k - t)
            const double pivot = pivot_row[0];
            if (!(pivot > 0.0)) return Status::not_converging;  // a session that never ends
            const std::size_t span = std::min(n - 1, k + above) - k;
            for (std::size_t t = std::min(below, k); t > 0; --t)
                if (pivot_row[-static_cast<std::ptrdiff_t>(t)] != 0.0) {
                    l_col_.push_back(static_cast<Index>(k - t));
                    l_val_.push_back(pivot_row[-static_cast<std::ptrdiff_t>(t)]);
                }
            l_at_.push_back(static_cast<Index>(l_col_.size()));
            diag_[k] = pivot;
            const std::size_t u_from = u_col_.size();
            for (std::size_t j = 1; j <= span; ++j)
                if (pivot_row[j] != 0.0) {
                    u_col_.push_back(static_cast<Index>(k + j));
                    u_val_.push_back(pivot_row[j]);
                }
            u_at_.push_back(static_cast<Index>(u_col_.size()));
            const double inv = 1.0 / pivot;
            const std::size_t last_row = std::min(n - 1, k + below);
            const std::size_t u_to = u_col_.size();
            for (std::size_t i = k + 1; i <= last_row; ++i) {
                double* r = row(i) + below - (i - k);  // r[j] = A(i, k + j)
                const double lead = r[0];
                if (lead == 0.0) continue;
                const double f = lead * inv;
                r[0] = f;  // the multiplier, kept where the entry was
                // Only where the pivot's row is not zero: inside a wide band
                // most of it is.
                for (std::size_t e = u_from; e < u_to; ++e)
                    r[static_cast<std::size_t>(u_col_[e]) - k] -= f * u_val_[e];
            }
            if (k + below + 1 < n) lay_out(k + below + 1);  // into the slot row k leaves
        }
        return Status::success;
    }

    // b becomes x of A x = b.
    void solve(std::vector<double>& b) const {
        const std::size_t n = diag_.size();
        for (std::size_t r = 0; r < n; ++r) {
            double s = b[r];
            for (Index e = l_at_[r]; e < l_at_[r + 1]; ++e) s -= l_val_[e] * b[static_cast<std::size_t>(l_col_[e])];
            b[r] = s;
        }
        for (std::size_t r = n; r-- > 0;) {
            double s = b[r];
            for (Index e = u_at_[r]; e < u_at_[r + 1]; ++e) s -= u_val_[e] * b[static_cast<std::size_t>(u_col_[e])];
            b[r] = s / diag_[r];
        }
    }

private:
    std::vector<double> diag_;
    std::vector<Index> l_at_, l_col_, u_at_, u_col_;
    std::vector<double> l_val_, u_val_;
};

// The reach of a layout: how far the moves go below and above the diagonal
// of (I - Q)^T, and the entries the elimination can fill (its envelope).
struct Reach {
    std::size_t below = 0, above = 0;
    double lower = 0.0, upper = 0.0;  // entries of the envelope below and above the diagonal
    double envelope() const { return lower + upper; }
};

Reach reach_of(const Chain& c, const std::vector<Index>& pos) {
    const std::size_t m = pos.size();
    std::vector<std::size_t> row_low(m), col_low(m);
    std::iota(row_low.begin(), row_low.end(), std::size_t{0});
    std::iota(col_low.begin(), col_low.end(), std::size_t{0});
    for (std::size_t i = 0; i < m; ++i)
        for (Index t : {c.miss[i], c.hit[i]}) {
            if (t == kEnd) continue;
            const auto r = static_cast<std::size_t>(pos[static_cast<std::size_t>(t)]);
            const auto s = static_cast<std::size_t>(pos[i]);
            if (s < r) row_low[r] = std::min(row_low[r], s);  // below the diagonal, in row r
            if (r < s) col_low[s] = std::min(col_low[s], r);  // above it, in column s
        }
    Reach out;
    for (std::size_t k = 0; k < m; ++k) {
        out.below = std::max(out.below, k - row_low[k]);
        out.above = std::max(out.above, k - col_low[k]);
        out.lower += static_cast<double>(k - row_low[k]);
        out.upper += static_cast<double>(k - col_low[k]);
    }
    return out;
}

// Two layouts by balance: falling balance with the steps in order (the
// moves stay short for a short progression), and the runs' order, which
// keeps a run's misses next to each other: every state is placed by the
// balance its run started at (the balance plus what the run staked before
// it), falling, then by step. The solve takes whichever layout (these, or
// rcm_positions) leaves the smallest envelope.
std::vector<Index> positions(const Chain& c, const MoneyInput& in, bool runs) {
    const std::size_t m = c.bal.size();
    std::vector<long long> before(in.bet.size(), 0);
    for (std::size_t d = 1; d < in.bet.size(); ++d) before[d] = before[d - 1] + in.bet[d - 1];
    std::vector<Index> order(m);
    std::iota(order.begin(), order.end(), 0);
    auto key = [&](Index i) {
        const auto k = static_cast<std::size_t>(i);
        return std::pair{-(c.bal[k] + (runs ? before[static_cast<std::size_t>(c.step[k])] : 0)), c.step[k]};
    };
    std::sort(order.begin(), order.end(), [&](Index a, Index b) { return key(a) < key(b); });
    std::vector<Index> pos(m);
    for (std::size_t r = 0; r < m; ++r) pos[static_cast<std::size_t>(order[r])] = static_cast<Index>(r);
    return pos;
}

// Whether every state found can still end (stakes of 0.00 can keep a
// session at one balance for ever): walked back from the ends.
bool all_end(const Chain& c) {
    const std::size_t m = c.bal.size();
    std::vector<Index> first(m + 1, 0), pred;
    for (std::size_t i = 0; i < m; ++i)
        for (Index t : {c.miss[i], c.hit[i]})
            if (t != kEnd) ++first[static_cast<std::size_t>(t) + 1];
    for (std::size_t i = 0; i < m; ++i) first[i + 1] += first[i];
    pred.resize(static_cast<std::size_t>(first[m]));
    {
        std::vector<Index> fill(first.begin(), first.end() - 1);
        for (std::size_t i = 0; i < m; ++i)
            for (Index t : {c.miss[i], c.hit[i]})
                if (t != kEnd) pred[static_cast<std::size_t>(fill[static_cast<std::size_t>(t)]++)] = static_cast<Index>(i);
    }
    std::vector<char> ends(m, 0);
    std::vector<Index> back;
    for (std::size_t i = 0; i < m; ++i)
        if (c.miss[i] == kEnd || c.hit[i] == kEnd) ends[i] = 1, back.push_back(static_cast<Index>(i));
    for (std::size_t q = 0; q < back.size(); ++q) {
        const auto t = static_cast<std::size_t>(back[q]);
        for (Index e = first[t]; e < first[t + 1]; ++e) {
            const auto s = static_cast<std::size_t>(pred[static_cast<std::size_t>(e)]);
            if (!ends[s]) ends[s] = 1, back.push_back(static_cast<Index>(s));
        }
    }
    return back.size() == m;
}

// A third layout, for chains whose moves reach far (a long progression on
// a coarse lattice): reverse Cuthill-McKee on the moves taken both ways,
// breadth first from a far state, neighbours by rising degree, reversed.
// Its band follows the moves, not the balances.
std::vector<Index> rcm_positions(const Chain& c) {
    const std::size_t m = c.bal.size();
    std::vector<Index> first(m + 1, 0), next;
    auto each_move = [&](auto&& f) {
        for (std::size_t i = 0; i < m; ++i)
            for (Index t : {c.miss[i], c.hit[i]})
                if (t != kEnd && static_cast<std::size_t>(t) != i) f(i, static_cast<std::size_t>(t));
    };
    each_move([&](std::size_t i, std::size_t t) { ++first[i + 1], ++first[t + 1]; });
    for (std::size_t i = 0; i < m; ++i) first[i + 1] += first[i];
    next.resize(static_cast<std::size_t>(first[m]));
    {
        std::vector<Index> fill(first.begin(), first.end() - 1);
        each_move([&](std::size_t i, std::size_t t) {
            next[static_cast<std::size_t>(fill[i]++)] = static_cast<Index>(t);
            next[static_cast<std::size_t>(fill[t]++)] = static_cast<Index>(i);
        });
    }
    auto degree = [&](Index i) { return first[static_cast<std::size_t>(i) + 1] - first[static_cast<std::size_t>(i)]; };
    std::vector<Index> order;
    order.reserve(m);
    std::vector<char> seen(m, 0);
    std::vector<Index> level(m, -1), around;
    // Breadth first from `root` over the states not yet placed; appends to
    // `out` and returns where the last level starts.
    auto sweep = [&](Index root, std::vector<Index>& out, bool place) {
        const std::size_t from = out.size();
        std::vector<char>& mark = seen;
        std::vector<Index> touched;
        out.push_back(root);
        mark[static_cast<std::size_t>(root)] = 2;
        touched.push_back(root);
        level[static_cast<std::size_t>(root)] = 0;
        std::size_t last_level = from;
        for (std::size_t q = from; q < out.size(); ++q) {
            const Index v = out[q];
            if (level[static_cast<std::size_t>(v)] != level[static_cast<std::size_t>(out[last_level])]) last_level = q;
            around.clear();
            for (Index e = first[static_cast<std::size_t>(v)]; e < first[static_cast<std::size_t>(v) + 1]; ++e) {
                const Index w = next[static_cast<std::size_t>(e)];
                if (mark[static_cast<std::size_t>(w)] == 0) {
                    mark[static_cast<std::size_t>(w)] = 2;
                    touched.push_back(w);
                    level[static_cast<std::size_t>(w)] = level[static_cast<std::size_t>(v)] + 1;
                    around.push_back(w);
                }
            }
            std::sort(around.begin(), around.end(),
                      [&](Index a, Index b) { return std::pair{degree(a), a} < std::pair{degree(b), b}; });
            out.insert(out.end(), around.begin(), around.end());
        }
        for (Index t : touched) mark[static_cast<std::size_t>(t)] = place ? 1 : 0;
        return last_level;
    };
    for (std::size_t i = 0; i < m; ++i) {
        if (seen[i]) continue;
        // A far state to start from: a few sweeps, each from the least
        // connected state of the last one's farthest level.
        Index root = static_cast<Index>(i);
        int depth = -1;
        for (int tries = 0; tries < 4; ++tries) {
            std::vector<Index> trial;
            const std::size_t last = sweep(root, trial, false);
            const int reached = level[static_cast<std::size_t>(trial.back())];
            if (reached <= depth) break;
            depth = reached;
            Index best = trial[last];
            for (std::size_t q = last; q < trial.size(); ++q)
                if (degree(trial[q]) < degree(best)) best = trial[q];
            root = best;
        }
        sweep(root, order, true);
    }
    std::vector<Index> pos(m);
    for (std::size_t r = 0; r < m; ++r) pos[static_cast<std::size_t>(order[m - 1 - r])] = static_cast<Index>(r);
    return pos;
}

}  // namespace

MoneyResult money_exact(const MoneyInput& in, double work, double staked, double tolerance) {
    MoneyResult r;
    if (!valid(in) || !(tolerance >= 0.0 && tolerance < 1.0) || std::isnan(work) || std::isnan(staked)) return r;
    const Chain c = found(in);
    const std::size_t m = c.bal.size();
    r.states = static_cast<long long>(m);
    if (c.too_many) {
        r.status = Status::out_of_work;
        r.states = kMaxMoneyStates + 1;
        return r;
    }
    r.status = Status::success;
    if (m == 0) return r;  // the first checks end it: the caller says so

    std::vector<long long> bet(m), pay(m);
    for (std::size_t i = 0; i < m; ++i) {
        bet[i] = in.bet[static_cast<std::size_t>(c.step[i])];
        pay[i] = in.payout[static_cast<std::size_t>(c.step[i])];
    }
    long long unit = 0, top = 0;
    for (long long w : pay) {
        if (w > 0) unit = std::gcd(unit, w);
        top = std::max(top, w);
    }
    if (unit == 0) unit = 1;
    r.extra_unit = unit;
    const double md = static_cast<double>(m);
    if (md * 50 > work) {
        r.status = Status::out_of_work;
        return r;
    }
    if (staked >= 0.0) {
        // About how many layers hold all but a sliver of the probability:
        // its mean (2 pockets in 37 pay 36/13 of the bet) and eight of its
        // standard deviations, in layers.
        const double mean = staked * 100 * kQuiet * kPayout / kSection;
        const double t = static_cast<double>(top);
        if (md * ((mean + 8 * std::sqrt(mean * t) + t) / static_cast<double>(unit) + 1) > work) {
            r.status = Status::out_of_work;
            return r;
        }
    }

    if (!all_end(c)) {
        r.status = Status::not_converging;
        return r;
    }

    // Within a layer: a miss outside the 13 pockets (24 in 37), a hit, and a
    // quiet hit of a stake that pays nothing (it moves no money).
    std::vector<double> same_miss(m);
    for (std::size_t i = 0; i < m; ++i) same_miss[i] = pay[i] > 0 ? kOutside : kOutside + kQuiet;

    // The layout whose envelope is the smallest, among those whose window fits.
    std::vector<Index> pos;
    Reach chosen;
    auto consider = [&](std::vector<Index> candidate) {
        const Reach at = reach_of(c, candidate);
        if (static_cast<double>(at.below + 1) * static_cast<double>(at.below + at.above + 1) > kMaxWindow) return;
        if (pos.empty() || at.envelope() < chosen.envelope()) {
            pos = std::move(candidate);
            chosen = at;
        }
    };
    consider(positions(c, in, false));
    if (in.bet.size() > 1) consider(positions(c, in, true));
    consider(rcm_positions(c));
    if (pos.empty()) {
        r.status = Status::out_of_work;
        return r;
    }

    // The rows of (I - Q)^T in those positions: the moves into each state.
    Factors::Row a;
    a.keep.assign(m, 1.0);
    {
        std::vector<std::vector<std::pair<Index, double>>> into(m);
        for (std::size_t i = 0; i < m; ++i) {
            const Index s = pos[i];
            for (auto [t, p] : {std::pair{c.miss[i], same_miss[i]}, std::pair{c.hit[i], kHit}}) {
                if (t == kEnd) continue;
                const Index to = pos[static_cast<std::size_t>(t)];
                if (to == s)
                    a.keep[static_cast<std::size_t>(s)] -= p;  // a stake of 0.00: the same state again
                else
                    into[static_cast<std::size_t>(to)].emplace_back(s, p);
            }
        }
        a.at.push_back(0);
        for (auto& moves : into) {
            for (auto [s, p] : moves) {
                a.col.push_back(s);
                a.p.push_back(p);
            }
            a.at.push_back(static_cast<Index>(a.col.size()));
        }
    }
    Factors lu;
    if (const Status s = lu.factor(a, chosen.below, chosen.above, chosen.lower, chosen.upper); s != Status::success) {
        r.status = s;
        return r;
    }
    a = Factors::Row{};

    // Per position: where a miss leads, the layers a quiet hit climbs.
    std::vector<std::size_t> node_at(m);
    for (std::size_t i = 0; i < m; ++i) node_at[static_cast<std::size_t>(pos[i])] = i;
    std::vector<long long> level_of(m);
    for (std::size_t i = 0; i < m; ++i) level_of[i] = pay[i] / unit;
    const long long most_levels = kRealLimit / unit;

    std::vector<Sum> by_end(c.ends.size());
    std::unordered_map<long long, Sum> by_real;
    std::vector<double> visits(m, 0.0);
    std::map<long long, std::vector<double>> pending;
    pending[0].assign(m, 0.0);
    pending[0][static_cast<std::size_t>(pos[0])] = 1.0;
    Sum ended;
    auto book = [&](Index e, long long level, double p) {
        by_end[static_cast<std::size_t>(e)] += p;
        by_real[c.ends[static_cast<std::size_t>(e)].balance + level * unit] += p;
        ended += p;
    };
    while (!pending.empty() && 1.0 - ended.value() > tolerance) {
        auto first = pending.begin();
        const long long level = first->first;
        std::vector<double> x = std::move(first->second);
        pending.erase(first);
        ++r.layers;
        if (static_cast<double>(r.layers) * md > work) {
            r.status = Status::out_of_work;
            return r;
        }
        lu.solve(x);
        for (std::size_t k = 0; k < m; ++k) {
            double v = x[k];
            if (v < 0.0) v = 0.0;  // rounding below an exact 0
            const std::size_t i = node_at[k];
            visits[i] += v;
            if (c.miss[i] == kEnd) book(c.miss_end[i], level, v * same_miss[i]);
            if (c.hit[i] == kEnd) book(c.hit_end[i], level, v * kHit);
            if (pay[i] > 0) {
                // A quiet hit: the money rises by the payout, the books say a miss.
                const long long target = level + level_of[i];
                if (target > most_levels) {
                    r.status = Status::invalid_input;
                    return r;
                }
                if (c.miss[i] == kEnd) {
                    book(c.miss_end[i], target, v * kQuiet);
                } else {
                    std::vector<double>& into = pending[target];
                    if (into.empty()) into.assign(m, 0.0);
                    into[static_cast<std::size_t>(pos[static_cast<std::size_t>(c.miss[i])])] += v * kQuiet;
                }
            }
        }
    }
    r.ended = ended.value();
    Sum spent;
    for (std::size_t i = 0; i < m; ++i) spent += visits[i] * static_cast<double>(bet[i]);
    r.staked = spent.value();
    r.ends = c.ends;
    for (std::size_t e = 0; e < r.ends.size(); ++e) r.ends[e].p = by_end[e].value();
    std::sort(r.ends.begin(), r.ends.end(), [](const MoneyEnd& x, const MoneyEnd& y) {
        return std::pair{x.balance, x.step} < std::pair{y.balance, y.step};
    });
    r.real.reserve(by_real.size());
    for (const auto& [k, p] : by_real) r.real.emplace_back(k, p.value());
    std::sort(r.real.begin(), r.real.end());
    return r;
}

namespace {

std::uint64_t splitmix64(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

constexpr std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

Wheel::Wheel(std::uint64_t seed) {
    for (auto& s : s_) s = splitmix64(seed);
}

std::uint64_t Wheel::next() {
    const std::uint64_t out = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return out;
}

int Wheel::pocket() {
    // The lowest 2**64 mod 37 values are drawn again: what is left holds
    // every remainder equally often.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    constexpr std::uint64_t kSkip = (kMax % kPockets + 1) % kPockets;
    std::uint64_t v;
    do {
        v = next();
    } while (v < kSkip);
    return static_cast<int>(v % kPockets);
}

MoneySample money_sample(const MoneyInput& in, std::uint64_t seed, long long samples, double max_bets) {
    MoneySample out;
    if (!valid(in) || samples <= 0 || samples > (1LL << 40) || std::isnan(max_bets)) return out;
    const Books bk{in, static_cast<int>(in.bet.size()) - 1};
    Wheel wheel(seed);
    std::map<long long, long long> real;
    std::map<std::pair<long long, long long>, long long> ends;
    Sum staked;
    for (long long n = 0; n < samples; ++n) {
        long long b = in.start, extra = 0, spent = 0;
        int d = 0;
        while (bk.active(b, d)) {
            if (static_cast<double>(++out.bets) > max_bets) {
                out.status = Status::out_of_work;
                return out;
            }
            const auto s = static_cast<std::size_t>(d);
            const int pocket = wheel.pocket();
            if (spent > kRealLimit - in.bet[s] || extra > kRealLimit - in.payout[s]) return out;  // out of range
            spent += in.bet[s];
            if (pocket < kSector) {
                b += in.payout[s] - in.bet[s];
                d = 0;
            } else {
                if (pocket < kSection) extra += in.payout[s];
                b -= in.bet[s];
                d = std::min(d + 1, bk.last);
            }
        }
        ++real[b + extra];
        ++ends[{b, d}];
        staked += static_cast<double>(spent);
        if (b + extra > in.start) ++out.ahead;
    }
    out.status = Status::success;
    out.real.assign(real.begin(), real.end());
    out.ends.assign(ends.begin(), ends.end());
    out.staked = staked.value();
    return out;
}

}  // namespace chains
