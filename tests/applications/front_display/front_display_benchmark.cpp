// The front display's frame cost on the simulated board (a benchmark, not a test): frames drawn
// into the service one after another, each until its DrawEnd, with the virtual and wall time a
// frame takes; and one stream's line time on OCTOSPI1 against 13824 bytes of four clocks at
// 20 MHz.
//
// Usage: front_display_benchmark (run by the kernel test harness: --gtest_filter applies)

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "front_display_fixture.h"
#include <gpdma.h>
#include <octospi.h>

namespace {

using namespace front_display_test;

constexpr uint32_t kFrames = 200;
/// 13824 bytes, four clocks a byte at 20 MHz.
constexpr uint64_t kIdealStreamNs = LED_DRIVER_STREAM_SIZE * 4u * 50u;

TEST_F(FrontDisplay, FramesDrawnOneAfterAnother) {
    start();
    std::vector<Frame> frames;
    for (uint32_t seed = 0; seed < 8; ++seed) {
        frames.push_back(pattern(seed));
    }
    const auto wall_start = std::chrono::steady_clock::now();
    const uint64_t virtual_start = sim::now();
    for (uint32_t frame = 0; frame < kFrames; ++frame) {
        post(FrontDisplayMessageTypeDraw, frames[frame % frames.size()].data());
        finish_frame();
    }
    const double wall_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    const double virtual_us = static_cast<double>(sim::now() - virtual_start) / 1e3 / kFrames;
    std::printf(
        "%u frames: %.1f us virtual a frame (Draw to DrawEnd handled, with the wait for the scan "
        "cycle), %.3f ms wall a frame, %.1f virtual frames a wall second\n",
        kFrames,
        virtual_us,
        wall_s * 1e3 / kFrames,
        kFrames / wall_s
    );
    settle();
    EXPECT_EQ(
        expected_picture(frames[(kFrames - 1) % frames.size()], 25), board().front_display_picture()
    );
}

TEST_F(FrontDisplay, OneStreamsLineTime) {
    start();
    const Frame frame = pattern(1);
    post(FrontDisplayMessageTypeDraw, frame.data());
    const KoviGpdmaChannelRegisters& dma = GPDMA1->C[front_display_driver_get()->dma_channel];
    while ((dma.CSR & GPDMA_CSR_IDLEF) != 0) {
    }
    const uint64_t sent_before = board().octospi1().bytes_sent();
    const uint64_t start = sim::now();
    while ((dma.CSR & GPDMA_FLAG_TCF) == 0) {
    }
    const uint64_t dma_done = sim::now() - start;
    while ((OCTOSPI1->SR & OCTOSPI_SR_BUSY) != 0) {
    }
    const uint64_t line_time = sim::now() - start;
    std::printf(
        "one stream: %llu bytes, DMA done after %.3f us, last bit out after %.3f us (ideal %.3f "
        "us, %+.3f %%)\n",
        static_cast<unsigned long long>(board().octospi1().bytes_sent() - sent_before),
        dma_done / 1e3,
        line_time / 1e3,
        kIdealStreamNs / 1e3,
        (static_cast<double>(line_time) / kIdealStreamNs - 1) * 100
    );
    EXPECT_NEAR(static_cast<double>(line_time), static_cast<double>(kIdealStreamNs), 1'000.0);
    finish_frame();
}

} // namespace
