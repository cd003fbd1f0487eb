#!/bin/bash
# PNG export of every corpus file by ansilink and by ansilove in the same run, interleaved file
# by file so that the load of the machine falls on both alike.
#   bench/png_vs_ansilove.sh BUILD_DIR [CORPUS_DIR] [ROUNDS]
set -euo pipefail
build=${1:?build directory}
corpus=${2:-$(cd "$(dirname "$0")/../.." && pwd)/shared/corpus/ansi}
rounds=${3:-3}
exec python3 - "$build/ansilink" "$corpus" "$rounds" <<'PY'
import os, resource, subprocess, sys, tempfile, time
binary, corpus, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
files = sorted(os.path.join(corpus, f) for f in os.listdir(corpus))
out = tempfile.mkdtemp()
def run(argv):
    r0 = resource.getrusage(resource.RUSAGE_CHILDREN); t0 = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    t1 = time.perf_counter(); r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    return t1 - t0, (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime)
print(f"{len(files)} files, {rounds} rounds")
for r in range(rounds):
    ours = [0.0, 0.0]; theirs = [0.0, 0.0]
    for f in files:
        w, c = run([binary, "--export=png", f, "-o", os.path.join(out, "ours.png")]); ours[0] += w; ours[1] += c
        w, c = run(["ansilove", "-q", "-o", os.path.join(out, "theirs.png"), f]); theirs[0] += w; theirs[1] += c
    print(f"round {r + 1}: wall ansilink {ours[0]:.3f} s, ansilove {theirs[0]:.3f} s, ratio {ours[0] / theirs[0]:.2f}; "
          f"CPU ansilink {ours[1]:.3f} s, ansilove {theirs[1]:.3f} s, ratio {ours[1] / theirs[1]:.2f}")
for name in os.listdir(out): os.unlink(os.path.join(out, name))
os.rmdir(out)
PY
