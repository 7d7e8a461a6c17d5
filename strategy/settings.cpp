// Settings intake: the saved form data, its parser, and the wait for a
// submission that a session reading the form goes through.
//
// Every conversion, test and lookup goes through the interpreter (int, float,
// str, isinstance, `in`, ast.literal_eval, json.load, open, os.stat), so the
// triple and the errors are exactly those the host's interpreter would give.
#include "orvanta.hpp"

namespace orv {
namespace {

bool is_text(const Ref& o) { return is_instance(o, &PyUnicode_Type); }

Ref list_of_one(const Ref& value) { return list_of({value.get()}); }

Ref literal_eval(PyObject* module, const Ref& source) {
    return call(attr(global(module, "ast"), "literal_eval"), {source.get()});
}

// The second notation of a text setting: pieces separated by "," or ";",
// blank ones dropped, the kept ones unchanged (the conversions accept blanks).
Ref pieces(const Ref& source) {
    Ref semicolon = text(";");
    Ref comma = text(",");
    Ref replaced = call_method(source, "replace", {semicolon.get(), comma.get()});
    Ref kept = new_list();
    for_each(call_method(replaced, "split", {comma.get()}), [&](const Ref& piece) {
        if (truth(call_method(piece, "strip", {}))) append(kept, piece);
    });
    return kept;
}

// The error currently being handled, as a with statement shows it to
// __exit__: an error raised there then carries the original as its context.
class Handling {
public:
    explicit Handling(PyObject* exc) : saved_(PyErr_GetHandledException()) { PyErr_SetHandledException(exc); }
    ~Handling() {
        PyErr_SetHandledException(saved_);
        Py_XDECREF(saved_);
    }
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

private:
    PyObject* saved_;
};

// with manager as target: return body(target)
template <class F>
Ref with(const Ref& manager, F&& body) {
    Ref enter = attr(manager, "__enter__");
    Ref exit = attr(manager, "__exit__");
    Ref target = call(enter, {});
    Ref result;
    try {
        result = body(target);
    } catch (PythonError& e) {
        PyObject* exc = e.value();
        PyObject* tb = PyException_GetTraceback(exc);
        Ref traceback = tb ? Ref::steal(tb) : none();
        Handling handling(exc);
        Ref suppress = call(exit, {reinterpret_cast<PyObject*>(Py_TYPE(exc)), exc, traceback.get()});
        if (truth(suppress)) return none();  // execution goes on after the block, which ends the call
        throw;
    }
    call(exit, {Py_None, Py_None, Py_None});
    return result;
}

// Sector numbers from the raw member; errors reach the caller's protected block.
Ref parse_sectors(PyObject* module, const Ref& raw) {
    Ref value = raw;
    if (is_text(raw) && !protect([&] { value = literal_eval(module, raw); })) value = pieces(raw);
    if (!is_list_or_tuple(value)) value = list_of_one(value);

    Ref allowed = Ref::steal(Py_BuildValue("(iiiiii)", 1, 2, 3, 4, 5, 6));
    Ref sectors = new_list();
    for_each(value, [&](const Ref& element) {
        Ref number;
        if (!protect([&] { number = to_int(element.get()); })) return;  // not a number: skipped
        if (contains(allowed, number) && !contains(sectors, number)) append(sectors, number);
    });
    if (PyList_GET_SIZE(sectors.get()) == 0) sectors = list_of_one(integer(1));
    return sectors;
}

// Multipliers in the first notation (a literal or the value itself).
Ref parse_progression(PyObject* module, const Ref& prog_raw) {
    Ref value = is_text(prog_raw) ? literal_eval(module, prog_raw) : prog_raw;
    if (!is_list_or_tuple(value)) return list_of_one(to_float(value.get()));
    Ref progression = new_list();
    for_each(value, [&](const Ref& element) { append(progression, to_float(element.get())); });
    return progression;
}


// The unbounded wait may last for hours: let Ctrl-C in even when
// read_data_from_file has been replaced by a C function that never checks.
void check_signals() {
    if (PyErr_CheckSignals() < 0) raise();
}

}  // namespace

Ref read_saved_settings(PyObject* module) {
    auto os = [module](const char* name) { return attr(global(module, "os"), name); };
    Ref appdata = text("APPDATA");
    Ref folder = text("Dallvik_Roulette");
    Ref join = attr(os("path"), "join");
    Ref user_data_path = call(join, {call(os("getenv"), {appdata.get()}).get(), folder.get()});
    call_kw(os("makedirs"), {user_data_path.get()}, {{intern("exist_ok"), Py_True}});
    Ref file_name = text("form_data.txt");
    Ref file_path = call(attr(os("path"), "join"), {user_data_path.get(), file_name.get()});
    Ref data = call(global(module, "read_data_from_file"), {file_path.get()});
    // Each session consumes the submission it read: the host must write
    // the form again for the next one.
    Ref mode = text("w");
    Ref file = call(global(module, "open"), {file_path.get(), mode.get()});
    call_method(file, "close", {});
    while (data.is_none()) {
        check_signals();
        data = call(global(module, "read_data_from_file"), {file_path.get()});
    }
    Ref triple = call(global(module, "process_orvanta_data"), {data.get()});
    std::vector<Ref> parts = unpack(triple.get(), 3);
    return list_of({parts[0].get(), parts[1].get(), parts[2].get()});
}

Ref read_data_from_file(PyObject* module, PyObject* file_path) {
    Ref status = call(attr(global(module, "os"), "stat"), {file_path});
    Ref zero = integer(0);
    if (compare(attr(status, "st_size"), zero, Py_EQ)) return none();  // the host has not written the form yet

    // Text mode with the platform's default encoding, as the host writes it.
    Ref mode = text("r");
    Ref file = call(global(module, "open"), {file_path, mode.get()});
    return with(file, [&](const Ref& f) { return call(attr(global(module, "json"), "load"), {f.get()}); });
}

Ref process_orvanta_data(PyObject* module, PyObject* data) {
    // data.get("orvanta_sectors", data.get("orvanta_sector", [1])): the
    // plural member wins whenever present, so both lookups are always made.
    Ref outer_get = attr(data, "get");
    Ref sector_key = text("orvanta_sector");
    Ref sectors_key = text("orvanta_sectors");
    Ref first_default = list_of_one(integer(1));
    Ref sector = call_method(data, "get", {sector_key.get(), first_default.get()});
    Ref raw = call(outer_get, {sectors_key.get(), sector.get()});

    Ref sectors;
    if (!protect([&] { sectors = parse_sectors(module, raw); })) sectors = list_of_one(integer(1));

    Ref progression_key = text("orvanta_progression");
    Ref progression_default = list_of_one(integer(1));
    Ref prog_raw = call_method(data, "get", {progression_key.get(), progression_default.get()});
    Ref progression;
    if (!protect([&] { progression = parse_progression(module, prog_raw); })) {
        // Second notation, on the member's printed form; a piece that is not
        // a number is the user's error and is reported, not replaced.
        progression = new_list();
        for_each(pieces(to_str(prog_raw.get())),
                 [&](const Ref& piece) { append(progression, to_float(piece.get())); });
    }
    if (PyList_GET_SIZE(progression.get()) == 0) progression = list_of_one(real(1.0));

    Ref wait_hits;
    if (!protect([&] {
            Ref wait_key = text("wait");
            Ref zero = integer(0);
            Ref wait = to_int(call_method(data, "get", {wait_key.get(), zero.get()}).get());
            wait_hits = compare(wait, zero, Py_LT) ? zero : wait;
        }))
        wait_hits = integer(0);

    return Ref::steal(PyTuple_Pack(3, sectors.get(), progression.get(), wait_hits.get()));
}

}  // namespace orv
