// A banded direct solve, for chains whose moves are short against their
// length: Gaussian elimination within the band, no pivoting. The systems
// here are (I - Q)^T of a substochastic Q with the never-ending states taken
// out: non-singular M-matrices, diagonally dominant by columns, for which
// elimination without pivoting is stable and fills nothing outside the band.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <vector>

namespace chains {

class Band {
public:
    Band(std::size_t n, std::size_t below, std::size_t above)
        : n_(n), below_(below), above_(above), width_(below + above + 1), a_(n * width_, 0.0) {}

    // Checked in debug builds: (row, col) must lie within the band.
    double& at(std::size_t row, std::size_t col) {
        assert(row < n_ && col < n_ && col + below_ >= row && col <= row + above_);
        return a_[row * width_ + (col + below_ - row)];
    }

    // Solves in place: b becomes x with A x = b. A is overwritten.
    void solve(std::vector<double>& b) {
        for (std::size_t k = 0; k < n_; ++k) {
            const double inv = 1.0 / at(k, k);
            const std::size_t last_row = std::min(n_ - 1, k + below_);
            const std::size_t last_col = std::min(n_ - 1, k + above_);
            const double* pivot_row = &at(k, k);
            for (std::size_t i = k + 1; i <= last_row; ++i) {
                double& lead = at(i, k);
                if (lead == 0.0) continue;
                const double f = lead * inv;
                lead = 0.0;
                double* row = &lead;
                for (std::size_t j = 1; j <= last_col - k; ++j) row[j] -= f * pivot_row[j];
                b[i] -= f * b[k];
            }
        }
        for (std::size_t k = n_; k-- > 0;) {
            const std::size_t last_col = std::min(n_ - 1, k + above_);
            const double* row = &at(k, k);
            double s = b[k];
            for (std::size_t j = 1; j <= last_col - k; ++j) s -= row[j] * b[k + j];
            b[k] = s / row[0];
        }
    }

private:
    std::size_t n_, below_, above_, width_;
    std::vector<double> a_;
};

}  // namespace chains
