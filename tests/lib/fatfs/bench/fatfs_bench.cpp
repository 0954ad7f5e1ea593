// Throughput of the file system on a RAM-backed disk (a 64 MiB file written and read in 32 KiB
// pieces on FAT32 and exFAT) and the time to format the device's 256 MiB exFAT backup volume with
// a 512-byte work area.

#include "ram_block_device.h"

#include "ff.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// 64 MiB written as 2048 chunks of 32 KiB.
constexpr uint32_t kFileBytes = 64u << 20;
constexpr UINT kChunk = 32768;
constexpr uint32_t kVolumeSectors = 80u << 11; // 80 MiB
// 524288 sectors of 512 bytes make 256 MiB.
constexpr uint32_t kBackupSectors = 524288;    // 256 MiB

class Volume {
  public:
    // Formats the RAM disk as a single volume with no partition table (FM_SFD) of the requested
    // type, then mounts it at once, so either failure leaves ok_ false. Logical drive 0 is pointed
    // at the disk before f_mkfs, which finds the disk through that mapping. 512 bytes is the
    // smallest work area f_mkfs accepts.
    explicit Volume(BYTE fmt, uint32_t sectors)
        : disk_(std::make_unique<RamBlockDevice>(sectors, 512)) {
        VolToPart[0] = {disk_->pdrv(), 0};
        // Fields follow MKFS_PARM order (format, FAT count, alignment, root entries, cluster
        // size); zeros let f_mkfs choose.
        MKFS_PARM opt{static_cast<BYTE>(fmt | FM_SFD), 0, 0, 0, 0};
        BYTE work[512];
        ok_ = f_mkfs("0:", &opt, work, sizeof work) == FR_OK && f_mount(&fs_, "0:", 1) == FR_OK;
    }
    // Unmounts in the body, which runs before disk_ is destroyed.
    ~Volume() { f_mount(nullptr, "0:", 0); }
    bool ok() const { return ok_; }

  private:
    std::unique_ptr<RamBlockDevice> disk_;
    FATFS fs_{};
    bool ok_ = false;
};

// FA_CREATE_ALWAYS truncates the file, so every call writes all 64 MiB from an empty file. A short
// write, such as on a full volume, counts as a failure just like an error code.
bool write_file(const std::vector<BYTE>& chunk) {
    FIL file{};
    if (f_open(&file, "0:/big.bin", FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) {
        return false;
    }
    UINT done = 0;
    for (uint32_t written = 0; written < kFileBytes; written += kChunk) {
        if (f_write(&file, chunk.data(), kChunk, &done) != FR_OK || done != kChunk) {
            return false;
        }
    }
    return f_close(&file) == FR_OK;
}

void BM_Write64MiB(benchmark::State& state) {
    Volume volume(static_cast<BYTE>(state.range(0)), kVolumeSectors);
    std::vector<BYTE> chunk(kChunk, 0x5A);
    for (auto _ : state) {
        if (!volume.ok() || !write_file(chunk)) {
            state.SkipWithError("write failed");
            break;
        }
    }
    // Bytes processed are the iterations times the file size, so the report shows throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
}

void BM_Read64MiB(benchmark::State& state) {
    Volume volume(static_cast<BYTE>(state.range(0)), kVolumeSectors);
    std::vector<BYTE> chunk(kChunk, 0x5A);
    // The file is written once, before the timed loop, so only the reads are measured.
    if (!volume.ok() || !write_file(chunk)) {
        state.SkipWithError("preparation failed");
        return;
    }
    for (auto _ : state) {
        FIL file{};
        UINT done = 0;
        bool ok = f_open(&file, "0:/big.bin", FA_READ) == FR_OK;
        for (uint32_t read = 0; ok && read < kFileBytes; read += kChunk) {
            ok = f_read(&file, chunk.data(), kChunk, &done) == FR_OK && done == kChunk;
        }
        if (!ok || f_close(&file) != FR_OK) {
            state.SkipWithError("read failed");
            break;
        }
        // Keeps the compiler from discarding the reads whose data is never used.
        benchmark::DoNotOptimize(chunk.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
}

// Each iteration reformats the same disk over the previous format. No byte count is set, so only
// the time per format is reported.
void BM_FormatExfat256MiB(benchmark::State& state) {
    RamBlockDevice disk(kBackupSectors, 512);
    VolToPart[0] = {disk.pdrv(), 0};
    MKFS_PARM opt{FM_EXFAT | FM_SFD, 0, 0, 0, 0};
    BYTE work[512];
    for (auto _ : state) {
        if (f_mkfs("0:", &opt, work, sizeof work) != FR_OK) {
            state.SkipWithError("format failed");
            break;
        }
    }
}

// The argument becomes state.range(0), the format type. UseRealTime measures wall-clock time.
BENCHMARK(BM_Write64MiB)
    ->Arg(FM_FAT32)
    ->Arg(FM_EXFAT)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Read64MiB)->Arg(FM_FAT32)->Arg(FM_EXFAT)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FormatExfat256MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
