#!/usr/bin/env bash
# Packs that try to exhaust memory or time: a ZIP bomb (one member of 1 GiB of zeros, about 1 MB
# packed) and a ZIP of 100,000 members. For each, headless runs that browse the folder holding it,
# enter it and open a member (for the bomb, the 1 GiB one), under /usr/bin/time (peak memory) and
# strace (no file opened for writing, created, renamed or removed but the screens asked for).
#
#   bench/packs_bounds.sh [BUILD_DIR]      (default build/)
#
# The archives are made once with python3 under $TMPDIR (or /tmp) in ansilink-bench-bounds.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
binary="$build/ansilink"
root="${TMPDIR:-/tmp}/ansilink-bench-bounds"
mkdir -p "$root/bomb"

if [ ! -f "$root/bomb/bomb.zip" ]; then
    python3 - "$root/bomb/bomb.zip" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1] + ".part", "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.writestr("README.ANS", "\x1b[1;31mA pack with a bomb in it\r\n")
    with z.open("ZEROS.ANS", "w", force_zip64=True) as f:
        block = bytes(1 << 20)
        for _ in range(1024):
            f.write(block)
import os
os.rename(sys.argv[1] + ".part", sys.argv[1])
EOF
fi
for name_count in many:100000 more:150000; do
    name="${name_count%%:*}" count="${name_count##*:}"
    mkdir -p "$root/$name"
    [ -f "$root/$name/$name.zip" ] && continue
    python3 - "$root/$name/$name.zip" "$count" <<'EOF'
import sys, zipfile, os
with zipfile.ZipFile(sys.argv[1] + ".part", "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(int(sys.argv[2])):
        z.writestr("art/group %03d/picture number %06d.ans" % (i % 500, i), "\x1b[1;3%dmpicture %d\r\n" % (i % 8, i))
os.rename(sys.argv[1] + ".part", sys.argv[1])
EOF
done
ls -l "$root/bomb/bomb.zip" "$root/many/many.zip" "$root/more/more.zip" | awk '{print $5, $9}'

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
traced="trace=open,openat,creat,rename,renameat,renameat2,unlink,unlinkat,truncate,ftruncate,mkdir,mkdirat"

# run NAME FOLDER KEYS: one headless run for its peak memory and time, then the same under strace
# for what it opens; prints both and the writes found outside the screens asked for.
run() {
    local name="$1" folder="$2" keys="$3"
    local screens="$out/$name-screens" traced_screens="$out/$name-traced-screens"
    mkdir -p "$screens" "$traced_screens"
    local start end
    start=$(date +%s%N)
    (cd "$folder" && HOME="$folder" /usr/bin/time -f "%M" -o "$out/$name.rss" timeout 60 "$OLDPWD/$binary" --headless \
        --keys="$keys" --screens="$screens" . >/dev/null 2>"$out/$name.err") || echo "$name: the run failed: $(cat "$out/$name.err")"
    end=$(date +%s%N)
    (cd "$folder" && HOME="$folder" timeout 300 strace -f -qq -e "$traced" -o "$out/$name.trace" "$OLDPWD/$binary" \
        --headless --keys="$keys" --screens="$traced_screens" . >/dev/null 2>&1) || echo "$name: the traced run failed"
    local writes
    writes=$(grep -E 'O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|^[0-9]+ +(creat|rename|unlink|truncate|ftruncate|mkdir)' "$out/$name.trace" |
             grep -v -- "$traced_screens" | grep -v '/dev/null' | grep -v '/dev/tty' || true)
    printf '%-22s peak %6d KiB  %5d ms  %3d screens  writes outside the screens: %s\n' "$name" \
        "$(cat "$out/$name.rss")" $(((end - start) / 1000000)) "$(ls "$screens" | grep -c txt)" \
        "$( [ -z "$writes" ] && echo none || echo "$writes" )"
    grep -q "A:              Drive" "$screens"/0001.txt 2>/dev/null || echo "$name: no browser screen"
}

# The folder, then into the pack, then the 1 GiB member viewed, back out.
run bomb-browse "$root/bomb" "+200 ENTER +200 DOWN DOWN ENTER +8000 ESC +200 ESC +200 ESC"
grep -l "README.ANS" "$out"/bomb-browse-screens/*.txt >/dev/null 2>&1 || echo "bomb-browse: the pack's own picture was not listed"
# The folder, into the pack, down to a group and a picture in it, back out; then the same with
# 150,000 members (past the count up to which libarchive's seeking ZIP reader is used).
run many-browse "$root/many" "+200 ENTER +200 DOWN ENTER +200 DOWN ENTER +200 DOWN ENTER +2000 ESC +200 ESC +200 ESC"
run more-browse "$root/more" "+200 ENTER +200 DOWN ENTER +200 DOWN ENTER +200 DOWN ENTER +2000 ESC +200 ESC +200 ESC"
# An export straight out of each, and for comparison 1 GiB of zeros on disk (a sparse file).
truncate -s 1G "$out/zeros.ans"
for name in bomb many more disk; do
    case $name in
        bomb) member="$root/bomb/bomb.zip/ZEROS.ANS" ;;
        many) member="$root/many/many.zip/art/group 123/picture number 099623.ans" ;;
        more) member="$root/more/more.zip/art/group 123/picture number 149623.ans" ;;
        disk) member="$out/zeros.ans" ;;
    esac
    start=$(date +%s%N)
    /usr/bin/time -f "%M" -o "$out/export-$name.rss" "$binary" --export=bin "$member" >/dev/null
    end=$(date +%s%N)
    printf '%-22s peak %6d KiB  %5d ms\n' "export-$name" "$(cat "$out/export-$name.rss")" $(((end - start) / 1000000))
done
