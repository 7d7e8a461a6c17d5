#include "live.hpp"

#include "visits.hpp"

#include <algorithm>
#include <cstdint>
#include <tuple>

namespace chains {
namespace {

constexpr double kHit = 11.0 / 37.0;
constexpr double kMiss = 26.0 / 37.0;
using Node = std::int32_t;
constexpr Node kExit = -1;

}  // namespace

std::optional<LiveResult> live(const LiveInput& in) {
    const long long nb = in.hi - in.lo;
    const int depth = in.depth;
    const int steps = static_cast<int>(in.bet.size());
    const long long count = nb * depth;
    if (nb <= 0 || depth <= 0 || steps <= 0 || count >= (1LL << 31)) return std::nullopt;
    const auto n = static_cast<std::size_t>(count);
    auto balance = [&](std::size_t i) { return in.start + in.step * (in.lo + static_cast<long long>(i) / depth); };
    auto step_of = [&](std::size_t i) { return std::min(static_cast<int>(i % depth), steps - 1); };
    auto inside = [&](long long k) { return in.floor <= k && k < in.goal; };
    auto node = [&](long long k, int d) {
        return static_cast<Node>(((k - in.start) / in.step - in.lo) * depth + d);
    };

    std::vector<char> active(n);
    for (std::size_t i = 0; i < n; ++i) {
        const int s = step_of(i);
        active[i] = in.allowed[s] && balance(i) >= in.fits[s];
    }
    // Where a miss and a hit lead; kExit where the session ends.
    std::vector<Node> miss(n, kExit), hit(n, kExit);
    for (std::size_t i = 0; i < n; ++i) {
        if (!active[i]) continue;
        const int s = step_of(i);
        const long long mb = balance(i) - in.bet[s], hb = mb + in.payout[s];
        const int md = std::min(static_cast<int>(i % depth) + 1, depth - 1);
        if (inside(mb) && active[node(mb, md)]) miss[i] = node(mb, md);
        if (inside(hb) && active[node(hb, 0)]) hit[i] = node(hb, 0);
    }

    const Node start = node(in.start, 0);
    std::vector<char> reached(n, 0);
    std::vector<Node> queue{start};
    reached[start] = 1;
    for (std::size_t q = 0; q < queue.size(); ++q)
        for (Node t : {miss[queue[q]], hit[queue[q]]})
            if (t != kExit && !reached[t]) {
                reached[t] = 1;
                queue.push_back(t);
            }
    LiveResult r{static_cast<long long>(queue.size()), 0.0, {}, 0.0, 0.0, 0.0, 0.0, 0, 0.0};

    // Predecessors among the reached states, for the walk back from the ends
    // and for the solve.
    std::vector<std::int32_t> first(n + 1, 0);
    for (Node i : queue)
        for (Node t : {miss[i], hit[i]})
            if (t != kExit) ++first[t + 1];
    for (std::size_t i = 0; i < n; ++i) first[i + 1] += first[i];
    std::vector<Node> pred(static_cast<std::size_t>(first[n]));
    std::vector<double> prob(pred.size());
    {
        std::vector<std::int32_t> fill(first.begin(), first.end() - 1);
        for (Node i : queue) {
            if (miss[i] != kExit) pred[fill[miss[i]]] = i, prob[fill[miss[i]]++] = kMiss;
            if (hit[i] != kExit) pred[fill[hit[i]]] = i, prob[fill[hit[i]]++] = kHit;
        }
    }
    // States from which the session can still end.
    std::vector<char> ends(n, 0);
    std::vector<Node> back;
    for (Node i : queue)
        if (miss[i] == kExit || hit[i] == kExit) ends[i] = 1, back.push_back(i);
    for (std::size_t q = 0; q < back.size(); ++q)
        for (std::int32_t k = first[back[q]]; k < first[back[q] + 1]; ++k)
            if (!ends[pred[k]]) ends[pred[k]] = 1, back.push_back(pred[k]);
    if (!ends[start]) {
        r.never = 1.0;
        return r;
    }

    // Solved in falling balance, steps in order within a balance: a miss
    // never raises the balance, so the sweeps follow every run of misses to
    // its end at once, and only the hits wait for the next sweep.
    std::vector<Node> order;
    order.reserve(back.size());
    for (long long j = nb; j-- > 0;)
        for (int d = 0; d < depth; ++d) {
            const auto i = static_cast<std::size_t>(j * depth + d);
            if (reached[i] && ends[i]) order.push_back(static_cast<Node>(i));
        }
    const std::size_t m = order.size();
    std::vector<Node> pos(n, kExit);
    for (std::size_t k = 0; k < m; ++k) pos[order[k]] = static_cast<Node>(k);
    Moves mv;
    mv.keep.assign(m, 1.0);
    mv.leave.assign(m, 0.0);
    mv.start = static_cast<std::size_t>(pos[start]);
    for (std::size_t k = 0; k < m; ++k) {
        const Node i = order[k];
        for (std::int32_t e = first[i]; e < first[i + 1]; ++e) {
            const Node from = pos[pred[e]];
            if (from == kExit) continue;
            if (from == static_cast<Node>(k)) {
                mv.keep[k] -= prob[e];  // a stake of 0.00: the same balance again
            } else {
                mv.src.push_back(from);
                mv.p.push_back(prob[e]);
            }
        }
        mv.row.push_back(static_cast<std::int32_t>(mv.src.size()));
        if (miss[i] == kExit || pos[miss[i]] == kExit) mv.leave[k] += kMiss;
        if (hit[i] == kExit || pos[hit[i]] == kExit) mv.leave[k] += kHit;
    }
    const auto solved = visits(mv, in.work, in.method);
    if (!solved) return std::nullopt;
    const std::vector<double>& y = solved->y;
    r.sweeps = solved->sweeps;
    r.unresolved = solved->unresolved;

    for (std::size_t k = 0; k < m; ++k) {
        const Node i = order[k];
        const int s = step_of(static_cast<std::size_t>(i));
        const long long mb = balance(static_cast<std::size_t>(i)) - in.bet[s], hb = mb + in.payout[s];
        r.bets += y[k];
        r.staked += y[k] * static_cast<double>(in.bet[s]);
        for (auto [t, q, b] : {std::tuple{miss[i], kMiss, mb}, std::tuple{hit[i], kHit, hb}}) {
            if (t == kExit)
                r.final.emplace_back(b, y[k] * q);
            else if (pos[t] == kExit)
                r.never += y[k] * q;
        }
        if (in.wait_depth > 0 && inside(hb))
            (static_cast<int>(i % depth) >= in.wait_depth - 1 ? r.watch_primed : r.watch_fresh) += y[k] * kHit;
    }
    std::sort(r.final.begin(), r.final.end());
    std::size_t w = 0;
    for (std::size_t k = 0; k < r.final.size(); ++k) {
        if (w > 0 && r.final[w - 1].first == r.final[k].first)
            r.final[w - 1].second += r.final[k].second;
        else
            r.final[w++] = r.final[k];
    }
    r.final.resize(w);
    std::erase_if(r.final, [](const auto& f) { return !(f.second > 0.0); });
    return r;
}

}  // namespace chains
