// Neumaier's compensated sum: expectations over hundreds of thousands of
// states keep their last digits whatever the order of the terms.
#pragma once

#include <cmath>

namespace chains {

struct Sum {
    double s = 0.0, c = 0.0;
    void add(double x) {
        const double t = s + x;
        c += std::fabs(s) >= std::fabs(x) ? (s - t) + x : (x - t) + s;
        s = t;
    }
    // a * b with the product's own rounding error kept (Veltkamp's split;
    // exact while nothing overflows, whether or not the machine fuses).
    void add_product(double a, double b) {
        const double p = a * b;
        const auto [ah, al] = split(a);
        const auto [bh, bl] = split(b);
        add(p);
        c += ((ah * bh - p) + ah * bl + al * bh) + al * bl;
    }
    Sum& operator+=(double x) {
        add(x);
        return *this;
    }
    double value() const { return s + c; }

private:
    struct Halves {
        double hi, lo;
    };
    static Halves split(double a) {
        const double t = 134217729.0 * a;  // 2^27 + 1
        const double hi = t - (t - a);
        return {hi, a - hi};
    }
};

}  // namespace chains
