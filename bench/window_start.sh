#!/bin/bash
# How soon the window host shows its first frame, against a bare SDL window surface measured in
# the same run (bench_bare_window), under Xvfb: ROUNDS launches of each, alternating, each timed
# from its launch (CLOCK_MONOTONIC) to the first picture handed to the display (the frame log of
# --frame-log for ansilink). Then each path's resident memory and threads once the program
# waits in the browser: the frame buffer (the default here) and, for comparison, OpenGL
# (SDL_RENDER_DRIVER=opengl, which runs on llvmpipe under Xvfb).
#   bench/window_start.sh BUILD_DIR [ROUNDS]
# (ANSILINK=PATH times another build's executable against this build's bare window.)
set -euo pipefail
build=$(realpath "${1:?build directory}")
export ANSILINK=$(realpath "${ANSILINK:-$build/ansilink}")
rounds=${2:-7}
display=
for n in $(seq 80 150); do
  [ -e /tmp/.X$n-lock ] || [ -e /tmp/.X11-unix/X$n ] || { display=:$n; break; }
done
Xvfb $display -screen 0 720x400x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
work=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
sleep 1
cd "$work"
printf 'x\r\n' > PIC.ANS
DISPLAY=$display SDL_AUDIODRIVER=dummy python3 - "$build" "$rounds" <<'PY'
import os, subprocess, sys, time
build, rounds = sys.argv[1], int(sys.argv[2])
def mono(): return time.clock_gettime_ns(time.CLOCK_MONOTONIC)
def bare():
    t0 = mono()
    p = subprocess.Popen([f"{build}/bench/bench_bare_window"], stdout=subprocess.PIPE, text=True)
    shown = int(p.stdout.readline())
    p.terminate(); p.wait()
    return (shown - t0) / 1e6
def ansilink(env_extra={}):
    log = "frames.log"
    if os.path.exists(log): os.remove(log)
    env = dict(os.environ, **env_extra)
    t0 = mono()
    p = subprocess.Popen([os.environ["ANSILINK"], "--window", "--mute", "--scale=1", "--aspect=off", "--frame-log=" + log,
                          "PIC.ANS"], env=env)
    first = None
    while first is None and time.time() < time.time() + 10:
        time.sleep(0.002)
        if os.path.exists(log):
            for line in open(log):
                f = line.split()
                if f and f[0] != '#' and len(f) >= 4 and f[3] == '1':
                    first = (int(f[2]) - t0) / 1e6
                    break
    p.terminate(); p.wait()
    return first
def median(v): v = sorted(v); return v[len(v) // 2]
b, a, g = [], [], []
for _ in range(rounds):
    b.append(bare()); a.append(ansilink()); g.append(ansilink({"SDL_RENDER_DRIVER": "opengl"}))
print(f"first picture after launch, median of {rounds} (min-max), ms:")
print(f"  bare SDL window surface  {median(b):6.1f} ({min(b):.1f}-{max(b):.1f})")
print(f"  ansilink, frame buffer   {median(a):6.1f} ({min(a):.1f}-{max(a):.1f})  = {median(a) / median(b):.2f}x the bare window")
print(f"  ansilink, OpenGL         {median(g):6.1f} ({min(g):.1f}-{max(g):.1f})  = {median(g) / median(b):.2f}x")
for label, extra in (("frame buffer", {}), ("OpenGL", {"SDL_RENDER_DRIVER": "opengl"})):
    p = subprocess.Popen([os.environ["ANSILINK"], "--window", "--mute", "--scale=1", "--aspect=off", "."], env=dict(os.environ, **extra))
    time.sleep(15)
    rss = [l for l in open(f"/proc/{p.pid}/status") if l.startswith("VmRSS")][0].split()[1]
    threads = len(os.listdir(f"/proc/{p.pid}/task"))
    gl = sum(1 for l in open(f"/proc/{p.pid}/maps") if any(k in l for k in ("libGL", "libEGL", "swrast", "libLLVM")))
    print(f"  at rest in the browser, {label}: resident {int(rss) / 1024:.1f} MB, {threads} threads, GL mappings {gl}")
    p.terminate(); p.wait()
PY
