#!/bin/bash
# A PNG of 100,000 rows (the tall page's bound): a generated picture of that many numbered,
# coloured rows exported at each --png-scale given; wall time, peak memory and the file's size.
#   bench/png_tall.sh BUILD_DIR [SCALE...]      e.g. bench/png_tall.sh build 1 4
set -euo pipefail
build=${1:?build directory}
shift
scales=("${@:-1}")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 - "$dir/tall.ans" <<'PY'
import sys
with open(sys.argv[1], 'wb') as out:
    for i in range(1, 100001):
        out.write(b'\x1b[3%dm row %d \xdb\xdb\xb0\xb1\xb2\r\n' % (i % 8, i))
PY
for s in "${scales[@]}"; do
  /usr/bin/time -f "%e %M" -o "$dir/time" "$build/ansilink" --png-scale="$s" --export=png "$dir/tall.ans" -o "$dir/tall.png"
  read -r wall rss <"$dir/time"
  size=$(stat -c %s "$dir/tall.png")
  dims=$(python3 -c "import struct,sys; d=open(sys.argv[1],'rb').read(24); print('%d x %d' % struct.unpack('>II', d[16:24]))" "$dir/tall.png")
  echo "--png-scale=$s: $dims pixels, $size bytes, $wall s, peak $((rss / 1024)) MB"
done
