// The kernel trace (boards/kernel_trace) on the simulated board: the trace on standard output, the
// periodic interrupt from the basic timer TIM6, the end of the run through the simulated core. The
// device's run of the same workload (boards/mps2_an505) must print the same lines in the same
// order. A failed kernel check ends the run as the simulation's kernel hooks do (an abort with
// the check's place on standard error).

#include <array>
#include <cstdio>
#include <memory>

#include "FreeRTOS.h"
#include "basic_timer.h"
#include "board.h"
#include "core.h"
#include "cortex_nvic.h"
#include "kernel_trace.h"
#include "task.h"

namespace {

std::array<KoviCoreVector, KOVI_CORE_EXCEPTION_COUNT> vectors;

void tim6_handler() {
    TIM6->SR = ~TIM_SR_UIF;
    kernel_trace_timer_interrupt();
}

} // namespace

void kernel_trace_board_write_line(const char* text, size_t length) {
    std::fwrite(text, 1, length, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void kernel_trace_board_start_timer(uint32_t period_us) {
    kovi_nvic_set_priority(KOVI_TIM6_IRQ_LINE, 8);
    kovi_nvic_enable_irq(KOVI_TIM6_IRQ_LINE);
    TIM6->PSC = 3; // 1 MHz from the 4 MHz core clock
    TIM6->ARR = period_us - 1;
    TIM6->CR1 = TIM_CR1_URS;
    TIM6->EGR = TIM_EGR_UG; // loads the prescaler, leaving UIF clear
    TIM6->DIER = TIM_DIER_UIE;
    TIM6->CR1 = TIM_CR1_CEN;
}

void kernel_trace_board_stop_timer(void) {
    TIM6->CR1 = 0;
    kovi_nvic_disable_irq(KOVI_TIM6_IRQ_LINE);
}

void kernel_trace_board_finish(bool passed) {
    std::fflush(stdout);
    sim::end_run(sim::Outcome::exited, passed ? 0 : 1);
}

int main() {
    sim::boot(sim::BootOptions{});
    sim::Board board{sim::BoardOptions{}};
    vectors[KoviCoreExceptionPendSv] = xPortPendSVHandler;
    vectors[KoviCoreExceptionSysTick] = xPortSysTickHandler;
    vectors[KoviCoreExceptionIrq0 + KOVI_TIM6_IRQ_LINE] = tim6_handler;
    kovi_core_set_vector_table(vectors.data());
    kernel_trace_run();
    return 1;
}
