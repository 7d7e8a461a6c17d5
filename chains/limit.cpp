#include "limit.hpp"

#include "capi/module.hpp"

#include <algorithm>
#include <cmath>

namespace chains {

LimitResult limit(const LimitInput& in) {
    const auto n = static_cast<std::size_t>(in.n);
    const std::size_t stakes = in.bet.size();
    const double p = in.hit, q = 1.0 - in.hit;
    LimitResult r{std::vector<double>(n, 0.0), std::vector<std::int32_t>(n, -1), 0.0, 0, 0};
    if (n == 0 || stakes == 0) return r;
    auto balance = [&](std::size_t j) { return in.start + in.step * (in.lo + static_cast<long long>(j)); };
    // Lattice moves of each stake: a miss takes the bet, a hit adds the payout on top.
    std::vector<long long> down(stakes), up(stakes);
    for (std::size_t k = 0; k < stakes; ++k) {
        down[k] = in.bet[k] / in.step;
        up[k] = (in.payout[k] - in.bet[k]) / in.step;
    }
    // How many stakes (a prefix by bet) fit at each balance.
    std::vector<std::int32_t> fit(n, 0);
    for (std::size_t j = 0, k = 0; j < n; ++j) {
        while (k < stakes && balance(j) >= in.fits[k]) ++k;
        fit[j] = static_cast<std::int32_t>(k);
    }
    std::vector<double>& v = r.value;
    // At or above the goal line a session is won; below the lattice (a miss
    // that the float check let through a rounding below the floor) it is lost.
    auto at = [&](long long j) {
        return j >= static_cast<long long>(n) ? 1.0 : j < 0 ? 0.0 : v[static_cast<std::size_t>(j)];
    };
    auto worth = [&](std::size_t j, std::size_t k) {
        const long long jj = static_cast<long long>(j);
        return p * at(jj + up[k]) + q * at(jj - down[k]);
    };
    // Highest balance first: a hit lands above, on values this sweep already
    // renewed. Every sweep starts from values no rule can fall short of
    // (they only rise, from 0), so the rule kept is never worse than them.
    const double tolerance = 1e-12;
    for (int round = 0; round < 200; ++round) {
        double residual = 0.0;
        ++r.improvements;
        for (std::size_t j = n; j-- > 0;) {
            double best = v[j];
            std::int32_t arg = r.stake[j];
            // Larger stakes first: of equal chances the bolder one is kept.
            for (std::size_t k = static_cast<std::size_t>(fit[j]); k-- > 0;) {
                const double w = worth(j, k);
                if (w > best) best = w, arg = static_cast<std::int32_t>(k);
            }
            residual = std::max(residual, best - v[j]);
            v[j] = best;
            r.stake[j] = arg;
        }
        r.residual = residual;
        if (residual * in.horizon <= tolerance) break;
        // Follow the rule kept until its values settle.
        for (int s = 0; s < 5000; ++s) {
            ++r.sweeps;
            double change = 0.0;
            for (std::size_t j = n; j-- > 0;) {
                if (r.stake[j] < 0) continue;
                const double w = worth(j, static_cast<std::size_t>(r.stake[j]));
                if (w > v[j]) change = std::max(change, w - v[j]), v[j] = w;
            }
            if (change * in.horizon <= tolerance * 1e-3) break;
        }
    }
    return r;
}

namespace {

double number(PyObject* o) {
    const double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) capi::raise();
    return v;
}

long long whole(PyObject* o) {
    const long long v = PyLong_AsLongLong(o);
    if (v == -1 && PyErr_Occurred()) capi::raise();
    return v;
}

std::vector<long long> wholes(PyObject* seq) {
    capi::Ref fast = capi::Ref::steal(PySequence_Fast(seq, "a sequence of whole cents is needed"));
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.get());
    std::vector<long long> out;
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) out.push_back(whole(PySequence_Fast_GET_ITEM(fast.get(), i)));
    return out;
}

// The interpreter's lock let go for the solve, taken back however it ends.
class Unlocked {
public:
    Unlocked() : state_(PyEval_SaveThread()) {}
    ~Unlocked() { PyEval_RestoreThread(state_); }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

private:
    PyThreadState* state_;
};

}  // namespace

PyObject* limit_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs) noexcept {
    return capi::guarded([&] {
        if (nargs != 10) {
            PyErr_Format(PyExc_TypeError, "limit() takes exactly 10 arguments (%zd given)", nargs);
            capi::raise();
        }
        LimitInput in;
        in.start = whole(args[0]);
        in.goal = whole(args[1]);
        in.step = whole(args[2]);
        in.lo = whole(args[3]);
        in.n = whole(args[4]);
        in.bet = wholes(args[5]);
        in.payout = wholes(args[6]);
        in.fits = wholes(args[7]);
        in.hit = number(args[8]);
        in.horizon = number(args[9]);
        const std::size_t k = in.bet.size();
        bool ok = in.step > 0 && in.n >= 0 && in.n < (1LL << 31) && in.payout.size() == k && in.fits.size() == k &&
                  in.hit > 0.0 && in.hit < 1.0 && in.horizon >= 0.0;
        for (std::size_t i = 0; ok && i < k; ++i)
            ok = in.bet[i] > 0 && in.bet[i] % in.step == 0 && in.payout[i] % in.step == 0 &&
                 (i == 0 || (in.bet[i - 1] <= in.bet[i] && in.fits[i - 1] <= in.fits[i]));
        if (!ok) capi::raise(PyExc_ValueError, "limit(): inconsistent description");
        LimitResult r;
        {
            Unlocked unlocked;
            r = limit(in);
        }
        capi::Ref values = capi::Ref::steal(PyList_New(static_cast<Py_ssize_t>(r.value.size())));
        capi::Ref stakes = capi::Ref::steal(PyList_New(static_cast<Py_ssize_t>(r.stake.size())));
        for (std::size_t j = 0; j < r.value.size(); ++j) {
            PyList_SET_ITEM(values.get(), static_cast<Py_ssize_t>(j), capi::Ref::steal(PyFloat_FromDouble(r.value[j])).release());
            PyList_SET_ITEM(stakes.get(), static_cast<Py_ssize_t>(j), capi::Ref::steal(PyLong_FromLong(r.stake[j])).release());
        }
        return capi::Ref::steal(
            Py_BuildValue("(OOdLL)", values.get(), stakes.get(), r.residual, r.sweeps, r.improvements));
    });
}

}  // namespace chains
