#!/usr/bin/env bash
# Builds the program and runs the whole test suite twice: once as built
# normally, once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/check_includes.sh
jobs=${LISTMILL_JOBS:-$(nproc)}  # fewer when the machine is shared
run() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DLISTMILL_BENCH=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}
echo "== normal build =="
run build
echo "== sanitizer build (ASan + UBSan) =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run build-asan -DLISTMILL_SANITIZE=ON
