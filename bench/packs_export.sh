#!/usr/bin/env bash
# One export as a whole command: `ansilink --export=bin` of one picture from a ZIP of 1,000
# pictures, from the same file on disk, and of one file from a folder of 100,000 files and from a
# folder of 2. Each is run RUNS times (default 200) in turn; prints the mean wall time of one.
# The files are those bench_packs_bench and bench_catalog_bench make (run one of them first).
#   bench/packs_export.sh [RUNS] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-200}"
binary="${2:-build}/ansilink"
tmp="${TMPDIR:-/tmp}"
packs="$tmp/ansilink-bench-packs"
[ -f "$packs/.complete" ] && [ -f "$tmp/ansilink-bench-100k/.complete" ] ||
    { echo "run build/bench/bench_packs_bench first (it makes $packs and $tmp/ansilink-bench-100k)"; exit 1; }
time_it() {
    local start end
    start=$(date +%s%N)
    for _ in $(seq "$runs"); do "$binary" --export=bin "$1" >/dev/null; done
    end=$(date +%s%N)
    echo $(((end - start) / runs / 1000))
}
for round in 1 2; do
    pack=$(time_it "$packs/zip/p1k.zip/F0000500.ANS")
    disk=$(time_it "$packs/disk1k/F0000500.ANS")
    large=$(time_it "$tmp/ansilink-bench-100k/F0054321.ANS")
    small=$(time_it "$packs/small/F0000500.ANS")
    echo "round $round: pack of 1,000 $pack us, disk $disk us ($(echo "scale=2; $pack / $disk" | bc)x);" \
         "folder of 100,000 $large us, folder of 2 $small us ($(echo "scale=2; $large / $small" | bc)x)"
done
