// What the strategy module and the simulated host's exact chains must agree
// on, bit for bit: the interpreter's round(x, 2) on doubles, and the offline
// model (its progression and its hit weights). One copy, included by both.
//
// round2: round(x, 2) for doubles, bit-identical to the interpreter's float.__round__.
//
// The interpreter rounds the exact binary value of x to the nearest multiple
// of 0.01 (exact halves to even) and returns the double nearest that decimal.
// Here: y = x*100 rounded half-even to an integer n; then n / 100.0, which
// IEEE division rounds to the double nearest n/100 (never a tie: n/100 is
// either exact or not dyadic).
//
// Why rounding the rounded product y is enough: half-integers below 2^52 are
// doubles and rounding is monotonic, so y never crosses one that the exact
// product does not. The only wrong case is y landing exactly on a half while
// the exact product is not; the exact error of the product (fma) then tells
// the side. From 2^52 on y is an integer and its own rounding was already
// half-even on the exact product.
//
// Needs IEEE doubles in the default rounding mode and no contraction of
// x*100 into other arithmetic (see the floating-point settings in CMakeLists.txt).
#pragma once

#include <array>
#include <cfloat>
#include <cmath>

// Doubles evaluated as doubles: an x87 build (32-bit x86 without SSE2 math)
// would round x * 100 to 80 bits first and break the proof above.
#if defined(FLT_EVAL_METHOD) && (FLT_EVAL_METHOD == 1 || FLT_EVAL_METHOD == 2)
#error "exact rounding needs double arithmetic evaluated in double precision (build with SSE2 math)"
#endif

namespace orv {

// --- The offline model: what the module's estimate samples -------------------
// A 27-step progression of stakes per number, and 8 winning numbers out of 37.
constexpr int kSteps = 27;
constexpr std::array<long, kSteps> kProg = {
#include "offline_progression.inc"
};
constexpr std::array<long, 8> kWinning = {8, 11, 17, 20, 27, 30, 31, 34};
constexpr double kPockets = 37.0;
constexpr double kModelHit = static_cast<double>(kWinning.size()) / kPockets;                 // 8/37
constexpr double kModelMiss = (kPockets - static_cast<double>(kWinning.size())) / kPockets;  // 29/37

// --- Rounding ------------------------------------------------------------------

inline double round2(double x) {
    const double ax = std::fabs(x);
    // From 2^46 on, a double's half-ulp exceeds half a cent: rounding to
    // cents gives x back. This also passes infinities and NaN through.
    if (!(ax < 0x1p46)) return x;
    const double y = x * 100.0;
    double n;
    if (ax < 0x1p44) {
        // |y| < 2^51: adding and removing 1.5 * 2^52 leaves y rounded to an
        // integer, half to even (the shift is even). Far cheaper than a
        // library call on targets without a rounding instruction; value-safe
        // floating-point settings never fold the pair away.
        constexpr double shift = 0x1.8p52;
        n = (y + shift) - shift;
    } else {
        n = std::nearbyint(y);
    }
    const double d = y - n;  // exact: n is a neighbouring integer of y
    if (d == 0.5 || d == -0.5) {
        // y is a half; if only because the product rounded onto it, the exact
        // value lies on the side of the product's error.
        const double e = std::fma(x, 100.0, -y);
        if (e != 0.0) n = e > 0.0 ? y + 0.5 : y - 0.5;
    }
    // Keep the sign of zero: round(-0.001, 2) is -0.0.
    return std::copysign(n / 100.0, x);
}

}  // namespace orv
