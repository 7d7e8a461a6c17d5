// Amounts as whole cents, with the interpreter's float arithmetic kept: the
// same facts and guards as the simulated host's Python version (odds/amounts.py).
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace chains {

using Cents = std::int64_t;

// Amounts at or above this many cents are left to the Python path, which
// explains the refusal.
constexpr Cents kLimit = 100'000'000'000'000;  // 10**14

inline bool in_range(Cents k) { return k < kLimit && k > -kLimit; }

// The cents of a float that is a round(..., 2) result; nullopt otherwise.
inline std::optional<Cents> cents(double x) {
    if (!(std::fabs(x) < 1e15)) return std::nullopt;
    const Cents k = static_cast<Cents>(std::llround(x * 100.0));
    if (static_cast<double>(k) / 100.0 != x) return std::nullopt;
    return k;
}

// The smallest k for which holds(k), for a test false below some k and true
// from there on, searched outward from guess.
template <class Holds>
Cents first_cents(Holds&& holds, Cents guess) {
    Cents k = guess, step = 1, lo, hi;
    if (holds(k)) {
        while (holds(k - step)) {
            k -= step;
            step *= 2;
        }
        lo = k - step;
        hi = k;
    } else {
        while (!holds(k + step)) {
            k += step;
            step *= 2;
        }
        lo = k;
        hi = k + step;
    }
    while (hi - lo > 1) {
        const Cents mid = lo + (hi - lo) / 2;
        (holds(mid) ? hi : lo) = mid;
    }
    return hi;
}

inline double as_float(Cents k) { return static_cast<double>(k) / 100.0; }

// Threshold of k / 100 >= limit.
inline Cents at_least(double limit) {
    return first_cents([&](Cents k) { return as_float(k) >= limit; }, static_cast<Cents>(std::floor(limit * 100.0)));
}

// Threshold of k / 100 - stake >= limit, the subtraction done in floats.
inline Cents stake_fits(double stake, double limit) {
    return first_cents([&](Cents k) { return as_float(k) - stake >= limit; },
                       static_cast<Cents>(std::floor((limit + stake) * 100.0)));
}

// Cents that round(k/100 + addend, 2) adds to k for every |k| below
// magnitude, when that does not depend on k; else nullopt (100 * addend is
// then too close to a half cent, and each balance is rounded on its own).
inline std::optional<Cents> increment(double addend, double magnitude) {
    // 100 * addend exactly, as p + e.
    const double p = addend * 100.0;
    const double e = std::fma(addend, 100.0, -p);
    double n = std::nearbyint(p);
    double delta = (p - n) + e;  // p - n is exact
    if (delta > 0.5) {
        n += 1.0;
        delta -= 1.0;
    } else if (delta < -0.5) {
        n -= 1.0;
        delta += 1.0;
    }
    const double distance = std::fabs(std::fabs(delta) - 0.5);
    const double error = 4.0 * (magnitude / 100.0 + std::fabs(addend)) * 0x1p-52 * 100.0;
    // Slack for the few roundings in delta itself.
    if (distance > error + 0x1p-40) return static_cast<Cents>(n);
    return std::nullopt;
}

}  // namespace chains
