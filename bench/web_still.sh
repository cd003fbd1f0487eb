#!/bin/bash
# What a picture standing still costs in the web page against the desktop window, side by side:
# gallery/testcard.ans opened from the browser on the gallery (--quick, --mute; ?quick&mute in the
# page), then SPAN seconds of it standing still. The page: headless Chromium (every process of it:
# browser, renderer, GPU and utility), and its renderer process alone, and the same Chromium on an
# empty page for what the browser costs by itself. The window: Xvfb, the whole process. CPU is the
# sum of every thread's run time (/proc/PID/task/*/schedstat), as in still_picture.sh.
#   bench/web_still.sh BUILD_DIR [SPAN]       (after scripts/web)
set -euo pipefail
build=$(realpath "${1:?build directory}")
span=${2:-10}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
chromium=$(command -v chromium)
cleanup() { kill $server ${xvfb:-} ${chrome:-} ${app:-} 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

cp -r "$build/web" "$work/site"
sed 's|<head>|<head>\n<script src="harness.js"></script>|' "$build/web/index.html" > "$work/site/harness.html"
cp "$source_dir/tests/web/harness.js" "$work/site/"
echo '<!doctype html><title>empty</title>' > "$work/site/empty.html"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 "$source_dir/src/host/web/serve.py" "$work/site" "$port" --results "$work/results.json" >/dev/null &
server=$!
sleep 0.5

usage() {  # run time (ns) summed over the threads of the given processes
  local ns=0 p t
  for p in "$@"; do
    for t in /proc/$p/task/*; do
      read -r run _ _ < "$t/schedstat" 2>/dev/null || continue
      ns=$((ns + run))
    done
  done
  echo $ns
}
tree() {  # a process and all its descendants
  local p=$1
  echo $p
  for c in $(pgrep -P $p); do tree $c; done
}
measure() {  # label pids...
  local label=$1; shift
  local a b s0 s1
  a=$(usage "$@"); s0=$(date +%s.%N)
  sleep "$span"
  b=$(usage "$@"); s1=$(date +%s.%N)
  python3 -c "import sys; cpu=($b-$a)/1e9; wall=$s1-$s0; print(f'$label: CPU {cpu*1000:.1f} ms in {wall:.1f} s = {cpu/wall*100:.3f}% of a core')"
}
measure_tree() {  # label pid: Chromium's processes, in all and by kind
  local label=$1 p
  local -A kind before
  for p in $(tree $2); do
    kind[$p]=$(tr '\0' ' ' < /proc/$p/cmdline | grep -o -- '--type=[a-z-]*' | cut -d= -f2 || true)
    [ -n "${kind[$p]}" ] || kind[$p]=browser
    before[$p]=$(usage $p)
  done
  local s0 s1 total=0 line=""
  s0=$(date +%s.%N); sleep "$span"; s1=$(date +%s.%N)
  for p in "${!before[@]}"; do
    local d=$(( $(usage $p) - ${before[$p]} ))
    total=$((total + d))
    line+=" ${kind[$p]} $(python3 -c "print(f'{$d/1e6:.1f}')") ms,"
  done
  python3 -c "cpu=$total/1e9; wall=$s1-$s0; print(f'$label: Chromium, all processes: CPU {cpu*1000:.1f} ms in {wall:.1f} s = {cpu/wall*100:.3f}% of a core')"
  echo "  by process:${line%,}"
}
chrome_at() {  # url: starts Chromium on it
  local flags=(--headless=new --disable-gpu --no-first-run --mute-audio --autoplay-policy=no-user-gesture-required
               --user-data-dir="$work/profile-$RANDOM" --window-size=1000,860 --remote-debugging-port=0)
  [ "$(id -u)" -eq 0 ] && flags=(--no-sandbox "${flags[@]}")
  "$chromium" "${flags[@]}" "$1" >/dev/null 2>&1 &
  chrome=$!
}

# 1. The page.
rm -f "$work/results.json"
chrome_at "http://127.0.0.1:$port/harness.html?autostart&quick&mute&bench=still"
for _ in $(seq 600); do [ -s "$work/results.json" ] && break; sleep 0.1; done
grep -q still "$work/results.json" || { echo "web_still: the page did not reach the picture: $(cat "$work/results.json")"; exit 1; }
echo "page: $(cat "$work/results.json" | python3 -c 'import json,sys; print(json.load(sys.stdin)["stats"])')"
measure_tree "page, picture standing still" $chrome

kill $chrome; wait $chrome 2>/dev/null || true
chrome_at "http://127.0.0.1:$port/empty.html"
sleep 20  # as long as the page ran before its measurement
measure_tree "an empty page" $chrome
kill $chrome; wait $chrome 2>/dev/null || true
unset chrome

# 2. The window.
display=
for n in $(seq 80 150); do
  [ -e /tmp/.X$n-lock ] || [ -e /tmp/.X11-unix/X$n ] || { display=:$n; break; }
done
Xvfb $display -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
cd "$source_dir/gallery"
DISPLAY=$display SDL_AUDIODRIVER=dummy "$build/ansilink" --window --mute --quick . &
app=$!
sleep 4
for k in Down Down Down Down Return; do DISPLAY=$display xdotool key $k; sleep 0.3; done
sleep 4
measure "window, picture standing still: the whole process" $app
