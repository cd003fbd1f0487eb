#!/bin/bash
# CPU use and frame pacing of the window host under Xvfb, at scale 1 with square pixels
# (WINDOW_OPTS="--scale=1" SCREEN=720x540 for the 4:3 shape; NICE="nice -n -10" to shield Xvfb
# and the program from other load; SDL_AUDIODRIVER=dummy, the default here, still runs the sound
# synthesis, any unknown name gives a run without a sound device).
#   bench/window_pacing.sh BUILD_DIR TALL_PICTURE [BROWSE_DIR]
# Starts its own Xvfb, then
#   1. views TALL_PICTURE (254 rows or so): after the intro and the announcement (~20 s) the
#      picture glides down and back, then PgDn/PgUp presses keep it moving. CPU time of the whole
#      process (and of each busy thread) over those 10 s of scrolling, and the present times
#      logged through --frame-log checked against the 70.086 Hz schedule, each frame
#      beyond 2 ms split into its late arrival, our drawing and the X server taking it; beside
#      it, how late a bare 70 Hz timer wakes on this machine over the same span;
#   2. opens the browser on BROWSE_DIR (default: the picture's folder) and measures CPU over 10 s
#      while it waits for a key.
set -euo pipefail
build=${1:?build directory}
tall=${2:?tall picture}
browse=${3:-$(dirname "$tall")}
bin=$build/ansilink
work=$(mktemp -d)
display=
for n in $(seq 80 150); do
  [ -e /tmp/.X$n-lock ] || [ -e /tmp/.X11-unix/X$n ] || { display=:$n; break; }
done
${NICE:-} Xvfb $display -screen 0 ${SCREEN:-720x400}x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
# KEEP_LOG=FILE keeps the frame log of the scroll.
trap 'kill $xvfb 2>/dev/null; [ -z "${KEEP_LOG:-}" ] || cp "$work/frames.log" "$KEEP_LOG"; rm -rf "$work"' EXIT
sleep 1
export DISPLAY=$display
ticks() { awk '{print $14 + $15}' /proc/$1/stat; }
# CPU ticks of each thread: "tid name ticks" (the main thread, tid = pid, runs the window).
threads() { for t in /proc/$1/task/*; do echo "${t##*/} $(sed 's/^[0-9]* (\(.*\)) . \(.*\)/\1 \2/' $t/stat | awk '{print $1, $12 + $13}')"; done 2>/dev/null; }
# Per-thread CPU between two threads() listings: THREADS_BEFORE THREADS_AFTER SECONDS PID
per_thread() {
  python3 - "$1" "$2" "$3" "$4" "$hz" <<'PY2'
import sys
before = {l.split()[0]: int(l.split()[2]) for l in sys.argv[1].splitlines() if len(l.split()) == 3}
out = []
for l in sys.argv[2].splitlines():
    tid, name, t = l.split()
    name = "window" if tid == sys.argv[4] else name
    share = (int(t) - before.get(tid, 0)) / int(sys.argv[5]) / float(sys.argv[3]) * 100
    if share > 0 or name == "window":
        out.append(f"{name} {share:.2f}%")
print("  per thread: " + ", ".join(out))
PY2
}
hz=$(getconf CLK_TCK)

# 1. Scrolling.
SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy} \
  ${NICE:-} "$bin" --window --frame-log="$work/frames.log" ${WINDOW_OPTS:---scale=1 --aspect=off} "$tall" &
app=$!
sleep 20.3  # the intro and the announcement; the glide then runs for about 7.3 s (254 rows)
t0=$(ticks $app); s0=$(date +%s.%N); th0=$(threads $app)
# For reference, how late a bare timer wakes at 70 Hz on this machine over the same span: the
# floor under any pacing figure of the window host.
python3 - 10.2 > "$work/probe" <<'PY2' &
import sys, time
period = 1e9 / 70.086
start = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
late, n = [], 1
while True:
    target = start + int(n * period)
    now = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
    if target > now:
        time.sleep((target - now) / 1e9)
    now = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
    late.append((now - target) / 1e6)
    n += 1
    if now - start > float(sys.argv[1]) * 1e9:
        break
late.sort()
print(f"bare timer at 70 Hz over the span: {len(late)} wake-ups, late by median {late[len(late) // 2]:.3f} ms, "
      f"max {late[-1]:.3f} ms, beyond 2 ms: {sum(x > 2 for x in late)}")
PY2
probe=$!
sleep 6.9
# After the glide, groups of PgDn and PgUp (ten presses a second, from one X client so that no
# new client loads the X server at each press) keep the picture moving for the rest of the 10 s.
xdotool key --delay 100 $(for i in $(seq 4); do printf 'Next Next Next Next Prior Prior Prior Prior '; done) || true
sleep 0.1
t1=$(ticks $app); s1=$(date +%s.%N); th1=$(threads $app)
kill -TERM $app; wait $app || true
wait $probe || true
python3 - "$work/frames.log" "$s0" "$s1" <<'PY'
import sys, time
rows = [tuple(map(int, l.split())) for l in open(sys.argv[1]) if l[0] != '#' and len(l.split()) >= 5]
# "# still N": the program parked with the picture standing still after frame N; the frames up
# to the next one taken look the same, and the window does not take them.
still = {int(l.split()[2]) for l in open(sys.argv[1]) if l.startswith('# still')}
# The log's host clock is CLOCK_MONOTONIC; keep the frames of the measured span.
now_mono = time.clock_gettime_ns(time.CLOCK_MONOTONIC); now_real = time.time_ns()
lo = int(float(sys.argv[2]) * 1e9) - now_real + now_mono
hi = int(float(sys.argv[3]) * 1e9) - now_real + now_mono
span = [r for r in rows if lo <= r[2] <= hi]
missed = sum(r2[0] - r1[0] - 1 for r1, r2 in zip(span, span[1:]) if r1[0] not in still)
standing = sum(r2[0] - r1[0] - 1 for r1, r2 in zip(span, span[1:]) if r1[0] in still)
lat = sorted(r[2] - r[1] for r in span)
med = lat[len(lat) // 2]
dev = sorted(abs(r[2] - r[1] - med) / 1e6 for r in span)
print(f"frames in span: {len(span)} ({span[-1][0] - span[0][0] + 1} expected), presented {sum(r[3] for r in span)}, missed {missed}"
      f", standing still (parked, not taken) {standing}")
print(f"present time vs 70.086 Hz schedule: max deviation {dev[-1]:.3f} ms, 99th percentile {dev[int(len(dev) * 0.99)]:.3f} ms, "
      f"frames beyond 2 ms: {sum(d > 2 for d in dev)}")
took = sorted(abs(r[4] - r[1] - med) / 1e6 for r in span)
print(f"  (the moment each frame reached the window thread, against the same schedule: max {took[-1]:.3f} ms, beyond 2 ms: {sum(d > 2 for d in took)})")
work = sorted((r[2] - r[4]) / 1e6 for r in span if r[3])
print(f"  (drawing and presenting a changed frame: median {work[len(work) // 2]:.3f} ms, max {work[-1]:.3f} ms)")
if len(span[0]) > 5:
    ours = sorted((r[5] - r[4]) / 1e6 for r in span if r[3] and r[5])
    xs = sorted((r[2] - r[5]) / 1e6 for r in span if r[3] and r[5])
    print(f"  (of which drawing into the frame buffer: median {ours[len(ours) // 2]:.3f} ms, max {ours[-1]:.3f} ms; "
          f"the display taking it: median {xs[len(xs) // 2]:.3f} ms, max {xs[-1]:.3f} ms)")
    # Where each frame beyond 2 ms lost its time.
    medt = sorted(r[4] - r[1] for r in span)[len(span) // 2]
    for r in span:
        d = (r[2] - r[1] - med) / 1e6
        if abs(d) > 2:
            print(f"    frame {r[0]}: {d:+.2f} ms = arrival {(r[4] - r[1] - medt) / 1e6:+.2f}, drawing "
                  f"{(r[5] - r[4]) / 1e6 if r[5] else 0:.2f}, display {(r[2] - r[5]) / 1e6 if r[5] else 0:.2f}")
PY
echo "scroll CPU: $(python3 -c "print(f'{($t1 - $t0) / $hz / ($s1 - $s0) * 100:.2f}')")% of one core over $(python3 -c "print(f'{$s1 - $s0:.1f}')") s"
per_thread "$th0" "$th1" "$(python3 -c "print($s1 - $s0)")" $app
cat "$work/probe"

# 2. The browser waiting for a key.
SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy} "$bin" --window ${WINDOW_OPTS:---scale=1 --aspect=off} "$browse" &
app=$!
sleep 15
t0=$(ticks $app); s0=$(date +%s.%N); th0=$(threads $app)
sleep 10
t1=$(ticks $app); s1=$(date +%s.%N); th1=$(threads $app)
kill -TERM $app; wait $app || true
echo "browser idle CPU: $(python3 -c "print(f'{($t1 - $t0) / $hz / ($s1 - $s0) * 100:.2f}')")% of one core over 10 s"
per_thread "$th0" "$th1" "$(python3 -c "print($s1 - $s0)")" $app
