#include "bus_clock.h"

#include <array>

#include <core/check.h>
#include <core/critical.h>
#include <hal/registers/rcc.h>

namespace {

/// A bus group: its enable and reset registers, and whether the checks of the APB buses apply.
struct Group {
    KoviHalBus marker;
    KoviReg32 KoviRccRegisters::*enable;
    KoviReg32 KoviRccRegisters::*reset;
    bool apb;
};

/// In enumeration order; a peripheral belongs to the last group whose marker precedes it.
constexpr std::array<Group, 8> groups = {{
    {KoviHalBusAHB1_GRP1, &KoviRccRegisters::AHB1ENR, &KoviRccRegisters::AHB1RSTR, false},
    {KoviHalBusAHB2_GRP1, &KoviRccRegisters::AHB2ENR1, &KoviRccRegisters::AHB2RSTR1, false},
    {KoviHalBusAHB2_GRP2, &KoviRccRegisters::AHB2ENR2, &KoviRccRegisters::AHB2RSTR2, false},
    {KoviHalBusAHB3_GRP1, &KoviRccRegisters::AHB3ENR, &KoviRccRegisters::AHB3RSTR, false},
    {KoviHalBusAPB1_GRP1, &KoviRccRegisters::APB1ENR1, &KoviRccRegisters::APB1RSTR1, true},
    {KoviHalBusAPB1_GRP2, &KoviRccRegisters::APB1ENR2, &KoviRccRegisters::APB1RSTR2, true},
    {KoviHalBusAPB2, &KoviRccRegisters::APB2ENR, &KoviRccRegisters::APB2RSTR, true},
    {KoviHalBusAPB3, &KoviRccRegisters::APB3ENR, &KoviRccRegisters::APB3RSTR, true},
}};

constexpr uint32_t bit(uint32_t position) {
    return 1u << position;
}

/// The enable bit of each peripheral in its group's enable register (the reset register uses
/// the same position); 0 for the markers.
constexpr std::array<uint32_t, KoviHalBusMAX> enable_bits = {
    // AHB1
    0,
    bit(0),  // GPDMA1
    bit(1),  // CORDIC
    bit(2),  // FMAC
    bit(3),  // MDF1
    bit(8),  // FLASH
    bit(12), // CRC
    bit(16), // TSC
    bit(17), // RAMCFG
    bit(18), // DMA2D
    bit(19), // GFXMMU
    bit(20), // GPU2D
    bit(24), // GTZC1
    bit(28), // BKPSRAM
    // AHB2, first register
    0,
    bit(0),  // GPIOA
    bit(1),  // GPIOB
    bit(2),  // GPIOC
    bit(3),  // GPIOD
    bit(4),  // GPIOE
    bit(5),  // GPIOF
    bit(6),  // GPIOG
    bit(7),  // GPIOH
    bit(8),  // GPIOI
    bit(9),  // GPIOJ
    bit(10), // ADC12
    bit(12), // DCMI_PSSI
    bit(14), // OTG_HS
    bit(15), // USBPHY
    bit(16), // AES
    bit(17), // HASH
    bit(18), // RNG
    bit(19), // PKA
    bit(20), // SAES
    bit(21), // OCTOSPIM
    bit(23), // OTFDEC1
    bit(24), // OTFDEC2
    bit(27), // SDMMC1
    bit(28), // SDMMC2
    // AHB2, second register
    0,
    bit(0),  // FMC
    bit(4),  // OCTOSPI1
    bit(8),  // OCTOSPI2
    bit(12), // HSPI1
    // AHB3
    0,
    bit(0),  // LPGPIO1
    bit(2),  // PWR
    bit(5),  // ADC4
    bit(6),  // DAC1
    bit(9),  // LPDMA1
    bit(10), // ADF1
    bit(12), // GTZC2
    // APB1, first register
    0,
    bit(0),  // TIM2
    bit(1),  // TIM3
    bit(2),  // TIM4
    bit(3),  // TIM5
    bit(4),  // TIM6
    bit(5),  // TIM7
    bit(11), // WWDG
    bit(14), // SPI2
    bit(17), // USART2
    bit(18), // USART3
    bit(19), // UART4
    bit(20), // UART5
    bit(21), // I2C1
    bit(22), // I2C2
    bit(24), // CRS
    bit(25), // USART6
    // APB1, second register
    0,
    bit(1),  // I2C4
    bit(5),  // LPTIM2
    bit(6),  // I2C5
    bit(7),  // I2C6
    bit(9),  // FDCAN1
    bit(23), // UCPD1
    // APB2
    0,
    bit(11), // TIM1
    bit(12), // SPI1
    bit(13), // TIM8
    bit(14), // USART1
    bit(16), // TIM15
    bit(17), // TIM16
    bit(18), // TIM17
    bit(21), // SAI1
    bit(22), // SAI2
    bit(26), // LTDC
    bit(27), // DSI
    // APB3
    0,
    bit(1),  // SYSCFG
    bit(5),  // SPI3
    bit(6),  // LPUART1
    bit(7),  // I2C3
    bit(11), // LPTIM1
    bit(12), // LPTIM3
    bit(13), // LPTIM4
    bit(14), // OPAMP
    bit(15), // COMP
    bit(20), // VREF
    bit(21), // RTCAPB
};

static_assert(KoviHalBusGPDMA1 == 1 && KoviHalBusRTCAPB == 99 && KoviHalBusMAX == 100);

constexpr const Group& group_of(KoviHalBus bus) {
    size_t index = 0;
    while (index + 1 < groups.size() && groups[index + 1].marker <= bus) {
        ++index;
    }
    return groups[index];
}

constexpr bool markers_have_no_bit() {
    for (const Group& group : groups) {
        if (enable_bits[group.marker] != 0) {
            return false;
        }
    }
    for (size_t bus = 0; bus < KoviHalBusMAX; ++bus) {
        const bool marker = group_of(static_cast<KoviHalBus>(bus)).marker == bus;
        if (!marker && enable_bits[bus] == 0) {
            return false;
        }
    }
    return true;
}
static_assert(markers_have_no_bit(), "exactly the group markers have no enable bit");

/// The mask of every peripheral of `group`.
constexpr uint32_t group_mask(const Group& group) {
    uint32_t mask = 0;
    for (size_t bus = 0; bus < KoviHalBusMAX; ++bus) {
        if (&group_of(static_cast<KoviHalBus>(bus)) == &group) {
            mask |= enable_bits[bus];
        }
    }
    return mask;
}

bool is_on(const Group& group, uint32_t mask) {
    return (RCC->*group.enable & mask) != 0;
}

bool in_reset(const Group& group, uint32_t mask) {
    return (RCC->*group.reset & mask) != 0;
}

/// The APB peripherals' precondition for reset and disable: on and out of reset.
void check_running(const Group& group, uint32_t mask) {
    if (group.apb) {
        kovi_check(is_on(group, mask));
        kovi_check(!in_reset(group, mask));
    }
}

/// The enable bit of `bus`, which must be below KoviHalBusMAX; 0 for a group marker.
uint32_t enable_bit(KoviHalBus bus) {
    kovi_check(bus < KoviHalBusMAX);
    return enable_bits[bus];
}

} // namespace

void kovi_hal_bus_init_early(void) {
    kovi::CriticalSection critical;
    for (const Group& group : groups) {
        if (group.apb) {
            const uint32_t mask = group_mask(group);
            RCC->*group.reset |= mask;
            RCC->*group.enable &= ~mask;
        }
    }
}

void kovi_hal_bus_deinit_early(void) {
    kovi::CriticalSection critical;
    for (const Group& group : groups) {
        if (group.apb) {
            const uint32_t mask = group_mask(group);
            RCC->*group.enable &= ~mask;
            RCC->*group.reset &= ~mask;
        }
    }
}

void kovi_hal_bus_enable(KoviHalBus bus) {
    const uint32_t mask = enable_bit(bus);
    if (mask == 0) {
        return;
    }
    const Group& group = group_of(bus);
    kovi::CriticalSection critical;
    if (group.apb) {
        kovi_check(!is_on(group, mask));
        kovi_check(in_reset(group, mask));
    }
    RCC->*group.enable |= mask;
    // Reading the enable back makes sure the clock runs before the reset is released.
    kovi_check(is_on(group, mask));
    RCC->*group.reset &= ~mask;
}

void kovi_hal_bus_reset(KoviHalBus bus) {
    const uint32_t mask = enable_bit(bus);
    if (mask == 0) {
        return;
    }
    const Group& group = group_of(bus);
    kovi::CriticalSection critical;
    check_running(group, mask);
    RCC->*group.reset |= mask;
    RCC->*group.reset &= ~mask;
}

void kovi_hal_bus_disable(KoviHalBus bus) {
    const uint32_t mask = enable_bit(bus);
    if (mask == 0) {
        return;
    }
    const Group& group = group_of(bus);
    kovi::CriticalSection critical;
    check_running(group, mask);
    RCC->*group.reset |= mask;
    RCC->*group.enable &= ~mask;
}

bool kovi_hal_bus_is_enabled(KoviHalBus bus) {
    const uint32_t mask = enable_bit(bus);
    return mask != 0 && is_on(group_of(bus), mask);
}
