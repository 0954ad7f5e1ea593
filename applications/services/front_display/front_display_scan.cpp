/*
 * Drives the display's row scan: a line timer, a grey-scale clock timer, an SPI that shifts out
 * one line-select byte per line, and a GPDMA channel that feeds those bytes from
 * `scan_order_table`. Each timer update triggers the DMA to send the next table byte and starts a
 * burst of grey-scale clocks. A linked-list node restarts the table after every 24-byte cycle.
 * `front_display_scan_data_sync_enable` arms the DMA's end-of-cycle interrupt, which arms the
 * timer's compare interrupt, which starts the driver's stream at the start of a scan cycle. The
 * table holds only the no-line byte until the output is enabled.
 */
#include "front_display_scan.h"

#include "front_display_driver.h"
#include "front_display_dma.h"

#include <core/check.h>
#include <hal/bus/bus_clock.h>
#include <hal/dma/dma.h>
#include <hal/gpio/gpio.h>
#include <hal/interrupt/interrupt.h>
#include <hal/registers/cortex_nvic.h>
#include <hal/registers/rcc.h>
#include <hal/registers/spi_controller.h>
#include <hal/registers/timer.h>

#include <string.h>

const uint8_t front_display_scan_enabled_table[FRONT_DISPLAY_SCAN_LINES] = {
    // Bits 0, 1 and 6 choose the group of eight lines, bits 4, 3, 2 the line in it: group 0
    // lines 1-7, group 1, group 2, then group 0 line 0.
    0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
    0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01,
};

namespace {

// Line timer at 160 MHz: 180 counts of 0.1 us, 18 us a line.
constexpr uint32_t kLinePrescaler = 15;
// A scan cycle of 24 lines at 18 us takes 432 us.
constexpr uint32_t kLineReload = 179;
/// The compare of the frame-start interrupt, late in the line.
constexpr uint32_t kFrameStartCompare = 170;
/// The scan latch pulse at the line's end.
constexpr uint32_t kLatchCompare = 176;
constexpr uint32_t kLineTimerNvicPriority = 0;
// Grey-scale clock: 8 MHz pulses, 138 of them at each line's start.
constexpr uint32_t kGclkPrescaler = 9;
constexpr uint32_t kGclkReload = 1;
constexpr uint32_t kGclkCompare = 1;
constexpr uint32_t kGclkRepetitions = 137;
// Scan SPI: 8-bit frames at SYSCLK / 8.
constexpr uint32_t kSpiFrameBitsLessOne = 7;
constexpr uint32_t kSpiDivideBy8 = 2;
constexpr uint32_t kSpiKernelSysclk = 1;
/// GPDMA trigger mode: one burst per trigger; trigger polarity: rising edge.
constexpr uint32_t kTriggerPerBurst = 3;
constexpr uint32_t kTriggerRising = 1;

FrontDisplayScan led_scan;

KoviGpdmaChannelRegisters* scan_dma() {
    return front_display_dma_regs(led_scan.dma_channel);
}

void release_pin(const GpioPin* pin) {
    kovi_hal_gpio_init_simple(pin, GpioModeInput);
}

void alternate_pin(const GpioPin* pin, GpioAltFn function) {
    kovi_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, function);
}

void peripheral_off(KoviHalBus bus) {
    kovi_hal_bus_reset(bus);
    kovi_hal_bus_disable(bus);
}

void scan_tim_init() {
    kovi_hal_bus_enable(KoviHalBusTIM5);
    alternate_pin(&gpio_front_display_scan_latch, GpioAltFn2TIM5);
    TIM5->PSC = kLinePrescaler;
    TIM5->ARR = kLineReload;
    TIM5->CCR1 = kFrameStartCompare;
    TIM5->CCR2 = kLatchCompare;
    TIM5->CCMR1 = TIM_OCM_PWM1 << TIM_CCMR_OC_HIGH_Pos;
    TIM5->CCER = TIM_CCER_CCE(2) | TIM_CCER_CCP(2); // inverted: a pulse after the compare
    // The update event becomes TRGO, which triggers both the scan DMA's one-byte burst and TIM8's
    // grey-scale burst.
    TIM5->CR2 = TIM_CR2_MMS_UPDATE;
    // UG loads the prescaler and reload at once; the flags it raises are cleared next, and any
    // pending interrupt is dropped before the line is enabled.
    TIM5->EGR = TIM_EGR_UG;
    TIM5->SR = 0;
    kovi_nvic_clear_pending(KOVI_TIM5_IRQ_LINE);
    kovi_nvic_set_priority(KOVI_TIM5_IRQ_LINE, kLineTimerNvicPriority);
    kovi_nvic_enable_irq(KOVI_TIM5_IRQ_LINE);
}

void scan_tim_deinit() {
    peripheral_off(KoviHalBusTIM5);
    release_pin(&gpio_front_display_scan_latch);
}

void gclk_tim_init() {
    kovi_hal_bus_enable(KoviHalBusTIM8);
    alternate_pin(&gpio_front_display_gclk, GpioAltFn3TIM8);
    TIM8->PSC = kGclkPrescaler;
    TIM8->ARR = kGclkReload;
    // PSC 9 gives 16 MHz counts and ARR 1 a period of two counts, so 8 MHz. RCR 137 gives 138
    // periods, about 17.25 us inside the 18 us line. One-pulse mode then stops the timer until the
    // next trigger.
    TIM8->RCR = kGclkRepetitions;
    TIM8->CCR4 = kGclkCompare;
    TIM8->CCMR2 = TIM_OCM_PWM1 << TIM_CCMR_OC_HIGH_Pos;
    TIM8->CCER = TIM_CCER_CCNE(4);
    // The main output enable is needed before TIM8's complementary output drives the pin.
    TIM8->BDTR = TIM_BDTR_MOE;
    TIM8->SMCR = TIM_SMCR_SMS_TRIGGER | TIM_SMCR_TS_ITR4; // started by the line timer
    TIM8->CR1 = TIM_CR1_OPM;
}

void gclk_tim_deinit() {
    peripheral_off(KoviHalBusTIM8);
    release_pin(&gpio_front_display_gclk);
}

void spi_595_init() {
    RCC->CCIPR1 =
        (RCC->CCIPR1 & ~RCC_CCIPR1_SPI2SEL_Msk) | (kSpiKernelSysclk << RCC_CCIPR1_SPI2SEL_Pos);
    kovi_hal_bus_enable(KoviHalBusSPI2);
    alternate_pin(&gpio_front_display_scan_clk, GpioAltFn5SPI2);
    alternate_pin(&gpio_front_display_scan_sdi, GpioAltFn5SPI2);
    SPI2->CFG1 = (kSpiFrameBitsLessOne << SPI_CFG1_DSIZE_Pos) |
                 (kSpiDivideBy8 << SPI_CFG1_MBR_Pos) | SPI_CFG1_TXDMAEN;
    SPI2->CFG2 = SPI_CFG2_MASTER | SPI_CFG2_COMM_TRANSMIT | SPI_CFG2_SSM;
    // SSI is set before SPE, so software slave select reads high when the SPI comes up as master.
    SPI2->CR1 = SPI_CR1_SSI;
    SPI2->CR1 = SPI_CR1_SSI | SPI_CR1_SPE;
    // The no-line byte is preloaded, so the first byte shifted out after CSTART selects no line.
    kovi_register_write8(&SPI2->TXDR, FRONT_DISPLAY_SCAN_NO_LINE);
    SPI2->CR1 = SPI_CR1_SSI | SPI_CR1_SPE | SPI_CR1_CSTART;
}

void spi_595_deinit() {
    peripheral_off(KoviHalBusSPI2);
    release_pin(&gpio_front_display_scan_clk);
    release_pin(&gpio_front_display_scan_sdi);
}

void scan_dma_tc_irq(void* context) {
    (void)context;
    KoviGpdmaChannelRegisters* dma = scan_dma();
    // One-shot: the interrupt disarms itself, so each call to
    // `front_display_scan_data_sync_enable` starts at most one stream.
    dma->CFCR = GPDMA_FLAG_TCF;
    dma->CCR = dma->CCR & ~GPDMA_CCR_TCIE;
    // The compare flag is cleared before its interrupt is enabled, so only a compare after this
    // cycle's end fires, not a stale one from an earlier line.
    TIM5->SR = ~TIM_SR_CC1IF;
    TIM5->DIER = TIM5->DIER | TIM_DIER_CC1IE;
}

void spi_dma_init() {
    kovi_check(kovi_hal_dma_allocate_gpdma_channel(&led_scan.dma_channel));
    KoviGpdmaChannelRegisters* dma = scan_dma();
    dma->CTR1 = GPDMA_CTR1_SINC; // single bytes
    dma->CTR2 = (KOVI_SPI2_DMA_TX << GPDMA_CTR2_REQSEL_Pos) | GPDMA_CTR2_DREQ |
                (kTriggerPerBurst << GPDMA_CTR2_TRIGM_Pos) |
                (KOVI_GPDMA1_TRIGGER_TIM5_TRGO << GPDMA_CTR2_TRIGSEL_Pos) |
                (kTriggerRising << GPDMA_CTR2_TRIGPOL_Pos);
    // One block is 24 bytes, one per line trigger, so one block is one scan cycle.
    dma->CBR1 = FRONT_DISPLAY_SCAN_LINES << GPDMA_CBR1_BNDT_Pos;
    dma->CSAR = reinterpret_cast<uintptr_t>(led_scan.scan_order_table);
    dma->CDAR = reinterpret_cast<uintptr_t>(&SPI2->TXDR);
    // One node that points the channel at the table again and links to itself: a pass of the
    // table for ever, one block per scan cycle.
    const uintptr_t node = reinterpret_cast<uintptr_t>(led_scan.dma_link_node);
    dma->CLBAR = node & GPDMA_CLBAR_LBA_Msk;
    dma->CLLR = GPDMA_CLLR_USA | GPDMA_CLLR_ULL | (node & GPDMA_CLLR_LA_Msk);
    // The node's first word is the CSAR to reload and its second the CLLR, the same link again,
    // matching the USA and ULL bits set above.
    led_scan.dma_link_node[0] = reinterpret_cast<uintptr_t>(led_scan.scan_order_table);
    led_scan.dma_link_node[1] = dma->CLLR;
    kovi_hal_interrupt_set_isr_ex(
        kovi_hal_dma_get_gpdma_interrupt_id(led_scan.dma_channel),
        KoviHalInterruptPriorityKamiSama,
        scan_dma_tc_irq,
        nullptr
    );
    // The channel is enabled now but moves nothing until the line timer starts producing triggers.
    dma->CCR = GPDMA_CCR_EN;
}

void spi_dma_deinit() {
    front_display_dma_stop(led_scan.dma_channel);
    // The link is cleared so the freed channel keeps no pointer to this node.
    scan_dma()->CLLR = 0;
    kovi_hal_dma_free_gpdma_channel(led_scan.dma_channel);
}

} // namespace

void front_display_scan_init(void) {
    memset(&led_scan, 0, sizeof led_scan);
    // The scan starts dark; the table holds the no-line byte until the output is enabled.
    memset(led_scan.scan_order_table, FRONT_DISPLAY_SCAN_NO_LINE, FRONT_DISPLAY_SCAN_LINES);
    scan_tim_init();
    gclk_tim_init();
    spi_595_init();
    spi_dma_init();
}

void front_display_scan_deinit(void) {
    // Teardown runs in the reverse order of set-up, with the DMA first, so nothing triggers a
    // peripheral that is already off.
    spi_dma_deinit();
    spi_595_deinit();
    gclk_tim_deinit();
    scan_tim_deinit();
    kovi_nvic_disable_irq(KOVI_TIM5_IRQ_LINE);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}

void front_display_scan_start(void) {
    // CR1 is written whole, so only the counter enable is set.
    TIM5->CR1 = TIM_CR1_CEN;
}

void front_display_scan_data_sync_enable(void) {
    KoviGpdmaChannelRegisters* dma = scan_dma();
    dma->CFCR = GPDMA_FLAG_TCF;
    dma->CCR = dma->CCR | GPDMA_CCR_TCIE;
}

void front_display_scan_output_enable(bool enable) {
    if (enable) {
        // The table is rewritten in place, and the DMA reads the new bytes on its following lines.
        memcpy(
            led_scan.scan_order_table, front_display_scan_enabled_table, FRONT_DISPLAY_SCAN_LINES
        );
    } else {
        memset(led_scan.scan_order_table, FRONT_DISPLAY_SCAN_NO_LINE, FRONT_DISPLAY_SCAN_LINES);
    }
}

const FrontDisplayScan* front_display_scan_get(void) {
    return &led_scan;
}

extern "C" void TIM5_IRQHandler(void) {
    // The interrupt stays enabled in the NVIC all along, so it acts only while the compare is
    // armed and has fired.
    if ((TIM5->DIER & TIM_DIER_CC1IE) == 0 || (TIM5->SR & TIM_SR_CC1IF) == 0) {
        return;
    }
    // The Vsync byte is written before the stream is enabled, so it goes out first.
    front_display_driver_vsync_trig();
    front_display_driver_send_buf_start();
    // Disarmed after one stream. The compare flag stays set until the next arming clears it.
    TIM5->DIER = TIM5->DIER & ~TIM_DIER_CC1IE;
}
