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
    Sum& operator+=(double x) {
        add(x);
        return *this;
    }
    double value() const { return s + c; }
};

}  // namespace chains
