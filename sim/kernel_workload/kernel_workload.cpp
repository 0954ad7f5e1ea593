// The kernel workload: a small mixed system on the simulated core that prints a trace stamped
// with virtual time. Several tasks at different priorities, a periodic interrupt from a basic
// timer, a software timer, a queue, a stream buffer and an event group. The same build prints
// the same trace every time, byte for byte. The trace also goes out on the board's console UART
// line (230400 baud, 8N1), which a waveform can record; the line carries it character after
// character as fast as the baud rate allows, so it falls behind the printed trace.
//
// Usage: kernel_workload [--ms N] [--pace SPEED] [--wave FILE [--wave-signals A,B,...]]
//                        [--uart-pty PORT]... (a serial port bridged to a host pseudo-terminal)

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "basic_timer.h"
#include "board.h"
#include "core.h"
#include "cortex_core.h"
#include "cortex_nvic.h"
#include "event_groups.h"
#include "queue.h"
#include "stream_buffer.h"
#include "task.h"
#include "timers.h"

namespace {

uint32_t run_ms = 100;
sim::Board* board = nullptr;

void trace(const char* format, ...) {
    const uint64_t ns = sim::now();
    char line[160];
    int length = std::snprintf(
        line,
        sizeof line,
        "%6llu.%06llu ms %-9s ",
        static_cast<unsigned long long>(ns / 1000000),
        static_cast<unsigned long long>(ns % 1000000),
        pcTaskGetName(nullptr)
    );
    va_list args;
    va_start(args, format);
    length += std::vsnprintf(line + length, sizeof line - 1 - length, format, args);
    va_end(args);
    length = std::min<int>(length, sizeof line - 2);
    line[length++] = '\n';
    line[length] = '\0';
    std::fputs(line, stdout);
    for (int i = 0; i < length; ++i) {
        board->console_uart_tx().send(static_cast<uint8_t>(line[i]));
    }
}

template <size_t Words> struct TaskMemory {
    StaticTask_t tcb;
    StackType_t stack[Words];
};

TaskMemory<1024> sampler_memory, reporter_memory, worker_memory, watcher_memory, spinner_a_memory,
    spinner_b_memory, main_memory;

uint32_t sample_storage[8];
StaticQueue_t sample_queue_storage;
QueueHandle_t samples;

uint8_t stream_storage[33];
StaticStreamBuffer_t stream_buffer_storage;
StreamBufferHandle_t stream;

StaticEventGroup_t events_storage;
EventGroupHandle_t events;
constexpr EventBits_t kTimerBit = 1u << 0;
constexpr EventBits_t kBurstBit = 1u << 1;

StaticTimer_t heartbeat_storage;

uint32_t interrupts = 0;

/// TIM6 update: one sample into the queue, woken tasks run at exception return.
void tim6_handler() {
    TIM6->SR = ~TIM_SR_UIF;
    ++interrupts;
    BaseType_t woken = pdFALSE;
    if (xQueueSendFromISR(samples, &interrupts, &woken) != pdPASS) {
        // The sampler fell behind; the sample is dropped and the next one carries on.
    }
    if (interrupts % 10 == 0) {
        xEventGroupSetBitsFromISR(events, kBurstBit, &woken);
    }
    portYIELD_FROM_ISR(woken);
}

void sampler(void*) {
    for (;;) {
        uint32_t sample = 0;
        xQueueReceive(samples, &sample, portMAX_DELAY);
        char text[24];
        const int length = std::snprintf(text, sizeof text, "s%u;", static_cast<unsigned>(sample));
        const size_t sent = xStreamBufferSend(stream, text, static_cast<size_t>(length), 0);
        trace("sample %u (%zu bytes to the reporter)", static_cast<unsigned>(sample), sent);
    }
}

void reporter(void*) {
    for (;;) {
        char text[33] = {};
        const size_t got = xStreamBufferReceive(stream, text, sizeof text - 1, portMAX_DELAY);
        trace("report \"%.*s\"", static_cast<int>(got), text);
    }
}

void busy_wait_cycles(uint32_t cycles) {
    const uint32_t start = kovi_core_get_cycle_count();
    while (kovi_core_get_cycle_count() - start < cycles) {
    }
}

void worker(void*) {
    for (uint32_t round = 1;; ++round) {
        busy_wait_cycles(2800); // 0.7 ms at 4 MHz
        trace("round %u done", static_cast<unsigned>(round));
        vTaskDelay(3);
    }
}

void watcher(void*) {
    for (;;) {
        const EventBits_t bits =
            xEventGroupWaitBits(events, kTimerBit | kBurstBit, pdTRUE, pdFALSE, portMAX_DELAY);
        trace("events 0x%02x", static_cast<unsigned>(bits));
    }
}

void spinner(void* name) {
    for (;;) {
        const TickType_t tick = xTaskGetTickCount();
        trace("%s spins in tick %u", static_cast<const char*>(name), static_cast<unsigned>(tick));
        while (xTaskGetTickCount() == tick) {
            (void)kovi_core_get_cycle_count();
        }
        if (tick % 16 == 15) {
            vTaskDelay(4);
        }
    }
}

void heartbeat(TimerHandle_t) {
    trace("heartbeat");
    xEventGroupSetBits(events, kTimerBit);
}

template <size_t Words>
TaskHandle_t start_task(
    TaskFunction_t code,
    const char* name,
    UBaseType_t priority,
    TaskMemory<Words>& memory,
    void* parameter = nullptr
) {
    return xTaskCreateStatic(code, name, Words, parameter, priority, memory.stack, &memory.tcb);
}

void main_task(void*) {
    // The console line idles first, as after the USART's transmitter is enabled: a receiver (or
    // a logic analyser) finds the first start bit only after idle time.
    vTaskDelay(1);
    trace("start: %u ms", static_cast<unsigned>(run_ms));
    kovi_nvic_set_priority(KOVI_TIM6_IRQ_LINE, 8);
    kovi_nvic_enable_irq(KOVI_TIM6_IRQ_LINE);
    TIM6->PSC = 3;    // 1 MHz
    TIM6->ARR = 2499; // 2.5 ms
    TIM6->CR1 = TIM_CR1_URS;
    TIM6->EGR = TIM_EGR_UG; // loads the prescaler, leaving UIF clear
    TIM6->DIER = TIM_DIER_UIE;
    TIM6->CR1 = TIM_CR1_CEN;
    TimerHandle_t timer =
        xTimerCreateStatic("heartbeat", 7, pdTRUE, nullptr, heartbeat, &heartbeat_storage);
    xTimerStart(timer, portMAX_DELAY);
    vTaskDelay(run_ms);
    TIM6->CR1 = 0;
    const sim::Stats stats = sim::stats();
    trace(
        "end: %u interrupts from TIM6, %llu exceptions, %llu context switches",
        static_cast<unsigned>(interrupts),
        static_cast<unsigned long long>(stats.exceptions_taken),
        static_cast<unsigned long long>(stats.context_switches)
    );
    std::fflush(stdout);
    sim::end_run(sim::Outcome::exited, 0);
}

std::array<KoviCoreVector, KOVI_CORE_EXCEPTION_COUNT> vectors;

} // namespace

int main(int argc, char** argv) {
    sim::BootOptions options;
    sim::WaveformOptions wave;
    std::vector<std::string> uart_ptys;
    std::string error;
    for (int i = 1; i < argc; ++i) {
        int taken = sim::parse_waveform_option(argc, argv, i, &wave, &error);
        taken = taken != 0 ? taken : sim::parse_uart_pty_option(argc, argv, i, &uart_ptys, &error);
        if (taken > 0) {
            i += taken - 1;
        } else if (taken == 0 && std::strcmp(argv[i], "--ms") == 0 && i + 1 < argc) {
            run_ms = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (taken == 0 && std::strcmp(argv[i], "--pace") == 0 && i + 1 < argc) {
            options.pacing = std::strtod(argv[++i], nullptr);
        } else {
            error = taken < 0 ? error : "unknown option " + std::string(argv[i]);
            break;
        }
    }
    if (!error.empty() || !sim::check_waveform_options(&wave, &error)) {
        std::fprintf(
            stderr,
            "kernel_workload: %s\nusage: %s [--ms N] [--pace SPEED] [--wave FILE "
            "[--wave-signals A,B,...]] [--uart-pty PORT]...\n",
            error.c_str(),
            argv[0]
        );
        return 2;
    }
    sim::boot(options);
    sim::BoardOptions board_options;
    board_options.waveform_groups = wave.groups;
    board_options.uart_ptys = uart_ptys;
    std::unique_ptr<sim::Board> made;
    try {
        made = std::make_unique<sim::Board>(board_options);
    } catch (const std::exception& bad) {
        std::fprintf(stderr, "kernel_workload: %s\n", bad.what());
        return 2;
    }
    board = made.get();
    for (int number = 1; number <= 6; ++number) {
        if (const sim::UartPtyBridge* bridge = board->uart_pty(number)) {
            std::fprintf(
                stderr, "kernel_workload: serial port %d on %s\n", number, bridge->path().c_str()
            );
        }
    }
    board->console_uart_tx().set_format({230400});
    sim::set_run_end_handler([&wave](const sim::RunResult&) {
        std::string write_error;
        if (!wave.path.empty() && !board->write_waveform(wave.path, &write_error)) {
            std::fprintf(stderr, "kernel_workload: %s\n", write_error.c_str());
        }
    });
    vectors[KoviCoreExceptionPendSv] = xPortPendSVHandler;
    vectors[KoviCoreExceptionSysTick] = xPortSysTickHandler;
    vectors[KoviCoreExceptionIrq0 + KOVI_TIM6_IRQ_LINE] = tim6_handler;
    kovi_core_set_vector_table(vectors.data());

    samples = xQueueCreateStatic(
        8, sizeof(uint32_t), reinterpret_cast<uint8_t*>(sample_storage), &sample_queue_storage
    );
    stream = xStreamBufferCreateStatic(32, 12, stream_storage, &stream_buffer_storage);
    events = xEventGroupCreateStatic(&events_storage);
    start_task(main_task, "main", 10, main_memory);
    start_task(sampler, "sampler", 6, sampler_memory);
    start_task(reporter, "reporter", 5, reporter_memory);
    start_task(watcher, "watcher", 4, watcher_memory);
    start_task(worker, "worker", 3, worker_memory);
    start_task(spinner, "spin-a", 1, spinner_a_memory, const_cast<char*>("a"));
    start_task(spinner, "spin-b", 1, spinner_b_memory, const_cast<char*>("b"));
    vTaskStartScheduler();
    return 1;
}
