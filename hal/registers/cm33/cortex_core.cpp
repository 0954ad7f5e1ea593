// The processor core on the device: the core registers through their instructions, the interrupt
// controller, the system control block, SysTick and the cycle counter at their architectural
// addresses (Armv8-M).

#include <stdint.h>

#include "cortex_core.h"
#include "cortex_nvic.h"
#include "debug_unit.h"
#include "scb.h"

namespace {

constexpr uintptr_t kNvicBase = 0xE000E100u;
constexpr uintptr_t kSysTickBase = 0xE000E010u;
constexpr uint32_t kPriorityShift = 4; // four implemented bits in the top of each byte

// Each of the five bit banks is 16 words plus 16 reserved words, which is 0x80 bytes, so they
// start at 0x000, 0x080, 0x100, 0x180 and 0x200. After IABR, 48 reserved words bring IPR to 0x240
// + 0xC0 = 0x300, which the assertion checks.
struct NvicRegisters {
    KoviReg32 ISER[16]; // 0x000
    uint32_t reserved0[16];
    KoviReg32 ICER[16]; // 0x080
    uint32_t reserved1[16];
    KoviReg32 ISPR[16]; // 0x100
    uint32_t reserved2[16];
    KoviReg32 ICPR[16]; // 0x180
    uint32_t reserved3[16];
    KoviReg32 IABR[16]; // 0x200
    uint32_t reserved4[48];
    volatile uint8_t IPR[496]; // 0x300
};
static_assert(__builtin_offsetof(NvicRegisters, IPR) == 0x300);

struct SysTickRegisters {
    KoviReg32 CTRL; // 0x00
    KoviReg32 LOAD; // 0x04
    KoviReg32 VAL;  // 0x08
};

constexpr uint32_t kIcsrPendStSet = 1u << 26;
constexpr uint32_t kIcsrPendStClr = 1u << 25;

NvicRegisters* nvic() {
    return reinterpret_cast<NvicRegisters*>(kNvicBase);
}

SysTickRegisters* systick() {
    return reinterpret_cast<SysTickRegisters*>(kSysTickBase);
}

// SHPR1..3 hold one priority byte per exception from 4 upward, so exception 15 (SysTick) is byte
// 11, the top byte of SHPR3. Callers keep the exception at 4 or above so the subtraction cannot
// wrap.
volatile uint8_t* system_priority(uint32_t exception) {
    return reinterpret_cast<volatile uint8_t*>(&SCB->SHPR[0]) + (exception - 4);
}

bool is_line(uint32_t line) {
    return line < KOVI_NVIC_LINE_COUNT;
}

uint32_t line_bit(uint32_t line) {
    return 1u << (line % 32);
}

// The DSB lets outstanding writes finish, and the ISB makes later instructions see their effect.
void barrier() {
    __asm volatile("dsb\n isb" ::: "memory");
}

} // namespace

extern "C" {

void kovi_core_irq_disable(void) {
    __asm volatile("cpsid i" ::: "memory");
}

void kovi_core_irq_enable(void) {
    __asm volatile("cpsie i" ::: "memory");
}

uint32_t kovi_core_get_primask(void) {
    uint32_t value;
    __asm volatile("mrs %0, primask" : "=r"(value));
    return value;
}

void kovi_core_set_primask(uint32_t primask) {
    __asm volatile("msr primask, %0" ::"r"(primask) : "memory");
}

uint32_t kovi_core_get_basepri(void) {
    uint32_t value;
    __asm volatile("mrs %0, basepri" : "=r"(value));
    return value;
}

void kovi_core_set_basepri(uint32_t basepri) {
    // The ISB makes the new mask apply from the next instruction.
    __asm volatile("msr basepri, %0\n isb" ::"r"(basepri) : "memory");
}

uint32_t kovi_core_get_ipsr(void) {
    uint32_t value;
    __asm volatile("mrs %0, ipsr" : "=r"(value));
    return value;
}

uint32_t kovi_core_get_cycle_count(void) {
    return DWT->CYCCNT;
}

bool kovi_core_debugger_attached(void) {
    return (DCB->DHCSR & 1u) != 0;
}

// DSB first, so pending memory writes complete before the core sleeps.
void kovi_core_wait_for_interrupt(void) {
    __asm volatile("dsb\n wfi" ::: "memory");
}

void kovi_core_breakpoint(void) {
    __asm volatile("bkpt #0");
}

void kovi_core_system_reset(void) {
    barrier();
    // The write needs VECTKEY to be accepted and keeps PRIGROUP, so only the reset request
    // changes. The loop below spins until the reset takes the core.
    SCB->AIRCR = SCB_AIRCR_VECTKEY | (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) | SCB_AIRCR_SYSRESETREQ;
    barrier();
    for (;;) {
    }
}

void kovi_core_start_image(uintptr_t address) {
    const auto* image = reinterpret_cast<const uint32_t*>(address);
    // Interrupts are masked before VTOR moves, so none is taken through the new table while this
    // code still runs on the old stack. The asm re-enables them just before the branch.
    kovi_core_irq_disable();
    SCB->VTOR = static_cast<uint32_t>(address);
    // The image starts as from reset: nothing masked by BASEPRI, privileged thread mode on MSP.
    __asm volatile("   movs r2, #0         \n"
                   "   msr basepri, r2     \n"
                   "   msr control, r2     \n"
                   "   isb                 \n"
                   "   msr msp, %0         \n"
                   "   cpsie i             \n"
                   "   bx %1               \n" ::"r"(image[0]),
                   "r"(image[1])
                   : "r2", "memory");
}

void kovi_core_halt(void) {
    kovi_core_irq_disable();
    // With PRIMASK set, a wake-up does not run a handler, so the loop just sleeps again.
    for (;;) {
        kovi_core_wait_for_interrupt();
    }
}

void kovi_core_set_vector_table(const KoviCoreVector* table) {
    SCB->VTOR = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(table));
    barrier();
}

const KoviCoreVector* kovi_core_get_vector_table(void) {
    return reinterpret_cast<const KoviCoreVector*>(static_cast<uintptr_t>(SCB->VTOR));
}

void kovi_nvic_enable_irq(uint32_t line) {
    if (is_line(line)) {
        // ISER bits are write-one-to-set and zeros do nothing, so a plain store enables one line
        // without touching the others. ICER, ISPR and ICPR below work the same way.
        nvic()->ISER[line / 32] = line_bit(line);
    }
}

void kovi_nvic_disable_irq(uint32_t line) {
    if (is_line(line)) {
        nvic()->ICER[line / 32] = line_bit(line);
        // Ensures the disable has taken effect before the caller continues.
        barrier();
    }
}

bool kovi_nvic_is_enabled(uint32_t line) {
    return is_line(line) && (nvic()->ISER[line / 32] & line_bit(line)) != 0;
}

void kovi_nvic_set_pending(uint32_t line) {
    if (is_line(line)) {
        nvic()->ISPR[line / 32] = line_bit(line);
    }
}

void kovi_nvic_clear_pending(uint32_t line) {
    if (is_line(line)) {
        nvic()->ICPR[line / 32] = line_bit(line);
    }
}

bool kovi_nvic_is_pending(uint32_t line) {
    return is_line(line) && (nvic()->ISPR[line / 32] & line_bit(line)) != 0;
}

bool kovi_nvic_is_active(uint32_t line) {
    return is_line(line) && (nvic()->IABR[line / 32] & line_bit(line)) != 0;
}

void kovi_nvic_set_priority(uint32_t line, uint32_t priority) {
    if (is_line(line)) {
        // Only the top four bits are implemented. Priority 5 is stored as 0x50 and read back as
        // 0x50 >> 4 = 5, and values above 15 keep only their low four bits, so 18 becomes 2.
        nvic()->IPR[line] = static_cast<uint8_t>((priority & 0xFu) << kPriorityShift);
    }
}

uint32_t kovi_nvic_get_priority(uint32_t line) {
    return is_line(line) ? nvic()->IPR[line] >> kPriorityShift : 0;
}

void kovi_core_set_exception_priority(uint32_t exception, uint32_t priority) {
    if (exception >= 4 && exception <= KoviCoreExceptionSysTick) {
        *system_priority(exception) = static_cast<uint8_t>((priority & 0xFu) << kPriorityShift);
    }
}

uint32_t kovi_core_get_exception_priority(uint32_t exception) {
    if (exception >= 4 && exception <= KoviCoreExceptionSysTick) {
        return *system_priority(exception) >> kPriorityShift;
    }
    return 0;
}

void kovi_core_pend_sv(void) {
    // ICSR is written without read-modify-write because its zero bits have no effect. The barrier
    // lets the pended exception be taken before the next instructions when priority allows.
    SCB->ICSR = SCB_ICSR_PENDSVSET;
    barrier();
}

void kovi_core_clear_pend_sv(void) {
    SCB->ICSR = SCB_ICSR_PENDSVCLR;
}

void kovi_core_supervisor_call(void) {
    __asm volatile("svc #0" ::: "memory");
}

void kovi_systick_set_control(uint32_t ctrl) {
    systick()->CTRL = ctrl;
}

uint32_t kovi_systick_get_control(void) {
    return systick()->CTRL;
}

void kovi_systick_set_reload(uint32_t reload) {
    // LOAD has 24 bits, so a larger reload is cut down: 0x01000010 becomes 0x10.
    systick()->LOAD = reload & KOVI_SYSTICK_LOAD_MAX;
}

uint32_t kovi_systick_get_reload(void) {
    return systick()->LOAD;
}

void kovi_systick_clear_value(void) {
    systick()->VAL = 0;
}

uint32_t kovi_systick_get_value(void) {
    return systick()->VAL;
}

bool kovi_systick_is_pending(void) {
    return (SCB->ICSR & kIcsrPendStSet) != 0;
}

void kovi_systick_clear_pending(void) {
    SCB->ICSR = kIcsrPendStClr;
}

} // extern "C"
