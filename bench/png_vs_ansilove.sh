#!/bin/bash
# PNG export of every corpus file by ansilink and by ansilove, in the same run.
#   bench/png_vs_ansilove.sh BUILD_DIR [CORPUS_DIR]
set -euo pipefail
build=${1:?build directory}
corpus=${2:-$(dirname "$0")/../../shared/corpus/ansi}
bin=$build/ansilink
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
files=("$corpus"/*)
echo "${#files[@]} files"
run_ours() { for f in "${files[@]}"; do "$bin" --export=png "$f" -o "$out/ours.png" 2>/dev/null || true; done; }
run_theirs() { for f in "${files[@]}"; do ansilove -q -o "$out/theirs.png" "$f" >/dev/null 2>&1 || true; done; }
for round in 1 2 3; do
  s=$(date +%s.%N); run_ours; m=$(date +%s.%N); run_theirs; e=$(date +%s.%N)
  python3 -c "o=$m-$s; t=$e-$m; print(f'round $round: ansilink {o:.3f} s, ansilove {t:.3f} s, ratio {o/t:.2f}')"
done
