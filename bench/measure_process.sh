# What bench/still_picture.sh and bench/music_at_rest.sh share (sourced): a free X display
# number, and a process's CPU and wake-ups over $span seconds.
free_display() {
  display=
  for n in $(seq 80 150); do
    [ -e /tmp/.X$n-lock ] || [ -e /tmp/.X11-unix/X$n ] || { display=:$n; break; }
  done
}
# run time (ns) and context switches summed over the threads of a process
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
  python3 - "$1" "$a" "$b" "$s0" "$s1" <<'PY'
import sys
label, a, b, s0, s1 = sys.argv[1], sys.argv[2].split(), sys.argv[3].split(), float(sys.argv[4]), float(sys.argv[5])
wall = s1 - s0
cpu = (int(b[0]) - int(a[0])) / 1e9
wakes = int(b[1]) - int(a[1])
print(f"{label}: CPU {cpu * 1000:.1f} ms in {wall:.1f} s = {cpu / wall * 100:.3f}% of a core, {wakes / wall:.1f} wake-ups a second")
PY
}
