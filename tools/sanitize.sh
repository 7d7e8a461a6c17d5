#!/usr/bin/env bash
# The whole suite against a second build of both modules with AddressSanitizer
# and UndefinedBehaviorSanitizer. Any sanitizer report, in the test process or
# in any interpreter it starts, fails the run.
#
#   tools/sanitize.sh PYTHON3.12 [pytest arguments]
#
# Leak detection is off (detect_leaks=0): the interpreter leaves its own
# allocations to the process exit, and every stack of ours passes through the
# interpreter's frames, so a suppression list broad enough to silence it would
# hide our leaks too. Leaked objects are caught instead by the allocated-block
# counts of tests/test_leaks.py in `make test` (with PYTHONMALLOC=malloc, as
# here, the interpreter counts no blocks and those tests skip).
set -euo pipefail
cd "$(dirname "$0")/.."
python=${1:?usage: tools/sanitize.sh PYTHON3.12 [pytest arguments]}
shift
venv=.venv-sanitize
# float-cast-overflow is not part of gcc's "undefined": a float out of range
# of the integer it is cast to is just the fault a whole-cent path could make.
flags="-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer -g"

[ -x "$venv/bin/python" ] || { "$python" -m venv "$venv" && "$venv/bin/python" -m pip install --quiet --upgrade pip; }
# Its own build folder, so the sanitized objects never mix with the normal build's.
"$venv/bin/python" -m pip install --quiet \
  --config-settings=build-dir=build/sanitize \
  --config-settings=cmake.define.ORVANTA_WERROR=ON \
  "--config-settings=cmake.define.CMAKE_CXX_FLAGS=$flags" ".[sim,test]"  # the extras of make install

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
reports=$work/reports
mkdir "$reports"
# The browser of the browser tests is not ours to check and its own allocator
# does not run under the sanitizer runtime: it is started without it.
chromium=${ORVANTA_CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
if [ -n "$chromium" ]; then
  printf '#!/bin/sh\nexec env -u LD_PRELOAD -u ASAN_OPTIONS -u UBSAN_OPTIONS -u PYTHONMALLOC "%s" "$@"\n' "$chromium" >"$work/chromium"
  chmod +x "$work/chromium"
  export ORVANTA_CHROMIUM=$work/chromium
fi
# The interpreter is not built with the sanitizers: their runtime has to come
# first, and libstdc++ with it so that C++ exceptions thrown by the modules are
# intercepted correctly. Objects go through malloc (PYTHONMALLOC=malloc) so that
# a reference-count fault becomes a use-after-free the sanitizer sees.
preload="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)"
# A report aborts the process (abort_on_error), so an interpreter started by a
# test cannot pass for one that failed as the test expected. ASan writes its
# reports to files, UBSan only to the standard error: pytest captures output
# at the interpreter level only (--capture=sys), so that a report of the test
# process itself is not lost with its captured output when it aborts.
status=0
env LD_PRELOAD="$preload" PYTHONMALLOC=malloc \
  ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:abort_on_error=1:log_path=$reports/asan" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:abort_on_error=1" \
  "$venv/bin/python" -P -m pytest -q -p no:cacheprovider --capture=sys "$@" || status=$?

if compgen -G "$reports/*" >/dev/null; then
  echo "sanitizer reports:" >&2
  cat "$reports"/* >&2
  exit 1
fi
exit "$status"
