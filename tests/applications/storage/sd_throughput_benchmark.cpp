// Throughput of the SD card through the storage API on the whole board (a benchmark, not a
// test): a 16 MiB file written and read back through the register-level driver, the SDMMC1
// host model and the card. Prints the virtual time of each against the 4-bit bus bound at the
// clock the driver configured (bytes / (4 bits per cycle x bus clock)), and the wall-clock rate.
//
// Usage: sd_throughput_benchmark (run by the kernel test harness; KOVI_TEST_SD_CARD=sdsc for a
// standard-capacity card)

#include "storage_test_support.h"

#include <core/kernel.h>
#include <hal/clock/clock.h>
#include <hal/registers/sdmmc_host.h>

#include <kernel_test.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <vector>

using namespace storage_test;

namespace {

constexpr uint64_t kCardBytes = uint64_t{320} << 20;
constexpr uint64_t kBackupSectors = 524288;
constexpr size_t kFileBytes = size_t{16} << 20;

uint32_t bus_clock_hz() {
    const uint32_t divider = SDMMC1->CLKCR & SDMMC_CLKCR_CLKDIV_Msk;
    const uint32_t kernel = kovi_hal_clock_get_freq(KoviHalClockHwSdMmc12);
    return divider == 0 ? kernel : kernel / (2 * divider);
}

void report(const char* what, uint64_t virtual_ns, double wall_s, uint32_t bus_hz) {
    const double bound_s = static_cast<double>(kFileBytes) * 8 / (4.0 * bus_hz);
    const double virtual_s = static_cast<double>(virtual_ns) / 1e9;
    std::printf(
        "16 MiB %s: %.1f ms virtual, 4-bit bus bound at %.1f MHz %.1f ms, ratio %.3f; "
        "wall %.2f s, %.2f MiB/s\n",
        what,
        virtual_s * 1e3,
        bus_hz / 1e6,
        bound_s * 1e3,
        bound_s / virtual_s,
        wall_s,
        16.0 / wall_s
    );
}

TEST(SdThroughputBenchmark, SixteenMebibyteFileWriteAndRead) {
    ScratchImage image(kCardBytes);
    ASSERT_TRUE(prepare_card_with_tools(image.path(), kBackupSectors));
    Storage* storage = start_storage_service(image.path());
    const uint32_t bus_hz = bus_clock_hz();

    std::vector<uint8_t> data(kFileBytes);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    }
    std::vector<uint8_t> back(kFileBytes);
    File* file = storage_file_alloc(storage);

    ASSERT_TRUE(storage_file_open(file, "/ext/throughput.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
    uint64_t start_ns = kovi_test::now_ns();
    auto wall_start = std::chrono::steady_clock::now();
    EXPECT_EQ(storage_file_write(file, data.data(), data.size()), data.size());
    EXPECT_TRUE(storage_file_close(file));
    report(
        "write",
        kovi_test::now_ns() - start_ns,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count(),
        bus_hz
    );

    ASSERT_TRUE(storage_file_open(file, "/ext/throughput.bin", FSAM_READ, FSOM_OPEN_EXISTING));
    start_ns = kovi_test::now_ns();
    wall_start = std::chrono::steady_clock::now();
    EXPECT_EQ(storage_file_read(file, back.data(), back.size()), back.size());
    report(
        "read",
        kovi_test::now_ns() - start_ns,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count(),
        bus_hz
    );
    EXPECT_TRUE(storage_file_close(file));
    storage_file_free(file);
    EXPECT_EQ(back, data);
}

} // namespace
