// The front display service, its driver and its scanner on the simulated board: the start-up's
// configuration and black frames, frames drawn into the service coming out of the LED chips'
// models as the same picture after gamma and brightness (and as a PNG), the message rules (two
// Draws in flight, Off in flight, Draw before the first On, the light sensor), the power line's
// edges, and the scanner advancing one line per trigger with the firmware driving it.

#include <core/thread.h>

#include <gtest/gtest.h>
#include <lodepng.h>

#include <filesystem>
#include <string>

#include "front_display_fixture.h"
#include <cortex_nvic.h>
#include <pin.h>

namespace {

using namespace front_display_test;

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
    EXPECT_FALSE(srv_->send_in_progress);
    settle(); // the stream's last bytes leave the controller's FIFO after its DMA completed
    EXPECT_EQ(frames + 2, board().led_driver_chain().frames_completed()) << "the second is skipped";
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

/// The power circuit's side of the panel's power line: an open-drain output that can pull it low.
class PowerCircuit {
  public:
    explicit PowerCircuit(sim::Board& board) {
        pin_.set_drive(sim::Drive::open_drain);
        pin_.set_output(true);
        board.front_display_power().connect(pin_);
    }
    void pull_low(bool low) { pin_.set_output(!low); }

  private:
    sim::Pin pin_{"power circuit"};
};

TEST_F(FrontDisplay, ThePowerLineTurnsTheDisplayOffAndOnButItsOwnSetUpStartsNothing) {
    PowerCircuit circuit(board());
    front_display_power_pin_init(srv_);
    EXPECT_TRUE(board().front_display_power().level()) << "released: power on";
    // The pin's switch to an output low and its release are the microcontroller's own edges:
    // a display left stopped at start (no battery) stays stopped.
    EXPECT_EQ(0u, kovi_message_queue_get_count(srv_->message_queue));
    post(FrontDisplayMessageTypeOff);
    EXPECT_FALSE(srv_->enabled) << "Off with the display stopped leaves it so";
    post(FrontDisplayMessageTypeOn);
    ASSERT_TRUE(srv_->enabled);

    circuit.pull_low(true);
    kovi_delay_ms(1);
    ASSERT_EQ(1u, kovi_message_queue_get_count(srv_->message_queue));
    handle_queued();
    EXPECT_FALSE(srv_->enabled) << "a low line is Off";
    EXPECT_FALSE(kovi_hal_bus_is_enabled(KoviHalBusOCTOSPI1));

    circuit.pull_low(false);
    kovi_delay_ms(1);
    ASSERT_EQ(1u, kovi_message_queue_get_count(srv_->message_queue));
    handle_queued();
    EXPECT_TRUE(srv_->enabled) << "a high line is On: the display restarted";
    finish_frame(); // the last frame again
    settle();
    EXPECT_EQ((1u << 24) - 1, board().scan_register().lines_of_last_cycle());

    // The service's own power cycle runs with the line's interrupt masked; the edges it latched
    // arrive once unmasked, read the line released and are On, which a running display ignores.
    front_display_power_reset();
    EXPECT_TRUE(board().front_display_power().level());
    kovi_delay_ms(1);
    std::vector<FrontDisplayMessageType> seen;
    FrontDisplayMessage message;
    while (kovi_message_queue_get(srv_->message_queue, &message, 0) == KoviStatusOk) {
        seen.push_back(message.type);
    }
    EXPECT_FALSE(seen.empty());
    const uint64_t frames = board().led_driver_chain().frames_completed();
    for (FrontDisplayMessageType type : seen) {
        EXPECT_EQ(FrontDisplayMessageTypeOn, type);
        post(type);
    }
    EXPECT_TRUE(srv_->enabled);
    EXPECT_FALSE(srv_->send_in_progress);
    EXPECT_EQ(frames, board().led_driver_chain().frames_completed()) << "no restart";

    // The power circuit holding the line low while the interrupt is masked is still seen as Off.
    kovi_hal_display_power_pin_interrupt_disable();
    circuit.pull_low(true);
    kovi_hal_display_power_pin_interrupt_enable();
    kovi_delay_ms(1);
    handle_queued();
    EXPECT_FALSE(srv_->enabled);
    circuit.pull_low(false);
    kovi_hal_gpio_remove_int_callback(&gpio_front_display_power_en);
}

/// The service thread: its own event loop on the service's queue, as front_display_srv runs it.
int32_t service_thread(void* context) {
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    KoviEventLoop* loop = kovi_event_loop_alloc();
    kovi_event_loop_subscribe_message_queue(
        loop, srv->message_queue, KoviEventLoopEventIn, front_display_message_queue_callback, srv
    );
    __atomic_store_n(&srv->event_loop, loop, __ATOMIC_RELEASE);
    kovi_event_loop_run(loop);
    kovi_event_loop_unsubscribe(loop, srv->message_queue);
    kovi_event_loop_free(loop);
    return 0;
}

TEST_F(FrontDisplay, DrawReturnsOnceTheServiceHoldsItsOwnCopy) {
    start();
    core_test::Reaper reaper; // a finished thread is stopped by the reaper
    KoviThread* thread = kovi_thread_alloc_ex("FrontDisplaySrv", 4096, service_thread, srv_);
    kovi_thread_start(thread);
    Frame frame = pattern(6);
    const Frame drawn = frame;
    front_display_draw(srv_, frame.data());
    EXPECT_EQ(0, memcmp(drawn.data(), srv_->last_frame, drawn.size()));
    frame.assign(frame.size(), 0xFF); // the caller reuses its buffer at once
    kovi_delay_ms(10);
    EXPECT_FALSE(srv_->send_in_progress) << "the service took its DrawEnd";
    settle();
    EXPECT_EQ(expected_picture(drawn, 25), board().front_display_picture());
    kovi_event_loop_stop(__atomic_load_n(&srv_->event_loop, __ATOMIC_ACQUIRE));
    EXPECT_TRUE(kovi_thread_join(thread));
    kovi_thread_free(thread);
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
