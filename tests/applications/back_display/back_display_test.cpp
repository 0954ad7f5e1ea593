// The back display service and its SSD1320 driver on the simulated board: the contrast rules,
// the 8-bit to 4-bit conversion, a panel write only at a tearing edge and only of the newest
// frame, the frame the panel shows (and its PNG capture) equal to the frame drawn at 4 bits, and
// the start-up table's checks.

#include <back_display.h>
#include <hal/bus/bus_clock.h>
#include <hal/clock/clock.h>
#include <hal/gpio/gpio.h>
#include <hal/spi/spi.h>
#include <lib/drivers/ssd1320/ssd1320.h>

#include <core/event_loop.h>
#include <core/mutex.h>

#include <gtest/gtest.h>
#include <lodepng.h>

#include <FreeRTOS.h>
#include <task.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "hal_board.h"
#include <cortex_nvic.h>
#include "picture_capture.h"
#include "spi_sink.h"

namespace {

// One L8 frame holds one byte per pixel. The L4 frame below holds two pixels per byte, so it is
// half that size.
constexpr size_t kL8 = BACK_DISPLAY_L8_SIZE;
constexpr size_t kL4 = BACK_DISPLAY_L4_SIZE;
// A frame write is a single chip-select selection: 6 window bytes followed by the whole L4 frame.
// frame_writes recognises a write by this exact length.
constexpr size_t kFrameWrite = 6 + kL4; // the window and the frame, in one selection

// --- Pure rules ---------------------------------------------------------------------------------

TEST(BackDisplayRules, BrightnessToContrast) {
    // Each brightness maps to a panel contrast. 0 still gives 1 rather than 0. Anything from 100
    // up, including 101 and 254, gives the same top value of 118.
    const struct {
        uint8_t brightness;
        uint8_t contrast;
    } cases[] = {{0, 1}, {1, 2}, {50, 59}, {99, 116}, {100, 118}, {101, 118}, {254, 118}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.contrast, back_display_brightness_to_contrast(c.brightness)) << +c.brightness;
    }
}

TEST(BackDisplayRules, SensorLevelToContrast) {
    // The contrast rises with each sensor level from 0 to 10. Level 11 and every higher level, up
    // to 255, stay at the level-10 value of 118.
    const uint8_t expected[] = {7, 9, 12, 16, 21, 29, 38, 51, 67, 89, 118, 118, 118};
    const uint8_t levels[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 255};
    for (size_t index = 0; index < std::size(levels); index++) {
        EXPECT_EQ(expected[index], back_display_sensor_level_to_contrast(levels[index]))
            << "level " << +levels[index];
    }
}

// The L4 buffer starts filled with 0x55, so any byte the conversion misses would show. The zero
// check then covers every byte between the first and the last.
TEST(BackDisplayRules, ConversionKeepsTheUpperNibblesPixelPairsLowFirst) {
    std::vector<uint8_t> l8(kL8, 0);
    l8[0] = 0x12;
    l8[1] = 0xAB;
    l8[kL8 - 2] = 0xFF;
    l8[kL8 - 1] = 0x0F;
    std::vector<uint8_t> l4(kL4, 0x55);
    // Each output byte takes the upper nibble of the first pixel as its low nibble and the upper
    // nibble of the second pixel as its high nibble. For 0x12 then 0xAB that gives 0xA1; for 0xFF
    // then 0x0F it gives 0x0F.
    buffer_l8_to_l4(l4.data(), l8.data());
    EXPECT_EQ(0xA1, l4[0]);
    EXPECT_EQ(0x0F, l4[kL4 - 1]);
    EXPECT_EQ(std::vector<uint8_t>(kL4 - 2, 0), std::vector<uint8_t>(l4.begin() + 1, l4.end() - 1));
    EXPECT_EQ(160u, back_display_get_width());
    EXPECT_EQ(80u, back_display_get_height());
}

// --- On the board -------------------------------------------------------------------------------

/// A GUI frame: a diagonal grey ramp from a seed.
std::vector<uint8_t> l8_frame(uint32_t seed) {
    std::vector<uint8_t> frame(kL8);
    for (size_t i = 0; i < kL8; i++) {
        const size_t x = i % BACK_DISPLAY_WIDTH;
        const size_t y = i / BACK_DISPLAY_WIDTH;
        // The value wraps modulo 256. For x 2, y 1 and seed 7: 6 + 5 + 259 = 270, stored as 14.
        frame[i] = static_cast<uint8_t>(x * 3 + y * 5 + seed * 37);
    }
    return frame;
}

std::vector<uint8_t> l4_of(const std::vector<uint8_t>& l8) {
    std::vector<uint8_t> l4(kL4);
    buffer_l8_to_l4(l4.data(), l8.data());
    return l4;
}

/// The board with the HAL's pins and SPI bus, the driver started on the panel, and a service
/// record made as back_display_alloc makes it (without the configuration file and the record).
class BackDisplay : public ::testing::Test {
  protected:
    BackDisplay() {
        core_test::log_to_stderr();
        kovi_hal_clock_init(); // 160 MHz: the display's serial clock at 80 MHz
        kovi_hal_bus_init_early();
        kovi_hal_resources_init_early();
        kovi_hal_spi_config_init_early();
        ssd1320_init();
        // calloc zeroes every field the fixture does not set, as the service's own allocation is
        // copied here.
        srv_ = static_cast<BackDisplaySrv*>(calloc(1, sizeof(BackDisplaySrv)));
        srv_->event_loop = kovi_event_loop_alloc();
        srv_->buffers_mutex = kovi_mutex_alloc(KoviMutexTypeNormal);
        srv_->property_mutex = kovi_mutex_alloc(KoviMutexTypeNormal);
        // The send and draw pointers start on different halves of data, so a frame being drawn
        // never shares a buffer with the frame being sent.
        srv_->send_buffer = srv_->data[0];
        srv_->draw_buffer = srv_->data[1];
        // Automatic brightness with the sensor at level 0 gives a starting contrast of 7.
        srv_->sensor_contrast = back_display_sensor_level_to_contrast(0);
        srv_->brightness_override = BACK_DISPLAY_BRIGHTNESS_AUTO;
        // The sink was built before this body ran, so it recorded the bytes ssd1320_init sent.
        // Clearing it leaves only the test's own selections.
        sink_.clear();
    }
    ~BackDisplay() override {
        // This runs even when a test already removed the callback, so an armed tearing interrupt
        // never outlives the service record freed below.
        kovi_hal_gpio_remove_int_callback(&gpio_back_display_fr);
        kovi_mutex_free(srv_->property_mutex);
        kovi_mutex_free(srv_->buffers_mutex);
        kovi_event_loop_free(srv_->event_loop);
        free(srv_);
        kovi_hal_spi_config_deinit_early();
        // Back to the harness's tick on the reset clock for the tests that follow.
        kovi_hal_clock_init_early();
        // Reinitialising the clock leaves the tick interrupt bit to be set again. It is ORed in so
        // the other control bits stay as they are.
        kovi_systick_set_control(kovi_systick_get_control() | KOVI_SYSTICK_CTRL_TICKINT);
    }

    sim::Board& board() { return hal_.board(); }

    /// The frames written to the panel since the fixture started (window and data selections).
    std::vector<std::vector<uint8_t>> frame_writes() const {
        // Selections of any other length are skipped, such as contrast or other command writes.
        // The 6 window bytes are dropped, so each entry compares directly with an L4 frame.
        std::vector<std::vector<uint8_t>> writes;
        for (const std::vector<uint8_t>& selection : sink_.selections()) {
            if (selection.size() == kFrameWrite) {
                writes.emplace_back(selection.begin() + 6, selection.end());
            }
        }
        return writes;
    }

    hal_test::HalBoard hal_;
    // The sink records each selection of the back display's chip select on SPI1 as one byte
    // vector.
    sim::SpiSink sink_{board().spi1(), board().back_display_cs()};
    BackDisplaySrv* srv_ = nullptr;
};

TEST_F(BackDisplay, DriverStartLeavesThePanelOnAndBlack) {
    const sim::Ssd1320& panel = board().back_display();
    EXPECT_TRUE(panel.display_on());
    // 0x27 and 0x78 are the contrast and display offset the start-up table leaves on the panel.
    EXPECT_EQ(0x27, panel.contrast());
    EXPECT_EQ(0x78, panel.display_offset());
    EXPECT_TRUE(board().back_display_vcc_en().level());
    EXPECT_TRUE(panel.unknown_commands().empty());
    // Every one of the 80 by 80 RAM cells must be zero after start-up.
    for (uint32_t row = 0; row < 80; row++) {
        for (uint32_t column = 0; column < 80; column++) {
            ASSERT_EQ(0, panel.ram(row, column)) << row << "," << column;
        }
    }
}

struct ContrastCase {
    const char* name;
    int brightness_override;
    uint8_t sensor_contrast;
    uint8_t contrast;
};

TEST_F(BackDisplay, ContrastComesFromTheOverrideOrTheSensor) {
    // With automatic brightness the sensor's contrast is used as it is. Otherwise the configured
    // value is clamped to 0..100 before the brightness mapping. So 256 gives 118 instead of
    // wrapping to 0, and -5 gives 1.
    const ContrastCase cases[] = {
        {"automatic at sensor level 0", BACK_DISPLAY_BRIGHTNESS_AUTO, 7, 7},
        {"automatic, brighter room", BACK_DISPLAY_BRIGHTNESS_AUTO, 51, 51},
        {"brightness 0", 0, 7, 1},
        {"brightness 50", 50, 7, 59},
        {"brightness 100", 100, 7, 118},
        {"configured 300: the top", 300, 7, 118},
        {"configured 256: the top, not its low byte", 256, 7, 118},
        {"configured -5: the bottom", -5, 7, 1},
    };
    for (const ContrastCase& c : cases) {
        srv_->brightness_override = c.brightness_override;
        srv_->sensor_contrast = c.sensor_contrast;
        // The contrast is read back from the simulated panel, so each case checks the command that
        // actually reached it.
        back_display_update_brightness(srv_);
        EXPECT_EQ(c.contrast, board().back_display().contrast()) << c.name;
    }
}

struct WriteCase {
    const char* name;
    std::vector<uint32_t> events; // event bits handled one after the other
    std::vector<uint32_t> drawn;  // seeds of the frames drawn before each Draw event, in order
    std::vector<uint32_t> written;
};

TEST_F(BackDisplay, ThePanelIsWrittenOnlyAtATearingEdgeWithTheNewestFrame) {
    constexpr uint32_t kDraw = BackDisplayEventDraw;
    constexpr uint32_t kTear = BackDisplayEventTearing;
    // A Draw alone only stores the frame. A tearing edge writes only if a frame is waiting, and
    // then only the newest one. A second edge with nothing new writes nothing, which is why one
    // draw with two edges gives one write.
    const WriteCase cases[] = {
        {"tearing with nothing drawn", {kTear}, {}, {}},
        {"draw without tearing", {kDraw}, {1}, {}},
        {"one draw, two tearing edges", {kDraw, kTear, kTear}, {1}, {1}},
        {"two draws before an edge", {kDraw, kDraw, kTear, kTear}, {1, 2}, {2}},
        {"draw and tearing together", {kDraw | kTear}, {3}, {3}},
        {"draw, edge, draw, edge", {kDraw, kTear, kDraw, kTear}, {1, 2}, {1, 2}},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        sink_.clear();
        // The cases share one service record. Clearing dirty stops a frame left from the previous
        // case being written in this one.
        srv_->dirty = false;
        size_t next_drawn = 0;
        for (uint32_t events : c.events) {
            // The frame is drawn before its event is handled, so it is already in the draw buffer
            // when the Draw bit is processed.
            if (events & kDraw) {
                back_display_draw(srv_, l8_frame(c.drawn[next_drawn++]).data());
            }
            back_display_event_callback(events, srv_);
        }
        std::vector<std::vector<uint8_t>> expected;
        for (uint32_t seed : c.written) {
            expected.push_back(l4_of(l8_frame(seed)));
        }
        EXPECT_EQ(expected, frame_writes());
    }
}

/// The tearing interrupt as the service takes it, also waking the test task at the edge (the
/// service thread runs at a priority that lets it start the write at once).
struct EdgeWaiter {
    TaskHandle_t task;
    BackDisplaySrv* srv;
};

void on_tearing_edge(void* context) {
    auto* waiter = static_cast<EdgeWaiter*>(context);
    // The service's own tearing handler runs first. Only then is the test task notified, so the
    // service has seen the edge before the test continues.
    back_display_tearing_callback(waiter->srv);
    BaseType_t woken = pdFALSE;
    vTaskNotifyGiveFromISR(waiter->task, &woken);
    // This switches to the woken test task as soon as the interrupt returns, if that task outranks
    // the interrupted one.
    portYIELD_FROM_ISR(woken);
}

TEST_F(BackDisplay, TheFrameDrawnIsWhatThePanelShowsAndWhatItsPngHolds) {
    const std::string folder =
        (std::filesystem::path(::testing::TempDir()) / "back_display_capture").string();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    sim::PictureCapture capture(folder, "back", sim::CapturePolicy::LastFrame);
    board().back_display().on_frame([&capture](const sim::Picture& picture) {
        capture.frame(picture);
    });
    const std::vector<uint8_t> drawn = l8_frame(7);
    // The draw is handled before the interrupt is armed, so the frame is already waiting when the
    // first rising edge arrives.
    back_display_draw(srv_, drawn.data());
    back_display_event_callback(BackDisplayEventDraw, srv_);
    EdgeWaiter waiter{xTaskGetCurrentTaskHandle(), srv_};
    kovi_hal_gpio_init(&gpio_back_display_fr, GpioModeInterruptRise, GpioPullNo, GpioSpeedLow);
    kovi_hal_gpio_add_int_callback(&gpio_back_display_fr, on_tearing_edge, &waiter);
    ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
    // The test thread handles the Tearing event itself straight after the edge wakes it, so the
    // write starts at that edge.
    back_display_event_callback(BackDisplayEventTearing, srv_);
    kovi_hal_gpio_remove_int_callback(&gpio_back_display_fr);
    vTaskDelay(pdMS_TO_TICKS(40)); // the next whole frames
    // A capture error would come back as text. Requiring an empty string makes any such message
    // the assertion's output.
    ASSERT_EQ("", capture.finish());

    std::vector<uint8_t> expected(kL8);
    for (size_t i = 0; i < kL8; i++) {
        // Each 4-bit level is widened back to 8 bits by multiplying by 17. So 0xF gives 255 and
        // 0x8 gives 136; the lower nibble of the drawn byte is lost.
        expected[i] = static_cast<uint8_t>((drawn[i] >> 4) * 17);
    }
    EXPECT_EQ(expected, board().back_display().shown().pixels);
    // A torn-frame count of zero means the write did not overlap the panel's scan of the frame
    // being shown.
    EXPECT_EQ(0u, board().back_display().torn_frames());
    std::vector<uint8_t> png;
    unsigned width = 0;
    unsigned height = 0;
    // Decoding asks for 8-bit grey, so the PNG compares byte for byte with the expected pixels.
    // lodepng returns 0 on success.
    ASSERT_EQ(0u, lodepng::decode(png, width, height, folder + "/back.png", LCT_GREY, 8));
    EXPECT_EQ(160u, width);
    EXPECT_EQ(80u, height);
    EXPECT_EQ(expected, png);
    // Exactly one frame write is expected: the edge wrote the waiting frame, and no other frame
    // was drawn after it.
    EXPECT_EQ(1u, frame_writes().size());
    std::filesystem::remove_all(folder);
}

struct TableCase {
    const char* name;
    std::vector<uint8_t> table;
    const char* message;
};

TEST(BackDisplayDeath, StartUpTableChecksStopTheSystem) {
    // Each bad table must halt the system with the failed kovi_assert message. The case names give
    // the broken rule.
    const TableCase cases[] = {
        {"an entry with count 16", {0x00, 0xAE, 0x10, 0x81, 0x27, 0xFF}, "kovi_assert failed"},
        {"no end marker", {0x00, 0xAE, 0x01, 0x81, 0x27}, "kovi_assert failed"},
        {"an entry longer than the table", {0x00, 0xAE, 0x03, 0x81, 0x27}, "kovi_assert failed"},
        {"a delay without its length", {0x00, 0xAE, 0xFE}, "kovi_assert failed"},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The statement runs in the death test's child process, so it builds its own board and
        // brings up the bus and SPI before sending the table.
        EXPECT_EXIT(
            {
                hal_test::HalBoard hal;
                core_test::log_to_stderr();
                kovi_hal_bus_init_early();
                kovi_hal_resources_init_early();
                kovi_hal_spi_config_init_early();
                ssd1320_send_init_sequence(c.table.data(), c.table.size());
            },
            testing::ExitedWithCode(hal_test::halt_exit_code),
            c.message
        );
    }
}

// A value-initialised record is enough here: a null frame must stop the system with the kovi_check
// message.
TEST(BackDisplayDeath, DrawWithoutAFrameStopsTheSystem) {
    EXPECT_EXIT(
        {
            hal_test::HalBoard hal;
            core_test::log_to_stderr();
            BackDisplaySrv srv{};
            back_display_draw(&srv, nullptr);
        },
        testing::ExitedWithCode(hal_test::halt_exit_code),
        "kovi_check failed"
    );
}

} // namespace
