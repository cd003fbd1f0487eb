#!/bin/sh
# Measures the terminal host while a tall picture scrolls: bytes written per moving frame and the
# host thread's CPU time, change-only output beside a full redraw of every frame. Runs the real
# binary in a private tmux server at 80 x 25 (256 colours, then 24-bit colour).
#   tests/terminal/measure_scroll.sh BUILD/ansilink PICTURE.ans
set -u
BIN=${1:?usage: measure_scroll.sh ANSILINK PICTURE}
PIC=${2:?usage: measure_scroll.sh ANSILINK PICTURE}
W=$(mktemp -d /tmp/ansilink-measure-XXXXXX)
trap 'rm -rf "$W"' EXIT
cp "$PIC" "$W/pic.ans"
printf 'set -g default-terminal tmux-256color\nset -g status off\n' > "$W/tmux.conf"

measure() {  # $1 label, $2 full redraw: --full-redraw or nothing, $3 COLORTERM value
    sock="ansilink-measure-$$-$(echo "$1" | tr " " -)"
    cat > "$W/run.sh" <<SCRIPT
if [ -n "$3" ]; then export COLORTERM=$3; else unset COLORTERM; fi
"$BIN" --terminal --mute --terminal-stats="$W/stats" $2 "$W/pic.ans"
echo \$? > "$W/rc"
exec sleep 600
SCRIPT
    rm -f "$W/rc" "$W/stats"
    tmux -L "$sock" -f "$W/tmux.conf" new-session -d -x 80 -y 25 -s m "sh $W/run.sh"
    server=$(tmux -L "$sock" display -p '#{pid}')
    # The intro and the view's announcement, then the glide down the picture and back (one row a
    # frame, about 4 s for a picture of 170 rows).
    shows() { tmux -L "$sock" capture-pane -p -t m | grep -q "Downloading data"; }
    i=0; while ! shows && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
    i=0; while shows && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
    sleep 6
    # Interactive scrolling: PgDn and PgUp push the picture by up to 16 scanlines a frame.
    for k in 1 2 3 4 5 6; do tmux -L "$sock" send-keys -t m PgDn; sleep 0.4; done
    for k in 1 2 3 4 5 6; do tmux -L "$sock" send-keys -t m PgUp; sleep 0.4; done
    sleep 1
    tmux -L "$sock" send-keys -t m Escape
    i=0; while [ ! -e "$W/rc" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    tmuxcpu=$(awk '{printf "%.0f", ($14 + $15) * 1000 / '"$(getconf CLK_TCK)"'}' /proc/$server/stat)
    tmux -L "$sock" kill-server
    rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$sock"
    awk -v label="$1" -v tmuxcpu="$tmuxcpu" '
        { v[$1] = $2 }
        END {
            f = v["moving_frames"]; if (f == 0) f = 1
            printf "%-26s %8d %12d %10.0f %12.1f %14.3f %10d %10d\n", label, v["moving_frames"], v["moving_bytes"],
                   v["moving_bytes"] / f, v["moving_cpu_ms"], v["moving_cpu_ms"] / f, v["process_cpu_ms"], tmuxcpu
        }' "$W/stats"
}

printf "%-26s %8s %12s %10s %12s %14s %10s %10s\n" output moving_fr bytes bytes/fr host_cpu_ms host_ms/frame proc_cpu tmux_cpu
measure "change-only 256" "" ""
measure "full-redraw 256" --full-redraw ""
measure "change-only truecolor" "" truecolor
measure "full-redraw truecolor" --full-redraw truecolor
