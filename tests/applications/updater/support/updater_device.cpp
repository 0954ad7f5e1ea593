#include "updater_device.h"

#include <storage_processing.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>
#include <hal/bus/bus_clock.h>
#include <hal/clock/clock.h>
#include <hal/cortex/cortex.h>
#include <hal/dma/dma.h>
#include <hal/gpio/gpio.h>
#include <hal/sdmmc/sdmmc.h>
#include <hal/serial/serial_control.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <unistd.h>

#include "hal_board.h"
#include "runtime_fixture.h"
#include "sd_card.h"

namespace updater_test {

namespace {

std::string log_buffer;

void capture_log(const uint8_t* data, size_t size, void*) {
    fwrite(data, 1, size, stderr);
    log_buffer.append(reinterpret_cast<const char*>(data), size);
}

void run_sd_image_tool(const std::string& arguments) {
    const std::string command = std::string(SD_IMAGE_TOOL) + " " + arguments + " 2>&1";
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << command;
    }
}

/// A card image in /tmp laid out like the device's, holding `files`; removed when the program
/// ends.
std::string make_card(const std::vector<CardFile>& files) {
    static std::string card;
    card = "/tmp/updater_test_card_" + std::to_string(getpid()) + ".img";
    std::atexit([] { std::remove(card.c_str()); });
    run_sd_image_tool(card + " create 300M");
    run_sd_image_tool(card + " layout device");
    const std::string staged = card + ".file";
    for (const CardFile& file : files) {
        {
            std::ofstream out(staged, std::ios::binary);
            out.write(
                reinterpret_cast<const char*>(file.bytes->data()),
                static_cast<std::streamsize>(file.bytes->size())
            );
        }
        run_sd_image_tool(card + " -p 2 put " + staged + " " + file.path);
    }
    std::remove(staged.c_str());
    return card;
}

class Device {
  public:
    explicit Device(const DeviceOptions& options) : hal_(options.board) {
        // The cycle counter the HAL's delays and time-outs read, and the clock tree as the HAL's
        // start-up leaves it: the core and the SD/MMC host's kernel clock at 160 MHz from PLL1.
        kovi_hal_cortex_init_early();
        kovi_hal_clock_init_early();
        kovi_hal_clock_init();
        // The tests hand the storage service their own buffers, as an application hands buffers
        // in device RAM; the SD/MMC host's DMA reaches them.
        hal_.board().bus_matrix().admit_host_memory();
        kovi_hal_bus_init_early();
        kovi_hal_resources_init_early();
        kovi_hal_dma_init_early();
        kovi_log_add_handler(KoviLogHandler{capture_log, nullptr});
        kovi_record_init();
        static kovi_test::TestTask reaper("Reaper", tskIDLE_PRIORITY + 4, [] {
            kovi_thread_scrub();
        });
        kovi_hal_serial_control_init();
        kovi_hal_serial_control_set_logging_config(KoviHalSerialIdUsart6, 230400);
        const std::string card = make_card(options.files);
        if (!sim_sd_card_insert(card.c_str(), sim_sd_card_default_identity())) {
            ADD_FAILURE() << sim_sd_card_last_error();
        }
        kovi_hal_sdmmc_init(false);
        KoviThread* service = kovi_thread_alloc_service("StorageSrv", 8192, storage_srv, nullptr);
        kovi_thread_set_appid(service, "storage");
        kovi_thread_set_priority(service, KoviThreadPriorityNormal);
        kovi_thread_start(service);
    }

    sim::Board& board() { return hal_.board(); }

  private:
    hal_test::HalBoard hal_;
};

} // namespace

std::vector<uint8_t> seeded_bytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed;
    for (uint8_t& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

sim::Board& device(const DeviceOptions& options) {
    // Lives as long as the program: its storage service runs on.
    static Device* instance = new Device(options);
    return instance->board();
}

void attach_coprocessor(
    std::unique_ptr<sim::CoprocessorBootloader>& slot, const sim::CoprocessorOptions& options
) {
    slot.reset();
    sim::Board& board = device();
    slot = std::make_unique<sim::CoprocessorBootloader>(
        board.serial_tx(2),
        board.serial_rx(2),
        board.coprocessor_reset(),
        board.coprocessor_boot(),
        options
    );
}

const std::string& log_text() {
    return log_buffer;
}

void clear_log() {
    log_buffer.clear();
}

bool logged(const std::string& text) {
    return log_buffer.find(text) != std::string::npos;
}

} // namespace updater_test
