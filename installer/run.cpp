// What importing the installer does: the four fragments, where the host's
// page and script are, and the four insertions into them.
#include "run.hpp"
#include "host_lock.hpp"
#include "text_edit.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

namespace aso {
namespace {

// One fragment line: blanks before, the text, blanks after. The host's files
// are matched and read by people, so every blank counts.
struct Line {
    int lead;
    std::string_view text;
    int trail;
};

// A line feed, then every line with its own line feed.
Ref fragment(std::initializer_list<Line> lines) {
    std::string s = "\n";
    for (const Line& l : lines) {
        s.append(static_cast<std::size_t>(l.lead), ' ');
        s.append(l.text);
        s.append(static_cast<std::size_t>(l.trail), ' ');
        s += '\n';
    }
    return text(s.data(), s.size());
}

Ref code1() {
    return fragment({{44, R"~(<option value="Orvanta">Orvanta</option>)~", 0}});
}

// Opens the progression container and its row but closes only the row: the
// host line repeated after it closes the container.
Ref code2() {
    return fragment({
        {36, R"~(<div id="orvanta_sector_container" class="hidden">)~", 0},
        {40, R"~(<div class="input-row">)~", 0},
        {42, R"~(<input type="text" id="orvanta_sector" name="orvanta_sector" placeholder="Enter sectors (e.g. 1,3,6)">)~", 0},
        {40, R"~(</div>)~", 0},
        {36, R"~(</div>)~", 2},
        {36, R"~(<div id="orvanta_progression_container" class="hidden">)~", 0},
        {40, R"~(<div class="input-row">)~", 0},
        {42, R"~(<input type="text" id="orvanta_progression" name="orvanta_progression" placeholder="Enter progressions (e.g. 2,4,6)">)~", 0},
        {40, R"~(</div>)~", 7},
    });
}

Ref code3() {
    return fragment({{0, "toggleOrvantaOptions();", 0}});
}

// Ends inside the listener's else-branch: the three host lines repeated after
// it close the branch, the listener and the function.
Ref code4() {
    return fragment({
        {0, "function toggleOrvantaOptions() {", 0},
        {4, "var strategyDropdown = document.getElementById('option_menu_strategy');", 0},
        {4, "var OrvantaOptionsContainer = document.getElementById('orvanta_sector_container');", 1},
        {4, "var OrvantaOptionsMenu = document.getElementById('orvanta_sector');", 1},
        {4, "var OrvantaProgOptions = document.getElementById('orvanta_progression_container');", 1},
        {4, "var OrvantaProgMenu = document.getElementById('orvanta_progression');", 1},
        {4, "", 0},
        {4, "// Event listener for strategy selection", 0},
        {4, "strategyDropdown.addEventListener('change', function () {", 0},
        {8, "if (this.value === 'Orvanta') {", 0},
        {12, "OrvantaOptionsContainer.classList.remove('hidden');", 1},
        {12, "OrvantaOptionsMenu.setAttribute('required', 'required');", 0},
        {12, "OrvantaProgOptions.classList.remove('hidden');", 5},
        {8, "} else {", 0},
        {12, "OrvantaOptionsContainer.classList.add('hidden');", 2},
        {12, "OrvantaOptionsMenu.removeAttribute('required');", 0},
        {12, R"~(OrvantaOptionsMenu.value = "";)~", 1},
        {12, "OrvantaProgOptions.classList.add('hidden');", 1},
        {12, R"~(OrvantaProgMenu.value = "";)~", 0},
    });
}

struct Insertion {
    const char* operation;
    const char* file;      // module attribute holding the path
    const char* fragment;  // module attribute holding the fragment
    const char* anchor;
    // The fragment's first line, which an earlier installation left on a line
    // of its own; and what the fragment is.
    const char* installed;
    const char* part;
};

const Insertion insertions[] = {
    {"add_code_after_line", "file_path_html", "code1", R"~(<option value="Pellinor">Pellinor</option> )~",
     R"~(<option value="Orvanta">Orvanta</option>)~", "dropdown option"},
    {"add_code_after_two_lines", "file_path_html", "code2",
     "                                        "
     R"~(<input type="number" id="brondel_center_input" name="brondel_center" placeholder="Your lucky number" min="1" max="36">)~",
     R"~(<div id="orvanta_sector_container" class="hidden">)~", "input fields"},
    {"add_code_after_line", "file_path_js", "code3", "toggleMossgardOptions();", "toggleOrvantaOptions();",
     "toggle call"},
    {"add_code_after_three_lines", "file_path_js", "code4", R"~(brondelInput.value = "";)~",
     "function toggleOrvantaOptions() {", "toggle function"},
};

// Whether a line of the file is that line, indentation aside: a mere mention
// (a style rule, a comment, a longer name) is no installation. A file that
// cannot be read counts as not installed: the operation then reports it.
bool already_in(PyObject* m, PyObject* path, const char* installed) {
    bool found = false;
    protect(
        [&] {
            Ref lines = read_lines(m, path);
            Ref wanted = text(installed);
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lines.get()) && !found; ++i) {
                Ref bare = call_method(PyList_GET_ITEM(lines.get(), i), "strip", {});
                found = compare(bare, wanted, Py_EQ);
            }
        });
    return found;
}

}  // namespace

void bind_fragments(PyObject* module) {
    bind(module, "code1", code1());
    bind(module, "code2", code2());
    bind(module, "code3", code3());
    bind(module, "code4", code4());
}

void bind_paths(PyObject* module) {
    Ref here = os_path_call(module, "dirname",
                            {os_path_call(module, "abspath", {global(module, "__file__").get()}).get()});
    // A packaged host unpacks its files, page and script included, elsewhere.
    Ref unpacked = attr_if_any(global(module, "sys"), "_MEIPASS");
    Ref base_path = unpacked ? unpacked : here;
    bind(module, "base_path", base_path);
    Ref html = text("index.html");
    Ref js = text("scripts.js");
    bind(module, "file_path_html", os_path_call(module, "join", {base_path.get(), html.get()}));
    bind(module, "file_path_js", os_path_call(module, "join", {base_path.get(), js.get()}));
}

void install(PyObject* module) {
    // The host imports the installer at every start: a fragment already in
    // place is not added again. Two hosts may start at once: each holds the
    // file's lock from its look at the file until its new content has
    // replaced it, so the second one sees the first one's fragment.
    // Each wait is bounded, and once one has run out the holder is taken to
    // be stuck and not waited for again: it delays this import by seconds,
    // never for ever, and a busy host's steps each get their full time.
    using Clock = std::chrono::steady_clock;
    bool patient = true;
    for (const Insertion& step : insertions) {
        Ref path = global(module, step.file);
        const HostFileLock::Deadline until = patient ? Clock::now() + std::chrono::seconds(5) : Clock::now();
        HostFileLock lock = HostFileLock::take(path.get(), until);
        if (!lock.held() && Clock::now() >= until) patient = false;
        if (already_in(module, path.get(), step.installed)) {
            Ref msg = Ref::steal(PyUnicode_FromFormat("Orvanta is already installed in %S (%s); skipped.",
                                                      path.get(), step.part));
            print_line(module, msg);
            continue;
        }
        Ref code = global(module, step.fragment);
        Ref anchor = text(step.anchor);
        call(global(module, step.operation), {path.get(), code.get(), anchor.get()});
    }
}

}  // namespace aso
