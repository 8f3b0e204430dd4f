#!/usr/bin/env bash
# Checks the include and link rules of src/:
#  - every folder of src/ is one library, and the folders are layers: a
#    folder includes only headers of its own folder and of folders of lower
#    layers. The layers stand in one place, the table of the README's layout
#    section (layer, folder, library), which this script reads;
#  - the libraries of CMakeLists.txt (listmill_library) are the folders of
#    that table, and each one links exactly the libraries its sources
#    include: only libraries of lower layers, none that it does not use;
#  - nothing in src/ includes a file outside src/ (the tests' support);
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

# ----- layers and libraries ----------------------------------------------------
# One stream for awk: "L layer folder library" from the README's table,
# "C library folder [RECURSE] [LINKS lib...]" from CMakeLists.txt, "F file"
# for every file of src/, "I file included-path" for every quoted include.
layer_problems=$(
  {
    sed -nE 's/^\| *([0-9]+) *\| *`(src\/[^`]*[^/`])\/?` *\| *`(lm_[a-z_]+)` *\|.*/L \1 \2 \3/p' README.md
    sed -nE 's/^listmill_library\(([^)]*)\).*/C \1/p' CMakeLists.txt
    find src -type f -name '*.cc' -o -type f -name '*.h' -o -type f -name '*.inc' | sed 's/^/F /'
    grep -rHoE '^#include "[^"]+"' src --include='*.cc' --include='*.h' --include='*.inc' \
      | sed -E 's/^([^:]+):#include "([^"]+)"$/I \1 \2/' || true
  } | awk '
    function dir(path) { sub(/\/[^\/]*$/, "", path); return path }
    # The library of a file: its own folder, or the nearest folder above it
    # whose library takes its subfolders too (RECURSE).
    function lib_of(path,    d) {
      d = dir(path)
      if (d in cmake_lib) return cmake_lib[d]
      while (d ~ /\//) {
        d = dir(d)
        if ((d in cmake_lib) && (d in recurse)) return cmake_lib[d]
      }
      return ""
    }
    $1 == "L" { readme_lib[$3] = $4; readme_layer[$3] = $2 + 0; ++rows; next }
    $1 == "C" {
      cmake_lib[$3] = $2; cmake_dir[$2] = $3; nlinks[$2] = 0
      inlinks = 0
      for (i = 4; i <= NF; ++i) {
        if ($i == "RECURSE") recurse[$3] = 1
        else if ($i == "LINKS") inlinks = 1
        else if (inlinks && $i ~ /^lm_/) links[$2, ++nlinks[$2]] = $i
      }
      next
    }
    $1 == "F" { files[$2] = 1; next }
    $1 == "I" { incs[++ninc] = $2 " " $3; next }
    END {
      if (rows == 0) { print "README.md: no layer table in the layout section"; exit }
      for (d in readme_lib)
        if (!(d in cmake_lib) || cmake_lib[d] != readme_lib[d])
          print "README.md: " d "/ is library " readme_lib[d] " in the layer table, not so in CMakeLists.txt"
      for (d in cmake_lib) {
        if (d in readme_layer) layer[cmake_lib[d]] = readme_layer[d]
        else print "CMakeLists.txt: library " cmake_lib[d] " (" d "/) is missing from the README layer table"
      }
      for (f in files)
        if (lib_of(f) == "") print f ": in no library (a folder of src/ without its listmill_library)"
      for (k = 1; k <= ninc; ++k) {
        split(incs[k], w, " ")
        from = lib_of(w[1])
        if (!(("src/" w[2]) in files)) { print w[1] ": includes " w[2] ", which is not in src/"; continue }
        to = lib_of("src/" w[2])
        if (from == "" || to == "" || from == to) continue
        used[from, to] = 1
        if ((to in layer) && (from in layer) && layer[to] >= layer[from])
          print w[1] ": includes " w[2] " of " cmake_dir[to] "/ (layer " layer[to] "), which is not below " cmake_dir[from] "/ (layer " layer[from] ")"
      }
      for (l in cmake_dir) {
        for (i = 1; i <= nlinks[l]; ++i) {
          t = links[l, i]
          linked[l, t] = 1
          if (!(t in cmake_dir))
            print "CMakeLists.txt: " l " links " t ", which is no library of src/"
          else if ((t in layer) && (l in layer) && layer[t] >= layer[l])
            print "CMakeLists.txt: " l " links " t ", which is not below it"
          else if (!((l, t) in used))
            print "CMakeLists.txt: " l " links " t " but includes nothing of it"
        }
      }
      for (key in used) {
        split(key, p, SUBSEP)
        if (!((p[1], p[2]) in linked))
          print "CMakeLists.txt: " p[1] " includes headers of " p[2] " but does not link it"
      }
    }' | sort
)
while IFS= read -r problem; do
  [ -n "$problem" ] && report "$problem"
done <<< "$layer_problems"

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

# ----- the engine's own rules ------------------------------------------------
# Engine error codes (9900-10460) are written by name: the numbers stand only
# in the table of codes and messages, engine/storage/error_codes.h. Looked
# for in the engine and in every file that uses it (names engine:: or
# includes an engine or dbaccess header), where such a number is a code.
code_files=$( (find src/engine -name '*.cc' -o -name '*.h' -o -name '*.inc';
               grep -rlE 'engine::|#include "(engine|dbaccess)/' src \
                 --include='*.cc' --include='*.h' --include='*.inc') \
             | sort -u | grep -v '^src/engine/storage/error_codes.h$' || true)
while IFS= read -r hit; do
  report "$hit (an engine error code written as a number; use its name from engine/storage/error_codes.h)"
done < <(if [ -n "$code_files" ]; then
           grep -nHE '\b(99[0-9][0-9]|10[0-3][0-9][0-9]|104[0-5][0-9]|10460)\b' $code_files || true
         fi)

# The engine's folders from the bottom up (src/engine/README.md says what
# each holds): a folder includes only its own headers and those of the
# folders below it. The public header, engine/storage/engine.h, and the code
# table it includes declare the engine's interface and include nothing else
# of the engine, so every folder may include them.
engine_order=(core sharing btree storage)
for ((i = 0; i < ${#engine_order[@]}; i++)); do
  folder=${engine_order[$i]}
  below="${engine_order[*]:0:$((i + 1))}"
  while IFS= read -r hit; do
    report "$hit (engine/$folder includes only ${below// /, })"
  done < <(grep -rnE '#include "engine/' "src/engine/$folder" --include='*.cc' --include='*.h' \
             | grep -vE "#include \"engine/(${below// /|})/" \
             | grep -vE '#include "engine/storage/(engine|error_codes)\.h"' || true)
done
for dir in src/engine/*/; do
  folder=$(basename "$dir")
  [[ " ${engine_order[*]} " == *" $folder "* ]] ||
    report "src/engine/$folder (an engine folder without a place in engine_order)"
done

if [ "$fail" -ne 0 ]; then
  echo "include rules broken"
  exit 1
fi
echo "include rules hold"
