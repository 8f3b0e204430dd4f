#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# if they are missing. Safe to run again; does nothing when all are present.
set -euo pipefail
# libarchive-dev: kormake reads archives and ISO 9660 images through it;
# arj and nomarch: the ARJ and ARC archives libarchive does not read.
# sqlite3 (the shell) and liblmdb-dev: the peers of bench_korlist and
# bench_import; valgrind counts the import's instructions there.
needed=(cmake ninja-build g++ pkg-config libgtest-dev libncurses-dev libsqlite3-dev python3
        libarchive-dev arj nomarch sqlite3 liblmdb-dev valgrind)
if [ "${LISTMILL_SETUP_EXTRA:-}" = 1 ]; then
  needed+=(clang libclang-rt-14-dev strace)
fi
missing=()
for p in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
