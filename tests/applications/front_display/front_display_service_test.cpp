// The front display service, its driver and its scanner on the simulated board: the start-up's
// configuration and black frames, frames drawn into the service coming out of the LED chips'
// models as the same picture after gamma and brightness (and as a PNG), the message rules (two
// Draws in flight, Off in flight, Draw before the first On, the light sensor), and the scanner
// advancing one line per trigger with the firmware driving it.

#include <front_display.h>
#include <front_display_driver.h>
#include <front_display_scan.h>
#include <hal/bus/bus_clock.h>
#include <hal/clock/clock.h>
#include <hal/dma/dma.h>
#include <hal/gpio/gpio.h>

#include <core/kernel.h>

#include <gtest/gtest.h>
#include <lodepng.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "hal_board.h"
#include "picture.h"
#include <cortex_nvic.h>
#include <timer.h>

namespace {

constexpr uint32_t kPixels = FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT;

using Frame = std::vector<uint8_t>;

/// A colour test pattern: red rises along x, green along y, blue on a checkerboard, shifted by
/// `seed`; the first column is black so the black short path is covered too.
Frame pattern(uint32_t seed) {
    Frame frame(FRONT_DISPLAY_FRAME_SIZE);
    for (uint32_t y = 0; y < FRONT_DISPLAY_HEIGHT; ++y) {
        for (uint32_t x = 0; x < FRONT_DISPLAY_WIDTH; ++x) {
            uint8_t* pixel = &frame[(y * FRONT_DISPLAY_WIDTH + x) * 3];
            if (x == 0) {
                continue;
            }
            pixel[0] = static_cast<uint8_t>(((x + y + seed) % 2) * 200 + seed); // blue
            pixel[1] = static_cast<uint8_t>(y * 17 + seed);                     // green
            pixel[2] = static_cast<uint8_t>(x * 3 + seed);                      // red
        }
    }
    return frame;
}

/// What the matrix shows for `frame` at `brightness` percent: the gamma value of each colour
/// byte as a share of the full PWM scale (the chips run at full current gain).
sim::Picture expected_picture(const Frame& frame, uint8_t brightness) {
    std::array<uint16_t, LED_DRIVER_GAMMA_LUT_SIZE> gamma{};
    front_display_gamma_lut_generate(gamma.data(), LED_DRIVER_GAMMA, brightness);
    sim::Picture picture =
        sim::Picture::blank(FRONT_DISPLAY_WIDTH, FRONT_DISPLAY_HEIGHT, sim::PictureFormat::Rgb888);
    for (uint32_t pixel = 0; pixel < kPixels; ++pixel) {
        for (uint32_t colour = 0; colour < 3; ++colour) {
            // Frame bytes are blue, green, red; the picture's red, green, blue.
            picture.pixels[pixel * 3 + 2 - colour] =
                static_cast<uint8_t>(uint32_t{gamma[frame[pixel * 3 + colour]]} * 255 / 65535);
        }
    }
    return picture;
}

/// The board with the HAL's early phase at 160 MHz and a service record made as
/// front_display_alloc makes it (without the configuration file, the power record and the
/// power line); the test's thread plays the service thread.
class FrontDisplay : public ::testing::Test {
  protected:
    FrontDisplay() {
        core_test::log_to_stderr();
        kovi_hal_clock_init();
        kovi_hal_bus_init_early();
        kovi_hal_resources_init_early();
        kovi_hal_dma_init_early();
        srv_ = static_cast<FrontDisplaySrv*>(calloc(1, sizeof(FrontDisplaySrv)));
        srv_->brightness_override = FRONT_DISPLAY_BRIGHTNESS_AUTOMATIC;
        srv_->message_queue =
            kovi_message_queue_alloc(FRONT_DISPLAY_QUEUE_LENGTH, sizeof(FrontDisplayMessage));
    }
    ~FrontDisplay() override {
        if (srv_->enabled) {
            front_display_stop();
        }
        kovi_message_queue_free(srv_->message_queue);
        free(srv_);
        kovi_hal_dma_deinit_early();
        kovi_hal_clock_init_early();
        kovi_systick_set_control(kovi_systick_get_control() | KOVI_SYSTICK_CTRL_TICKINT);
    }

    sim::Board& board() { return hal_.board(); }

    void start() {
        front_display_start(srv_);
        srv_->enabled = true;
    }

    /// Posts a message as another thread or an interrupt would, and lets the service handle it
    /// and whatever is queued behind it.
    void post(FrontDisplayMessageType type, const uint8_t* frame = nullptr, uint8_t value = 0) {
        FrontDisplayMessage message = {};
        message.type = type;
        if (type == FrontDisplayMessageTypeDraw) {
            message.frame_buffer = frame;
        } else {
            message.brightness = value;
        }
        ASSERT_EQ(KoviStatusOk, kovi_message_queue_put(srv_->message_queue, &message, 0));
        handle_queued();
    }

    void handle_queued() {
        while (kovi_message_queue_get_count(srv_->message_queue) > 0) {
            front_display_message_queue_callback(nullptr, srv_);
        }
    }

    /// Waits (virtual time) for the frame in flight to reach the chips and handles its DrawEnd.
    void finish_frame() {
        ASSERT_TRUE(srv_->send_in_progress);
        for (uint32_t ms = 0; ms < 10 && kovi_message_queue_get_count(srv_->message_queue) == 0;
             ++ms) {
            kovi_delay_ms(1);
        }
        ASSERT_EQ(1u, kovi_message_queue_get_count(srv_->message_queue)) << "one DrawEnd";
        handle_queued();
    }

    /// Runs the line timer until `lines` more scan latches happened.
    void run_lines(uint64_t lines) {
        const uint64_t target = board().scan_register().latches() + lines;
        while (board().scan_register().latches() < target) {
            const uint32_t count = TIM5->CNT; // a register read lets virtual time run
            static_cast<void>(count);
        }
    }

    /// Lets a whole scan cycle run so the picture shows every selected line.
    void settle() { kovi_delay_ms(1); }

    hal_test::HalBoard hal_;
    FrontDisplaySrv* srv_ = nullptr;
};

TEST_F(FrontDisplay, StartConfiguresTheChipsSendsElevenBlackFramesThenLightsTheScan) {
    start();
    const sim::LedDriverChain& chain = board().led_driver_chain();
    EXPECT_EQ(4u, chain.config_writes());
    EXPECT_EQ(0u, chain.refused_config_writes());
    EXPECT_EQ(0u, chain.unhandled_commands());
    for (uint32_t chip = 0; chip < LED_DRIVER_CHIP_COUNT; ++chip) {
        EXPECT_TRUE(chain.chip(chip).operating) << chip;
    }
    for (uint32_t chip = 0; chip < LED_DRIVER_CHIP_COUNT; ++chip) {
        // data[2] is shifted first and lands in each chip's first colour.
        EXPECT_EQ(0x1730, chain.config(chip, 1, 0)) << chip;
        EXPECT_EQ(0x5FFF, chain.config(chip, 2, 0)) << chip;
        EXPECT_EQ(0x73FF, chain.config(chip, 2, 1)) << chip;
        EXPECT_EQ(0x7FFF, chain.config(chip, 2, 2)) << chip;
        EXPECT_EQ(0x41F7, chain.config(chip, 3, 0)) << chip;
        EXPECT_EQ(0x4001, chain.config(chip, 4, 0)) << chip;
    }
    EXPECT_EQ(11u, chain.frames_completed());
    EXPECT_EQ(10u, chain.vsyncs()) << "a Vsync before each of the first ten";
    const FrontDisplayDriver* driver = front_display_driver_get();
    EXPECT_EQ(11u, driver->refresh_count);
    EXPECT_EQ(10u, driver->vsync_count);
    const FrontDisplayScan* scan = front_display_scan_get();
    EXPECT_EQ(
        0,
        memcmp(scan->scan_order_table, front_display_scan_enabled_table, FRONT_DISPLAY_SCAN_LINES)
    );
    settle();
    EXPECT_EQ((1u << 24) - 1, board().scan_register().lines_of_last_cycle());
    EXPECT_EQ(
        sim::Picture::blank(FRONT_DISPLAY_WIDTH, FRONT_DISPLAY_HEIGHT, sim::PictureFormat::Rgb888),
        board().front_display_picture()
    );
    EXPECT_EQ(0u, kovi_message_queue_get_count(srv_->message_queue))
        << "the start's frames report nothing to the service";
}

TEST_F(FrontDisplay, TheScannerAdvancesOneLinePerTriggerAtEighteenMicroseconds) {
    start();
    settle();
    run_lines(1); // from the end of a line on
    const uint64_t updates = board().tim5().updates();
    const uint64_t latches = board().scan_register().latches();
    const uint64_t start = sim::now();
    for (uint32_t line = 0; line < 2 * FRONT_DISPLAY_SCAN_LINES; ++line) {
        run_lines(1);
        const uint8_t outputs = board().scan_register().outputs();
        bool in_table = false;
        for (uint8_t entry : front_display_scan_enabled_table) {
            in_table = in_table || entry == outputs;
        }
        EXPECT_TRUE(in_table) << "line " << line << " outputs 0x" << std::hex << +outputs;
    }
    const uint64_t lines = board().scan_register().latches() - latches;
    EXPECT_EQ(2 * FRONT_DISPLAY_SCAN_LINES, lines);
    EXPECT_EQ(lines, board().tim5().updates() - updates) << "one trigger a line";
    EXPECT_EQ(board().tim8().bursts(), board().tim5().updates()) << "one grey-scale burst a line";
    EXPECT_EQ(lines * 18'000u, sim::now() - start) << "18 us a line";
    EXPECT_EQ(0u, GPDMA1->C[front_display_scan_get()->dma_channel].CSR & GPDMA_FLAG_TOF);
}

struct PictureCase {
    const char* name;
    int brightness_override;
    uint8_t sensor_level;
    uint8_t brightness;
};

TEST_F(FrontDisplay, ADrawnPatternComesOutOfTheChipsAfterGammaAndBrightness) {
    const PictureCase cases[] = {
        {"automatic, dark room", FRONT_DISPLAY_BRIGHTNESS_AUTOMATIC, 0, 25},
        {"automatic, level 5", FRONT_DISPLAY_BRIGHTNESS_AUTOMATIC, 5, 43},
        {"user 50", 50, 0, 50},
        {"user 150: the full scale", 150, 0, 100},
    };
    start();
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.name);
        srv_->brightness_override = c.brightness_override;
        post(FrontDisplayMessageTypeLightSensor, nullptr, c.sensor_level);
        finish_frame(); // the brightness change resends the last frame
        const Frame frame = pattern(c.sensor_level + c.brightness);
        post(FrontDisplayMessageTypeDraw, frame.data());
        finish_frame();
        settle();
        const sim::Picture shown = board().front_display_picture();
        const sim::Picture expected = expected_picture(frame, c.brightness);
        for (uint32_t pixel = 0; pixel < kPixels; ++pixel) {
            const uint32_t x = pixel % FRONT_DISPLAY_WIDTH;
            const uint32_t y = pixel / FRONT_DISPLAY_WIDTH;
            ASSERT_EQ(expected.at(x, y), shown.at(x, y)) << "x " << x << " y " << y;
        }
    }
}

TEST_F(FrontDisplay, TheDrawnPictureIsWrittenAsPng) {
    start();
    const Frame frame = pattern(3);
    post(FrontDisplayMessageTypeDraw, frame.data());
    finish_frame();
    settle();
    const std::string path =
        (std::filesystem::path(::testing::TempDir()) / "front_display_pattern.png").string();
    ASSERT_EQ("", sim::picture_write_png(board().front_display_picture(), path));
    std::vector<uint8_t> png;
    unsigned width = 0;
    unsigned height = 0;
    ASSERT_EQ(0u, lodepng::decode(png, width, height, path, LCT_RGB, 8));
    EXPECT_EQ(FRONT_DISPLAY_WIDTH, width);
    EXPECT_EQ(FRONT_DISPLAY_HEIGHT, height);
    EXPECT_EQ(expected_picture(frame, 25).pixels, png);
    std::filesystem::remove(path);
}

TEST_F(FrontDisplay, TwoDrawsInFlightSendOnlyTheSecondAfterDrawEnd) {
    start();
    const Frame first = pattern(1);
    const Frame second = pattern(2);
    const Frame third = pattern(3);
    post(FrontDisplayMessageTypeDraw, first.data());
    EXPECT_TRUE(srv_->send_in_progress);
    post(FrontDisplayMessageTypeDraw, second.data());
    post(FrontDisplayMessageTypeDraw, third.data());
    EXPECT_TRUE(srv_->need_update);
    const uint64_t frames = board().led_driver_chain().frames_completed();
    finish_frame(); // the first; its DrawEnd sends the newest
    EXPECT_FALSE(srv_->need_update);
    finish_frame();
    EXPECT_EQ(frames + 2, board().led_driver_chain().frames_completed()) << "the second is skipped";
    EXPECT_FALSE(srv_->send_in_progress);
    settle();
    EXPECT_EQ(expected_picture(third, 25), board().front_display_picture());
}

TEST_F(FrontDisplay, OffInFlightStopsAndTheNextOnSendsTheLastFrame) {
    start();
    const Frame frame = pattern(4);
    post(FrontDisplayMessageTypeDraw, frame.data());
    ASSERT_TRUE(srv_->send_in_progress);
    post(FrontDisplayMessageTypeOff);
    EXPECT_FALSE(srv_->enabled);
    EXPECT_FALSE(srv_->send_in_progress);
    EXPECT_FALSE(kovi_hal_bus_is_enabled(KoviHalBusOCTOSPI1));
    EXPECT_FALSE(kovi_hal_bus_is_enabled(KoviHalBusTIM5));
    EXPECT_FALSE(kovi_nvic_is_enabled(KOVI_TIM5_IRQ_LINE));
    kovi_delay_ms(5);
    EXPECT_EQ(0u, kovi_message_queue_get_count(srv_->message_queue)) << "no DrawEnd after Off";

    const uint64_t frames = board().led_driver_chain().frames_completed();
    post(FrontDisplayMessageTypeOn);
    EXPECT_TRUE(srv_->enabled);
    EXPECT_TRUE(srv_->send_in_progress) << "the last frame goes out after the restart";
    EXPECT_EQ(frames + 11, board().led_driver_chain().frames_completed());
    finish_frame();
    settle();
    EXPECT_EQ(expected_picture(frame, 25), board().front_display_picture());
}

TEST_F(FrontDisplay, ADrawBeforeTheFirstOnIsKeptAndSentAfterIt) {
    const Frame frame = pattern(5);
    post(FrontDisplayMessageTypeDraw, frame.data());
    EXPECT_FALSE(srv_->send_in_progress);
    EXPECT_TRUE(srv_->need_update);
    EXPECT_EQ(0u, board().octospi1().bytes_sent()) << "nothing reaches the chips while stopped";
    post(FrontDisplayMessageTypeOn);
    ASSERT_TRUE(srv_->enabled);
    finish_frame();
    settle();
    EXPECT_EQ(expected_picture(frame, 25), board().front_display_picture());
}

TEST_F(FrontDisplay, OnWhileRunningChangesNothing) {
    start();
    const uint64_t frames = board().led_driver_chain().frames_completed();
    post(FrontDisplayMessageTypeOn);
    EXPECT_FALSE(srv_->send_in_progress);
    EXPECT_EQ(frames, board().led_driver_chain().frames_completed());
}

TEST(FrontDisplayDeath, ANullFrameOrInstanceIsAProgrammingError) {
    struct Case {
        const char* name;
        bool instance;
        bool frame;
    };
    const Case cases[] = {{"no instance", false, true}, {"no frame", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                hal_test::HalBoard hal;
                core_test::log_to_stderr();
                FrontDisplaySrv srv{};
                const Frame frame = pattern(0);
                front_display_draw(c.instance ? &srv : nullptr, c.frame ? frame.data() : nullptr);
            },
            testing::ExitedWithCode(hal_test::halt_exit_code),
            "kovi_check failed"
        );
    }
}

} // namespace
