#!/usr/bin/env bash
# Compares writing a 64 MiB file with this library (RAM-backed disk, see fatfs_bench) with mtools'
# mcopy writing the same amount into a FAT32 image file on this machine.
# Usage: compare_mcopy.sh BUILD_DIR   (e.g. build/host)
set -euo pipefail
build=${1:-build/host}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/tests/lib/fatfs/bench/fatfs_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
    --benchmark_format=console | tee "$work/bench.txt"

head -c $((64 << 20)) /dev/zero | tr '\0' 'Z' > "$work/big.bin"
best=""
for run in 1 2 3; do
    rm -f "$work/fat32.img"
    truncate -s 80M "$work/fat32.img"
    mkfs.fat -F 32 -s 1 "$work/fat32.img" > /dev/null
    start=$(date +%s.%N)
    MTOOLS_SKIP_CHECK=1 mcopy -i "$work/fat32.img" "$work/big.bin" ::/big.bin
    end=$(date +%s.%N)
    seconds=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$seconds < $best" | bc -l)" = 1 ]; then best=$seconds; fi
done
mcopy_rate=$(echo "64 / $best" | bc -l)
printf 'mcopy into a FAT32 image: best of 3 %.3f s, %.1f MiB/s\n' "$best" "$mcopy_rate"
# bytes_per_second=N{k,M,G}/s of the median FAT32 write, in MiB/s.
ours=$(awk '/BM_Write64MiB\/2\/real_time_median/ {
                for (i = 1; i <= NF; i++) if ($i ~ /^bytes_per_second=/) { split($i, kv, "="); rate = kv[2] }
            }
            END {
                scale = rate ~ /G\/s$/ ? 1024 : rate ~ /M\/s$/ ? 1 : rate ~ /k\/s$/ ? 1 / 1024 : 1 / 1048576
                sub(/[kMG]?\/s$/, "", rate); print rate * scale
            }' "$work/bench.txt")
printf 'this library, FAT32 write (median): %.1f MiB/s, %.1f times mcopy\n' "$ours" "$(echo "$ours / $mcopy_rate" | bc -l)"
