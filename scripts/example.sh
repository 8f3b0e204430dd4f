#!/usr/bin/env bash
# The main job on the bundled example: builds the programs (listmill,
# korlist, korhelp and the other tools), imports
# examples/pcboard.dir (directory type 1 of examples/LISTMILL.DAT) into area 1
# of a fresh catalogue in a new temporary directory, imports it once more
# (every entry updated), lists the catalogue and checks it.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
cd "$repo"
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DLISTMILL_BENCH=OFF >/dev/null
cmake --build build --target programs
work="$(mktemp -d "${TMPDIR:-/tmp}/listmill-example.XXXXXX")"
cp examples/LISTMILL.DAT "$work/"
cd "$work"
echo "== listmill $repo/examples/pcboard.dir 1 1   (in $work)"
"$repo/build/listmill" "$repo/examples/pcboard.dir" 1 1
echo "== again: every entry is updated in place"
"$repo/build/listmill" "$repo/examples/pcboard.dir" 1 1
echo "== korlist"
"$repo/build/korlist"
echo "== korlist --check"
"$repo/build/korlist" --check
echo "== the catalogue is in $work: KOR.DAT, KOR.IX (and LISTMILL.DAT)"
ls -l "$work"
