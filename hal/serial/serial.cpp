/*
 * Drives the six USART/UART ports from a constant table that gives each port id its register
 * block, pins, interrupt, DMA requests, bus and clock-select field. kovi_hal_serial_init allocates
 * a KoviHalSerial record and stores it in serial_ports under the handle's id. Every later call
 * finds that record through port_of, which stops the system on a null handle, a bad id or an empty
 * slot, so init must come first. Fields that must change while the port is disabled go through
 * with_port_suspended. Reception runs in rx_isr, with the port's record as its context.
 */
#include "serial.h"

#include <stdlib.h>

#include <core/check.h>
#include <core/critical.h>
#include <core/kernel.h>
#include <core/thread.h>
#include <hal/bus/bus_clock.h>
#include <hal/dma/dma.h>
#include <hal/gpio/gpio.h>
#include <hal/interrupt/interrupt.h>
#include <hal/registers/gpdma.h>
#include <hal/registers/rcc.h>
#include <hal/registers/system_core_clock.h>
#include <hal/registers/usart.h>

namespace {

constexpr uint32_t min_baud_rate = 10;
constexpr uint32_t max_baud_rate = 20'000'000;
/// Above this rate the peripheral samples 8 times a bit instead of 16.
constexpr uint32_t max_16x_baud_rate = 10'000'000;
constexpr uint32_t brr_max = 0xFFFF;
constexpr uint32_t gpdma_ctr2_dreq = 1u << 10; // the destination is the peripheral

/// Where the kernel clock selection of a port sits.
enum class ClockSelect { ccipr1, ccipr2 };

// There is one row per port, in KoviHalSerialId order, so the table is indexed by the id. A null
// pin means the port has no pin of that kind, and set_af_pin then skips it.
struct SerialResources {
    uint32_t periph_base;
    GpioAltFn alt_fn;
    const GpioPin* tx;
    const GpioPin* rx;
    const GpioPin* rts;
    const GpioPin* cts;
    KoviHalInterruptId interrupt_id;
    uint32_t dma_request_tx;
    uint32_t dma_request_rx;
    KoviHalBus bus;
    ClockSelect clock_register;
    uint32_t clock_position;
};

// Only USART1 has both RTS and CTS pins, and only USART6 keeps its clock selection in CCIPR2.
const SerialResources kovi_hal_serial_resources[KoviHalSerialIdMax] = {
    {KOVI_USART1_BASE,
     GpioAltFn7,
     &gpio_usart1_tx,
     &gpio_usart1_rx,
     &gpio_usart1_rts,
     &gpio_usart1_cts,
     KoviHalInterruptIdUsart1,
     KOVI_USART1_DMA_TX,
     KOVI_USART1_DMA_RX,
     KoviHalBusUSART1,
     ClockSelect::ccipr1,
     RCC_CCIPR1_USART1SEL_Pos},
    {KOVI_USART2_BASE,
     GpioAltFn7,
     &gpio_usart2_tx,
     &gpio_usart2_rx,
     nullptr,
     nullptr,
     KoviHalInterruptIdUsart2,
     KOVI_USART2_DMA_TX,
     KOVI_USART2_DMA_RX,
     KoviHalBusUSART2,
     ClockSelect::ccipr1,
     RCC_CCIPR1_USART2SEL_Pos},
    {KOVI_USART3_BASE,
     GpioAltFn7,
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     KoviHalInterruptIdUsart3,
     KOVI_USART3_DMA_TX,
     KOVI_USART3_DMA_RX,
     KoviHalBusUSART3,
     ClockSelect::ccipr1,
     RCC_CCIPR1_USART3SEL_Pos},
    {KOVI_UART4_BASE,
     GpioAltFn8,
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     KoviHalInterruptIdUart4,
     KOVI_UART4_DMA_TX,
     KOVI_UART4_DMA_RX,
     KoviHalBusUART4,
     ClockSelect::ccipr1,
     RCC_CCIPR1_UART4SEL_Pos},
    {KOVI_UART5_BASE,
     GpioAltFn8,
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     KoviHalInterruptIdUart5,
     KOVI_UART5_DMA_TX,
     KOVI_UART5_DMA_RX,
     KoviHalBusUART5,
     ClockSelect::ccipr1,
     RCC_CCIPR1_UART5SEL_Pos},
    {KOVI_USART6_BASE,
     GpioAltFn7,
     &gpio_log_usart_tx,
     &gpio_log_usart_rx,
     nullptr,
     nullptr,
     KoviHalInterruptIdUsart6,
     KOVI_USART6_DMA_TX,
     KOVI_USART6_DMA_RX,
     KoviHalBusUSART6,
     ClockSelect::ccipr2,
     RCC_CCIPR2_USART6SEL_Pos},
};

} // namespace

/// One initialised port.
struct KoviHalSerial {
    // Passed back to the receive callback, so the callback can tell which port called it.
    KoviHalSerialHandle* handle;
    KoviUsartRegisters* periph_ptr;
    KoviHalSerialRxCallback rx_callback;
    KoviHalSerialTxCallback tx_callback;
    void* callback_context;
    // Both channels are reserved at init and released at deinit.
    uint32_t dma_rx_channel;
    uint32_t dma_tx_channel;
};

namespace {

// Indexed by KoviHalSerialId. A null entry means the port is not initialised, which init requires
// and port_of rejects.
KoviHalSerial* serial_ports[KoviHalSerialIdMax];

void serial_check(bool condition, const char* text) {
    if (!condition) {
        kovi_crash(text);
    }
}

const SerialResources& resources(KoviHalSerialId id) {
    serial_check(id < KoviHalSerialIdMax, "Invalid serial id");
    return kovi_hal_serial_resources[id];
}

/// The initialised port of `handle`.
KoviHalSerial* port_of(KoviHalSerialHandle* handle) {
    serial_check(handle != nullptr, "Serial: handle is NULL");
    serial_check(handle->id < KoviHalSerialIdMax, "Invalid serial id");
    KoviHalSerial* serial = serial_ports[handle->id];
    serial_check(serial != nullptr, "Serial: handle is not initialized");
    return serial;
}

KoviUsartRegisters* usart_of(KoviHalSerialHandle* handle) {
    return port_of(handle)->periph_ptr;
}

/// The port's kernel clock: the system clock, selected at init.
uint32_t kernel_clock_hz() {
    // The baud divider is computed from this value, which matches the port only because init
    // selects the system clock for every port.
    return SystemCoreClock;
}

void select_system_clock(const SerialResources& port) {
    // Only this port's selection field changes, so the other ports' fields in the shared register
    // keep their values.
    const uint32_t field = RCC_USARTSEL_Msk << port.clock_position;
    const uint32_t value = RCC_USARTSEL_SYSCLK << port.clock_position;
    if (port.clock_register == ClockSelect::ccipr1) {
        RCC->CCIPR1 = (RCC->CCIPR1 & ~field) | value;
    } else {
        RCC->CCIPR2 = (RCC->CCIPR2 & ~field) | value;
    }
}

void dma_isr(void* context) {
    // No transfer is ever started on a reserved channel; a flag that shows up is cleared.
    const uint32_t channel = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
    GPDMA1->C[channel].CFCR = GPDMA_FLAG_ALL;
}

/// Reserves a channel for `request`, towards (transmit) or from (receive) the data register.
uint32_t reserve_dma_channel(uint32_t request, bool transmit, KoviUsartRegisters* usart) {
    uint32_t channel = 0;
    // Stops the system when no GPDMA channel is free.
    kovi_check(kovi_hal_dma_allocate_gpdma_channel(&channel));
    KoviGpdmaChannelRegisters& regs = GPDMA1->C[channel];
    // The request number ties the channel to this port. For transmit, DREQ marks the destination
    // as the peripheral side. Only the peripheral's end of the transfer, TDR or RDR, is set here.
    regs.CTR2 = request | (transmit ? gpdma_ctr2_dreq : 0u);
    if (transmit) {
        regs.CDAR = reinterpret_cast<uintptr_t>(&usart->TDR);
    } else {
        regs.CSAR = reinterpret_cast<uintptr_t>(&usart->RDR);
    }
    kovi_hal_interrupt_set_isr(
        kovi_hal_dma_get_gpdma_interrupt_id(channel),
        dma_isr,
        reinterpret_cast<void*>(static_cast<uintptr_t>(channel))
    );
    return channel;
}

void release_dma_channel(uint32_t channel) {
    // The handler is detached before the channel goes back to the allocator, so a later owner of
    // the channel does not inherit dma_isr.
    kovi_hal_interrupt_set_isr(kovi_hal_dma_get_gpdma_interrupt_id(channel), nullptr, nullptr);
    kovi_hal_dma_free_gpdma_channel(channel);
}

void wait_ready(KoviUsartRegisters* usart) {
    // Waits only for the acknowledges of the directions enabled in CR1. With neither TE nor RE
    // set, ready is 0 and the loop ends at once. The loop has no time-out.
    uint32_t ready = 0;
    ready |= (usart->CR1 & USART_CR1_TE) != 0 ? USART_ISR_TEACK : 0u;
    ready |= (usart->CR1 & USART_CR1_RE) != 0 ? USART_ISR_REACK : 0u;
    while ((usart->ISR & ready) != ready) {
    }
}

/// Runs `change` with the port disabled when it was enabled.
template <typename Change> void with_port_suspended(KoviHalSerialHandle* handle, Change change) {
    // A port that is found disabled is changed in place and left disabled. Init relies on this by
    // clearing CR1 first.
    const bool enabled = kovi_hal_serial_is_enabled(handle);
    if (enabled) {
        kovi_hal_serial_suspend(handle);
    }
    change(usart_of(handle));
    if (enabled) {
        kovi_hal_serial_resume(handle);
    }
}

void set_af_pin(const GpioPin* pin, bool active, GpioPull pull, GpioAltFn alt_fn) {
    if (pin == nullptr) {
        return;
    }
    if (active) {
        kovi_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, pull, GpioSpeedHigh, alt_fn);
    } else {
        // An inactive pin is left analog, so the port no longer drives or reads it.
        kovi_hal_gpio_init_simple(pin, GpioModeAnalog);
    }
}

/// The divider for `baud_rate` from `clock_hz` at 16 or 8 samples a bit, rounded, as the
/// vendor's low-level library computes it (at 8 samples BRR[2:0] holds USARTDIV[3:1]).
uint32_t divider_for(uint32_t clock_hz, uint32_t prescaler, uint32_t baud_rate, bool over8) {
    // For example, a prescaler divider of 1, a 64000000 Hz clock and 115200 baud give (64000000 +
    // 57600) / 115200 = 556.
    const uint64_t prescaled = clock_hz / kovi_usart_prescaler_divider(prescaler);
    if (!over8) {
        return static_cast<uint32_t>((prescaled + baud_rate / 2) / baud_rate);
    }
    // At 8 samples the rounded divider is taken at twice the rate, and its low four bits move down
    // one place. For example, 16000000 baud from 64000000 Hz gives USARTDIV 8, so BRR is 4.
    const uint64_t usartdiv = (prescaled * 2 + baud_rate / 2) / baud_rate;
    return static_cast<uint32_t>((usartdiv & 0xFFF0u) | ((usartdiv & 0x000Fu) >> 1));
}

void rx_isr(void* context) {
    KoviHalSerial* serial = static_cast<KoviHalSerial*>(context);
    KoviUsartRegisters* usart = serial->periph_ptr;
    // The flags are read once, so the events reported and the flags cleared come from the same
    // snapshot.
    const uint32_t isr = usart->ISR;
    uint32_t events = 0;
    if ((isr & USART_ISR_RXFNE) != 0) {
        events |= KoviHalSerialRxEventData;
    }
    const struct {
        uint32_t flag;
        uint32_t clear;
        KoviHalSerialRxEvent event;
    } errors[] = {
        {USART_ISR_FE, USART_ICR_FECF, KoviHalSerialRxEventFrameError},
        {USART_ISR_NE, USART_ICR_NECF, KoviHalSerialRxEventNoiseError},
        {USART_ISR_PE, USART_ICR_PECF, KoviHalSerialRxEventParityError},
        {USART_ISR_ORE, USART_ICR_ORECF, KoviHalSerialRxEventOverrunError},
    };
    for (const auto& error : errors) {
        if ((isr & error.flag) != 0) {
            // Each error flag is cleared as it is reported, so it is reported once. Received data
            // is left in RDR for the callback to drain.
            usart->ICR = error.clear;
            events |= error.event;
        }
    }
    if (serial->rx_callback != nullptr) {
        // events can carry several bits together: data with an overrun gives 33.
        serial->rx_callback(
            serial->handle, static_cast<KoviHalSerialRxEvent>(events), serial->callback_context
        );
    }
}

} // namespace

extern "C" {

void kovi_hal_serial_init(KoviHalSerialHandle* handle, uint32_t baud_rate) {
    serial_check(handle != nullptr, "Serial: handle is NULL");
    const SerialResources& port = resources(handle->id);
    // A second init of the same port stops the system here, before anything is allocated.
    kovi_check(serial_ports[handle->id] == nullptr);
    KoviHalSerial* serial = static_cast<KoviHalSerial*>(calloc(1, sizeof(KoviHalSerial)));
    serial->handle = handle;
    serial->periph_ptr = static_cast<KoviUsartRegisters*>(kovi_register_block(port.periph_base));
    serial->dma_tx_channel = reserve_dma_channel(port.dma_request_tx, true, serial->periph_ptr);
    serial->dma_rx_channel = reserve_dma_channel(port.dma_request_rx, false, serial->periph_ptr);
    // The slot is filled before the setters below run, because each of them goes through port_of.
    serial_ports[handle->id] = serial;

    // The clock selection is written before the bus clock is enabled, so the port starts on the
    // clock that kernel_clock_hz reports.
    select_system_clock(port);
    kovi_hal_bus_enable(port.bus);

    KoviUsartRegisters* usart = serial->periph_ptr;
    // With UE clear, with_port_suspended in the setters neither suspends nor resumes the port, and
    // all of the configuration goes in while the port is off.
    usart->CR1 = 0;
    kovi_hal_serial_set_transfer_direction(handle, KoviHalSerialDirectionTxRx);
    kovi_hal_serial_set_config(
        handle,
        KoviHalSerialConfigDataBits8,
        KoviHalSerialConfigParityNone,
        KoviHalSerialConfigStopBits_1
    );
    kovi_hal_serial_set_baud_rate(handle, baud_rate);
    kovi_hal_serial_set_hw_flow_control(handle, KoviHalSerialHwFlowControlNone);
    // The FIFO thresholds and FIFOEN are written while UE is still clear, and UE is set last.
    usart->CR3 = (usart->CR3 & ~(USART_CR3_TXFTCFG_Msk | USART_CR3_RXFTCFG_Msk)) |
                 (USART_FIFO_THRESHOLD_1_8 << USART_CR3_TXFTCFG_Pos) |
                 (USART_FIFO_THRESHOLD_1_8 << USART_CR3_RXFTCFG_Pos);
    usart->CR1 |= USART_CR1_FIFOEN;
    usart->CR1 |= USART_CR1_UE;
    // Waits for TEACK and REACK, then empties both FIFOs so the port starts with nothing pending.
    wait_ready(usart);
    kovi_hal_serial_clear(handle, KoviHalSerialDirectionTx);
    kovi_hal_serial_clear(handle, KoviHalSerialDirectionRx);
}

void kovi_hal_serial_deinit(KoviHalSerialHandle* handle) {
    serial_check(handle != nullptr, "Serial: handle is NULL");
    const SerialResources& port = resources(handle->id);
    KoviHalSerial* serial = port_of(handle);
    // The port is disabled before its DMA channels, pins and bus clock are released.
    serial->periph_ptr->CR1 &= ~USART_CR1_UE;
    release_dma_channel(serial->dma_tx_channel);
    release_dma_channel(serial->dma_rx_channel);
    // Direction None makes both pins analog and clears TE and RE.
    kovi_hal_serial_set_transfer_direction(handle, KoviHalSerialDirectionNone);
    kovi_hal_bus_disable(port.bus);
    // The slot is emptied before the record is freed, so a later port_of stops the system instead
    // of reaching the freed record.
    serial_ports[handle->id] = nullptr;
    free(serial);
}

void kovi_hal_serial_set_config(
    KoviHalSerialHandle* handle,
    KoviHalSerialConfigDataBits data_bits,
    KoviHalSerialConfigParity parity,
    KoviHalSerialConfigStopBits stop_bits
) {
    // Called only for its checks.
    port_of(handle);
    // The tables follow the enum order and are indexed by the enum values once those are
    // range-checked. For example, ParityOdd (2) sets both PCE and PS.
    static const uint32_t words[] = {USART_CR1_M_7BIT, USART_CR1_M_8BIT, USART_CR1_M_9BIT};
    static const uint32_t parities[] = {0, USART_CR1_PCE, USART_CR1_PCE | USART_CR1_PS};
    static const uint32_t stops[] = {
        USART_CR2_STOP_0_5, USART_CR2_STOP_1, USART_CR2_STOP_1_5, USART_CR2_STOP_2};
    serial_check(static_cast<uint32_t>(data_bits) < 3, "Serial: Invalid data bits");
    serial_check(static_cast<uint32_t>(parity) < 3, "Serial: Invalid parity");
    serial_check(static_cast<uint32_t>(stop_bits) < 4, "Serial: Invalid stop bits");
    with_port_suspended(handle, [&](KoviUsartRegisters* usart) {
        usart->CR1 = (usart->CR1 & ~(USART_CR1_M_Msk | USART_CR1_PCE | USART_CR1_PS)) |
                     words[data_bits] | parities[parity];
        usart->CR2 = (usart->CR2 & ~USART_CR2_STOP_Msk) | stops[stop_bits];
    });
}

void kovi_hal_serial_set_transfer_direction(
    KoviHalSerialHandle* handle, KoviHalSerialDirection direction
) {
    KoviHalSerial* serial = port_of(handle);
    serial_check(
        static_cast<uint32_t>(direction) <= KoviHalSerialDirectionTxRx,
        "Serial: Invalid transfer direction"
    );
    const SerialResources& port = resources(handle->id);
    const bool tx = (direction & KoviHalSerialDirectionTx) != 0;
    const bool rx = (direction & KoviHalSerialDirectionRx) != 0;
    set_af_pin(port.tx, tx, GpioPullNo, port.alt_fn);
    // The receive pin is pulled up, so an undriven line reads as idle high.
    set_af_pin(port.rx, rx, GpioPullUp, port.alt_fn);
    KoviUsartRegisters* usart = serial->periph_ptr;
    usart->CR1 = (usart->CR1 & ~(USART_CR1_TE | USART_CR1_RE)) | (tx ? USART_CR1_TE : 0u) |
                 (rx ? USART_CR1_RE : 0u);
}

void kovi_hal_serial_set_hw_flow_control(
    KoviHalSerialHandle* handle, KoviHalSerialHwFlowControl flow_control
) {
    port_of(handle);
    kovi_check(static_cast<uint32_t>(flow_control) <= KoviHalSerialHwFlowControlRtsCts);
    const SerialResources& port = resources(handle->id);
    if (port.rts == nullptr || port.cts == nullptr) {
        return;
    }
    const bool rts = (flow_control & KoviHalSerialHwFlowControlRts) != 0;
    const bool cts = (flow_control & KoviHalSerialHwFlowControlCts) != 0;
    set_af_pin(port.rts, rts, GpioPullNo, port.alt_fn);
    set_af_pin(port.cts, cts, GpioPullNo, port.alt_fn);
    with_port_suspended(handle, [&](KoviUsartRegisters* usart) {
        usart->CR3 = (usart->CR3 & ~(USART_CR3_RTSE | USART_CR3_CTSE)) |
                     (rts ? USART_CR3_RTSE : 0u) | (cts ? USART_CR3_CTSE : 0u);
    });
}

void kovi_hal_serial_suspend(KoviHalSerialHandle* handle) {
    usart_of(handle)->CR1 &= ~USART_CR1_UE;
}

void kovi_hal_serial_resume(KoviHalSerialHandle* handle) {
    KoviUsartRegisters* usart = usart_of(handle);
    usart->CR1 |= USART_CR1_UE;
    wait_ready(usart);
}

bool kovi_hal_serial_is_enabled(KoviHalSerialHandle* handle) {
    return (usart_of(handle)->CR1 & USART_CR1_UE) != 0;
}

void kovi_hal_serial_clear(KoviHalSerialHandle* handle, KoviHalSerialDirection direction) {
    KoviUsartRegisters* usart = usart_of(handle);
    if ((direction & KoviHalSerialDirectionTx) != 0) {
        usart->RQR = USART_RQR_TXFRQ;
        while ((usart->ISR & USART_ISR_TXFE) == 0) {
        }
    }
    if ((direction & KoviHalSerialDirectionRx) != 0) {
        usart->RQR = USART_RQR_RXFRQ;
        while ((usart->ISR & USART_ISR_RXFNE) != 0) {
        }
    }
}

bool kovi_hal_serial_is_baud_rate_supported(KoviHalSerialHandle* handle, uint32_t baud_rate) {
    port_of(handle);
    return baud_rate >= min_baud_rate && baud_rate <= max_baud_rate;
}

void kovi_hal_serial_set_baud_rate(KoviHalSerialHandle* handle, uint32_t baud_rate) {
    kovi_check(kovi_hal_serial_is_baud_rate_supported(handle, baud_rate));
    // For example, 115200 baud samples 16 times a bit, and 12000000 baud, being above
    // max_16x_baud_rate, samples 8 times.
    const bool over8 = baud_rate > max_16x_baud_rate;
    const uint32_t clock_hz = kernel_clock_hz();
    uint32_t prescaler = 0;
    // Steps the prescaler up from 0 until the divider fits BRR's 16 bits. The loop ends at the
    // last prescaler index.
    while (prescaler + 1 < USART_PRESC_COUNT &&
           divider_for(clock_hz, prescaler, baud_rate, over8) > brr_max) {
        ++prescaler;
    }
    with_port_suspended(handle, [&](KoviUsartRegisters* usart) {
        // OVER8, PRESC and BRR are written together while the port is off.
        usart->CR1 = over8 ? (usart->CR1 | USART_CR1_OVER8) : (usart->CR1 & ~USART_CR1_OVER8);
        usart->PRESC = prescaler;
        usart->BRR = divider_for(clock_hz, prescaler, baud_rate, over8);
    });
}

uint32_t kovi_hal_serial_get_baud_rate(KoviHalSerialHandle* handle) {
    KoviUsartRegisters* usart = usart_of(handle);
    // Reverses divider_for. At 8 samples the three low BRR bits move back up one place to rebuild
    // USARTDIV: BRR 4 gives 8, and 2 × 64000000 / 8 = 16000000 baud. A zero divider answers 0
    // rather than dividing by it.
    const uint32_t prescaled = kernel_clock_hz() / kovi_usart_prescaler_divider(usart->PRESC);
    const uint32_t brr = usart->BRR & brr_max;
    if ((usart->CR1 & USART_CR1_OVER8) != 0) {
        const uint32_t usartdiv = (brr & 0xFFF0u) | ((brr & 0x0007u) << 1);
        return usartdiv == 0 ? 0 : static_cast<uint32_t>(2ull * prescaled / usartdiv);
    }
    return brr == 0 ? 0 : prescaled / brr;
}

bool kovi_hal_serial_set_auto_baud_rate(
    KoviHalSerialHandle* handle, KoviHalSerialAutoBaudRateMode mode, uint32_t timeout
) {
    KoviUsartRegisters* usart = usart_of(handle);
    kovi_check(static_cast<uint32_t>(mode) <= KoviHalSerialAutoBaudRateMode0x55Frame);
    // ABREN is cleared before the mode changes and set again afterwards, which restarts detection
    // in the new mode.
    usart->CR2 &= ~USART_CR2_ABREN;
    usart->CR2 = (usart->CR2 & ~USART_CR2_ABRMODE_Msk) |
                 (static_cast<uint32_t>(mode) << USART_CR2_ABRMODE_Pos);
    usart->CR2 |= USART_CR2_ABREN;
    const uint32_t start = kovi_get_tick();
    // Yields so other threads run while this one waits. The unsigned tick difference stays correct
    // across a wrap of the tick counter.
    while ((usart->ISR & USART_ISR_ABRF) == 0 && kovi_get_tick() - start < timeout) {
        kovi_thread_yield();
    }
    return (usart->ISR & USART_ISR_ABRE) == 0;
}

size_t kovi_hal_serial_tx(
    KoviHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size, uint32_t timeout
) {
    KoviUsartRegisters* usart = usart_of(handle);
    kovi_check(buffer != nullptr);
    kovi_check(buffer_size != 0);
    const uint32_t start = kovi_get_tick();
    size_t written = 0;
    // The deadline is checked only while the FIFO is full, and it counts from the start of the
    // call rather than per byte. A call whose bytes all fit never looks at the clock.
    while (written < buffer_size) {
        if ((usart->ISR & USART_ISR_TXFNF) != 0) {
            usart->TDR = buffer[written++];
        } else if (timeout != KoviWaitForever && kovi_get_tick() - start >= timeout) {
            break;
        }
    }
    return written;
}

void kovi_hal_serial_set_callback(
    KoviHalSerialHandle* handle,
    KoviHalSerialTxCallback tx_callback,
    KoviHalSerialRxCallback rx_callback,
    void* context
) {
    KoviHalSerial* serial = port_of(handle);
    serial->tx_callback = tx_callback;
    serial->rx_callback = rx_callback;
    serial->callback_context = context;
}

void kovi_hal_serial_async_rx_start(KoviHalSerialHandle* handle, bool report_errors) {
    KoviHalSerial* serial = port_of(handle);
    // The handler is installed before RXFNEIE is set, and both happen in one critical section. The
    // first interrupt therefore already finds rx_isr with this record.
    const kovi::CriticalSection critical;
    kovi_hal_interrupt_set_isr(resources(handle->id).interrupt_id, rx_isr, serial);
    serial->periph_ptr->CR1 |= USART_CR1_RXFNEIE;
    if (report_errors) {
        serial->periph_ptr->CR3 |= USART_CR3_EIE;
    }
}

void kovi_hal_serial_async_rx_stop(KoviHalSerialHandle* handle) {
    KoviHalSerial* serial = port_of(handle);
    const kovi::CriticalSection critical;
    // The interrupt enables are cleared before the handler is removed.
    serial->periph_ptr->CR1 &= ~USART_CR1_RXFNEIE;
    serial->periph_ptr->CR3 &= ~USART_CR3_EIE;
    kovi_hal_interrupt_set_isr(resources(handle->id).interrupt_id, nullptr, nullptr);
}

bool kovi_hal_serial_rx_available(KoviHalSerialHandle* handle) {
    // RXFNE stays set while the receive FIFO holds a byte, and each read of RDR takes one byte.
    return (usart_of(handle)->ISR & USART_ISR_RXFNE) != 0;
}

uint8_t kovi_hal_serial_rx(KoviHalSerialHandle* handle) {
    return static_cast<uint8_t>(usart_of(handle)->RDR);
}

} // extern "C"
