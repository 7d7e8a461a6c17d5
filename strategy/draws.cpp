// The draw guard: which route of draws.hpp gives exactly random.randint(0, 36)
// on the namespace's `random` at this moment.
#include "draws.hpp"
#include "process.hpp"

#include <string>

namespace orv {

const Names& names() {
    auto& made = process().names;
    if (!made) made.emplace();
    return *made;
}

namespace {

// type.__dict__[name] (borrowed from the dict the type keeps), or null.
PyObject* own_attribute(PyObject* type, PyObject* name) {
    Ref dict = Ref::steal(PyType_GetDict(reinterpret_cast<PyTypeObject*>(type)));
    PyObject* v = PyDict_GetItemWithError(dict.get(), name);
    if (!v && PyErr_Occurred()) raise();
    return v;
}

// What attribute lookup finds for name along the type's MRO, read without
// running any Python code (borrowed, or null).
PyObject* type_lookup(PyTypeObject* type, PyObject* name) {
    PyObject* mro = type->tp_mro;
    if (!mro || !PyTuple_Check(mro)) return nullptr;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        PyObject* t = PyTuple_GET_ITEM(mro, i);
        if (!PyType_Check(t)) return nullptr;
        if (PyObject* v = own_attribute(t, name)) return v;
    }
    return nullptr;
}

std::optional<StockFunction> stock_function(const Ref& cls, const Ref& module, const char* name) {
    Ref key = text(name);
    PyObject* f = own_attribute(cls.get(), key.get());
    if (!f || !PyFunction_Check(f) || PyFunction_GetGlobals(f) != PyModule_GetDict(module.get())) return std::nullopt;
    const std::string qualname = std::string("Random.") + name;
    Ref q = attr(f, "__qualname__");
    if (!PyUnicode_Check(q.get()) || PyUnicode_CompareWithASCIIString(q.get(), qualname.c_str()) != 0)
        return std::nullopt;
    return StockFunction{Py_NewRef(f), Py_NewRef(PyFunction_GetCode(f)), Py_XNewRef(PyFunction_GetDefaults(f))};
}

// The stock getrandbits, drawn in C on a copy, against randint(0, 36).
bool c_method_proven(PyObject* random_class, PyObject* generator, PyCFunction getrandbits) {
    const Ref six = integer(6);
    return same_as_randint(random_class, generator, [&](PyObject* copy, int count, std::vector<long>& out) {
        while (static_cast<int>(out.size()) < count) {
            Ref r = Ref::steal(getrandbits(copy, six.get()));
            const long v = PyLong_AsLong(r.get());
            if (v == -1 && PyErr_Occurred()) raise();
            if (v < 37) out.push_back(v);
        }
        return true;
    });
}

// Found only while random.Random holds what random.py put there, so a class
// patched before the first call is never taken for the original.
std::optional<Stock> find_stock() {
    Ref module = standard_module("random");
    Ref cls = attr(module, "Random");
    Ref base = attr(standard_module("_random"), "Random");
    if (!PyType_Check(cls.get()) || !PyType_Check(base.get()) ||
        !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls.get()), reinterpret_cast<PyTypeObject*>(base.get())))
        return std::nullopt;
    auto randint = stock_function(cls, module, "randint");
    auto randrange = stock_function(cls, module, "randrange");
    auto randbelow = stock_function(cls, module, "_randbelow_with_getrandbits");
    if (!randint || !randrange || !randbelow) return std::nullopt;
    Ref key = text("getrandbits");
    PyObject* descr = own_attribute(base.get(), key.get());
    if (!descr || !Py_IS_TYPE(descr, &PyMethodDescr_Type)) return std::nullopt;
    // The C function behind the descriptor, as it binds to a generator.
    Ref probe = call(base, {Ref(integer(0)).get()});
    Ref bound = Ref::steal(PyObject_GetAttr(probe.get(), key.get()));
    if (!PyCFunction_Check(bound.get()) || PyCFunction_GetFlags(bound.get()) != METH_O ||
        PyCFunction_GetSelf(bound.get()) != probe.get())
        return std::nullopt;
    return Stock{reinterpret_cast<PyTypeObject*>(cls.release()), *randint, *randrange, *randbelow, Py_NewRef(descr),
                 PyCFunction_GetFunction(bound.get())};
}

const Stock* stock() {
    std::optional<Stock>& s = process().stock;
    if (!s) {
        try {
            s = find_stock();
        } catch (PythonError& e) {
            if (!e.ordinary()) throw;
            // Not found now; looked for again at the next check.
        }
    }
    return s ? &*s : nullptr;
}

// The identity checks say the stock functions are in place; this says they
// do what the C route assumes (randint(0, 36) is getrandbits(6) until below
// 37). Proven once per process, on a copy of the first generator's state.
bool c_method_holds(const Stock& s, PyObject* generator) {
    int& verdict = process().c_method_verdict;
    if (verdict < 0) {
        try {
            verdict = c_method_proven(reinterpret_cast<PyObject*>(s.random_class), generator, s.getrandbits) ? 1 : 0;
        } catch (PythonError& e) {
            if (!e.ordinary()) throw;
            return false;  // undecided: tried again at the next check
        }
    }
    return verdict == 1;
}

// True when obj.name resolves to the stock function bound to obj. The type's
// entry is checked first, so that the lookup itself runs no Python code.
bool bound_to_stock(PyObject* obj, PyObject* name, const StockFunction& function) {
    if (type_lookup(Py_TYPE(obj), name) != function.function) return false;
    Ref m = Ref::steal(PyObject_GetAttr(obj, name));
    return PyMethod_Check(m.get()) && function.is(PyMethod_GET_FUNCTION(m.get())) && PyMethod_GET_SELF(m.get()) == obj;
}

// Orvanta.random.randint as the interpreter would find it, or null when it
// is nothing the guard knows: from the module's dict, or bound on a
// generator standing in for the module.
Ref find_randint(PyObject* rnd, PyTypeObject* random_class, const StockFunction& stock_randint) {
    const Names& n = names();
    if (PyModule_CheckExact(rnd)) {
        PyObject* v = PyDict_GetItemWithError(PyModule_GetDict(rnd), n.randint);
        if (!v && PyErr_Occurred()) raise();
        return v ? Ref::borrow(v) : Ref();
    }
    if (Py_IS_TYPE(rnd, random_class) && Py_TYPE(rnd)->tp_getattro == PyObject_GenericGetAttr &&
        bound_to_stock(rnd, n.randint, stock_randint))
        return Ref::steal(PyObject_GetAttr(rnd, n.randint));
    return Ref();
}

}  // namespace

namespace {

// The generator behind Orvanta.random.randint when every step of that call
// is the stock one (borrowed), or null.
PyObject* stock_generator(PyObject* module, const Stock& s) {
    const Names& n = names();
    PyObject* rnd = peek_global(module, n.random);
    if (!rnd) return nullptr;
    Ref randint = find_randint(rnd, s.random_class, s.randint);
    if (!randint || !PyMethod_Check(randint.get()) || !s.randint.is(PyMethod_GET_FUNCTION(randint.get())))
        return nullptr;
    PyObject* gen = PyMethod_GET_SELF(randint.get());
    if (!Py_IS_TYPE(gen, s.random_class) || Py_TYPE(gen)->tp_getattro != PyObject_GenericGetAttr) return nullptr;
    if (!bound_to_stock(gen, n.randrange, s.randrange) || !bound_to_stock(gen, n.randbelow, s.randbelow))
        return nullptr;
    if (type_lookup(Py_TYPE(gen), n.getrandbits) != s.getrandbits_descr) return nullptr;
    Ref bits = Ref::steal(PyObject_GetAttr(gen, n.getrandbits));
    if (!PyCFunction_Check(bits.get()) || PyCFunction_GetFunction(bits.get()) != s.getrandbits ||
        PyCFunction_GetSelf(bits.get()) != gen || PyCFunction_GetFlags(bits.get()) != METH_O)
        return nullptr;
    return gen;
}

}  // namespace

void Draws::validate() {
    generator_ = nullptr;
    const Stock* stock_ptr = stock();
    if (!stock_ptr) return;
    const Stock& s = *stock_ptr;
    PyObject* found = stock_generator(module_, s);
    if (!found) return;
    Ref gen = Ref::borrow(found);
    const bool c_method = c_method_holds(s, gen.get());
    const bool layout = c_method && generator_layout_holds(reinterpret_cast<PyObject*>(s.random_class), gen.get());
    // The proofs run Python code at first use: what they vouch for must
    // still be there afterwards.
    if (!c_method || stock_generator(module_, s) != gen.get()) return;
    getrandbits_ = s.getrandbits;
    generator_ = gen;
    route_ = Route::c_method;
    if (layout) {
        const int index = reinterpret_cast<const mt::Layout*>(gen.get())->index;
        if (index >= 0 && index <= mt::kN) route_ = Route::in_place;
    }
}

}  // namespace orv
