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
#include <cstring>
#include <vector>

// GCC and Clang on x86 compile the row reduction a second time for AVX2,
// taken where the processor has it; elsewhere (MSVC and clang-cl, whose
// runtime may lack the processor check, other processors) the one build
// serves.
#if (defined(__GNUC__) || defined(__clang__)) && !defined(_MSC_VER) && (defined(__x86_64__) || defined(__i386__))
#define CHAINS_WIDE 1
#define CHAINS_INLINE __attribute__((always_inline)) inline
#else
#define CHAINS_WIDE 0
#define CHAINS_INLINE inline
#endif

namespace chains {

class Band {
public:
    // `most_stored`: the entries the rows of U may hold at most (solve).
    Band(std::size_t n, std::size_t below, std::size_t above,
         std::size_t most_stored = static_cast<std::size_t>(-1))
        : n_(n), below_(below), above_(above), width_(below + above + 1), work_(width_, 0.0), diagonal_(n, 0.0),
          inverse_(n, 0.0), reach_(n), most_stored_(most_stored) {
        // Reserved, not touched: only what the rows of U hold is ever written.
        upper_.reserve(std::min(n * above, most_stored_));
    }

    // Memory in doubles for these dimensions (at most): the upper band, and
    // per row its diagonal, its inverse and where it lies (four more).
    static double memory(std::size_t n, std::size_t below, std::size_t above) {
        return static_cast<double>(n) * static_cast<double>(above + 6) + static_cast<double>(below + above + 1);
    }

    // Solves A x = b in place, b becoming x. fill(i, set) lays out row i by
    // calling set(col, value) for its entries (added to what is there).
    // False, with b unusable, when `stop` became true on the way.
    //
    // `period` (0: none): rows that may repeat those `period` before them,
    // as the states of one balance repeat those of the next. A row whose
    // entries (relative to the diagonal) are those of the row `period`
    // before it, reduced by rows of U that all repeat theirs, leaves as the
    // same row of U with the same multipliers: the elimination takes them as
    // they are (the row of U is shared, not copied) and only applies the
    // multipliers to b, in the same order. The figures are those of the full
    // elimination to the last bit; the rows near the chain's ends, which do
    // not repeat, are reduced in full.
    //
    // False also once more than `most_full` rows were reduced in full (the
    // work allowed ran out), or once the rows of U hold more than the
    // entries allowed (`most_stored`, given when built: the memory ran out).
    template <class Fill>
    bool solve(std::vector<double>& b, Fill&& fill, const std::atomic<bool>* stop = nullptr,
               std::size_t period = 0, std::size_t most_full = static_cast<std::size_t>(-1)) {
        if (n_ == 0) return true;
        double* w = work_.data();  // w[below + j] = A(i, i + j), for -below <= j <= above; zero between rows
        std::fill(work_.begin(), work_.end(), 0.0);
        // Per row of the last period: its entries as laid out, and its
        // multipliers with the distance to the row of U each one takes.
        if (period > 0) {
            laid_.assign(period, {});
            factors_.assign(period * std::max<std::size_t>(below_, 1), 0.0);
            distance_.assign(factors_.size(), 0);
            taken_.assign(period, 0);
        }
        std::vector<std::uint32_t> touched;  // the places of w the row's entries went to
        std::vector<Entry> entries;          // and what they hold there
        std::size_t streak = 0;              // rows of U up to the last that repeat theirs
        for (std::size_t i = 0; i < n_; ++i) {
            if (stop && (i & 1023) == 0 && stop->load(std::memory_order_relaxed)) return false;
            std::size_t first = i;  // the first column of the row below the diagonal
            touched.clear();
            fill(i, [&](std::size_t col, double value) {
                // Checked in debug builds: (i, col) must lie within the band.
                assert(col < n_ && col + below_ >= i && col <= i + above_);
                const std::size_t at = col + below_ - i;
                w[at] += value;
                touched.push_back(static_cast<std::uint32_t>(at));
                if (col < first && value != 0.0) first = col;
            });
            const std::size_t slot = period > 0 ? i % period : 0;
            double* factor = period > 0 ? factors_.data() + slot * std::max<std::size_t>(below_, 1) : nullptr;
            std::uint32_t* distance = period > 0 ? distance_.data() + slot * std::max<std::size_t>(below_, 1) : nullptr;
            if (period > 0) {
                std::sort(touched.begin(), touched.end());
                touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
                entries.clear();
                for (std::uint32_t at : touched) entries.push_back({at, bits(w[at])});
                if (i >= period && streak >= below_ && entries == laid_[slot]) {
                    // As the row a period before: its row of U, its multipliers.
                    reach_[i] = reach_[i - period];
                    diagonal_[i] = diagonal_[i - period];
                    inverse_[i] = inverse_[i - period];
                    double rhs = b[i];
                    for (std::size_t t = 0; t < taken_[slot]; ++t) rhs -= factor[t] * b[i - distance[t]];
                    b[i] = rhs;
                    for (std::uint32_t at : touched) w[at] = 0.0;
                    ++streak;
                    continue;
                }
                laid_[slot].swap(entries);
                taken_[slot] = 0;
            }
            if (++full_ > most_full) return false;
            std::size_t none = 0;
            const double rhs = wide() ? reduce_wide(w, i, first, b.data(), factor, distance, period > 0 ? taken_[slot] : none)
                                      : reduce(w, i, first, b.data(), factor, distance, period > 0 ? taken_[slot] : none);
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
            if (upper_.size() > most_stored_) return false;
            if (period > 0) streak = i >= period && repeats(i, i - period) ? streak + 1 : 0;
            std::fill(work_.begin(), work_.end(), 0.0);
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

    // Rows reduced in full (the others were taken as the row a period before them).
    std::size_t full() const { return full_; }

private:
    // Row i (laid out in w, its first entry below the diagonal at `first`)
    // reduced by the rows of U above it that reach it, in order, and b[i] by
    // the same multipliers; those are kept (with the distance to their row)
    // where `factor` is given. The reduced b[i] is returned.
    CHAINS_INLINE double reduce_body(double* w, std::size_t i, std::size_t first, const double* b, double* factor,
                                     std::uint32_t* distance, std::size_t& taken) const {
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
            if (factor) {
                factor[taken] = f;
                distance[taken++] = static_cast<std::uint32_t>(i - k);
            }
        }
        return rhs;
    }
    double reduce(double* w, std::size_t i, std::size_t first, const double* b, double* factor,
                  std::uint32_t* distance, std::size_t& taken) const {
        return reduce_body(w, i, first, b, factor, distance, taken);
    }
    // The same on wider vectors where the processor has them: each entry is
    // still one product and one difference of its own, rounded as written
    // (no fused multiply-add), so the figures are the same to the last bit.
#if CHAINS_WIDE
    __attribute__((target("avx2"))) double reduce_wide(double* w, std::size_t i, std::size_t first,
                                                       const double* b, double* factor, std::uint32_t* distance,
                                                       std::size_t& taken) const {
        return reduce_body(w, i, first, b, factor, distance, taken);
    }
    static bool wide() {
        static const bool avx2 = [] {
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2") != 0;
        }();
        return avx2;
    }
#else
    double reduce_wide(double* w, std::size_t i, std::size_t first, const double* b, double* factor,
                       std::uint32_t* distance, std::size_t& taken) const {
        return reduce_body(w, i, first, b, factor, distance, taken);
    }
    static bool wide() { return false; }
#endif

    struct Reach {
        std::size_t stored = 0;   // where the row's entries right of the diagonal start in upper_
        std::size_t columns = 0;  // where sparse: where their columns start in columns_
        std::uint32_t first = 0;  // the column (from the diagonal) of the first of them
        std::uint32_t count = 0;  // how many, zeros between included (the entries alone where sparse)
        bool sparse = false;
    };
    // The same bits (0.0 and -0.0 differ: what follows from them may too).
    static std::uint64_t bits(double a) {
        std::uint64_t u;
        std::memcpy(&u, &a, sizeof u);
        return u;
    }
    static bool same_bits(double a, double b) { return bits(a) == bits(b); }
    // An entry of a row as laid out: its place in w and its bits.
    struct Entry {
        std::uint32_t at;
        std::uint64_t value;
        bool operator==(const Entry&) const = default;
    };
    // Row a of U as row b: the same entries at the same places, the same diagonal.
    bool repeats(std::size_t a, std::size_t b) const {
        const Reach &x = reach_[a], &y = reach_[b];
        if (x.sparse != y.sparse || x.first != y.first || x.count != y.count ||
            !same_bits(diagonal_[a], diagonal_[b]))
            return false;
        if (x.stored == y.stored) return true;  // shared
        const double* u = upper_.data();
        if (!std::equal(u + x.stored, u + x.stored + x.count, u + y.stored, same_bits)) return false;
        return !x.sparse || std::equal(columns_.begin() + static_cast<std::ptrdiff_t>(x.columns),
                                       columns_.begin() + static_cast<std::ptrdiff_t>(x.columns + x.count),
                                       columns_.begin() + static_cast<std::ptrdiff_t>(y.columns));
    }

    std::size_t n_, below_, above_, width_;
    std::vector<double> work_, upper_, diagonal_, inverse_;
    std::vector<std::uint32_t> columns_;
    std::vector<Reach> reach_;
    // The last period's rows as laid out, their multipliers and the rows of U those take (solve).
    std::vector<std::vector<Entry>> laid_;
    std::vector<double> factors_;
    std::vector<std::uint32_t> distance_;
    std::vector<std::size_t> taken_;
    std::size_t full_ = 0, most_stored_;
};

}  // namespace chains
