// Peripheral clock gating against the clock controller model: the early set-up, enabling,
// resetting and disabling with the checks of the APB peripherals, and the group markers.

#include <hal/bus/bus_clock.h>

#include <array>
#include <bitset>
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "hal_board.h"
#include "rcc.h"

namespace {

using RccRegister = KoviReg32 KoviRccRegisters::*;

/// The enable and reset registers, in the order of the bus groups.
struct GroupRegisters {
    // Label printed with a failed expectation, naming the register group whose enable register
    // changed when it should not have.
    const char* name;
    // Pointer to a member of KoviRccRegisters, so snapshot() can read any group's register through
    // RCC->* by table index alone.
    RccRegister enable;
    RccRegister reset;
    // True for the groups whose peripherals kovi_hal_bus_init_early leaves held in reset with the
    // clock off, so enabling one turns on exactly its bit. The other groups get a disable first,
    // because some of their peripherals are clocked out of reset.
    bool apb;
};
// Entry i must describe the same group as markers[i]. The per-group arrays in Snapshot and in the
// bit-ownership test are indexed by that shared position.
constexpr std::array<GroupRegisters, 8> group_registers = {{
    {"AHB1", &KoviRccRegisters::AHB1ENR, &KoviRccRegisters::AHB1RSTR, false},
    {"AHB2 1", &KoviRccRegisters::AHB2ENR1, &KoviRccRegisters::AHB2RSTR1, false},
    {"AHB2 2", &KoviRccRegisters::AHB2ENR2, &KoviRccRegisters::AHB2RSTR2, false},
    {"AHB3", &KoviRccRegisters::AHB3ENR, &KoviRccRegisters::AHB3RSTR, false},
    {"APB1 1", &KoviRccRegisters::APB1ENR1, &KoviRccRegisters::APB1RSTR1, true},
    {"APB1 2", &KoviRccRegisters::APB1ENR2, &KoviRccRegisters::APB1RSTR2, true},
    {"APB2", &KoviRccRegisters::APB2ENR, &KoviRccRegisters::APB2RSTR, true},
    {"APB3", &KoviRccRegisters::APB3ENR, &KoviRccRegisters::APB3RSTR, true},
}};
// The enum values that open each group, in ascending enum order. Every value between markers[k]
// and markers[k + 1] is taken to belong to group k, so an entry out of order would charge
// peripherals to the wrong registers.
constexpr std::array<KoviHalBus, 8> markers = {
    KoviHalBusAHB1_GRP1,
    KoviHalBusAHB2_GRP1,
    KoviHalBusAHB2_GRP2,
    KoviHalBusAHB3_GRP1,
    KoviHalBusAPB1_GRP1,
    KoviHalBusAPB1_GRP2,
    KoviHalBusAPB2,
    KoviHalBusAPB3,
};

// All eight enable and all eight reset registers at one moment. The defaulted == compares every
// one of them, which lets a test prove that nothing changed.
struct Snapshot {
    std::array<uint32_t, 8> enable;
    std::array<uint32_t, 8> reset;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot() {
    Snapshot s{};
    for (size_t i = 0; i < group_registers.size(); ++i) {
        s.enable[i] = RCC->*group_registers[i].enable;
        s.reset[i] = RCC->*group_registers[i].reset;
    }
    return s;
}

// Each test gets its own hal_test::HalBoard, built before the test body runs and destroyed after
// it.
class Bus : public ::testing::Test {
  protected:
    hal_test::HalBoard hal_;
};

} // namespace

// APB1ENR1 starts with every bit set. Afterwards the enable register must be the exact complement
// of the reset register: the bits init_early puts into reset are switched off, and every other bit
// keeps the 1 written here.
TEST_F(Bus, EarlySetUpHoldsEveryApbPeripheralInResetWithItsClockOff) {
    RCC->APB1ENR1 = 0xFFFFFFFFu;
    // Kept to show that the early set-up writes only the APB registers.
    const uint32_t ahb1_before = RCC->AHB1ENR;
    kovi_hal_bus_init_early();
    EXPECT_EQ(RCC->APB1ENR1, ~(RCC->APB1RSTR1)) << "only the listed peripherals are touched";
    for (KoviHalBus bus :
         {KoviHalBusUSART2,
          KoviHalBusI2C1,
          KoviHalBusSPI1,
          KoviHalBusSYSCFG,
          KoviHalBusUCPD1,
          KoviHalBusRTCAPB}) {
        SCOPED_TRACE(bus);
        EXPECT_FALSE(kovi_hal_bus_is_enabled(bus));
    }
    EXPECT_NE(RCC->APB2RSTR & (1u << 12), 0u) << "SPI1 held in reset";
    EXPECT_EQ(RCC->AHB1ENR, ahb1_before) << "AHB left as it was";
    // Releasing the early set-up leaves APB2 with no clock on and nothing held in reset.
    kovi_hal_bus_deinit_early();
    EXPECT_EQ(RCC->APB2RSTR, 0u);
    EXPECT_EQ(RCC->APB2ENR, 0u);
}

TEST_F(Bus, EachPeripheralHasItsOwnBitInItsGroupsRegisters) {
    kovi_hal_bus_init_early();
    // One set per group of the enable bits already claimed by earlier peripherals. A second
    // peripheral turning on the same bit fails the "a bit of its own" check.
    std::array<std::bitset<32>, 8> seen{};
    size_t group = 0;
    for (int value = 0; value < KoviHalBusMAX; ++value) {
        const KoviHalBus bus = static_cast<KoviHalBus>(value);
        // Moves to the next group on reaching its marker. The size guard stops the look-ahead at
        // the last group. For example, the value equal to markers[4] moves group from 3 to 4, and
        // APB1 1 is used from then on.
        if (group + 1 < markers.size() && markers[group + 1] == bus) {
            ++group;
        }
        // A marker only opens a group. It is not a peripheral, so it has no bit to check.
        if (bus == markers[group]) {
            continue;
        }
        SCOPED_TRACE(value);
        // APB peripherals are already off after init_early, and disabling an APB peripheral that
        // is off fails its check (see the death test). Only the AHB ones are switched off first,
        // so that the enable has a bit to turn on.
        if (!group_registers[group].apb) {
            kovi_hal_bus_disable(bus); // some are clocked out of reset (the flash interface)
            EXPECT_FALSE(kovi_hal_bus_is_enabled(bus));
        }
        const Snapshot before = snapshot();
        kovi_hal_bus_enable(bus);
        const Snapshot after = snapshot();
        for (size_t i = 0; i < group_registers.size(); ++i) {
            // XOR keeps every bit that flipped in either direction.
            const uint32_t changed = before.enable[i] ^ after.enable[i];
            if (i != group) {
                EXPECT_EQ(changed, 0u) << group_registers[i].name;
                continue;
            }
            // ASSERT rather than EXPECT, because the ownership and reset checks below only make
            // sense for a single changed bit.
            ASSERT_EQ(std::bitset<32>(changed).count(), 1u) << "one bit switched on";
            EXPECT_FALSE((seen[i] & std::bitset<32>(changed)).any()) << "a bit of its own";
            seen[i] |= changed;
            EXPECT_EQ(after.reset[i] & changed, 0u) << "released from reset";
        }
        EXPECT_TRUE(kovi_hal_bus_is_enabled(bus));
    }
}

// Two enables in a row would halt for an APB peripheral. For a marker, neither the repeat, the
// reset nor the disable may trip a check or change any register.
TEST_F(Bus, GroupMarkersDoNothing) {
    kovi_hal_bus_init_early();
    const Snapshot before = snapshot();
    for (KoviHalBus marker : markers) {
        SCOPED_TRACE(marker);
        kovi_hal_bus_enable(marker);
        kovi_hal_bus_enable(marker);
        kovi_hal_bus_reset(marker);
        kovi_hal_bus_disable(marker);
        EXPECT_FALSE(kovi_hal_bus_is_enabled(marker));
        EXPECT_EQ(snapshot(), before);
    }
}

// Bit 17 of the APB1 1 registers. Disable turns the clock off and puts the peripheral back into
// reset, so the final enable passes the check that it is held in reset.
TEST_F(Bus, AnApbPeripheralGoesOnResetAndOffAgain) {
    constexpr uint32_t usart2 = 1u << 17;
    kovi_hal_bus_init_early();
    kovi_hal_bus_enable(KoviHalBusUSART2);
    EXPECT_EQ(RCC->APB1ENR1 & usart2, usart2);
    EXPECT_EQ(RCC->APB1RSTR1 & usart2, 0u);
    kovi_hal_bus_reset(KoviHalBusUSART2);
    EXPECT_EQ(RCC->APB1ENR1 & usart2, usart2) << "a reset pulse keeps the clock";
    EXPECT_EQ(RCC->APB1RSTR1 & usart2, 0u) << "and ends released";
    kovi_hal_bus_disable(KoviHalBusUSART2);
    EXPECT_EQ(RCC->APB1ENR1 & usart2, 0u);
    EXPECT_EQ(RCC->APB1RSTR1 & usart2, usart2);
    kovi_hal_bus_enable(KoviHalBusUSART2);
    EXPECT_TRUE(kovi_hal_bus_is_enabled(KoviHalBusUSART2)) << "enabled again after a disable";
}

// No early set-up here. The AHB peripheral accepts a repeated enable and a repeated disable.
TEST_F(Bus, AhbPeripheralsHaveNoOnOffCheck) {
    kovi_hal_bus_enable(KoviHalBusGPDMA1);
    kovi_hal_bus_enable(KoviHalBusGPDMA1);
    EXPECT_TRUE(kovi_hal_bus_is_enabled(KoviHalBusGPDMA1));
    kovi_hal_bus_disable(KoviHalBusGPDMA1);
    kovi_hal_bus_disable(KoviHalBusGPDMA1);
    EXPECT_FALSE(kovi_hal_bus_is_enabled(KoviHalBusGPDMA1));
}

// Each case runs in its own child process under EXPECT_EXIT, with its own board. It must end with
// the halt's exit code and "kovi_check failed" on stderr.
TEST(BusDeath, MisuseOfAnApbPeripheralStopsTheSystem) {
    struct Case {
        const char* name;
        void (*body)();
    };
    const Case cases[] = {
        {"enabling twice",
         [] {
             kovi_hal_bus_enable(KoviHalBusI2C1);
             kovi_hal_bus_enable(KoviHalBusI2C1);
         }},
        {"enabling one not held in reset",
         [] {
             // After the release, I2C1 is neither clocked nor held in reset, and enabling it from
             // that state is rejected.
             kovi_hal_bus_deinit_early();
             kovi_hal_bus_enable(KoviHalBusI2C1);
         }},
        {"disabling one that is off", [] { kovi_hal_bus_disable(KoviHalBusSPI1); }},
        {"resetting one that is off", [] { kovi_hal_bus_reset(KoviHalBusSAI1); }},
        {"a value past the table", [] { kovi_hal_bus_enable(KoviHalBusMAX); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                hal_test::HalBoard hal;
                core_test::log_to_stderr();
                kovi_hal_bus_init_early();
                c.body();
            },
            testing::ExitedWithCode(hal_test::halt_exit_code),
            "kovi_check failed"
        );
    }
}
