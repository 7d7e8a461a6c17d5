// The table's books: one compact row per settled spin.
#include "table.hpp"

#include <algorithm>
#include <new>
#include <vector>

namespace simtable {

// Has to be set before books_column runs, which calls it to build every array it returns.
PyObject* array_type = nullptr;  // array.array, kept for the process

// Splits a spin over two groups of columns. results and balances grow by one entry per spin; at,
// staked, returned, on_numbers and covered grow only for a spin with something to tell, and at
// holds that spin's number. After three spins with a bet on the middle one alone, results has
// three entries and at is {1}. at stays ascending because results only grows here, and books_row's
// binary search relies on that.
void book(Books* b, long long result, long long staked, long long returned, long long balance, PyObject* covered,
          long long number_stake) {
    Columns& c = *b->columns;
    // A spin without money still gets an entry if its covered set is not empty, since a spin left
    // out here reads back as covering nothing.
    if (staked || returned || number_stake || capi::truth(covered)) {
        // Equal covered sets share one number, so each is stored once however many spins use it.
        // The reference found is borrowed.
        PyObject* found = PyDict_GetItemWithError(b->index, covered);
        long long k;
        if (found) {
            k = as_whole(found);
        } else {
            // Null means either a new set or a failed lookup, such as an unhashable object; only a
            // pending error tells them apart.
            if (PyErr_Occurred()) capi::raise();
            // The new set's number is the place it is about to take in sets: with only the empty
            // tuple there, it gets 1. index and sets must therefore grow together.
            k = PyList_GET_SIZE(b->sets);
            if (PyDict_SetItem(b->index, covered, whole(k).get()) < 0) capi::raise();
            if (PyList_Append(b->sets, covered) < 0) capi::raise();
        }
        // The size before this spin's result is pushed is the spin's own number, so this has to
        // come before the push into results.
        c.at.push_back(static_cast<long long>(c.results.size()));
        c.staked.push_back(staked);
        c.returned.push_back(returned);
        c.on_numbers.push_back(number_stake);
        c.covered.push_back(k);
    }
    c.results.push_back(result);
    c.balances.push_back(balance);
}

namespace {

PyObject* books_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    Books* b = reinterpret_cast<Books*>(self);
    b->columns = new (std::nothrow) Columns();
    b->sets = PyList_New(0);
    b->index = PyDict_New();
    // tp_alloc zeroes the object and books_dealloc accepts null members, so a half-built object
    // can be released the usual way. The nothrow new sets no Python error, hence PyErr_NoMemory
    // for that case; the list and the dict set their own.
    if (!b->columns || !b->sets || !b->index) {
        const bool no_memory = !b->columns;
        Py_DECREF(self);
        return no_memory ? PyErr_NoMemory() : nullptr;
    }
    // The empty tuple takes place 0 in both containers, so a stake with an empty covered tuple
    // finds 0 instead of adding a set. Both take their own reference, and the local one is dropped
    // at the end.
    PyObject* none = PyTuple_New(0);
    if (!none || PyList_Append(b->sets, none) < 0 || PyDict_SetItem(b->index, none, whole(0).get()) < 0) {
        Py_XDECREF(none);
        Py_DECREF(self);
        return nullptr;
    }
    Py_DECREF(none);
    return self;
}

void books_dealloc(PyObject* self) noexcept {
    Books* b = reinterpret_cast<Books*>(self);
    delete b->columns;
    b->columns = nullptr;
    Py_CLEAR(b->sets);
    Py_CLEAR(b->index);
    // Read before tp_free, because self may not be touched after it.
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);  // a heap type: each instance holds it
}

PyObject* books_append(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return capi::guarded([&] {
        static constexpr capi::Signature<6> sig{
            "append", 6, {"result", "staked", "returned", "balance", "covered", "number_stake"}};
        PyObject* a[sig.params.size()];
        capi::bind_args(sig, args, nargs, kwnames, a);
        // All numbers are converted before book changes a column, so an argument that fails to
        // convert leaves the books as they were.
        const long long result = as_whole(a[param(sig, "result")]);
        const long long staked = as_whole(a[param(sig, "staked")]);
        const long long returned = as_whole(a[param(sig, "returned")]);
        const long long balance = as_whole(a[param(sig, "balance")]);
        const long long number_stake = as_whole(a[param(sig, "number_stake")]);
        book(reinterpret_cast<Books*>(self), result, staked, returned, balance, a[param(sig, "covered")], number_stake);
        return capi::none();
    });
}

// Counts spins, with or without a bet, and so is the upper bound for the index of books_row.
Py_ssize_t books_len(PyObject* self) noexcept {
    return static_cast<Py_ssize_t>(reinterpret_cast<Books*>(self)->columns->results.size());
}

// Spin i (from 0, in range) as (result, staked, returned, balance, covered, number_stake).
PyObject* books_row(PyObject* self, PyObject* index) noexcept {
    return capi::guarded([&] {
        Books* b = reinterpret_cast<Books*>(self);
        const Columns& c = *b->columns;
        const long long i = as_whole(index);
        // A negative index is refused, not counted from the end as in a Python list.
        if (i < 0 || i >= static_cast<long long>(c.results.size())) capi::raise(PyExc_IndexError, "no such settled spin");
        // Finds the first bet entry at or after spin i. With at = {1, 4}, spin 4 gives k = 1,
        // while spin 2 lands on the entry for 4, does not match and is returned with zeros and an
        // empty tuple.
        const auto found = std::lower_bound(c.at.begin(), c.at.end(), i);
        const auto ii = static_cast<std::size_t>(i);
        if (found == c.at.end() || *found != i)
            return Ref::steal(Py_BuildValue("(LiiL()i)", c.results[ii], 0, 0, c.balances[ii], 0));
        const auto k = static_cast<std::size_t>(found - c.at.begin());
        // A borrowed reference; the "O" in the format below adds the one that the row keeps.
        PyObject* covered = PyList_GetItem(b->sets, static_cast<Py_ssize_t>(c.covered[k]));
        if (!covered) capi::raise();
        return Ref::steal(Py_BuildValue("(LLLLOL)", c.results[ii], c.staked[k], c.returned[k], c.balances[ii],
                                        covered, c.on_numbers[k]));
    });
}

// Column k (results, balances, at, staked, returned, on_numbers, covered) as a fresh array('q').
PyObject* books_column(PyObject* self, PyObject* which) noexcept {
    return capi::guarded([&] {
        const Columns& c = *reinterpret_cast<Books*>(self)->columns;
        // The order here is what gives k its meaning. Columns 0 and 1 have one entry per spin, the
        // other five one per bet entry, so their lengths differ.
        const std::vector<long long>* columns[] = {&c.results, &c.balances, &c.at, &c.staked,
                                                   &c.returned, &c.on_numbers, &c.covered};
        const long long k = as_whole(which);
        if (k < 0 || k >= 7) capi::raise(PyExc_IndexError, "no such column");
        const std::vector<long long>& v = *columns[k];
        static_assert(sizeof(long long) == 8, "the books' columns are 64-bit");
        // Copies the raw 64-bit values; array('q') reads such bytes back as machine integers. The
        // result is detached from the books, and later spins do not show in it.
        Ref bytes = Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(v.data()),
                                                         static_cast<Py_ssize_t>(v.size() * sizeof(long long))));
        static PyObject* q = nullptr;
        if (!q) q = capi::intern("q");
        return capi::call(array_type, {q, bytes.get()});
    });
}

// The slice end is cut to the list's length, so this takes the whole list. Handing out a copy
// keeps a caller's edits from shifting the places that the covered column refers to.
PyObject* books_sets(PyObject* self, void*) noexcept {
    return PyList_GetSlice(reinterpret_cast<Books*>(self)->sets, 0, PY_SSIZE_T_MAX);
}

PyMethodDef books_methods[] = {
    {"append", capi::as_cfunction(books_append), capi::kFastcall, "Books one settled spin."},
    {"_row", books_row, METH_O, "Spin i as (result, staked, returned, balance, covered, number_stake)."},
    {"_column", books_column, METH_O, "A column of the books as a fresh array('q')."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef books_getset[] = {
    {"_sets", books_sets, nullptr, "The distinct covered sets (a copy); index 0: nothing covered.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

char books_doc[] = "The table's books: one compact row per settled spin.";

PyType_Slot books_slots[] = {
    {Py_tp_doc, books_doc},
    {Py_tp_new, reinterpret_cast<void*>(books_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(books_dealloc)},
    {Py_tp_methods, books_methods},
    {Py_tp_getset, books_getset},
    {Py_sq_length, reinterpret_cast<void*>(books_len)},
    {0, nullptr},
};

}  // namespace

PyType_Spec books_spec = {"simhost._table.Books", sizeof(Books), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
                          books_slots};

}  // namespace simtable
