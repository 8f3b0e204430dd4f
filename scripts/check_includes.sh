#!/usr/bin/env bash
# Checks the include rules of src/:
#  - outside src/engine, the only engine header included is the public one,
#    engine/storage/engine.h;
#  - src/engine includes nothing of the layers above it (driver, doorfiles,
#    import, dbaccess, tui, editor, tools);
#  - outside src/platform, no operating-system header: only the C++ standard
#    library's headers (names without ".h" and without a directory); the
#    one library header allowed is libarchive's, in src/tools/kormake (the
#    listing maker reads archives and CD images through it).
# Tests, benchmarks and fuzz harnesses may include anything.
set -euo pipefail
cd "$(dirname "$0")/.."
fail=0
report() { echo "include rule: $1"; fail=1; }

while IFS= read -r hit; do
  report "$hit (engine-private header outside src/engine)"
done < <(grep -rnE '#include "engine/' src --include='*.cc' --include='*.h' \
           | grep -v '^src/engine/' | grep -v '#include "engine/storage/engine.h"' || true)

while IFS= read -r hit; do
  report "$hit (the engine depends on nothing above it)"
done < <(grep -rnE '#include "(driver|doorfiles|import|dbaccess|tui|editor|tools)/' src/engine \
           --include='*.cc' --include='*.h' || true)

while IFS= read -r hit; do
  report "$hit (operating-system header outside src/platform)"
done < <(grep -rnE '#include <' src --include='*.cc' --include='*.h' --include='*.inc' \
           | grep -v '^src/platform/' | grep -vE '#include <[a-z_]+>' \
           | grep -vE '^src/tools/kormake/[a-z_]+\.cc:[0-9]+:#include <archive(_entry)?\.h>$' || true)

if [ "$fail" -ne 0 ]; then
  echo "include rules broken"
  exit 1
fi
echo "include rules hold"
