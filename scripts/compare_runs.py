#!/usr/bin/env python3
"""Runs the same jobs with two builds of the programs and compares what they
leave: every byte of the catalogue's files, the console output and the exit
code of every command.

    python3 scripts/compare_runs.py OLD_BIN_DIR NEW_BIN_DIR [FIXTURES_DIR]

OLD_BIN_DIR and NEW_BIN_DIR each hold listmill and korlist. The jobs: the
bundled example and every listing of FIXTURES_DIR (default
../shared/fixtures/listings, skipped with a note when it is missing), each
imported into a fresh catalogue, imported again, a second area, listed
(plain, --check, CSV, JSON), REMOVE AREA 1; single user and network mode 2.
Exits 1 and names the first difference when anything differs.
"""
import os
import shutil
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def field(start, width):
    return bytes([start if width else 0, width])


def dirtype(name, f, s, d, desc, a):
    rec = bytearray(508)
    rec[0] = len(name)
    rec[1:1 + len(name)] = name.encode()
    rec[12:14] = field(*f)
    rec[14:16] = field(*s)
    rec[16:18] = field(*d)
    rec[18:20] = field(*desc)
    rec[20:22] = field(*a)
    return bytes(rec)


# The directory types of the fixture listings (start, width), as their README
# gives them; type 1 is the example's PCBoard type.
TYPES = [
    ("PCBOARD", (1, 12), (14, 8), (24, 8), (34, 45), (0, 0)),
    ("COMMAS", (1, 12), (13, 9), (24, 8), (34, 45), (0, 0)),
    ("DOSFORM", (1, 12), (0, 0), (0, 0), (14, 50), (0, 0)),
    ("AREACOL", (5, 12), (18, 8), (28, 8), (38, 45), (1, 3)),
]

JOBS = [  # listing, type, extra arguments
    ("pcboard-utils.dir", 1, []),
    ("pcboard-commas.dir", 2, []),
    ("dosform.bbs", 3, []),
    ("multiarea.dir", 1, ["-M"]),
    ("multiarea.dir", 1, []),
    ("multiarea-col.dir", 4, []),
    ("nasty.dir", 1, []),
    ("big-utils.dir", 1, []),
]


def korbild(mode):
    rec = bytearray(922)
    rec[1] = mode
    return bytes(rec)


def run(bindir, work, args):
    p = subprocess.run([os.path.join(bindir, args[0])] + args[1:], cwd=work,
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=600)
    return (p.returncode, p.stdout, p.stderr)


def files_of(work):
    out = {}
    for n in sorted(os.listdir(work)):
        if n.startswith("KO"):
            with open(os.path.join(work, n), "rb") as f:
                out[n] = f.read()
    return out


def job_results(bindir, listing, typ, extra, mode):
    work = tempfile.mkdtemp(prefix="listmill-compare.")
    try:
        with open(os.path.join(work, "LISTMILL.DAT"), "wb") as f:
            for t in TYPES:
                f.write(dirtype(*t))
        if mode:
            with open(os.path.join(work, "KORBILD.DAT"), "wb") as f:
                f.write(korbild(mode))
        station = ["--station", "7"] if mode else []
        steps = [
            ["listmill", listing, str(typ), "1"] + extra,
            ["listmill", listing, str(typ), "1"] + extra,
            ["listmill", listing, str(typ), "7"] + extra,
            ["korlist"] + station, ["korlist", "--check"] + station,
            ["korlist", "--format", "csv"] + station,
            ["korlist", "--format", "json"] + station,
            ["korlist", "--preview", listing, str(typ), "1"] + extra + ["--summary"],
            ["listmill", "REMOVE", "AREA", "1"],
            ["korlist", "--check"] + station,
            ["korlist", "--rebuild"],
            ["korlist", "--check"] + station,
        ]
        results = []
        for s in steps:
            results.append((" ".join(s), run(bindir, work, s), files_of(work)))
        return results
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    old, new = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    fixtures = sys.argv[3] if len(sys.argv) > 3 else os.path.join(
        REPO, "..", "shared", "fixtures", "listings")
    jobs = [(os.path.join(REPO, "examples", "pcboard.dir"), 1, [])]
    if os.path.isdir(fixtures):
        jobs += [(os.path.join(os.path.abspath(fixtures), l), t, e) for l, t, e in JOBS]
    else:
        print(f"note: {fixtures} is missing; only the example is compared")
    compared = 0
    for listing, typ, extra in jobs:
        for mode in (0, 2):
            a = job_results(old, listing, typ, extra, mode)
            b = job_results(new, listing, typ, extra, mode)
            name = f"{os.path.basename(listing)} type {typ} {' '.join(extra)} mode {mode}"
            for (cmd, ra, fa), (_, rb, fb) in zip(a, b):
                compared += 1
                if ra != rb:
                    which = ["exit code", "standard output", "standard error"]
                    diff = next(i for i in range(3) if ra[i] != rb[i])
                    print(f"DIFFERENT {name}: `{cmd}`: {which[diff]}")
                    return 1
                if fa != fb:
                    names = sorted(set(fa) | set(fb))
                    bad = [n for n in names if fa.get(n) != fb.get(n)]
                    print(f"DIFFERENT {name}: after `{cmd}`: files {', '.join(bad)}")
                    return 1
            print(f"same: {name}")
    print(f"all {compared} steps give identical exit codes, console output and files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
