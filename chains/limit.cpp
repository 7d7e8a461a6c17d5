#include "limit.hpp"

#include <algorithm>
#include <cmath>

namespace chains {

LimitResult limit(const LimitInput& in) {
    const auto n = static_cast<std::size_t>(in.n);
    const std::size_t stakes = in.bet.size();
    const double p = in.hit, q = 1.0 - in.hit;
    LimitResult r{std::vector<double>(n, 0.0), std::vector<std::int32_t>(n, -1), 0.0, 0, 0};
    if (n == 0 || stakes == 0) return r;
    auto balance = [&](std::size_t j) { return in.start + in.step * (in.lo + static_cast<long long>(j)); };
    // Lattice moves of each stake: a miss takes the bet, a hit adds the payout on top.
    std::vector<long long> down(stakes), up(stakes);
    for (std::size_t k = 0; k < stakes; ++k) {
        down[k] = in.bet[k] / in.step;
        up[k] = (in.payout[k] - in.bet[k]) / in.step;
    }
    // How many stakes (a prefix by bet) fit at each balance.
    std::vector<std::int32_t> fit(n, 0);
    for (std::size_t j = 0, k = 0; j < n; ++j) {
        while (k < stakes && balance(j) >= in.fits[k]) ++k;
        fit[j] = static_cast<std::int32_t>(k);
    }
    std::vector<double>& v = r.value;
    // At or above the goal line a session is won; below the lattice (a miss
    // that the float check let through a rounding below the floor) it is lost.
    auto at = [&](long long j) {
        return j >= static_cast<long long>(n) ? 1.0 : j < 0 ? 0.0 : v[static_cast<std::size_t>(j)];
    };
    auto worth = [&](std::size_t j, std::size_t k) {
        const long long jj = static_cast<long long>(j);
        return p * at(jj + up[k]) + q * at(jj - down[k]);
    };
    // Highest balance first: a hit lands above, on values this sweep already
    // renewed. Every sweep starts from values no rule can fall short of
    // (they only rise, from 0), so the rule kept is never worse than them.
    const double tolerance = 1e-12;
    for (int round = 0; round < 200; ++round) {
        double residual = 0.0;
        ++r.improvements;
        for (std::size_t j = n; j-- > 0;) {
            double best = v[j];
            std::int32_t arg = r.stake[j];
            // Larger stakes first: of equal chances the bolder one is kept.
            for (std::size_t k = static_cast<std::size_t>(fit[j]); k-- > 0;) {
                const double w = worth(j, k);
                if (w > best) best = w, arg = static_cast<std::int32_t>(k);
            }
            residual = std::max(residual, best - v[j]);
            v[j] = best;
            r.stake[j] = arg;
        }
        r.residual = residual;
        if (residual * in.horizon <= tolerance) break;
        // Follow the rule kept until its values settle.
        for (int s = 0; s < 5000; ++s) {
            ++r.sweeps;
            double change = 0.0;
            for (std::size_t j = n; j-- > 0;) {
                if (r.stake[j] < 0) continue;
                const double w = worth(j, static_cast<std::size_t>(r.stake[j]));
                if (w > v[j]) change = std::max(change, w - v[j]), v[j] = w;
            }
            if (change * in.horizon <= tolerance * 1e-3) break;
        }
    }
    return r;
}

}  // namespace chains
