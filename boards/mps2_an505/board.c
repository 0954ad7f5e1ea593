// Board layer for QEMU's mps2-an505 machine (an Arm Cortex-M33 with its FPU on the AN505 FPGA
// image): the reset entry and vector table, the console on the CMSDK UART0, the periodic
// interrupt from the CMSDK timer 0, the kernel's application hooks, crash reports and the end of
// the run through semihosting. The whole program runs in the secure state, as the machine starts,
// from the 4 MiB SSRAM at its secure address 0x10000000 (an505.ld), where the machine looks for
// the vector table at reset.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "FreeRTOS.h"
#include "cortex_core.h"
#include "cortex_nvic.h"
#include "kernel_trace.h"
#include "system_core_clock.h"
#include "task.h"

// The machine's system clock, which feeds the core, SysTick and the APB timers.
#define AN505_SYSCLK_HZ 20000000u

// CMSDK APB UART 0 (secure alias) and its registers.
#define UART0_BASE 0x50200000u
#define UART_DATA (*(volatile uint32_t*)(UART0_BASE + 0x00u))
#define UART_STATE (*(volatile uint32_t*)(UART0_BASE + 0x04u))
#define UART_CTRL (*(volatile uint32_t*)(UART0_BASE + 0x08u))
#define UART_BAUDDIV (*(volatile uint32_t*)(UART0_BASE + 0x10u))
#define UART_STATE_TX_FULL (1u << 0)
#define UART_CTRL_TX_ENABLE (1u << 0)

// CMSDK APB timer 0 (secure alias), interrupt line 3.
#define TIMER0_BASE 0x50000000u
#define TIMER0_IRQ_LINE 3u
#define TIMER_CTRL (*(volatile uint32_t*)(TIMER0_BASE + 0x00u))
#define TIMER_VALUE (*(volatile uint32_t*)(TIMER0_BASE + 0x04u))
#define TIMER_RELOAD (*(volatile uint32_t*)(TIMER0_BASE + 0x08u))
#define TIMER_INTCLEAR (*(volatile uint32_t*)(TIMER0_BASE + 0x0Cu))
#define TIMER_CTRL_ENABLE (1u << 0)
#define TIMER_CTRL_IRQ_ENABLE (1u << 3)

#define CPACR (*(volatile uint32_t*)0xE000ED88u)
#define CPACR_CP10_CP11_FULL (0xFu << 20)
#define CFSR (*(volatile uint32_t*)0xE000ED28u)
#define HFSR (*(volatile uint32_t*)0xE000ED2Cu)

// Exit statuses of the run (semihosting SYS_EXIT_EXTENDED).
#define EXIT_PASSED 0u
#define EXIT_FAILED 1u
#define EXIT_CRASHED 3u
#define EXIT_FAULT 4u

extern uint32_t __bss_start__;
extern uint32_t __bss_end__;
extern uint32_t __main_stack_top;
typedef void (*Constructor)(void);
extern Constructor __init_array_start[];
extern Constructor __init_array_end[];

int main(void);
void Reset_Handler(void);

static void uart_put(char c) {
    while ((UART_STATE & UART_STATE_TX_FULL) != 0) {
    }
    UART_DATA = (uint8_t)c;
}

static void uart_puts(const char* text) {
    while (*text != '\0') {
        uart_put(*text++);
    }
}

static void uart_puthex(uint32_t value) {
    static const char digits[] = "0123456789abcdef";
    uart_puts("0x");
    for (int shift = 28; shift >= 0; shift -= 4) {
        uart_put(digits[(value >> shift) & 0xFu]);
    }
}

static void uart_putu(uint32_t value) {
    char text[11];
    int length = 0;
    do {
        text[length++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (length > 0) {
        uart_put(text[--length]);
    }
}

/// Ends the QEMU run with `status` (semihosting SYS_EXIT_EXTENDED, reason "application exit").
static _Noreturn void exit_run(uint32_t status) {
    const uint32_t block[2] = {0x20026u, status};
    register uint32_t operation __asm__("r0") = 0x20u;
    register const uint32_t* argument __asm__("r1") = block;
    __asm__ volatile("bkpt #0xab" : : "r"(operation), "r"(argument) : "memory");
    kovi_core_halt();
}

static void fault_handler(void) {
    uart_puts("\r\n[CRASH] fault, exception ");
    uart_putu(kovi_core_get_ipsr());
    uart_puts(" CFSR ");
    uart_puthex(CFSR);
    uart_puts(" HFSR ");
    uart_puthex(HFSR);
    uart_puts("\r\n");
    exit_run(EXIT_FAULT);
}

static void timer0_handler(void) {
    TIMER_INTCLEAR = 1u;
    kernel_trace_timer_interrupt();
}

static void systick_handler(void) {
    xPortSysTickHandler();
}

// Exceptions 0..15 and interrupt lines 0..31 of the machine; the rest stay unused.
__attribute__((section(".vectors"), used)) const KoviCoreVector vector_table[16 + 32] = {
    [0] = (KoviCoreVector)&__main_stack_top,
    [1] = Reset_Handler,
    [KoviCoreExceptionNmi] = fault_handler,
    [KoviCoreExceptionHardFault] = fault_handler,
    [KoviCoreExceptionMemManage] = fault_handler,
    [KoviCoreExceptionBusFault] = fault_handler,
    [KoviCoreExceptionUsageFault] = fault_handler,
    [KoviCoreExceptionSecureFault] = fault_handler,
    [KoviCoreExceptionSvCall] = fault_handler,
    [KoviCoreExceptionDebugMonitor] = fault_handler,
    [KoviCoreExceptionPendSv] = xPortPendSVHandler,
    [KoviCoreExceptionSysTick] = systick_handler,
    [KoviCoreExceptionIrq0 + TIMER0_IRQ_LINE] = timer0_handler,
};

void Reset_Handler(void) {
    // The machine has loaded the stack pointer from the vector table and the program in place.
    CPACR |= CPACR_CP10_CP11_FULL;
    __asm__ volatile("dsb\n isb" ::: "memory");
    for (uint32_t* word = &__bss_start__; word < &__bss_end__; ++word) {
        *word = 0;
    }
    for (Constructor* constructor = __init_array_start; constructor < __init_array_end;
         ++constructor) {
        (*constructor)();
    }
    (void)main();
    exit_run(EXIT_FAILED);
}

int main(void) {
    SystemCoreClock = AN505_SYSCLK_HZ;
    UART_BAUDDIV = 16u;
    UART_CTRL = UART_CTRL_TX_ENABLE;
    kernel_trace_run();
    uart_puts("scheduler did not start\r\n");
    return 1;
}

void kernel_trace_board_write_line(const char* text, size_t length) {
    // Lines come from several tasks; each goes out whole.
    taskENTER_CRITICAL();
    for (size_t i = 0; i < length; ++i) {
        uart_put(text[i]);
    }
    uart_puts("\r\n");
    taskEXIT_CRITICAL();
}

void kernel_trace_board_start_timer(uint32_t period_us) {
    TIMER_CTRL = 0;
    TIMER_RELOAD = AN505_SYSCLK_HZ / 1000000u * period_us - 1u;
    TIMER_VALUE = TIMER_RELOAD;
    TIMER_INTCLEAR = 1u;
    kovi_nvic_set_priority(TIMER0_IRQ_LINE, 8);
    kovi_nvic_enable_irq(TIMER0_IRQ_LINE);
    TIMER_CTRL = TIMER_CTRL_ENABLE | TIMER_CTRL_IRQ_ENABLE;
}

void kernel_trace_board_stop_timer(void) {
    TIMER_CTRL = 0;
    kovi_nvic_disable_irq(TIMER0_IRQ_LINE);
    kovi_nvic_clear_pending(TIMER0_IRQ_LINE);
}

void kernel_trace_board_finish(bool passed) {
    exit_run(passed ? EXIT_PASSED : EXIT_FAILED);
}

// The kernel's application hooks.

static StaticTask_t idle_tcb;
static StackType_t idle_stack[128];
static StaticTask_t timer_tcb;
static StackType_t timer_stack[configTIMER_TASK_STACK_DEPTH];

void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* depth) {
    *tcb = &idle_tcb;
    *stack = idle_stack;
    *depth = sizeof idle_stack / sizeof idle_stack[0];
}

void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* depth) {
    *tcb = &timer_tcb;
    *stack = timer_stack;
    *depth = configTIMER_TASK_STACK_DEPTH;
}

void vApplicationTaskSwitchedIn(StackType_t* stack_base) {
    // The port's stack limit register already guards each task's stack on this board.
    (void)stack_base;
}

void vPortSuppressTicksAndSleep(TickType_t expected_idle_ticks) {
    // The tick keeps running on this board; the idle task waits for the next interrupt instead.
    (void)expected_idle_ticks;
}

void vAssertCalled(const char* file, int line) {
    kovi_core_irq_disable();
    uart_puts("[CRASH] [");
    uart_puts(xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED ? pcTaskGetName(NULL) : "main");
    uart_puts("] FreeRTOS Assert at ");
    uart_puts(file);
    uart_puts(":");
    uart_putu((uint32_t)line);
    uart_puts("\r\n");
    exit_run(EXIT_CRASHED);
}
