#!/usr/bin/env bash
# The whole update as a user runs it: the package builder makes a package and puts it with its
# pointer file on a card laid out by the SD image tool, next to the resources an earlier update
# installed; the runner boots a new board from that card for an update with the co-processor's
# boot-loader on its lines. Afterwards the outputs are read with tools of their own: the flash
# image against the element the DfuSe file carries (address and bytes read from the file), the
# co-processor's two slots, the card's volume checked by fsck.exfat and its files read back by
# the Sleuth Kit's tsk_recover.
#   update_end_to_end.sh RUNNER SD_IMAGE PACKAGE_BUILDER WORK CASE
# CASE: whole (every part; ends with the reset) or damaged (a DfuSe file with a flipped byte;
# ends in the error without a reset, nothing written and nothing removed).
set -euo pipefail

runner=$1 sd_image=$2 package_builder=$3 work=$4 case_name=$5
flash_base=$((0x08000000))
firmware_address=0x08040000
data_volume_start=526336 # the device layout's second partition, in 512-byte sectors

fail() {
    echo "FAIL ($case_name): $*" >&2
    exit 1
}

rm -rf "$work"
mkdir -p "$work/coprocessor"
cd "$work"

# Inputs whose bytes differ at every offset, the same on every run: SIZE bytes of the numbers
# from FIRST on, one a line (backwards with tac).
numbers() { (seq "$1" 999999 | ${3:-cat} || :) | head -c "$2"; }
numbers 1 300000 >firmware.bin
numbers 7 65536 tac >radio.rps
numbers 3 40000 >application.rps
numbers 1 4096 >stage.bin
mkdir -p resources/apps_assets/icons resources/apps_data
printf 'hello\n' >resources/apps_data/readme.txt
: >resources/apps_data/empty.bin
seq 1 20000 >resources/apps_assets/icons/large.txt
seq 5 50 >resources/apps_assets/icons/small.txt

# The resources an earlier update left, with the manifest that lists them.
mkdir -p old/stale/inner
printf 'stale a\n' >old/stale/a.txt
printf 'stale b\n' >old/stale/inner/b.txt
manifest_line() { echo "F:$(md5sum <"old/$1" | cut -d' ' -f1):$(stat -c %s "old/$1"):$1"; }
{
    printf 'V:0\nT:1700000000\nD:stale\nD:stale/inner\n'
    manifest_line stale/a.txt
    manifest_line stale/inner/b.txt
} >old/Manifest

"$sd_image" sd.img create 300M >/dev/null
"$sd_image" sd.img layout device >/dev/null
"$sd_image" sd.img -p 2 put old/stale /stale >/dev/null
"$sd_image" sd.img -p 2 put old/Manifest /Manifest >/dev/null

builder_arguments=(--stage stage.bin --firmware firmware.bin --firmware-address "$firmware_address"
    --radio radio.rps --application application.rps --resources resources --timestamp 1700000001)
case $case_name in
whole)
    "$package_builder" "${builder_arguments[@]}" --sd-image sd.img
    ;;
damaged)
    "$package_builder" "${builder_arguments[@]}" --out package
    printf '\x01' | dd of=package/firmware.dfu bs=1 seek=4000 conv=notrunc status=none
    "$sd_image" sd.img -p 2 put package /update >/dev/null
    printf '/ext/update/update.json' >pointer.txt
    "$sd_image" sd.img -p 2 put pointer.txt /.sys_update.txt >/dev/null
    ;;
*) fail "unknown case" ;;
esac
cp sd.img sd_before.img

# The first boot fixes the option bytes and resets; the second runs the update.
status=0
"$runner" --state state --new-state --sd sd.img --coprocessor coprocessor --boot-mode 1 \
    --reboots 1 --time-limit 30000 >console.txt 2>&1 || status=$?
cat console.txt

partition() {
    dd if="$1" of="$2" bs=512 skip=$data_volume_start status=none
}
partition sd.img volume.img
fsck.exfat -n volume.img >fsck.txt 2>&1 || fail "fsck.exfat: $(cat fsck.txt)"
tsk_recover -a -o $data_volume_start sd.img card >/dev/null || fail "tsk_recover cannot read the card"
# tsk_recover leaves empty files out; the volume's listing has every name.
fls -r -p -o $data_volume_start sd.img | cut -f2 >listing.txt
listed() { grep -qx "$1" listing.txt; }

# The element the DfuSe file carries: its address and size after the file's prefix (11 bytes)
# and the target's prefix (274 bytes), its bytes after them.
read -r element_address element_size < <(od -An -t u4 -j 285 -N 8 card/update/firmware.dfu)
[[ $element_address -eq $((firmware_address)) && $element_size -eq $(stat -c %s firmware.bin) ]] ||
    fail "the DfuSe file carries $element_size bytes at $element_address"
flash_at() { (tail -c +$(($1 - flash_base + 1)) state/flash.bin || :) | head -c "$2"; }
erased() { [[ $(flash_at "$1" "$2" | tr -d '\377' | wc -c) -eq 0 ]]; }

case $case_name in
whole)
    [[ $status -eq 0 ]] || fail "the runner ended with status $status, not the reset"
    grep -q 'UpdWorker.*Stage 12, progress 100' console.txt || fail "no completed stage"
    grep -q 'runner: reset: system reset request' console.txt || fail "no reset at the end"
    cmp <(flash_at "$element_address" "$element_size") \
        <( (tail -c +$((285 + 8 + 1)) card/update/firmware.dfu || :) | head -c "$element_size") ||
        fail "the flash differs from the DfuSe file's element"
    cmp <(flash_at "$element_address" "$element_size") firmware.bin || fail "flash differs"
    erased "$flash_base" $((element_address - flash_base)) || fail "flash below the element written"
    cmp coprocessor/coprocessor_radio.rps radio.rps || fail "radio slot"
    cmp coprocessor/coprocessor_application.rps application.rps || fail "application slot"
    diff -r resources/apps_assets card/apps_assets || fail "apps_assets on the card"
    # apps_data also holds the services' own settings.
    cmp resources/apps_data/readme.txt card/apps_data/readme.txt || fail "apps_data/readme.txt"
    listed apps_data/empty.bin || fail "apps_data/empty.bin is not on the card"
    ! grep -q '^stale' listing.txt || fail "the stale resources are still on the card"
    grep -q ':0:apps_data/empty.bin$' card/Manifest ||
        fail "the new resource manifest is not at /ext/Manifest"
    ;;
damaged)
    [[ $status -eq 3 ]] || fail "the runner ended with status $status, not the time limit"
    grep -q 'UpdWorker.*Stage 13, progress 0' console.txt || fail "no error stage"
    grep -q 'runner: reset: system reset request' console.txt && fail "reset after a failure"
    erased "$flash_base" $((2 * 1024 * 1024)) || fail "the flash was written"
    [[ -z $(ls coprocessor) ]] || fail "the co-processor's slots were written"
    cmp card/stale/a.txt old/stale/a.txt && cmp card/stale/inner/b.txt old/stale/inner/b.txt ||
        fail "the old resources were touched"
    ! listed apps_assets || fail "resources extracted"
    ;;
esac
echo "PASS ($case_name)"
