// A banded direct solve, for chains whose moves are short against their
// length: Gaussian elimination within the band, no pivoting. The systems
// here are (I - Q)^T of a substochastic Q with the never-ending states taken
// out: non-singular M-matrices, diagonally dominant by columns, for which
// elimination without pivoting is stable and fills nothing outside the band.
//
// Rows are laid out as they enter the elimination and leave it as rows of
// U: only the rows between the pivot and the lowest one it reaches are kept
// whole, so the memory is the upper band plus a window, not the whole band.
#pragma once

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <vector>

namespace chains {

class Band {
public:
    Band(std::size_t n, std::size_t below, std::size_t above)
        : n_(n), below_(below), above_(above), width_(below + above + 1), window_((below + 1) * width_, 0.0),
          upper_(n * (above + 1), 0.0) {}

    // Memory in doubles for these dimensions.
    static double memory(std::size_t n, std::size_t below, std::size_t above) {
        return static_cast<double>(n) * static_cast<double>(above + 1) +
               static_cast<double>(below + 1) * static_cast<double>(below + above + 1);
    }

    // Solves A x = b in place, b becoming x. fill(i, set) lays out row i by
    // calling set(col, value) for its entries (added to what is there).
    // False, with b unusable, when `stop` became true on the way.
    template <class Fill>
    bool solve(std::vector<double>& b, Fill&& fill, const std::atomic<bool>* stop = nullptr) {
        if (n_ == 0) return true;
        for (std::size_t i = 0; i <= std::min(below_, n_ - 1); ++i) lay_out(i, fill);
        for (std::size_t k = 0; k < n_; ++k) {
            if (stop && (k & 1023) == 0 && stop->load(std::memory_order_relaxed)) return false;
            double* pivot_row = row(k) + below_;  // pivot_row[j] = A(k, k + j)
            const double inv = 1.0 / pivot_row[0];
            const std::size_t last_row = std::min(n_ - 1, k + below_);
            const std::size_t span = std::min(n_ - 1, k + above_) - k;
            for (std::size_t i = k + 1; i <= last_row; ++i) {
                double* r = row(i) + below_ - (i - k);  // r[j] = A(i, k + j)
                const double lead = r[0];
                if (lead == 0.0) continue;
                const double f = lead * inv;
                r[0] = 0.0;
                for (std::size_t j = 1; j <= span; ++j) r[j] -= f * pivot_row[j];
                b[i] -= f * b[k];
            }
            std::copy(pivot_row, pivot_row + above_ + 1, upper_.begin() + static_cast<std::ptrdiff_t>(k * (above_ + 1)));
            if (k + below_ + 1 < n_) lay_out(k + below_ + 1, fill);  // into the slot row k leaves
        }
        for (std::size_t k = n_; k-- > 0;) {
            const std::size_t span = std::min(n_ - 1, k + above_) - k;
            const double* u = &upper_[k * (above_ + 1)];
            double s = b[k];
            for (std::size_t j = 1; j <= span; ++j) s -= u[j] * b[k + j];
            b[k] = s / u[0];
        }
        return true;
    }

private:
    double* row(std::size_t i) { return &window_[(i % (below_ + 1)) * width_]; }

    template <class Fill>
    void lay_out(std::size_t i, Fill& fill) {
        double* r = row(i);
        std::fill(r, r + width_, 0.0);
        fill(i, [&](std::size_t col, double value) {
            // Checked in debug builds: (i, col) must lie within the band.
            assert(col < n_ && col + below_ >= i && col <= i + above_);
            r[col + below_ - i] += value;
        });
    }

    std::size_t n_, below_, above_, width_;
    std::vector<double> window_, upper_;
};

}  // namespace chains
