#!/bin/bash
# What a picture standing still costs, in the window under Xvfb and in the terminal in tmux, with
# --mute: CPU of the whole process (the sum of its threads' run times from schedstat) and its
# wake-ups (voluntary and involuntary context switches of every thread) over SPAN seconds, once
# the glide of a tall picture has ended; beside it the same for the browser waiting for a key.
# For the window also its resident memory, threads and whether a GL library is mapped.
#   bench/still_picture.sh BUILD_DIR TALL_PICTURE [SPAN]
# (PARKING=off is not a switch of the program: compare against a build of an earlier commit.)
set -euo pipefail
build=${1:?build directory}
tall=${2:?tall picture}
span=${3:-10}
bin=$(realpath "$build/ansilink")
work=$(mktemp -d)
cp "$tall" "$work/TALL.ANS"
source "$(dirname "$0")/measure_process.sh"
free_display
Xvfb $display -screen 0 720x400x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sock=ansilink-still-$$
trap 'kill $xvfb 2>/dev/null; tmux -L $sock-1 kill-server 2>/dev/null; tmux -L $sock-2 kill-server 2>/dev/null; rm -rf "$work"' EXIT
sleep 1

memory() {  # pid
  echo "  resident $(awk '/VmRSS/ {printf "%.1f MB", $2 / 1024}' /proc/$1/status), $(ls /proc/$1/task | wc -l) threads," \
       "GL libraries mapped: $(grep -cE 'libGL|libGLX|libEGL|swrast|llvmpipe|libLLVM' /proc/$1/maps || true)"
}
# Waits until the view's announcement has come and gone, then for the glide (a row a frame,
# down and back) and three seconds more.
rows=$(python3 -c "import sys; b=open(sys.argv[1],'rb').read(); print(b.count(b'\n'))" "$tall")
glide=$(python3 -c "print(max(0, $rows - 25) * 2 / 70.086 + 3)")

# 1. The window.
cd "$work"
DISPLAY=$display SDL_AUDIODRIVER=dummy "$bin" --window --mute --scale=1 --aspect=off TALL.ANS &
app=$!
sleep 22  # the intro, the announcement and the load
sleep "$glide"
measure "window, still picture after the glide" $app
memory $app
kill -TERM $app; wait $app || true
DISPLAY=$display SDL_AUDIODRIVER=dummy "$bin" --window --mute --scale=1 --aspect=off . &
app=$!
sleep 15
measure "window, browser waiting for a key" $app
memory $app
kill -TERM $app; wait $app || true

# 2. The terminal in tmux.
printf 'set -g default-terminal tmux-256color\nset -g status off\n' > "$work/tmux.conf"
terminal() {  # label parameter settle-seconds socket
  tmux -L $4 -f "$work/tmux.conf" new-session -d -x 80 -y 25 -s s "exec '$bin' --terminal --mute $2"
  sleep "$3"
  local pid
  pid=$(tmux -L $4 display -p -t s '#{pane_pid}')
  measure "$1" "$pid"
  tmux -L $4 kill-server
}
terminal "terminal, still picture after the glide" TALL.ANS "$(python3 -c "print(22 + $glide)")" $sock-1
terminal "terminal, browser waiting for a key" . 15 $sock-2
