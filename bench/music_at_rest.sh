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
source "$(dirname "$0")/measure_process.sh"
free_display
Xvfb $display -screen 0 720x400x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
sleep 1
resident() { awk '/VmRSS/ {printf "  resident %.1f MB\n", $2 / 1024}' /proc/$1/status; }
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
      resident $app
      kill -TERM $app; wait $app || true
    done
  done
done
