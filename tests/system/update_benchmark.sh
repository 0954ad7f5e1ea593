#!/usr/bin/env bash
# The update benchmark: the reference package (1 MiB firmware, 1.5 MiB radio image, 0.7 MiB
# application image, 300 resource files of mixed sizes) installed by the device in the runner.
# Prints the update's virtual time against the sum of its physical bounds, the wall-clock time
# as a multiple of real time, and the heap's peak and minimum free as shares of the heap.
#   update_benchmark.sh RUNNER SD_IMAGE PACKAGE_BUILDER WORK
# The bounds: the flash's page erases and 128-byte bursts at the data sheet's typical times
# (1.5 ms, 338 us), both co-processor images over USART2 at 921600 baud (10 bits a byte), the
# co-processor's install time per image (2 s, the boot-loader model's), and every byte the update
# moves over the card's 4-bit bus at 25 MHz (12.5 MB/s): the DfuSe file three times (CRC, program,
# compare), both images, the resource archive read and its files written.
set -euo pipefail

runner=$1 sd_image=$2 package_builder=$3 work=$4
rm -rf "$work"
mkdir -p "$work/coprocessor" "$work/resources"
cd "$work"

numbers() { (seq "$1" 99999999 || :) | head -c "$2"; }
numbers 1 1048576 >firmware.bin
numbers 7 1572864 >radio.rps
numbers 3 734003 >application.rps
numbers 1 4096 >stage.bin
resource_bytes=0
for i in $(seq 0 299); do
    folder=resources/assets_$((i / 50))
    mkdir -p "$folder"
    size=$(((i * 7919) % 32768 + (i % 10 == 0 ? 65536 : 0) + 16))
    numbers "$i" "$size" >"$folder/file_$i.bin"
    resource_bytes=$((resource_bytes + size))
done

"$sd_image" sd.img create 300M >/dev/null
"$sd_image" sd.img layout device >/dev/null
"$package_builder" --stage stage.bin --firmware firmware.bin --firmware-address 0x08040000 \
    --radio radio.rps --application application.rps --resources resources --sd-image sd.img

"$runner" --state state --new-state --sd sd.img --coprocessor coprocessor --boot-mode 1 \
    --reboots 1 --time-limit 120000 >console.txt 2>&1 || {
    tail -20 console.txt
    echo "update_benchmark: the update did not end with the reset" >&2
    exit 1
}
# The summary of the second boot (the first one fixes the option bytes): "runner: reset: ...
# after V s virtual, W s wall; heap peak P bytes, minimum free F bytes".
summary=$(grep '^runner: reset: system reset request' console.txt | tail -1)
read -r virtual wall peak free < <(sed -E \
    's/.* after ([0-9.]+) s virtual, ([0-9.]+) s wall; heap peak ([0-9]+) bytes, minimum free ([0-9]+) bytes.*/\1 \2 \3 \4/' \
    <<<"$summary")
# The update's own span: from the worker's first report to the reset.
start_ms=$(grep -m1 'UpdWorker.*Stage 1, progress 0' console.txt | cut -d' ' -f1)

firmware=$(stat -c %s firmware.bin)
radio=$(stat -c %s radio.rps)
application=$(stat -c %s application.rps)
archive=$("$sd_image" sd.img -p 2 ls /update | awk '$1 == "resources.tar" { print $2 }')
dfu=$("$sd_image" sd.img -p 2 ls /update | awk '$1 == "firmware.dfu" { print $2 }')
awk -v virtual="$virtual" -v wall="$wall" -v peak="$peak" -v free="$free" -v start_ms="$start_ms" \
    -v firmware="$firmware" -v radio="$radio" -v application="$application" -v dfu="$dfu" \
    -v archive="$archive" -v resources="$resource_bytes" 'BEGIN {
    heap = peak + free
    update = virtual - start_ms / 1000
    pages = int((firmware + 8191) / 8192)
    flash = pages * 1.5e-3 + int((firmware + 127) / 128) * 338e-6
    uart = (radio + application) * 10 / 921600
    install = 2 * 2
    card = (3 * dfu + radio + application + archive + resources) / 12.5e6
    bound = flash + uart + install + card
    printf "update: %.3f s virtual (boot %.3f s before it); bounds: flash %.3f s, USART2 %.3f s, install %.3f s, card %.3f s, sum %.3f s; ratio %.3f\n", update, start_ms / 1000, flash, uart, install, card, bound, update / bound
    printf "wall clock: %.3f s for %.3f s virtual: %.2f x real time\n", wall, virtual, wall / virtual
    printf "heap: peak %d bytes (%.1f %%), minimum free %d bytes (%.1f %%) of %d bytes\n", peak, 100 * peak / heap, free, 100 * free / heap, heap
}'
