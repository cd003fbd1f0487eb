#!/bin/bash
# A batch of a solid pack (tar.gz, 7z) against the same pictures in a folder: N small pictures
# (default 5,000 and 20,000) to PNG on every core, rounds alternating folder, tar.gz and 7z.
# Prints each median and the pack's time over the folder's, and the growth from the first N to
# the last.
#   bench/batch_packs.sh [BUILD_DIR] [ROUNDS] [N...]
set -euo pipefail
build=${1:-build}
rounds=${2:-3}
shift $(( $# < 2 ? $# : 2 ))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(5000 20000)
work=$(mktemp -d /tmp/ansilink-batch-packs-XXXXXX)
trap 'rm -rf "$work"' EXIT
for n in "${sizes[@]}"; do "$build/bench/bench_batch_packs_make" "$n" "$work/$n" >/dev/null; done
python3 - "$build/ansilink" "$work" "$rounds" "${sizes[@]}" <<'PY'
import os, shutil, statistics, subprocess, sys, time
binary, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
sizes = [int(n) for n in sys.argv[4:]]
print(f"{len(os.sched_getaffinity(0))} cores, load {os.getloadavg()[0]:.2f}")
medians = {}
for n in sizes:
    kinds = {"folder": f"{work}/{n}/pics", "tar.gz": f"{work}/{n}/pics.tar.gz", "7z": f"{work}/{n}/pics.7z"}
    times = {k: [] for k in kinds}
    for r in range(rounds):
        for kind, source in kinds.items():
            out = f"{work}/out"
            shutil.rmtree(out, ignore_errors=True)
            t0 = time.perf_counter()
            p = subprocess.run([binary, "--export=png", source, "-o", out + "/"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            times[kind].append(time.perf_counter() - t0)
            if p.returncode != 0: print(f"{kind} {n}: status {p.returncode}: {p.stderr[-300:]}")
    folder = statistics.median(times["folder"])
    for kind in kinds:
        m = statistics.median(times[kind]); medians[(kind, n)] = m
        print(f"{n} pictures, {kind}: median {m:.2f} s (min {min(times[kind]):.2f}), {m / folder:.2f}x the folder")
if len(sizes) > 1:
    a, b = sizes[0], sizes[-1]
    for kind in ("folder", "tar.gz", "7z"):
        print(f"{kind}: {b} / {a} pictures: {medians[(kind, b)] / medians[(kind, a)]:.2f}x the time for {b / a:.0f}x the pictures")
print(f"load after {os.getloadavg()[0]:.2f}")
PY
