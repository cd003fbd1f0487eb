#!/bin/bash
# The batch on 1 to all cores: the corpus copied COPIES times (default 50, about 6,500 files) to
# PNG at each --jobs, rounds interleaved; prints the speed-up over --jobs=1 against 0.8 x N, the
# CPU time each took, and how many cores other processes left idle just before each run.
#   bench/batch_scaling.sh [BUILD_DIR] [CORPUS_DIR] [ROUNDS] [COPIES] [JOBS...]
set -euo pipefail
build=${1:-build}
corpus=${2:-$(cd "$(dirname "$0")/../.." && pwd)/shared/corpus/ansi}
rounds=${3:-3}
copies=${4:-50}
shift $(( $# < 4 ? $# : 4 ))
exec python3 - "$build/ansilink" "$corpus" "$rounds" "$copies" "$@" <<'PY'
import os, resource, shutil, statistics, subprocess, sys, tempfile, time
binary, corpus, rounds, copies = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
cores = len(os.sched_getaffinity(0))
jobs = [int(j) for j in sys.argv[5:]] or sorted({1, 2, 4, 8, 12, cores})
work = tempfile.mkdtemp(prefix="ansilink-scaling-")
files = 0
for c in range(copies):
    d = os.path.join(work, "in", f"c{c:02d}")
    shutil.copytree(corpus, d)
    files += len(os.listdir(d))
def free_cores(seconds=0.5):
    # The cores idle over a moment before a run (/proc/stat): what other processes leave free.
    def idle():
        f = [int(x) for x in open("/proc/stat").readline().split()[1:]]
        return f[3] + f[4], sum(f)
    i0, t0 = idle()
    time.sleep(seconds)
    i1, t1 = idle()
    return cores * (i1 - i0) / max(1, t1 - t0)
times = {j: [] for j in jobs}
free = {j: [] for j in jobs}
cpu = {j: [] for j in jobs}  # user + system seconds of the batch and its workers
print(f"{files} files, {rounds} rounds, {cores} cores; load before {os.getloadavg()[0]:.2f}")
for r in range(rounds):
    load = os.getloadavg()[0]
    for j in jobs:
        out = os.path.join(work, "out")
        shutil.rmtree(out, ignore_errors=True)
        free[j].append(free_cores())
        used = resource.getrusage(resource.RUSAGE_CHILDREN)
        t0 = time.perf_counter()
        subprocess.run([binary, "--export=png", os.path.join(work, "in"), "-o", out + "/", f"--jobs={j}"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times[j].append(time.perf_counter() - t0)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu[j].append(after.ru_utime + after.ru_stime - used.ru_utime - used.ru_stime)
    print(f"round {r + 1}: load {load:.1f} to {os.getloadavg()[0]:.1f}; " +
          ", ".join(f"{j} jobs {times[j][-1]:.2f} s ({free[j][-1]:.1f} free)" for j in jobs), flush=True)
print(f"load after {os.getloadavg()[0]:.2f}")
one = statistics.median(times[jobs[0]])
# CPU time growing with the jobs means the conversions slow each other (shared caches, memory,
# the host's cores), not that the batch waits.
print("| jobs | median s | min s | speed-up | 0.8 x N | CPU s (median) | free cores before (min) |")
print("|---:|---:|---:|---:|---:|---:|---:|")
for j in jobs:
    m = statistics.median(times[j])
    print(f"| {j} | {m:.2f} | {min(times[j]):.2f} | {one / m:.2f} | {0.8 * j:.1f} | {statistics.median(cpu[j]):.2f} | {min(free[j]):.1f} |")
shutil.rmtree(work)
PY
