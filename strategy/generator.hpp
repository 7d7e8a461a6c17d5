// Spins of random.randint(0, 36) made in place from the interpreter's own
// Mersenne Twister, at the generator's own cost.
//
// THE ONE PRIVATE INTERFACE OF THE INTERPRETER THE OFFLINE MODEL RELIES ON:
// the memory layout of the 3.12 generator object (_random.Random, see
// Modules/_randommodule.c: PyObject_HEAD, int index, uint32_t state[624]).
// 3.12 offers no public way to take words from it but the Python-level
// getrandbits(), whose call and int object per draw cost twice the draw
// itself. The layout is used only after generator_layout_holds() has proven
// it on copies of a live generator's state (spins made both ways, state and
// index compared afterwards); any doubt sends the estimate the public way.
#pragma once

#include "orvanta.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace orv {

// A standard module for the offline model's own machinery, imported by the
// import system itself: never through a caller's or the host's __import__.
inline Ref standard_module(const char* name) {
    return Ref::steal(PyImport_ImportModuleLevel(name, nullptr, nullptr, nullptr, 0));
}

namespace mt {

constexpr int kN = 624;
constexpr int kM = 397;

struct Layout {
    PyObject_HEAD
    int index;
    std::uint32_t state[kN];
};

// The next kN words at once, as genrand_uint32 does when its index runs out.
inline void twist(std::uint32_t* mt) {
    constexpr std::uint32_t upper = 0x80000000U, lower = 0x7fffffffU, matrix = 0x9908b0dfU;
    auto mix = [](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        const std::uint32_t y = (a & upper) | (b & lower);
        return c ^ (y >> 1) ^ (matrix & (0U - (y & 1U)));
    };
    int k = 0;
    for (; k < kN - kM; ++k) mt[k] = mix(mt[k], mt[k + 1], mt[k + kM]);
    for (; k < kN - 1; ++k) mt[k] = mix(mt[k], mt[k + 1], mt[k + kM - kN]);
    mt[kN - 1] = mix(mt[kN - 1], mt[0], mt[kM - 1]);
}

inline std::uint32_t temper(std::uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= y >> 18;
    return y;
}

}  // namespace mt

// randint(0, 36) in 3.12 is _randbelow(37): getrandbits(6), that is one word
// shifted right by 26, drawn again while it is 37 or more. Words are tempered
// and accepted in batches without a branch per word; the generator's index
// is written back on commit() (and on destruction), so that Python code never
// sees an index ahead of the spins actually used.
//
// Only one Spins may exist per generator, and only while no Python code runs:
// after any, the generator may have moved and a new Spins must read it again.
class Spins {
public:
    explicit Spins(PyObject* generator)
        : g_(reinterpret_cast<mt::Layout*>(generator)), scan_(g_->index), index_(g_->index) {}
    Spins(const Spins&) = delete;
    Spins& operator=(const Spins&) = delete;
    ~Spins() { commit(); }

    int next() {
        if (pos_ == count_) refill();
        index_ = after_[pos_];
        return value_[pos_++];
    }

    void commit() const { g_->index = index_; }

private:
    static constexpr int kBatch = 128;

    void refill() {
        count_ = pos_ = 0;
        do {
            if (scan_ >= mt::kN) {
                // Every word up to the end was taken or rejected: exactly
                // where genrand_uint32 makes the next kN.
                mt::twist(g_->state);
                scan_ = 0;
            }
            const int end = std::min(scan_ + kBatch, mt::kN);
            for (int j = scan_; j < end; ++j) {
                const std::uint32_t v = mt::temper(g_->state[j]) >> 26;
                value_[count_] = static_cast<std::uint8_t>(v);
                after_[count_] = static_cast<std::uint16_t>(j + 1);
                count_ += static_cast<int>(v < 37);
            }
            scan_ = end;
        } while (count_ == 0);
    }

    mt::Layout* g_;
    int scan_;   // next word not yet looked at
    int index_;  // the generator's index after the last spin handed out
    int count_ = 0, pos_ = 0;
    std::uint8_t value_[kBatch];
    std::uint16_t after_[kBatch];
};

// The behaviour proof of a route for spins: on copies of generator's state
// (with its own index, and with two that make the words run out and be made
// anew), a few hundred spins of random_class's randint(0, 36) through the
// interpreter against those of draw(copy, count, spins); the copies' states
// must be equal afterwards.
using DrawOnCopy = std::function<bool(PyObject* copy, int count, std::vector<long>& spins)>;
bool same_as_randint(PyObject* random_class, PyObject* generator, const DrawOnCopy& draw);

// True when generators of type random_class may be read through mt::Layout:
// proven once per process on copies of generator's state, against the
// interpreter's own randint(0, 36) of random_class. The environment variable
// ORVANTA_GENERATOR_SELFTEST=fail makes the proof fail (for tests of the
// public route).
bool generator_layout_holds(PyObject* random_class, PyObject* generator);

}  // namespace orv
