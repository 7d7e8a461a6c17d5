// Spins for the offline model; see draws.hpp.
#include "draws.hpp"

#include <cstring>
#include <optional>
#include <string>

namespace orv {

const Names& names() {
    static const Names n;
    return n;
}

namespace {

// A method of random.Random as random.py defines it, with what it runs.
struct StockFunction {
    PyObject* function = nullptr;
    PyObject* code = nullptr;
    PyObject* defaults = nullptr;

    bool is(PyObject* f) const {
        return f == function && PyFunction_GET_CODE(f) == code && PyFunction_GET_DEFAULTS(f) == defaults;
    }
};

// random.Random's own methods and the C function behind the base
// generator's getrandbits. Plain pointers, kept for the process: they must
// outlive every call and never be released after the interpreter is gone.
struct Stock {
    PyTypeObject* random_class = nullptr;
    StockFunction randint, randrange, randbelow;  // randbelow: _randbelow_with_getrandbits
    PyObject* getrandbits_descr = nullptr;
    PyCFunction getrandbits = nullptr;
};

std::optional<StockFunction> stock_function(const Ref& cls, const Ref& module, const char* name) {
    PyObject* f = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls.get())->tp_dict, name);  // borrowed
    if (!f || !PyFunction_Check(f) || PyFunction_GET_GLOBALS(f) != PyModule_GetDict(module.get())) return std::nullopt;
    const std::string qualname = std::string("Random.") + name;
    Ref q = attr(f, "__qualname__");
    if (!PyUnicode_Check(q.get()) || PyUnicode_CompareWithASCIIString(q.get(), qualname.c_str()) != 0)
        return std::nullopt;
    return StockFunction{Py_NewRef(f), Py_NewRef(PyFunction_GET_CODE(f)), Py_XNewRef(PyFunction_GET_DEFAULTS(f))};
}

// Found only while random.Random holds what random.py put there, so a class
// patched before the first call is never taken for the original.
std::optional<Stock> find_stock() {
    Ref module = Ref::steal(PyImport_ImportModule("random"));
    Ref cls = attr(module, "Random");
    Ref base = attr(Ref::steal(PyImport_ImportModule("_random")), "Random");
    if (!PyType_Check(cls.get()) || !PyType_Check(base.get()) ||
        !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls.get()), reinterpret_cast<PyTypeObject*>(base.get())))
        return std::nullopt;
    auto randint = stock_function(cls, module, "randint");
    auto randrange = stock_function(cls, module, "randrange");
    auto randbelow = stock_function(cls, module, "_randbelow_with_getrandbits");
    if (!randint || !randrange || !randbelow) return std::nullopt;
    PyObject* d = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(base.get())->tp_dict, "getrandbits");
    if (!d || !Py_IS_TYPE(d, &PyMethodDescr_Type)) return std::nullopt;
    PyMethodDef* def = reinterpret_cast<PyMethodDescrObject*>(d)->d_method;
    if (def->ml_flags != METH_O || std::strcmp(def->ml_name, "getrandbits") != 0) return std::nullopt;
    return Stock{reinterpret_cast<PyTypeObject*>(cls.release()), *randint, *randrange, *randbelow, Py_NewRef(d),
                 def->ml_meth};
}

const Stock* stock() {
    static std::optional<Stock> s;
    if (!s) {
        try {
            s = find_stock();
        } catch (PythonError&) {
            // Not found now; looked for again at the next check.
        }
    }
    return s ? &*s : nullptr;
}

// True when obj.name resolves to the stock function bound to obj. The type's
// entry is checked first, so that the lookup itself runs no Python code.
bool bound_to_stock(PyObject* obj, PyObject* name, const StockFunction& function) {
    if (_PyType_Lookup(Py_TYPE(obj), name) != function.function) return false;
    Ref m = Ref::steal(PyObject_GetAttr(obj, name));
    return PyMethod_Check(m.get()) && function.is(PyMethod_GET_FUNCTION(m.get())) && PyMethod_GET_SELF(m.get()) == obj;
}

}  // namespace

void Draws::validate() {
    generator_ = nullptr;
    const Stock* stock_ptr = stock();
    if (!stock_ptr) return;
    const Stock& s = *stock_ptr;
    const Names& n = names();
    PyObject* rnd = peek_global(module_, n.random);
    if (!rnd) return;
    // Orvanta.random.randint: from the module's dict, or bound on a
    // generator standing in for the module.
    Ref randint;
    if (PyModule_CheckExact(rnd)) {
        PyObject* v = PyDict_GetItemWithError(PyModule_GetDict(rnd), n.randint);
        if (!v) {
            if (PyErr_Occurred()) raise();
            return;
        }
        randint = Ref::borrow(v);
    } else if (Py_IS_TYPE(rnd, s.random_class) && Py_TYPE(rnd)->tp_getattro == PyObject_GenericGetAttr) {
        if (!bound_to_stock(rnd, n.randint, s.randint)) return;
        randint = Ref::steal(PyObject_GetAttr(rnd, n.randint));
    } else {
        return;
    }
    if (!PyMethod_Check(randint.get()) || !s.randint.is(PyMethod_GET_FUNCTION(randint.get()))) return;
    PyObject* gen = PyMethod_GET_SELF(randint.get());
    if (!Py_IS_TYPE(gen, s.random_class) || Py_TYPE(gen)->tp_getattro != PyObject_GenericGetAttr) return;
    if (!bound_to_stock(gen, n.randrange, s.randrange) || !bound_to_stock(gen, n.randbelow, s.randbelow))
        return;
    if (_PyType_Lookup(Py_TYPE(gen), n.getrandbits) != s.getrandbits_descr) return;
    Ref bits = Ref::steal(PyObject_GetAttr(gen, n.getrandbits));
    if (!PyCFunction_Check(bits.get()) || PyCFunction_GET_FUNCTION(bits.get()) != s.getrandbits ||
        PyCFunction_GET_SELF(bits.get()) != gen || PyCFunction_GET_FLAGS(bits.get()) != METH_O)
        return;
    getrandbits_ = s.getrandbits;
    generator_ = Ref::borrow(gen);
}


}  // namespace orv
