// Register access through the bus: the path from a register read in HAL style to the model that
// owns the block, and what each access costs.

#include <gtest/gtest.h>

#include "basic_timer.h"
#include "basic_timer_model.h"
#include "board.h"
#include "cortex_core.h"
#include "cortex_nvic.h"
#include "device_info.h"
#include "device_info_model.h"
#include "kernel_test.h"
#include "task.h"

// Each pass builds a fresh model owning the block only for that pass; 0xFFFF checks that all
// sixteen bits of the field come through the mask.
TEST(RegisterBus, FlashSizeRegisterReachesTheDeviceInformationModel) {
    for (uint16_t kib : {uint16_t{2048}, uint16_t{4096}, uint16_t{0xFFFF}}) {
        sim::DeviceInfo model(kib);
        EXPECT_EQ(DEVICE_INFO_FLASH_SIZE->FLASHSIZE & KOVI_DEVICE_INFO_FLASHSIZE_Msk, kib);
    }
}

// The write of 0x1234 leaves the size at 2048, and the upper half, outside the register, reads as
// all ones.
TEST(RegisterBus, FactoryWordsIgnoreWrites) {
    sim::DeviceInfo model(2048);
    DEVICE_INFO_FLASH_SIZE->FLASHSIZE = 0x1234;
    EXPECT_EQ(DEVICE_INFO_FLASH_SIZE->FLASHSIZE & KOVI_DEVICE_INFO_FLASHSIZE_Msk, 2048u);
    EXPECT_EQ(static_cast<uint32_t>(DEVICE_INFO_FLASH_SIZE->FLASHSIZE) >> 16, 0xFFFFu)
        << "not part of the register";
}

// Eleven accesses: the ten reads plus the first cycle-counter read, whose own cost lands after its
// value was taken.
TEST(RegisterBus, EveryAccessCostsFourCoreCycles) {
    sim::DeviceInfo model;
    const uint32_t before = kovi_core_get_cycle_count();
    for (int i = 0; i < 10; ++i) {
        (void)static_cast<uint32_t>(DEVICE_INFO_FLASH_SIZE->FLASHSIZE);
    }
    EXPECT_EQ(kovi_core_get_cycle_count() - before, 11 * sim::kAccessCycles);
}

// With no model or board built, nothing owns the block, so the read ends the run with exit code 3.
TEST(RegisterBus, ABlockNobodyOwnsStopsTheRun) {
    EXPECT_EXIT(
        (void)static_cast<uint32_t>(DEVICE_INFO_FLASH_SIZE->FLASHSIZE),
        testing::ExitedWithCode(3),
        "no model owns the register block at 0x0BFA07A0"
    );
}

// PSC 3 divides 4 MHz by 4 to 1 MHz and ARR 499 gives 500 counts, so one update every 500 us; 3 ms
// of delay yields about six, and after CR1 is cleared two more ms add none, matching the model's
// own update count.
TEST(BasicTimer, PeriodicUpdateInterruptAndStatusFlag) {
    sim::Board board;
    sim::BasicTimer& model = board.tim6();
    std::vector<uint64_t> at;
    kovi_test::set_irq_handler(KOVI_TIM6_IRQ_LINE, [&] {
        at.push_back(kovi_test::now_ns());
        EXPECT_NE(TIM6->SR & TIM_SR_UIF, 0u);
        TIM6->SR = ~TIM_SR_UIF;
    });
    kovi_nvic_set_priority(KOVI_TIM6_IRQ_LINE, 8);
    kovi_nvic_enable_irq(KOVI_TIM6_IRQ_LINE);
    TIM6->PSC = 3;   // 1 MHz at the 4 MHz core clock
    TIM6->ARR = 499; // 500 us
    TIM6->CR1 = TIM_CR1_URS;
    TIM6->EGR = TIM_EGR_UG; // loads the prescaler, leaving UIF clear
    TIM6->DIER = TIM_DIER_UIE;
    const uint64_t start = kovi_test::now_ns();
    TIM6->CR1 = TIM_CR1_CEN;
    vTaskDelay(3);
    TIM6->CR1 = 0;
    ASSERT_GE(at.size(), 5u);
    for (size_t i = 0; i < at.size(); ++i) {
        EXPECT_EQ(at[i] - start, (i + 1) * 500'000) << i;
    }
    const size_t count = at.size();
    vTaskDelay(2);
    EXPECT_EQ(at.size(), count) << "stopped";
    EXPECT_EQ(model.updates(), count);
}
