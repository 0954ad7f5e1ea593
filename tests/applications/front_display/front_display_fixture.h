#pragma once
// The front display's test fixture: the board with the HAL's early phase at 160 MHz and a service
// record made as front_display_alloc makes it (without the configuration file, the power record
// and the power line's start), the calling thread playing the service thread; colour test
// patterns and the picture the matrix shows for them.

#include <front_display.h>
#include <front_display_driver.h>
#include <front_display_scan.h>
#include <hal/bus/bus_clock.h>
#include <hal/clock/clock.h>
#include <hal/dma/dma.h>
#include <hal/gpio/gpio.h>

#include <core/kernel.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hal_board.h"
#include "picture.h"
#include <timer.h>

namespace front_display_test {

constexpr uint32_t kPixels = FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT;

using Frame = std::vector<uint8_t>;

/// A colour test pattern: red rises along x, green along y, blue on a checkerboard, shifted by
/// `seed`; the first column is black so the black short path is covered too.
inline Frame pattern(uint32_t seed) {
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
inline sim::Picture expected_picture(const Frame& frame, uint8_t brightness) {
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
        // Sleeps until the completion interrupt posts (a scan cycle and a stream take under
        // 3.3 ms), then hands the message back to the queue for the service to take.
        FrontDisplayMessage message;
        ASSERT_EQ(KoviStatusOk, kovi_message_queue_get(srv_->message_queue, &message, 10));
        ASSERT_EQ(FrontDisplayMessageTypeDrawEnd, message.type);
        ASSERT_EQ(0u, kovi_message_queue_get_count(srv_->message_queue)) << "one DrawEnd";
        ASSERT_EQ(KoviStatusOk, kovi_message_queue_put(srv_->message_queue, &message, 0));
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

} // namespace front_display_test
