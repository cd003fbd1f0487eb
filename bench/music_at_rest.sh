#!/bin/bash
# What the music costs while nothing else happens: the browser waiting for a key with the music
# playing, in the window under Xvfb (SDL's dummy audio driver, which takes the samples at the
# device's pace), measured as bench/still_picture.sh measures (CPU as the sum of every thread's
# run time from schedstat, wake-ups as every thread's context switches) over SPAN seconds, 15 s
# after the start; with --mute beside it. Alternating rounds of each BUILD_DIR given (a build of
# an earlier commit is the "before").
#   bench/music_at_rest.sh ROUNDS SPAN BUILD_DIR [BUILD_DIR...]
set -euo pipefail
rounds=${1:?rounds}
span=${2:?seconds}
shift 2
work=$(mktemp -d)
display=
for n in $(seq 80 150); do
  [ -e /tmp/.X$n-lock ] || [ -e /tmp/.X11-unix/X$n ] || { display=:$n; break; }
done
Xvfb $display -screen 0 720x400x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
sleep 1
usage() {
  local ns=0 sw=0 t
  for t in /proc/$1/task/*; do
    read -r run _ _ < "$t/schedstat" 2>/dev/null || continue
    ns=$((ns + run))
    sw=$((sw + $(awk '/ctxt_switches/ {s += $2} END {print s}' "$t/status" 2>/dev/null || echo 0)))
  done
  echo "$ns $sw"
}
measure() {  # label pid
  local a b
  a=$(usage "$2"); s0=$(date +%s.%N)
  sleep "$span"
  b=$(usage "$2"); s1=$(date +%s.%N)
  python3 - "$1" "$a" "$b" "$s0" "$s1" "$(awk '/VmRSS/ {printf "%.1f", $2 / 1024}' /proc/$2/status)" <<'PY'
import sys
label, a, b, s0, s1, rss = sys.argv[1], sys.argv[2].split(), sys.argv[3].split(), float(sys.argv[4]), float(sys.argv[5]), sys.argv[6]
wall = s1 - s0
cpu = (int(b[0]) - int(a[0])) / 1e9
wakes = int(b[1]) - int(a[1])
print(f"{label}: CPU {cpu * 1000:.1f} ms in {wall:.1f} s = {cpu / wall * 100:.3f}% of a core, {wakes / wall:.1f} wake-ups a second, resident {rss} MB")
PY
}
cd "$work"
for round in $(seq "$rounds"); do
  for build in "$@"; do
    bin=$(realpath "$build/ansilink")
    for sound in music mute; do
      flag=; [ $sound = mute ] && flag=--mute
      DISPLAY=$display SDL_AUDIODRIVER=dummy "$bin" --window $flag --scale=1 --aspect=off . &
      app=$!
      sleep 15
      measure "round $round, $build, browser waiting, $sound" $app
      kill -TERM $app; wait $app || true
    done
  done
done
