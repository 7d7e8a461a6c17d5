# Fresh machine: `make demo` runs the main job, `make test` passes the tests.
# Both create .venv with CPython 3.12 (PYTHON=/path/to/python3.12 overrides
# the search: python3.12 on PATH, then pyenv's 3.12 installs, also when pyenv
# itself is not on PATH, as in a CI job that reads no shell profile).

PYTHON ?= $(shell for p in python3.12 $$(pyenv root 2>/dev/null)/versions/3.12*/bin/python3.12 \
	$${PYENV_ROOT:-$$HOME/.pyenv}/versions/3.12*/bin/python3.12; do \
	"$$p" -c 'import sys; assert sys.version_info[:2] == (3, 12)' 2>/dev/null && { command -v "$$p"; break; }; done)
VENV := .venv
PY := $(VENV)/bin/python
# Warnings are errors for the test build.
WERROR := --config-settings=cmake.define.ORVANTA_WERROR=ON

.PHONY: demo test bench install clean sanitize fuzz

$(PY):
	@test -n "$(PYTHON)" || { echo "CPython 3.12 not found: install it or run make PYTHON=/path/to/python3.12" >&2; exit 1; }
	"$(PYTHON)" -m venv $(VENV)
	$(PY) -m pip install --quiet --upgrade pip

install: $(PY)
	$(PY) -m pip install --quiet $(WERROR) ".[sim,test]"

# -P: the installed package, with what its build made (the compiled chains,
# the report sender), never the bare sources of the checkout.
demo: install
	$(PY) -P -m simhost demo

test: install
	$(PY) -P -m pytest -q

# The suite against a build with AddressSanitizer and UBSan, in .venv-sanitize.
sanitize:
	@test -n "$(PYTHON)" || { echo "CPython 3.12 not found: install it or run make PYTHON=/path/to/python3.12" >&2; exit 1; }
	tools/sanitize.sh "$(PYTHON)"

# Coverage-guided fuzzing of the settings parser and the text operations
# against their models, for FUZZ_SECONDS.
FUZZ_SECONDS ?= 45
fuzz: install
	$(PY) tools/fuzz.py -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1

bench: install
	$(PY) bench/bench_percentage.py
	$(PY) bench/bench_session.py
	$(PY) bench/bench_odds.py
	$(PY) bench/bench_money.py
	$(PY) bench/bench_form_flood.py
	$(PY) bench/bench_startup.py
	$(PY) bench/bench_tune.py
	$(PY) bench/bench_picture.py

clean:
	rm -rf $(VENV) .venv-sanitize build dist *.egg-info
