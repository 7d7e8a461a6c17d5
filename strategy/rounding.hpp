// round(x, 2) for doubles, bit-identical to the interpreter's float.__round__.
//
// The interpreter rounds the exact binary value of x to the nearest multiple
// of 0.01 (exact halves to even) and returns the double nearest that decimal.
// Here: y = x*100 rounded half-even to an integer n, with the exact error of
// the product (fma) deciding the cases where y itself looks like a half; then
// n / 100.0, which IEEE division rounds to the double nearest n/100.
#pragma once

#include <cmath>

namespace orv {

inline double round2(double x) {
    // From 2^46 on, a double's half-ulp exceeds half a cent: rounding to
    // cents gives x back. This also passes infinities and NaN through.
    if (!(std::fabs(x) < 70368744177664.0)) return x;
    const double y = x * 100.0;
    const double e = std::fma(x, 100.0, -y);  // exact: x*100 == y + e
    double n = std::nearbyint(y);             // half-even in the default mode
    if (std::fabs(y - std::trunc(y)) == 0.5 && e != 0.0) {
        // y is a half only because the product rounded onto it: the exact
        // value lies on the side of e.
        n = e > 0.0 ? std::floor(y) + 1.0 : std::floor(y);
    }
    // Keep the sign of zero: round(-0.001, 2) is -0.0.
    return std::copysign(n / 100.0, x);
}

}  // namespace orv
