#!/usr/bin/env bash
# A process's start: a plain --export=bin of a small picture and --version against /bin/true, and
# a batch of 15 small pictures on 15 workers (the parent's start, the walk and the forks), timed
# in alternating rounds by bench_process_start; then the dynamic loader's account (LD_DEBUG=libs)
# of what the plain export maps. Other executables given after the rounds (an older build, one
# with its libraries linked in) are timed in the same rounds.
#
#   bench/start_up.sh [BUILD] [ROUNDS] [OTHER_ANSILINK...]
set -euo pipefail
build="${1:-build}"
rounds="${2:-300}"
shift $(( $# >= 2 ? 2 : $# ))
bench="$build/bench/bench_process_start"
[ -x "$bench" ] || { echo "build $bench first (scripts/build)"; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/ansilink-start-XXXXXX")"
trap 'rm -rf "$work"' EXIT
printf '\033[1;31mHello\033[0m, \033[44mworld\033[0m\r\n' > "$work/small.ans"
mkdir -p "$work/batch"
for i in $(seq 1 15); do cp "$work/small.ans" "$work/batch/p$i.ans"; done

commands=(true -- /bin/true --)
n=0
for binary in "$build/ansilink" "$@"; do
  label=$([ $n -eq 0 ] && echo "" || echo " ($n)")
  commands+=("--version$label" -- "$binary" --version --)
  commands+=("--export=bin$label" -- "$binary" --export=bin "$work/small.ans" -o "$work/out$n.bin" --)
  commands+=("batch of 15, 15 jobs$label" -- "$binary" --export=bin "$work/batch" -o "$work/b$n/" --jobs=15 --)
  n=$((n + 1))
done
unset 'commands[${#commands[@]}-1]'
"$bench" "$rounds" "${commands[@]}"
n=0
for binary in "$build/ansilink" "$@"; do
  echo "LD_DEBUG=libs $binary --export=bin small.ans -o x.bin ($n):"
  LD_DEBUG=libs "$binary" --export=bin "$work/small.ans" -o "$work/x.bin" 2>&1 | grep "calling init" | sed 's/^ *[0-9]*:/ /'
  n=$((n + 1))
done
