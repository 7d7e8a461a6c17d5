// simhost._chains: the exact-odds chains of the simulated host, compiled.
// Private to the simulated host (simhost/odds/), never part of the
// strategy module's namespace.
#include "capi/module.hpp"
#include "common/model.hpp"
#include "limit.hpp"
#include "live.hpp"
#include "money.hpp"
#include "offline.hpp"
#include "pool.hpp"

#include <cmath>
#include <iterator>
#include <vector>

namespace chains {
namespace {

using capi::Ref;

// PyFloat_AsDouble answers -1.0 both for a real -1.0 and for a failure, so the pending error is
// looked up only for that value. NaN and infinity pass through: a caller that can't take them has
// to test for them itself.
double number(PyObject* o) {
    const double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) capi::raise();
    return v;
}

// As number() does, this takes -1 for a failure only when an error is pending. An int beyond 64
// bits ends here with the OverflowError that PyLong_AsLongLong has set.
long long whole(PyObject* o) {
    const long long v = PyLong_AsLongLong(o);
    if (v == -1 && PyErr_Occurred()) capi::raise();
    return v;
}

// An int that fits an int; the interpreter's OverflowError otherwise.
int small(PyObject* o) {
    const long long v = whole(o);
    // The bound is 2^30 on either side, tighter than an int needs: 1,500,000,000 would fit one but
    // is refused. Negative values down to -2^30 get through.
    if (v < -(1LL << 30) || v > (1LL << 30)) capi::raise(PyExc_OverflowError, "a depth out of range");
    return static_cast<int>(v);
}

// METH_FASTCALL hands over a bare array and its length, which nobody has compared with the
// signature. This therefore has to run before the first args[i] is read.
void arity(const char* name, Py_ssize_t nargs, Py_ssize_t least, Py_ssize_t most) {
    if (nargs < least || nargs > most) {
        if (least == most)
            PyErr_Format(PyExc_TypeError, "%s() takes exactly %zd arguments (%zd given)", name, least, nargs);
        else
            PyErr_Format(PyExc_TypeError, "%s() takes from %zd to %zd arguments (%zd given)", name, least, most,
                         nargs);
        capi::raise();
    }
}

// The interpreter's lock let go for a stretch of pure C++ (the live solve
// can take seconds, and the form server answers other requests meanwhile);
// taken back however the stretch ends.
class WithoutInterpreterLock {
public:
    // The calling thread must hold the lock here. From this point to the destructor no Python
    // object may be touched, not even a reference count, so arguments are converted before the
    // block and results are built after it.
    WithoutInterpreterLock() : state_(PyEval_SaveThread()) {}
    // Being a destructor, this also runs while an exception unwinds, so the lock is held again
    // before anything outside the block handles that exception.
    ~WithoutInterpreterLock() { PyEval_RestoreThread(state_); }
    WithoutInterpreterLock(const WithoutInterpreterLock&) = delete;
    WithoutInterpreterLock& operator=(const WithoutInterpreterLock&) = delete;

private:
    // The thread state that PyEval_SaveThread detached; the same thread has to give it back.
    PyThreadState* state_;
};

// Converts any iterable, in order. PySequence_Fast gives back a list or tuple itself and copies
// anything else into a list; its items are borrowed, so `fast` has to live until the loop ends. An
// exception from f drops the partly filled vector.
template <class T, class F>
std::vector<T> each(PyObject* seq, F&& f) {
    Ref fast = Ref::steal(PySequence_Fast(seq, "a sequence is needed"));
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.get());
    std::vector<T> out;
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) out.push_back(f(PySequence_Fast_GET_ITEM(fast.get(), i)));
    return out;
}

double work_of(PyObject* o) {
    const double w = number(o);
    // Written as a negated comparison so that NaN is refused as well, since every comparison with
    // NaN is false. Infinity is accepted and amounts to no bound.
    if (!(w >= 0.0)) capi::raise(PyExc_ValueError, "the work allowed must be 0 or more");
    return w;
}

// Multiply-adds an offline solve may spend unless told otherwise: some seconds.
constexpr double kOfflineWork = 3e10;

// The twelve items that describe one chain.
constexpr Py_ssize_t kDescription = 12;

// Reads exactly kDescription items by position and checks no count, so the caller must have done
// that. Only types and the range of the two depths are checked here; whether the numbers agree
// with each other is left to LiveChain::build, which answers with a status, not an exception.
LiveInput description(PyObject* const* args) {
    LiveInput in;
    in.start = whole(args[0]);
    in.floor = whole(args[1]);
    in.goal = whole(args[2]);
    in.step = whole(args[3]);
    in.lo = whole(args[4]);
    in.hi = whole(args[5]);
    in.depth = small(args[6]);
    in.bet = each<long long>(args[7], whole);
    in.payout = each<long long>(args[8], whole);
    in.fits = each<long long>(args[9], whole);
    in.allowed = each<bool>(args[10], [](PyObject* o) { return capi::truth(o); });
    in.wait_depth = small(args[11]);
    return in;
}

Ref text(const char* s) { return Ref::steal(PyUnicode_FromString(s)); }

// The list of f(x) for every x of v, in order.
template <class V, class F>
Ref list_of(const V& v, F&& f) {
    // A new list has null slots, and PyList_SET_ITEM takes over the reference it is given, hence
    // the release(). If f throws halfway, the list is dropped with its remaining slots still null,
    // which the interpreter allows.
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(std::size(v))));
    Py_ssize_t k = 0;
    for (const auto& x : v) PyList_SET_ITEM(list.get(), k++, f(x).release());
    return list;
}

// The order of the items is what Python callers unpack, so it changes only together with them. "O"
// takes a reference of its own, which leaves the local Refs free to drop theirs on return.
Ref result(const LiveResult& r) {
    Ref final = list_of(r.final, [](const auto& f) { return Ref::steal(Py_BuildValue("(Ld)", f.first, f.second)); });
    Ref status = text(name(r.status));
    return Ref::steal(Py_BuildValue("(OLdOddddLdd)", status.get(), r.reachable, r.never, final.get(), r.bets,
                                    r.staked, r.watch_primed, r.watch_fresh, r.sweeps, r.bound, r.work));
}

// offline(base_unit, balance, goal, max_loss, max_states[, work]) ->
// (status, solved, states, yes, no, none, expected_spins)
PyObject* offline_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs) noexcept {
    // The function is noexcept and called from C, so no exception may leave it; the whole body,
    // argument checks included, runs inside the guard.
    return capi::guarded([&] {
        arity("offline", nargs, 5, 6);
        const double a = number(args[0]), b = number(args[1]), g = number(args[2]), l = number(args[3]);
        const long long states = whole(args[4]);
        const double work = nargs > 5 ? work_of(args[5]) : kOfflineWork;
        // Declared outside the block so that it outlives the unlocked stretch and can be turned
        // into Python objects once the lock is back.
        OfflineResult r;
        {
            WithoutInterpreterLock unlocked;
            r = offline(a, b, g, l, states, work);
        }
        Ref status = text(name(r.status));
        // "N" hands over the new reference from PyBool_FromLong, where "O" would add a second one
        // that nobody drops. The status uses "O" because its Ref still owns it.
        return Ref::steal(Py_BuildValue("(ONLdddd)", status.get(), PyBool_FromLong(r.solved), r.states, r.yes,
                                        r.no, r.none, r.spins));
    });
}

// live(start, floor, goal, step, lo, hi, depth, bets, payouts, fits, allowed,
// wait_depth, work[, method]) -> (status, reachable, never, [(cents, p)],
// bets, staked, watch_primed, watch_fresh, sweeps, bound, work_spent)
PyObject* live_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs) noexcept {
    return capi::guarded([&] {
        arity("live", nargs, kDescription + 1, kDescription + 2);
        // The description takes args[0] to args[11], the work is args[12] and the optional method
        // args[13].
        const LiveInput in = description(args);
        const double work = work_of(args[kDescription]);
        Method method = Method::choose;
        if (nargs == kDescription + 2) {
            // Tests only: 1 forces the sweeps, 2 the banded elimination, 3 the
            // same in the reverse order, 4 BiCGSTAB preconditioned by the
            // sweeps; -2 the banded elimination with every row reduced in
            // full (none taken as the repeat of another).
            const long long m = whole(args[kDescription + 1]);
            if (m == -2) {
                method = Method::band_whole;
            } else {
                if (m < 0 || m > 4) capi::raise(PyExc_ValueError, "live(): method is 0 to 4, or -2");
                // The cast relies on the enumerators of Method having the numbers listed above, so
                // reordering them would silently change what a caller forces. -2 is mapped by name
                // instead, and -1 is refused.
                method = static_cast<Method>(m);
            }
        }
        LiveResult r;
        {
            WithoutInterpreterLock unlocked;
            r = live(in, work, method);
        }
        return result(r);
    });
}

// live_many(descriptions, work[, threads]) -> [live's result per description]
// Each description is live's first twelve arguments; all are solved on a
// pool of threads (0: one per core) with the interpreter's lock let go.
PyObject* live_many_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs) noexcept {
    return capi::guarded([&] {
        arity("live_many", nargs, 2, 3);
        // Every description is converted before any solving, because the pool's threads run
        // without the lock and can't read Python objects. One malformed description therefore
        // fails the whole call before any work is spent.
        std::vector<LiveInput> inputs = each<LiveInput>(args[0], [](PyObject* d) {
            Ref fast = Ref::steal(PySequence_Fast(d, "a chain's description is a sequence"));
            // description() reads twelve items straight from the array, so a shorter sequence
            // would be read past its end without this test.
            if (PySequence_Fast_GET_SIZE(fast.get()) != kDescription)
                capi::raise(PyExc_ValueError, "live_many(): each description has 12 items");
            return description(PySequence_Fast_ITEMS(fast.get()));
        });
        // The bound holds for each chain, not for the call: 100 descriptions with 1e9 each may
        // spend 1e11 in all.
        const double work = work_of(args[1]);
        const long long threads = nargs > 2 ? whole(args[2]) : 0;
        // Tested before the cast below, which would turn a negative count into a huge unsigned
        // one.
        if (threads < 0 || threads > 1024) capi::raise(PyExc_ValueError, "live_many(): threads is 0 to 1024");
        // Sized in full before the threads start and never resized while they run. Each index
        // writes only its own slot, so no lock is needed and the results keep the order of the
        // descriptions, whichever chain finishes first.
        std::vector<LiveResult> out(inputs.size());
        {
            WithoutInterpreterLock unlocked;
            for_each_index(inputs.size(), static_cast<unsigned>(threads),
                           [&](std::size_t i) { out[i] = live(inputs[i], work, Method::choose, false); });
        }
        return list_of(out, result);
    });
}

// limit(start, goal, step, lo, n, bets, payouts, fits, hit, horizon)
//   -> (values, stakes, residual, sweeps, improvements)
PyObject* limit_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs) noexcept {
    return capi::guarded([&] {
        arity("limit", nargs, 10, 10);
        LimitInput in;
        in.start = whole(args[0]);
        in.goal = whole(args[1]);
        in.step = whole(args[2]);
        in.lo = whole(args[3]);
        in.n = whole(args[4]);
        in.bet = each<long long>(args[5], whole);
        in.payout = each<long long>(args[6], whole);
        in.fits = each<long long>(args[7], whole);
        in.hit = number(args[8]);
        in.horizon = number(args[9]);
        const std::size_t k = in.bet.size();
        // The order matters: step > 0 is settled before the loop takes remainders by it, and the
        // equal lengths before the loop indexes payout and fits. NaN for hit or horizon fails its
        // comparison and is refused.
        bool ok = in.step > 0 && in.n >= 0 && in.n < (1LL << 31) && in.payout.size() == k && in.fits.size() == k &&
                  in.hit > 0.0 && in.hit < 1.0 && in.horizon >= 0.0;
        // Bets must be positive multiples of the step, and bets and fits may repeat but not fall.
        // With a step of 50, bets of 100, 100, 200 pass; 100, 120 fails because 120 % 50 is 20,
        // and 200, 100 fails because it falls. An empty list of bets passes.
        for (std::size_t i = 0; ok && i < k; ++i)
            ok = in.bet[i] > 0 && in.bet[i] % in.step == 0 && in.payout[i] % in.step == 0 &&
                 (i == 0 || (in.bet[i - 1] <= in.bet[i] && in.fits[i - 1] <= in.fits[i]));
        if (!ok) capi::raise(PyExc_ValueError, "limit(): inconsistent description");
        LimitResult r;
        {
            WithoutInterpreterLock unlocked;
            r = limit(in);
        }
        Ref values = list_of(r.value, [](double v) { return Ref::steal(PyFloat_FromDouble(v)); });
        Ref stakes = list_of(r.stake, [](auto stake) { return Ref::steal(PyLong_FromLong(stake)); });
        return Ref::steal(
            Py_BuildValue("(OOdLL)", values.get(), stakes.get(), r.residual, r.sweeps, r.improvements));
    });
}

// The books of a real-money chain: its first seven arguments.
MoneyInput books(PyObject* const* args) {
    // money and money_sample share these seven leading arguments, so their own start at args[7].
    // Lengths and ranges are not compared here: valid() does that at the start of both solvers.
    MoneyInput in;
    in.start = whole(args[0]);
    in.floor = whole(args[1]);
    in.goal = whole(args[2]);
    in.bet = each<long long>(args[3], whole);
    in.payout = each<long long>(args[4], whole);
    in.fits = each<long long>(args[5], whole);
    in.allowed = each<bool>(args[6], [](PyObject* o) { return capi::truth(o); });
    return in;
}

// money(start, floor, goal, bets, payouts, fits, allowed, work, staked,
// tolerance) -> (status, states, layers, extra_unit, ended, staked_cents,
// [(balance, step, p)], [(real cents, p)])
PyObject* money_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs) noexcept {
    return capi::guarded([&] {
        arity("money", nargs, 10, 10);
        const MoneyInput in = books(args);
        const double work = work_of(args[7]);
        // A negative value is meaningful: money_exact then skips its early estimate of the layers
        // needed and relies on the work bound inside its loop. From 0 up, the estimate can refuse
        // the chain before it is factored.
        const double staked = number(args[8]);
        const double tolerance = number(args[9]);
        // The layers are solved while the probability not yet ended exceeds the tolerance. At 1
        // that would stop before the first layer, so 1 itself is refused, and NaN with it.
        if (!(tolerance >= 0.0 && tolerance < 1.0)) capi::raise(PyExc_ValueError, "money(): tolerance is 0 to 1");
        MoneyResult r;
        {
            WithoutInterpreterLock unlocked;
            r = money_exact(in, work, staked, tolerance);
        }
        // Both lists stay empty when the solve stops early, even though the counts of states and
        // layers may already be filled in, so the status has to be read first.
        Ref ends = list_of(r.ends, [](const auto& e) {
            return Ref::steal(Py_BuildValue("(LLd)", e.balance, e.step, e.p));
        });
        Ref real = list_of(r.real, [](const auto& x) { return Ref::steal(Py_BuildValue("(Ld)", x.first, x.second)); });
        Ref status = text(name(r.status));
        return Ref::steal(Py_BuildValue("(OLLLddOO)", status.get(), r.states, r.layers, r.extra_unit, r.ended,
                                        r.staked, ends.get(), real.get()));
    });
}

std::uint64_t seed_of(PyObject* o) {
    const unsigned long long v = PyLong_AsUnsignedLongLong(o);
    // The error value is 2^64 - 1, which is also a valid seed, so the pending error decides. A
    // negative int is an OverflowError.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) capi::raise();
    return v;
}

// money_sample(start, floor, goal, bets, payouts, fits, allowed, seed,
// samples, max_bets) -> (status, [(real cents, sessions)],
// [(balance, step, sessions)], staked_cents, ahead, bets)
PyObject* money_sample_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs) noexcept {
    return capi::guarded([&] {
        arity("money_sample", nargs, 10, 10);
        const MoneyInput in = books(args);
        const std::uint64_t seed = seed_of(args[7]);
        const long long samples = whole(args[8]);
        if (samples < 1 || samples > (1LL << 40)) capi::raise(PyExc_ValueError, "money_sample(): samples out of range");
        // Here work_of() only serves as the test for a number of 0 or more: the value caps the
        // bets of all sessions together. With a cap of 10, the 11th bet ends the run as
        // out_of_work, with bets at 11 and both lists empty.
        const double max_bets = work_of(args[9]);
        MoneySample r;
        {
            WithoutInterpreterLock unlocked;
            r = money_sample(in, seed, samples, max_bets);
        }
        Ref real = list_of(r.real, [](const auto& x) { return Ref::steal(Py_BuildValue("(LL)", x.first, x.second)); });
        // Each entry is a nested pair, ((balance, step), sessions), flattened here into one tuple
        // of three.
        Ref ends = list_of(r.ends, [](const auto& e) {
            return Ref::steal(Py_BuildValue("(LLL)", e.first.first, e.first.second, e.second));
        });
        Ref status = text(name(r.status));
        return Ref::steal(
            Py_BuildValue("(OOOdLL)", status.get(), real.get(), ends.get(), r.staked, r.ahead, r.bets));
    });
}

// pockets(seed, n) -> the first n pockets of the sampler's generator (its
// stream is the same on every platform).
PyObject* pockets_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs) noexcept {
    return capi::guarded([&] {
        arity("pockets", nargs, 2, 2);
        // money_sample seeds its Wheel in the same way and draws one pocket per bet, so for the
        // same seed item k here is the pocket of its bet k, counted from 0 across all sessions.
        Wheel wheel(seed_of(args[0]));
        const long long n = whole(args[1]);
        // The cap of 2^24 pockets comes before the list is allocated. The loop keeps the
        // interpreter's lock throughout, as every item is a new Python object.
        if (n < 0 || n > (1LL << 24)) capi::raise(PyExc_ValueError, "pockets(): n out of range");
        Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(n)));
        for (Py_ssize_t k = 0; k < static_cast<Py_ssize_t>(n); ++k)
            PyList_SET_ITEM(list.get(), k, Ref::steal(PyLong_FromLong(wheel.pocket())).release());
        return list;
    });
}

// METH_FASTCALL has to match the (self, args, nargs) signature of these functions, because the
// cast hides a mismatch from the compiler. The null entry ends the table.
PyMethodDef methods[] = {
    {"offline", capi::as_cfunction(offline_fn), METH_FASTCALL,
     "The module's offline model, exactly; the status says how the solve ended."},
    {"live", capi::as_cfunction(live_fn), METH_FASTCALL,
     "The live strategy's chain, exactly; the status says how the solve ended."},
    {"live_many", capi::as_cfunction(live_many_fn), METH_FASTCALL,
     "Many live chains at once, on a pool of threads."},
    {"limit", capi::as_cfunction(limit_fn), METH_FASTCALL,
     "The most any staking rule can reach, per balance, with the stake that reaches it."},
    {"money", capi::as_cfunction(money_fn), METH_FASTCALL,
     "The real money at the end of a session, exactly, in layers of extra money."},
    {"money_sample", capi::as_cfunction(money_sample_fn), METH_FASTCALL,
     "The real money at the end of seeded sessions of the same books."},
    {"pockets", capi::as_cfunction(pockets_fn), METH_FASTCALL, "The first pockets of the sampler's generator."},
    {nullptr, nullptr, 0, nullptr},
};

// Runs for each module object the interpreter creates, and publishes the constants the C++ code
// itself uses, so that Python needs no copy that could drift.
int exec(PyObject* module) noexcept {
    return capi::exec_guarded([&] {
        Ref prog = Ref::steal(PyTuple_New(orv::kSteps));
        for (int k = 0; k < orv::kSteps; ++k)
            PyTuple_SET_ITEM(prog.get(), k, Ref::steal(PyLong_FromLong(orv::kProg[k])).release());
        // PyModule_AddObjectRef takes its own reference whether or not it succeeds, so `prog` can
        // drop its own on either path. PyModule_AddObject would need different handling.
        if (PyModule_AddObjectRef(module, "OFFLINE_PROGRESSION", prog.get()) < 0) capi::raise();
        Ref winning = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(orv::kWinning.size())));
        for (std::size_t k = 0; k < orv::kWinning.size(); ++k)
            PyTuple_SET_ITEM(winning.get(), static_cast<Py_ssize_t>(k),
                             Ref::steal(PyLong_FromLong(orv::kWinning[k])).release());
        if (PyModule_AddObjectRef(module, "OFFLINE_WINNING", winning.get()) < 0) capi::raise();
        Ref statuses = Ref::steal(Py_BuildValue("(ssss)", name(Status::success), name(Status::out_of_work),
                                                name(Status::not_converging), name(Status::invalid_input)));
        if (PyModule_AddObjectRef(module, "STATUSES", statuses.get()) < 0) capi::raise();
        // 2^30 fits a long even where that has 32 bits; a larger kMaxLattice could be cut short by
        // this cast.
        if (PyModule_AddIntConstant(module, "MAX_LATTICE", static_cast<long>(kMaxLattice)) < 0) capi::raise();
    });
}

// Support for an interpreter lock of its own is a promise that interpreters share no unguarded
// mutable state. A cached PyObject* or a writable static variable added to this module would break
// it.
PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec)},
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {0, nullptr},
};

// A size of 0 means no state per module, so there is nothing to traverse, clear or free.
// Multi-phase initialisation, which the slots ask for, doesn't accept a negative size.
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

// The name must be PyInit_ followed by the last part of the module's name, "_chains", hence the
// two underscores. It returns the definition, not a module: the interpreter creates the module and
// then runs exec.
PyMODINIT_FUNC PyInit__chains() { return PyModuleDef_Init(&chains::chains_module); }
