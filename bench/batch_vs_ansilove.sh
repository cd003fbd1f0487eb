#!/bin/bash
# Batch PNG export of a whole folder in one command against ansilove run once per file (-b 9,
# 9-dot cells as ours), in the same run, rounds interleaved so that the load of the machine falls
# on all alike; then the PNG bytes over the files both render at the same height, and the heights
# --rows=all gives the tall files.
#   bench/batch_vs_ansilove.sh BUILD_DIR [CORPUS_DIR] [ROUNDS] [JOBS...]
# JOBS defaults to "1 2 F N": N the cores this process may use, F those of them free at the start
# (N less the load average, rounded up), since the machine may be shared.
set -euo pipefail
build=${1:?build directory}
corpus=${2:-$(cd "$(dirname "$0")/../.." && pwd)/shared/corpus/ansi}
rounds=${3:-5}
shift $(( $# < 3 ? $# : 3 ))
exec python3 - "$build/ansilink" "$corpus" "$rounds" "$@" <<'PY'
import os, shutil, statistics, struct, subprocess, sys, tempfile, time
binary, corpus, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
cores = len(os.sched_getaffinity(0))
import math
free = max(1, cores - math.ceil(os.getloadavg()[0]))
jobs = [int(j) for j in sys.argv[4:]] or sorted({1, 2, free, cores})
files = sorted(f for f in os.listdir(corpus) if os.path.isfile(os.path.join(corpus, f)))
work = tempfile.mkdtemp()
def wall(argv_list):
    t0 = time.perf_counter()
    for argv in argv_list:
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t0
def height(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])[1]
loveDir = os.path.join(work, "love"); os.mkdir(loveDir)
love = [["ansilove", "-q", "-b", "9", "-o", os.path.join(loveDir, f + ".png"), os.path.join(corpus, f)] for f in files]
times = {"ansilove": []}
for j in jobs: times[j] = []
print(f"{len(files)} files, {rounds} rounds, {cores} cores available, {free} free; load before: {os.getloadavg()[0]:.2f}")
for r in range(rounds):
    times["ansilove"].append(wall(love))
    for j in jobs:
        out = os.path.join(work, f"ours{j}")
        shutil.rmtree(out, ignore_errors=True)
        times[j].append(wall([[binary, "--export=png", corpus, "-o", out + "/", f"--jobs={j}"]]))
print(f"load after: {os.getloadavg()[0]:.2f}")
base = statistics.median(times["ansilove"])
one = statistics.median(times[jobs[0]]) if jobs[0] == 1 else None
print(f"ansilove once per file: median {base:.3f} s (min {min(times['ansilove']):.3f})")
for j in jobs:
    m = statistics.median(times[j])
    line = f"ansilink --jobs={j}: median {m:.3f} s (min {min(times[j]):.3f}), {m / base:.3f} of ansilove's time"
    if one: line += f", {one / m:.2f}x --jobs=1 (0.7 x {j} = {0.7 * j:.1f})"
    print(line)
# Bytes over the files both render at the same height.
ours = os.path.join(work, f"ours{jobs[0]}", os.path.basename(os.path.normpath(corpus)))
same, a, b = 0, 0, 0
for f in files:
    o, l = os.path.join(ours, f + ".png"), os.path.join(loveDir, f + ".png")
    if os.path.exists(o) and os.path.exists(l) and height(o) == height(l):
        same += 1; a += os.path.getsize(o); b += os.path.getsize(l)
print(f"PNG bytes over the {same} files of equal height: ansilink {a}, ansilove {b}, ratio {a / b:.3f}")
# --rows=all: the files taller than the viewer's 255 rows.
tall = os.path.join(work, "tall")
subprocess.run([binary, "--export=png", "--rows=all", corpus, "-o", tall + "/"], stderr=subprocess.DEVNULL)
tallRoot = os.path.join(tall, os.path.basename(os.path.normpath(corpus)))
for f in files:
    h = height(os.path.join(tallRoot, f + ".png"))
    if h > 255 * 16:
        l = os.path.join(loveDir, f + ".png")
        print(f"--rows=all {f}: {h // 16} rows (default {height(os.path.join(ours, f + '.png')) // 16}, ansilove {height(l) // 16 if os.path.exists(l) else '-'})")
shutil.rmtree(work)
PY
