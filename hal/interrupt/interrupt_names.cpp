// Short exception names for the crash report.

#include "interrupt.h"

#include <array>

namespace {

// Indexed by exception number; gaps are reserved vectors without a name.
constexpr std::array<const char*, 79> exception_names = {
    nullptr,
    nullptr,
    "NMI",
    "HardFault",
    "MemMgmt",
    "BusFault",
    "UsageFault",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "SVC",
    "DebugMon",
    nullptr,
    "PendSV",
    "SysTick",
    "WWDG",
    "PVD_PVM",
    "TAMP",
    "RTC_WKUP",
    "FLASH",
    "RCC",
    "EXTI0",
    "EXTI1",
    "EXTI2",
    "EXTI3",
    "EXTI4",
    "DMA1_Ch1",
    "DMA1_Ch2",
    "DMA1_Ch3",
    "DMA1_Ch4",
    "DMA1_Ch5",
    "DMA1_Ch6",
    "DMA1_Ch7",
    "ADC1",
    "USB_HP",
    "USB_LP",
    "C2SEV_PWR_C2H",
    "COMP",
    "EXTI9_5",
    "TIM1_BRK",
    "TIM1_UP_TIM16",
    "TIM1_TRG_COM_TIM17",
    "TIM1_CC",
    "TIM2",
    "PKA",
    "I2C1_EV",
    "I2C1_ER",
    "I2C3_EV",
    "I2C3_ER",
    "SPI1",
    "SPI2",
    "USART1",
    "LPUART1",
    "SAI1",
    "TSC",
    "EXTI15_10",
    "RTC_Alarm",
    "CRS",
    "PWR_SOTF_BLE",
    "IPCC_C1_RX",
    "IPCC_C1_TX",
    "HSEM",
    "LPTIM1",
    "LPTIM2",
    "LCD",
    "QUADSPI",
    "AES1",
    "AES2",
    "RNG",
    "FPU",
    "DMA2_Ch1",
    "DMA2_Ch2",
    "DMA2_Ch3",
    "DMA2_Ch4",
    "DMA2_Ch5",
    "DMA2_Ch6",
    "DMA2_Ch7",
    "DMAMUX1_OVR",
};

} // namespace

// Indexes the 79-entry table (exception numbers 0 to 78); for example, 3 gives "HardFault".
const char* kovi_hal_interrupt_get_name(uint8_t exception_number) {
    // std::array's operator[] does no range check, so any number from 79 to 255 is rejected here
    // instead of reading past the table.
    if (exception_number >= exception_names.size()) {
        return nullptr;
    }
    // Reserved slots such as 7 also hold nullptr, so callers get null both for a gap and for an
    // out-of-range number and must handle it.
    return exception_names[exception_number];
}
