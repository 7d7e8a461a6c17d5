"""Coverage-guided fuzzing of the settings parser and the text operations
against their plain-Python models (atheris; the models and the standard
modules they lean on are instrumented, so inputs that take new paths through
the rules are kept and mutated further).

    python tools/fuzz.py -max_total_time=30 [libFuzzer options]

Any difference from the model, or a crash, stops the run with the input that
caused it.
"""
import atexit
import contextlib
import io
import json
import os
import shutil
import sys
import tempfile
import types

import atheris

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
sys.modules.setdefault("Rotamo", types.ModuleType("Rotamo"))
sys.modules.setdefault("Live_Graph", types.ModuleType("Live_Graph"))

with atheris.instrument_imports():
    import installer_model
    import model_settings

import Orvanta  # noqa: E402

folder = tempfile.mkdtemp(prefix="orvanta-fuzz-")
atexit.register(shutil.rmtree, folder, ignore_errors=True)
sys._MEIPASS = folder  # the installer's own run at import finds no host there
with contextlib.redirect_stdout(io.StringIO()):
    import Add_strategy_Orvanta  # noqa: E402
del sys._MEIPASS

OPERATIONS = [*installer_model.INSERTIONS, *installer_model.REMOVALS]
PATH = os.path.join(folder, "page.html")


def outcome(fn, *args):
    try:
        return "ok", repr(fn(*args))
    except Exception as e:  # noqa: BLE001 - the way it fails is what is compared
        return "error", f"{type(e).__name__}: {e}"


def parse(fdp):
    text = fdp.ConsumeUnicodeNoSurrogates(fdp.ConsumeIntInRange(0, 300))
    try:
        data = json.loads(text)
    except ValueError:
        # Not a document: as the form's fields, one text each.
        data = dict(zip(("orvanta_sector", "orvanta_progression", "wait", "orvanta_sectors"), text.split("|")))
    if not isinstance(data, dict):
        data = {"orvanta_sector": data, "orvanta_progression": data}
    got = outcome(Orvanta.process_orvanta_data, data)
    expected = outcome(model_settings.process_orvanta_data, data)
    if got != expected:
        raise AssertionError(f"{data!r}: module {got}, model {expected}")


def edit(fn, content, args):
    with open(PATH, "wb") as f:
        f.write(content)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        result = outcome(fn, PATH, *args)
    with open(PATH, "rb") as f:
        return out.getvalue(), f.read(), result


def text_operation(fdp):
    name = OPERATIONS[fdp.ConsumeIntInRange(0, len(OPERATIONS) - 1)]
    target = fdp.ConsumeUnicodeNoSurrogates(fdp.ConsumeIntInRange(0, 4))
    content = fdp.ConsumeBytes(fdp.ConsumeIntInRange(0, 2000))
    args = ("\nF\n", target) if name in installer_model.INSERTIONS else ([target],)
    got = edit(getattr(Add_strategy_Orvanta, name), content, args)
    expected = edit(installer_model.model(name), content, args)
    if got != expected:
        raise AssertionError(f"{name}{args!r} on {content!r}: module {got}, model {expected}")


def one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    (parse if fdp.ConsumeBool() else text_operation)(fdp)


if __name__ == "__main__":
    atheris.Setup(sys.argv, one_input)
    atheris.Fuzz()
