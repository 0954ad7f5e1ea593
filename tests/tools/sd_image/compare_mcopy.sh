#!/usr/bin/env bash
# Benchmark (not a test): sd_image side by side with mtools on the same 1 GiB FAT32 image made by
# mkfs.fat -F 32 and the same data, 256 MiB in 64 files of 4 MiB.
#   put: sd_image put against mcopy -s into a freshly formatted image;
#   get: sd_image get against mcopy -s out of one image filled by mcopy.
# Each round runs both tools back to back (the order alternating between rounds); the report gives
# the median wall time of each, sd_image's as a ratio of mcopy's, and the disk transfers of
# sd_image per MiB moved (its image-file reads and writes, counted with strace in a separate run).
# Usage: compare_mcopy.sh [SD_IMAGE [ROUNDS]]   (default build/host/tools/sd_image/sd_image, 5)
set -euo pipefail
tool=$(realpath "${1:-build/host/tools/sd_image/sd_image}")
rounds=${2:-5}
for needed in mcopy mkfs.fat strace openssl; do
    command -v "$needed" > /dev/null || { echo "compare_mcopy.sh: $needed is missing" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1

# The same pseudo-random data on every run: file N is a keystream seeded with N.
mkdir "$work/data"
for n in $(seq -w 1 64); do
    head -c $((4 << 20)) \
        < <(openssl enc -aes-128-ctr -nosalt -pass "pass:file$n" -pbkdf2 < /dev/zero 2> /dev/null) \
        > "$work/data/file$n.bin"
done

fresh_image() {
    rm -f "$1"
    truncate -s 1G "$1"
    mkfs.fat -F 32 "$1" > /dev/null
}

# Wall seconds of one command.
timed() {
    local start end
    start=$(date +%s.%N)
    "$@" > /dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

put_ours() { timed "$tool" "$work/ours.img" put "$work/data" /data; }
put_mcopy() { timed mcopy -s -i "$work/theirs.img" "$work/data" ::/; }
get_ours() { rm -rf "$work/out"; timed "$tool" "$work/filled.img" get /data "$work/out"; }
get_mcopy() { rm -rf "$work/out"; mkdir "$work/out"; timed mcopy -s -i "$work/filled.img" ::/data "$work/out/"; }

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

fresh_image "$work/filled.img"
mcopy -s -i "$work/filled.img" "$work/data" ::/
: > "$work/put_ours"; : > "$work/put_mcopy"; : > "$work/get_ours"; : > "$work/get_mcopy"
for round in $(seq 1 "$rounds"); do
    fresh_image "$work/ours.img"
    fresh_image "$work/theirs.img"
    if [ $((round % 2)) = 1 ]; then
        put_ours >> "$work/put_ours"; put_mcopy >> "$work/put_mcopy"
        get_ours >> "$work/get_ours"; get_mcopy >> "$work/get_mcopy"
    else
        put_mcopy >> "$work/put_mcopy"; put_ours >> "$work/put_ours"
        get_mcopy >> "$work/get_mcopy"; get_ours >> "$work/get_ours"
    fi
done

# Transfers: sd_image reaches the image only with pread64/pwrite64.
count_transfers() {
    strace -f -c -e trace=pread64,pwrite64 -o "$work/strace" "$@" > /dev/null
    awk '$NF == "pread64" || $NF == "pwrite64" { n += $4 } END { print n + 0 }' "$work/strace"
}
fresh_image "$work/ours.img"
put_transfers=$(count_transfers "$tool" "$work/ours.img" put "$work/data" /data)
rm -rf "$work/out"
get_transfers=$(count_transfers "$tool" "$work/filled.img" get /data "$work/out")
diff -r "$work/data" "$work/out" || { echo "compare_mcopy.sh: sd_image got other data" >&2; exit 1; }

report() {
    local what=$1 ours theirs
    ours=$(median < "$work/${what}_ours")
    theirs=$(median < "$work/${what}_mcopy")
    printf '%s: sd_image %.3f s, mcopy %.3f s, ratio %.2f (median of %d)\n' \
        "$what" "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)" "$rounds"
}
report put
report get
printf 'disk transfers per MiB: put %.1f, get %.1f\n' \
    "$(echo "$put_transfers / 256" | bc -l)" "$(echo "$get_transfers / 256" | bc -l)"
