// Proof that orv::round2 gives, bit for bit, what the interpreter's own
// round(x, 2) gives: the cases are generated here and every one is also
// handed to the embedded interpreter's built-in round.
//
// Usage: round_check [scale]   (scale multiplies the number of cases; 1.0
// checks some tens of millions of doubles). Prints one line per family and a
// final "checked N mismatches M"; the exit status is 1 on any mismatch.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "common/model.hpp"

namespace {

std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

double from_bits(std::uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// Fixed-seed generator: the same cases on every run.
struct SplitMix {
    std::uint64_t s;
    std::uint64_t next() {
        std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform integer in [lo, hi].
    std::int64_t range(std::int64_t lo, std::int64_t hi) {
        return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    // A random double with exponent in [lo, hi], random mantissa and sign.
    double with_exponent(int lo, int hi) {
        const double m = 1.0 + static_cast<double>(next() >> 12) * 0x1p-52;
        const double x = std::ldexp(m, static_cast<int>(range(lo, hi)));
        return (next() & 1) ? -x : x;
    }
    // An integer of random magnitude below 2^max_bits, random sign.
    std::int64_t magnitude(int max_bits) {
        const int b = static_cast<int>(range(1, max_bits));
        const auto v = static_cast<std::int64_t>(next() >> (64 - b));
        return (next() & 1) ? -v : v;
    }
};

class Checker {
public:
    Checker() {
        PyObject* builtins = PyEval_GetBuiltins();
        round_ = builtins ? PyDict_GetItemString(builtins, "round") : nullptr;
        two_ = PyLong_FromLong(2);
        if (!round_ || !two_) {
            std::fprintf(stderr, "round_check: the interpreter's round is not available\n");
            std::exit(2);
        }
    }

    void check(double x) {
        const double mine = orv::round2(x);
        const double ref = interpreter_round(x);
        ++checked_;
        if (bits(mine) != bits(ref)) {
            if (mismatches_ < 20)
                std::printf("MISMATCH x=%a (%.17g) round2=%a interpreter=%a\n", x, x, mine, ref);
            ++mismatches_;
        }
        // Count the cases where the product rounded onto a half: the one
        // branch that needs the product's exact error.
        const double y = x * 100.0;
        if (std::fabs(x) < 0x1p46 && std::fabs(y - std::nearbyint(y)) == 0.5 && std::fma(x, 100.0, -y) != 0.0)
            ++product_halves_;
    }

    // x and its neighbouring doubles up to ulps steps either side.
    void around(double x, int ulps) {
        check(x);
        double up = x, down = x;
        for (int i = 0; i < ulps; ++i) {
            up = std::nextafter(up, std::numeric_limits<double>::infinity());
            down = std::nextafter(down, -std::numeric_limits<double>::infinity());
            check(up);
            check(down);
        }
    }

    void family(const char* name, long long before) const {
        std::printf("%-40s %12lld cases\n", name, checked_ - before);
    }

    long long checked() const { return checked_; }
    long long mismatches() const { return mismatches_; }
    long long product_halves() const { return product_halves_; }

private:
    double interpreter_round(double x) {
        PyObject* f = PyFloat_FromDouble(x);
        PyObject* args[2] = {f, two_};
        PyObject* r = f ? PyObject_Vectorcall(round_, args, 2, nullptr) : nullptr;
        Py_XDECREF(f);
        if (!r || !PyFloat_Check(r)) {
            PyErr_Print();
            std::fprintf(stderr, "round_check: round(%a, 2) did not give a float\n", x);
            std::exit(2);
        }
        const double v = PyFloat_AS_DOUBLE(r);
        Py_DECREF(r);
        return v;
    }

    PyObject* round_;
    PyObject* two_;
    long long checked_ = 0;
    long long mismatches_ = 0;
    long long product_halves_ = 0;
};

long long scaled(double scale, long long n) { return static_cast<long long>(static_cast<double>(n) * scale); }

void run(Checker& c, double scale) {
    SplitMix rng{0x6f7276616e7461ULL};
    long long start;

    start = c.checked();
    for (long long i = 0, n = scaled(scale, 3000000); i < n; ++i) c.check(from_bits(rng.next()));
    c.family("random bit patterns", start);

    start = c.checked();
    for (long long i = 0, n = scaled(scale, 5000000); i < n; ++i) c.check(rng.with_exponent(-30, 60));
    c.family("random doubles, exponents -30..60", start);

    // Amounts as a user types them: cent multiples, as the nearest double.
    start = c.checked();
    for (std::int64_t k = -200000; k <= 200000; ++k) c.around(static_cast<double>(k) / 100.0, 2);
    for (long long i = 0, n = scaled(scale, 1000000); i < n; ++i)
        c.around(static_cast<double>(rng.magnitude(52)) / 100.0, 2);
    c.family("cent multiples and neighbours", start);

    // Half-cent boundaries, where the direction of rounding is decided.
    start = c.checked();
    for (std::int64_t k = -200000; k <= 200000; ++k) c.around(static_cast<double>(2 * k + 1) / 200.0, 3);
    for (long long i = 0, n = scaled(scale, 1000000); i < n; ++i)
        c.around(static_cast<double>(2 * rng.magnitude(52) + 1) / 200.0, 3);
    c.family("half cents and neighbours", start);

    // Exact binary ties: odd multiples of 1/8 are exact halves of a cent.
    start = c.checked();
    for (std::int64_t k = -100001; k <= 100001; k += 2) c.around(static_cast<double>(k) / 8.0, 1);
    for (long long i = 0, n = scaled(scale, 500000); i < n; ++i)
        c.around(static_cast<double>(rng.magnitude(52) | 1) / 8.0, 1);
    c.family("exact ties k/8 and neighbours", start);

    // Where the implementation changes method: 2^44 and 2^46, and up to 2^53.
    start = c.checked();
    for (long long i = 0, n = scaled(scale, 2000000); i < n; ++i) c.check(rng.with_exponent(42, 54));
    for (int e = 42; e <= 54; ++e) {
        const double p = std::ldexp(1.0, e);
        c.around(p, 2000);
        c.around(-p, 2000);
        for (std::int64_t k = -300; k <= 300; ++k) {
            c.around(p + static_cast<double>(k) / 100.0, 1);
            c.around(p + static_cast<double>(2 * k + 1) / 200.0, 1);
        }
    }
    c.family("magnitudes 2^42..2^54", start);

    start = c.checked();
    const double inf = std::numeric_limits<double>::infinity();
    for (double x : {0.0, -0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(),
                     -std::numeric_limits<double>::quiet_NaN(), from_bits(0x7ff8000000000001ULL),
                     from_bits(0xfff0000000000001ULL), DBL_MAX, -DBL_MAX, DBL_MIN, -DBL_MIN, DBL_EPSILON})
        c.check(x);
    c.around(std::numeric_limits<double>::denorm_min(), 1000);
    c.around(DBL_MIN, 1000);
    c.around(-DBL_MIN, 1000);
    for (long long i = 0, n = scaled(scale, 200000); i < n; ++i)
        c.check(from_bits((rng.next() & 0x800fffffffffffffULL)));  // subnormals
    c.around(0.005, 100000);  // the step between 0 and 0.01
    c.around(-0.005, 100000);
    c.family("zeros, infinities, NaN, subnormals", start);
}

}  // namespace

int main(int argc, char** argv) {
    const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    Py_InitializeEx(0);
    {
        Checker c;
        run(c, scale);
        std::printf("product rounded onto a half: %lld cases\n", c.product_halves());
        std::printf("checked %lld mismatches %lld\n", c.checked(), c.mismatches());
        const int status = c.mismatches() == 0 ? 0 : 1;
        if (Py_FinalizeEx() < 0) return 2;
        return status;
    }
}
