#!/usr/bin/env bash
# Prints the instructions of one rendered frame of each updater screen after a percentage change:
# callgrind counts a run that reports and renders FRAMES times and one that only reports, and the
# difference is divided by FRAMES. Needs valgrind and a host build of lvgl_frame_bench.
set -euo pipefail
bench=${1:-build/host/tests/lib/lvgl/lvgl_frame_bench}
frames=20
count() {
    local out
    out=$(mktemp)
    valgrind --tool=callgrind --callgrind-out-file="$out" "$bench" "$@" >/dev/null 2>&1
    awk '/^summary:/ { sum += $2 } END { print sum }' "$out"*
    rm -f "$out"*
}
for display in back front; do
    with=$(count "$display" "$frames" 1)
    without=$(count "$display" "$frames" 0)
    echo "$display: $(((with - without) / frames)) instructions per frame"
done
