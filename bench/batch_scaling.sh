#!/bin/bash
# The batch on 1 to all cores: the corpus copied COPIES times (default 50, about 6,500 files) to
# PNG at each --jobs, rounds interleaved; prints the speed-up over --jobs=1 against 0.8 x N.
#   bench/batch_scaling.sh [BUILD_DIR] [CORPUS_DIR] [ROUNDS] [COPIES] [JOBS...]
set -euo pipefail
build=${1:-build}
corpus=${2:-$(cd "$(dirname "$0")/../.." && pwd)/shared/corpus/ansi}
rounds=${3:-3}
copies=${4:-50}
shift $(( $# < 4 ? $# : 4 ))
exec python3 - "$build/ansilink" "$corpus" "$rounds" "$copies" "$@" <<'PY'
import os, shutil, statistics, subprocess, sys, tempfile, time
binary, corpus, rounds, copies = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
cores = len(os.sched_getaffinity(0))
jobs = [int(j) for j in sys.argv[5:]] or sorted({1, 2, 4, 8, 12, cores})
work = tempfile.mkdtemp(prefix="ansilink-scaling-")
files = 0
for c in range(copies):
    d = os.path.join(work, "in", f"c{c:02d}")
    shutil.copytree(corpus, d)
    files += len(os.listdir(d))
times = {j: [] for j in jobs}
print(f"{files} files, {rounds} rounds, {cores} cores; load before {os.getloadavg()[0]:.2f}")
for r in range(rounds):
    load = os.getloadavg()[0]
    for j in jobs:
        out = os.path.join(work, "out")
        shutil.rmtree(out, ignore_errors=True)
        t0 = time.perf_counter()
        subprocess.run([binary, "--export=png", os.path.join(work, "in"), "-o", out + "/", f"--jobs={j}"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times[j].append(time.perf_counter() - t0)
    print(f"round {r + 1}: load {load:.1f} to {os.getloadavg()[0]:.1f}; " +
          ", ".join(f"{j} jobs {times[j][-1]:.2f} s" for j in jobs), flush=True)
print(f"load after {os.getloadavg()[0]:.2f}")
one = statistics.median(times[jobs[0]])
print("| jobs | median s | min s | speed-up | 0.8 x N |")
print("|---:|---:|---:|---:|---:|")
for j in jobs:
    m = statistics.median(times[j])
    print(f"| {j} | {m:.2f} | {min(times[j]):.2f} | {one / m:.2f} | {0.8 * j:.1f} |")
shutil.rmtree(work)
PY
