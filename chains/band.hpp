// A banded direct solve, for chains whose moves are short against their
// length: Gaussian elimination within the band, no pivoting. The systems
// here are (I - Q)^T of a substochastic Q with the never-ending states taken
// out: non-singular M-matrices, diagonally dominant by columns, for which
// elimination without pivoting is stable and fills nothing outside the band.
//
// Row by row (left-looking): each row is laid out, takes the updates of the
// rows of U above it that reach it, in order, and leaves as a row of U, kept
// from its first entry to its last. The memory is at most the upper band and
// one row; the row being reduced and the rows of U it reads stay in the
// cache, and a row with nothing below the diagonal costs nothing. Every entry receives the same updates in the same order as
// in the textbook's pivot-by-pivot elimination, so the result is the same to
// the last bit.
#pragma once

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace chains {

class Band {
public:
    Band(std::size_t n, std::size_t below, std::size_t above)
        : n_(n), below_(below), above_(above), width_(below + above + 1), work_(width_, 0.0), diagonal_(n, 0.0),
          inverse_(n, 0.0), reach_(n) {
        // Reserved, not touched: only what the rows of U hold is ever written.
        upper_.reserve(n * above);
    }

    // Memory in doubles for these dimensions (at most): the upper band, and
    // per row its diagonal, its inverse and where it lies (four more).
    static double memory(std::size_t n, std::size_t below, std::size_t above) {
        return static_cast<double>(n) * static_cast<double>(above + 6) + static_cast<double>(below + above + 1);
    }

    // Solves A x = b in place, b becoming x. fill(i, set) lays out row i by
    // calling set(col, value) for its entries (added to what is there).
    // False, with b unusable, when `stop` became true on the way.
    template <class Fill>
    bool solve(std::vector<double>& b, Fill&& fill, const std::atomic<bool>* stop = nullptr) {
        if (n_ == 0) return true;
        double* w = work_.data();  // w[below + j] = A(i, i + j), for -below <= j <= above
        for (std::size_t i = 0; i < n_; ++i) {
            if (stop && (i & 1023) == 0 && stop->load(std::memory_order_relaxed)) return false;
            std::fill(work_.begin(), work_.end(), 0.0);
            std::size_t first = i;  // the first column of the row below the diagonal
            fill(i, [&](std::size_t col, double value) {
                // Checked in debug builds: (i, col) must lie within the band.
                assert(col < n_ && col + below_ >= i && col <= i + above_);
                w[col + below_ - i] += value;
                if (col < first && value != 0.0) first = col;
            });
            double rhs = b[i];
            for (std::size_t k = first; k < i; ++k) {
                double* r = w + below_ - (i - k);  // r[j] = A(i, k + j)
                const double lead = r[0];
                if (lead == 0.0) continue;
                const double f = lead * inverse_[k];
                const Reach& at = reach_[k];
                const double* u = upper_.data() + at.stored;
                if (at.sparse) {
                    const std::uint32_t* col = columns_.data() + at.columns;
                    for (std::size_t j = 0; j < at.count; ++j) r[col[j]] -= f * u[j];
                } else {
                    double* into = r + at.first;
                    for (std::size_t j = 0; j < at.count; ++j) into[j] -= f * u[j];
                }
                rhs -= f * b[k];
            }
            b[i] = rhs;
            // The row of U, from its first entry right of the diagonal to its
            // last: a row that took no updates keeps the few of its own
            // moves, and the rows below skip the rest.
            const double* u = w + below_;
            diagonal_[i] = u[0];
            inverse_[i] = 1.0 / u[0];
            const std::size_t span = std::min(n_ - 1, i + above_) - i;
            std::size_t lo = 0, hi = 0, entries = 0;
            for (std::size_t j = 1; j <= span; ++j)
                if (u[j] != 0.0) {
                    if (hi == 0) lo = j;
                    hi = j;
                    ++entries;
                }
            Reach& at = reach_[i];
            at.stored = upper_.size();
            at.first = static_cast<std::uint32_t>(lo);
            if (hi != 0 && entries * 4 < hi - lo + 1) {
                // Mostly zeros (the row of a run's start, which nothing
                // updates): its entries alone, with their columns.
                at.sparse = true;
                at.columns = columns_.size();
                at.count = static_cast<std::uint32_t>(entries);
                for (std::size_t j = lo; j <= hi; ++j)
                    if (u[j] != 0.0) {
                        upper_.push_back(u[j]);
                        columns_.push_back(static_cast<std::uint32_t>(j));
                    }
            } else {
                at.sparse = false;
                at.count = static_cast<std::uint32_t>(hi == 0 ? 0 : hi - lo + 1);
                if (hi != 0) upper_.insert(upper_.end(), u + lo, u + hi + 1);
            }
        }
        for (std::size_t k = n_; k-- > 0;) {
            const Reach& at = reach_[k];
            const double* u = upper_.data() + at.stored;
            double s = b[k];
            if (at.sparse) {
                const std::uint32_t* col = columns_.data() + at.columns;
                for (std::size_t j = 0; j < at.count; ++j) s -= u[j] * b[k + col[j]];
            } else {
                for (std::size_t j = 0; j < at.count; ++j) s -= u[j] * b[k + at.first + j];
            }
            b[k] = s / diagonal_[k];
        }
        return true;
    }

private:
    struct Reach {
        std::size_t stored = 0;   // where the row's entries right of the diagonal start in upper_
        std::size_t columns = 0;  // where sparse: where their columns start in columns_
        std::uint32_t first = 0;  // the column (from the diagonal) of the first of them
        std::uint32_t count = 0;  // how many, zeros between included (the entries alone where sparse)
        bool sparse = false;
    };
    std::size_t n_, below_, above_, width_;
    std::vector<double> work_, upper_, diagonal_, inverse_;
    std::vector<std::uint32_t> columns_;
    std::vector<Reach> reach_;
};

}  // namespace chains
