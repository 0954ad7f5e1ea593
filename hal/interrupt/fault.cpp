// The fault and clock-security handlers. A fault handler writes its report straight to the log
// output (the log's lock may be held by whoever faulted), decoding the configurable fault status
// register, and then stops the system through the crash routine.

#include "interrupt.h"

#include <array>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <hal/cortex/cortex.h>
#include <hal/registers/rcc.h>
#include <hal/registers/scb.h>

namespace {

constexpr const char* tag = "KoviHalInterrupt";

/// Below this address a faulting access came through a null pointer.
constexpr uintptr_t null_region_end = 0x100000;

struct FaultBit {
    uint32_t bit;
    const char* text;
};

constexpr std::array<FaultBit, 5> mem_fault_bits = {{
    {SCB_CFSR_MLSPERR, " - lazy stacking for exception entry\r\n"},
    {SCB_CFSR_MSTKERR, " - stacking for exception entry\r\n"},
    {SCB_CFSR_MUNSTKERR, " - unstacking for exception return\r\n"},
    {SCB_CFSR_DACCVIOL, " - data access violation\r\n"},
    {SCB_CFSR_IACCVIOL, " - instruction access violation\r\n"},
}};

constexpr std::array<FaultBit, 6> bus_fault_bits = {{
    {SCB_CFSR_LSPERR, " - lazy stacking for exception entry\r\n"},
    {SCB_CFSR_STKERR, " - stacking for exception entry\r\n"},
    {SCB_CFSR_UNSTKERR, " - unstacking for exception return\r\n"},
    {SCB_CFSR_IMPRECISERR, " - imprecise data access\r\n"},
    {SCB_CFSR_PRECISERR, " - precise data access\r\n"},
    {SCB_CFSR_IBUSERR, " - instruction\r\n"},
}};

constexpr std::array<FaultBit, 7> usage_fault_bits = {{
    {SCB_CFSR_DIVBYZERO, " - division by zero\r\n"},
    {SCB_CFSR_UNALIGNED, " - unaligned access\r\n"},
    {SCB_CFSR_STKOF, " - stack overflow\r\n"},
    {SCB_CFSR_NOCP, " - no coprocessor\r\n"},
    {SCB_CFSR_INVPC, " - invalid PC\r\n"},
    {SCB_CFSR_INVSTATE, " - invalid state\r\n"},
    {SCB_CFSR_UNDEFINSTR, " - undefined instruction\r\n"},
}};

template <size_t N>
void put_fault(const char* heading, const std::array<FaultBit, N>& bits, uint32_t status) {
    kovi_log_puts(heading);
    for (const FaultBit& fault_bit : bits) {
        if ((status & fault_bit.bit) != 0) {
            kovi_log_puts(fault_bit.text);
        }
    }
}

void put_hex8(uint32_t value) {
    char digits[9];
    for (int position = 7; position >= 0; --position) {
        digits[position] = "0123456789abcdef"[value & 0xFu];
        value >>= 4;
    }
    digits[8] = '\0';
    kovi_log_puts(digits);
}

/// " -- at 0x" and the faulting address: eight hexadecimal digits for the memory-management
/// fault, as many as it takes for the bus fault. An address beyond 32 bits (only the
/// simulation's host memory has them) is printed whole, its upper word first.
void put_address(uintptr_t address, bool eight_digits) {
    kovi_log_puts(" -- at 0x");
    const uint64_t wide = address;
    const auto low = static_cast<uint32_t>(wide);
    if (wide > UINT32_MAX) {
        kovi_log_puthex32(static_cast<uint32_t>(wide >> 32));
        put_hex8(low);
    } else if (eight_digits) {
        put_hex8(low);
    } else {
        kovi_log_puthex32(low);
    }
    kovi_log_puts("\r\n");
}

/// An Error line of the log written straight to its output. The clock-security handlers run in
/// an interrupt, where the log's lock cannot be taken and a formatted line would be dropped; the
/// line has to reach the console before the reset.
void put_error_line(const char* text) {
    kovi_log_putu32(kovi_get_tick());
    kovi_log_puts(" \x1b[0;31m[E][");
    kovi_log_puts(tag);
    kovi_log_puts("] \x1b[0m");
    kovi_log_puts(text);
    kovi_log_puts("\r\n");
}

} // namespace

extern "C" {

void MemManage_Handler(void) {
    const uint32_t status = SCB->CFSR;
    put_fault("\r\n\x1b[0;31mMem fault:\r\n", mem_fault_bits, status);
    if ((status & SCB_CFSR_MMARVALID) != 0) {
        const uintptr_t address = SCB->MMFAR;
        put_address(address, true);
        kovi_log_puts(
            address < null_region_end ? " -- NULL pointer dereference"
                                      : " -- MPU fault, possibly stack overflow"
        );
    }
    kovi_log_puts("\x1b[0m\r\n");
    kovi_crash("MemManage");
}

void BusFault_Handler(void) {
    const uint32_t status = SCB->CFSR;
    put_fault("\r\n\x1b[0;31mBus fault:\r\n", bus_fault_bits, status);
    if ((status & SCB_CFSR_BFARVALID) != 0) {
        const uintptr_t address = SCB->BFAR;
        put_address(address, false);
        if (address == 0) {
            kovi_log_puts(" -- NULL pointer dereference");
        }
    }
    kovi_log_puts("\x1b[0m\r\n");
    kovi_crash("BusFault");
}

void UsageFault_Handler(void) {
    put_fault("\r\n\x1b[0;31mUsage fault\r\n", usage_fault_bits, SCB->CFSR);
    kovi_log_puts("\x1b[0m");
    kovi_crash("UsageFault");
}

void HardFault_Handler(void) {
    kovi_crash("HardFault");
}

void FPU_IRQHandler(void) {
    kovi_crash("FpuFault");
}

void DebugMon_Handler(void) {}

void NMI_Handler(void) {
    // The HSE clock-security system is this system's only source of the non-maskable interrupt.
    if ((RCC->CIFR & RCC_CIFR_CSSF) != 0) {
        RCC->CICR = RCC_CICR_CSSC;
        put_error_line("HSE CSS fired: resetting system");
        kovi_hal_cortex_system_reset();
    }
}

void TAMP_IRQHandler(void) {
    if ((RCC->BDCR & RCC_BDCR_LSECSSD) == 0) {
        return;
    }
    RCC->BDCR &= ~RCC_BDCR_LSECSSON;
    if ((RCC->BDCR & RCC_BDCR_LSERDY) == 0) {
        put_error_line("LSE CSS fired: resetting system");
        kovi_hal_cortex_system_reset();
    }
    put_error_line("LSE CSS fired: but LSE is alive");
    RCC->BDCR |= RCC_BDCR_LSECSSON;
}

} // extern "C"
