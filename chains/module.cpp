// simhost._chains: the exact-odds chains of the simulated host, compiled.
// Private to the simulated host (simhost/odds/), never part of the
// strategy module's namespace.
#include "capi/module.hpp"
#include "limit.hpp"
#include "live.hpp"
#include "offline.hpp"

#include <optional>
#include <vector>

namespace chains {
namespace {

using capi::Ref;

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

void arity(const char* name, Py_ssize_t nargs, Py_ssize_t expected) {
    if (nargs != expected) {
        PyErr_Format(PyExc_TypeError, "%s() takes exactly %zd arguments (%zd given)", name, expected, nargs);
        capi::raise();
    }
}

// The interpreter's lock let go for a stretch of pure C++ (the live solve
// can take a tenth of a second, and the form server answers other requests
// meanwhile); taken back however the stretch ends.
class WithoutInterpreterLock {
public:
    WithoutInterpreterLock() : state_(PyEval_SaveThread()) {}
    ~WithoutInterpreterLock() { PyEval_RestoreThread(state_); }
    WithoutInterpreterLock(const WithoutInterpreterLock&) = delete;
    WithoutInterpreterLock& operator=(const WithoutInterpreterLock&) = delete;

private:
    PyThreadState* state_;
};

template <class T, class F>
std::vector<T> each(PyObject* seq, F&& f) {
    Ref fast = Ref::steal(PySequence_Fast(seq, "a sequence is needed"));
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.get());
    std::vector<T> out;
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) out.push_back(f(PySequence_Fast_GET_ITEM(fast.get(), i)));
    return out;
}

// offline(base_unit, balance, goal, max_loss, max_states) -> None, or
// (solved, states, yes, no, none, expected_spins)
PyObject* offline_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs) noexcept {
    return capi::guarded([&] {
        arity("offline", nargs, 5);
        const auto r = offline(number(args[0]), number(args[1]), number(args[2]), number(args[3]), whole(args[4]));
        if (!r) return capi::none();
        return Ref::steal(Py_BuildValue("(NLdddd)", PyBool_FromLong(r->solved), r->states, r->yes, r->no, r->none,
                                        r->spins));
    });
}

// live(start, floor, goal, step, lo, hi, depth, bets, payouts, fits, allowed,
// wait_depth, work[, method]) -> None, or (reachable, never, [(cents, p)], bets, staked,
// watch_primed, watch_fresh, sweeps, unresolved)
PyObject* live_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs) noexcept {
    return capi::guarded([&] {
        if (nargs != 14) arity("live", nargs, 13);
        LiveInput in;
        in.start = whole(args[0]);
        in.floor = whole(args[1]);
        in.goal = whole(args[2]);
        in.step = whole(args[3]);
        in.lo = whole(args[4]);
        in.hi = whole(args[5]);
        in.depth = static_cast<int>(whole(args[6]));
        in.bet = each<long long>(args[7], whole);
        in.payout = each<long long>(args[8], whole);
        in.fits = each<long long>(args[9], whole);
        in.allowed = each<bool>(args[10], [](PyObject* o) { return capi::truth(o); });
        in.wait_depth = static_cast<int>(whole(args[11]));
        in.work = number(args[12]);
        if (nargs == 14) {
            // Tests only: 1 forces the sweeps, 2 the banded elimination.
            const long long m = whole(args[13]);
            if (m < 0 || m > 2) capi::raise(PyExc_ValueError, "live(): method is 0, 1 or 2");
            in.method = static_cast<Method>(m);
        }
        const std::size_t steps = in.bet.size();
        if (steps == 0 || in.payout.size() != steps || in.fits.size() != steps || in.allowed.size() != steps ||
            in.step <= 0 || in.depth < static_cast<int>(steps))
            capi::raise(PyExc_ValueError, "live(): inconsistent chain description");
        std::optional<LiveResult> r;
        {
            WithoutInterpreterLock unlocked;
            r = live(in);
        }
        if (!r) return capi::none();
        Ref final = Ref::steal(PyList_New(static_cast<Py_ssize_t>(r->final.size())));
        for (std::size_t k = 0; k < r->final.size(); ++k)
            PyList_SET_ITEM(final.get(), static_cast<Py_ssize_t>(k),
                            Ref::steal(Py_BuildValue("(Ld)", r->final[k].first, r->final[k].second)).release());
        return Ref::steal(Py_BuildValue("(LdOddddLd)", r->reachable, r->never, final.get(), r->bets, r->staked,
                                        r->watch_primed, r->watch_fresh, r->sweeps, r->unresolved));
    });
}

PyMethodDef methods[] = {
    {"offline", capi::as_cfunction(offline_fn), METH_FASTCALL,
     "The module's offline model, exactly: None when the sparse path is needed."},
    {"live", capi::as_cfunction(live_fn), METH_FASTCALL,
     "The live strategy's chain, exactly: None when the sparse path is needed."},
    {"limit", capi::as_cfunction(limit_fn), METH_FASTCALL,
     "The most any staking rule can reach, per balance, with the stake that reaches it."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot slots[] = {
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {0, nullptr},
};

PyModuleDef chains_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "simhost._chains",
    .m_doc = "Exact-odds chains of the simulated host, compiled (private).",
    .m_size = 0,
    .m_methods = methods,
    .m_slots = slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace
}  // namespace chains

PyMODINIT_FUNC PyInit__chains() { return PyModuleDef_Init(&chains::chains_module); }
