// Exception names of the crash report: named vectors, reserved vectors and numbers past the table.

#include <hal/interrupt/interrupt.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// One expected pairing of an exception number with the name the lookup must return for it.
struct NameCase {
    uint8_t number;
    const char* name; ///< null: no name
};

// Runs the test below once for each NameCase listed in the instantiation.
class InterruptName : public ::testing::TestWithParam<NameCase> {};

// A case expecting no name fails when the lookup returns a string and prints that string; a case
// expecting a name first requires a non-null result and then compares the text.
TEST_P(InterruptName, MatchesTheVectorTable) {
    const NameCase& c = GetParam();
    const char* name = kovi_hal_interrupt_get_name(c.number);
    if (c.name == nullptr) {
        EXPECT_EQ(name, nullptr) << "exception " << int(c.number) << " is " << name;
    } else {
        ASSERT_NE(name, nullptr) << "exception " << int(c.number);
        EXPECT_STREQ(name, c.name);
    }
}

// The list covers the core exceptions, the reserved ones (0, 1, 7, 10 and 13 have no name), device
// lines from 16 up to 78, and 79 and 255 past the table's end, which must give null.
INSTANTIATE_TEST_SUITE_P(
    Vectors,
    InterruptName,
    ::testing::Values(
        NameCase{0, nullptr},
        NameCase{1, nullptr},
        NameCase{2, "NMI"},
        NameCase{3, "HardFault"},
        NameCase{4, "MemMgmt"},
        NameCase{5, "BusFault"},
        NameCase{6, "UsageFault"},
        NameCase{7, nullptr},
        NameCase{10, nullptr},
        NameCase{11, "SVC"},
        NameCase{12, "DebugMon"},
        NameCase{13, nullptr},
        NameCase{14, "PendSV"},
        NameCase{15, "SysTick"},
        NameCase{16, "WWDG"},
        NameCase{22, "EXTI0"},
        NameCase{27, "DMA1_Ch1"},
        NameCase{33, "DMA1_Ch7"},
        NameCase{37, "C2SEV_PWR_C2H"},
        NameCase{42, "TIM1_TRG_COM_TIM17"},
        NameCase{52, "USART1"},
        NameCase{53, "LPUART1"},
        NameCase{56, "EXTI15_10"},
        NameCase{59, "PWR_SOTF_BLE"},
        NameCase{66, "QUADSPI"},
        NameCase{70, "FPU"},
        NameCase{71, "DMA2_Ch1"},
        NameCase{77, "DMA2_Ch7"},
        NameCase{78, "DMAMUX1_OVR"},
        NameCase{79, nullptr},
        NameCase{255, nullptr}
    )
);

// For each number 16..78, the name must exist and differ from every named number below it. For
// example, 78 is compared with 2 through 77, skipping the unnamed ones.
TEST(InterruptNames, EveryLineFrom16To78IsNamedAndUnique) {
    for (int number = 16; number <= 78; number++) {
        const char* name = kovi_hal_interrupt_get_name(static_cast<uint8_t>(number));
        ASSERT_NE(name, nullptr) << number;
        // The comparison starts at 2 because 0 and 1 have no name.
        for (int other = 2; other < number; other++) {
            const char* other_name = kovi_hal_interrupt_get_name(static_cast<uint8_t>(other));
            if (other_name != nullptr) {
                EXPECT_STRNE(name, other_name) << number << " and " << other;
            }
        }
    }
}

} // namespace
