// Device port for the Cortex-M33 with its single-precision FPU. Tasks run in thread mode on the
// process stack (PSP); interrupts and the code before the scheduler use the main stack (MSP).
//
// A task's context is a small record at the bottom of its own stack: the saved stack pointer, the
// stack limit and the exception return value of its last switch. The stack below the saved
// pointer holds r4-r11 and, for a task that has used the FPU, s16-s31 above them; the processor
// itself stacks r0-r3, r12, lr, pc, xPSR and (lazily, only when the handler touches the FPU) s0-s15
// and FPSCR. The pend-supervisor exception switches: it saves the registers the processor left,
// lets the kernel choose the next task with the kernel's interrupts masked and restores that
// task's registers. PSPLIM holds the running task's stack limit, so an overflow faults before it
// reaches the context record.

#include <errno.h>
#include <stddef.h>
#include <stdint.h>

#include "FreeRTOS.h"
#include "cortex_nvic.h"
#include "kernel_internal.h"
#include "port_core.h"
#include "task.h"

namespace {

constexpr uint32_t kStackFill = 0xa5a5a5a5u;
constexpr uint32_t kInitialXpsr = 1u << 24; // Thumb state
/// EXC_RETURN.FType: set when the frame the processor stacked holds no FPU registers.
constexpr uint32_t kExcReturnNoFpuFrame = 1u << 4;

struct TaskContext {
    uint32_t* top;           // saved PSP, lowest address of the saved registers
    StackType_t* limit;      // PSPLIM: the lowest address the task's stack may reach
    uint32_t exc_return;     // EXC_RETURN of the last switch; 0 before the task first ran
    StackType_t* stack_base; // the task's whole stack buffer, for the high-water mark
    uint32_t stack_words;
};
// The pend-supervisor handler reads top, limit and exc_return at these offsets.
static_assert(
    offsetof(TaskContext, top) == 0 && offsetof(TaskContext, limit) == 4 &&
    offsetof(TaskContext, exc_return) == 8
);

/// The registers of a task that has not run yet, as the switch restores them: r4-r11 saved by
/// the port, then the frame the processor unstacks on exception return.
struct InitialFrame {
    uint32_t r4_to_r11[8];
    uint32_t r0, r1, r2, r3, r12, lr, pc, xpsr;
};
// start_first_task reads r0 and pc at these offsets.
static_assert(offsetof(InitialFrame, r0) == 32 && offsetof(InitialFrame, pc) == 56);
static_assert(sizeof(InitialFrame) == 64);

[[noreturn]] void task_returned() {
    // A task function must end by deleting its task; returning has no caller to go back to.
    configASSERT(0);
    for (;;) {
    }
}

TaskContext* context_of_current_task() {
    return static_cast<TaskContext*>(
        reinterpret_cast<rtos::Tcb*>(xTaskGetCurrentTaskHandle())->port_context
    );
}

uintptr_t align_up(uintptr_t value, uintptr_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

uintptr_t align_down(uintptr_t value, uintptr_t alignment) {
    return value & ~(alignment - 1);
}

/// Starts `first` on the process stack in thread mode, as if returning from its initial frame:
/// PSPLIM and PSP set, CONTROL.SPSEL selects PSP, the main stack starts over for the interrupts,
/// the kernel's mask is lifted and the task function is called with its parameter.
[[noreturn]] __attribute__((naked)) void start_first_task(
    uint32_t* /*frame*/,
    StackType_t* /*limit*/,
    const uint32_t* /*initial_main_stack*/,
    void (* /*return_address*/)()
) {
    __asm volatile(
        "   msr psplim, r1                 \n"
        "   ldr r12, [r0, #56]             \n" // pc: the task function
        "   orr r12, r12, #1               \n" // a branch to it stays in Thumb state
        "   ldr r1, [r0, #32]              \n" // r0: its parameter
        "   adds r0, r0, #64               \n" // the stack as the task sees it, frame unstacked
        "   msr psp, r0                    \n"
        "   mrs r0, control                \n"
        "   orr r0, r0, #2                 \n" // SPSEL: thread mode runs on PSP
        "   msr control, r0                \n"
        "   isb                            \n"
        "   ldr r2, [r2]                   \n"
        "   msr msp, r2                    \n"
        "   movs r0, #0                    \n"
        "   msr basepri, r0                \n"
        "   isb                            \n"
        "   cpsie i                        \n"
        "   mov r0, r1                     \n"
        "   mov lr, r3                     \n"
        "   bx r12                         \n"
    );
}

} // namespace

extern "C" {

/// Called by the pend-supervisor handler with the outgoing task's saved stack pointer and
/// EXC_RETURN; returns the context of the task to run next.
const TaskContext* pxPortSwitchContext(uint32_t* saved_top, uint32_t exc_return) {
    TaskContext* previous = context_of_current_task();
    previous->top = saved_top;
    previous->exc_return = exc_return;
    const uint32_t mask = ulPortRaiseBASEPRI();
    vTaskSwitchContext();
    vPortSetBASEPRI(mask);
    TaskContext* next = context_of_current_task();
    if (next->exc_return == 0) {
        // A fresh task returns to thread mode on PSP in the security state the outgoing task
        // ran in, with a frame that holds no FPU registers.
        next->exc_return = exc_return | kExcReturnNoFpuFrame;
    }
    return next;
}

void* pvPortCreateTaskContext(
    TaskFunction_t code, void* parameters, const char*, StackType_t* stack, uint32_t stack_depth
) {
    const auto bottom = reinterpret_cast<uintptr_t>(stack);
    const uintptr_t limit = align_up(bottom + sizeof(TaskContext), 8);
    const uintptr_t top = align_down(bottom + stack_depth * sizeof(StackType_t), 8);
    configASSERT(top >= limit + sizeof(InitialFrame));
    for (StackType_t* word = stack; word < reinterpret_cast<StackType_t*>(top); ++word) {
        *word = kStackFill;
    }
    auto* frame = reinterpret_cast<InitialFrame*>(top - sizeof(InitialFrame));
    *frame = InitialFrame{};
    frame->r0 = reinterpret_cast<uintptr_t>(parameters);
    frame->lr = reinterpret_cast<uintptr_t>(task_returned);
    frame->pc = reinterpret_cast<uintptr_t>(code) & ~1u;
    frame->xpsr = kInitialXpsr;

    auto* context = reinterpret_cast<TaskContext*>(stack);
    context->top = reinterpret_cast<uint32_t*>(frame);
    context->limit = reinterpret_cast<StackType_t*>(limit);
    context->exc_return = 0;
    context->stack_base = stack;
    context->stack_words = stack_depth;
    return context;
}

void vPortDeleteTaskContext(void*) {
    // The context lives in the task's stack, which belongs to the task's creator.
}

size_t xPortTaskStackUsedBytes(void* context) {
    const auto* task = static_cast<const TaskContext*>(context);
    const StackType_t* end = task->stack_base + task->stack_words;
    const StackType_t* word = task->limit;
    while (word < end && *word == kStackFill) {
        ++word;
    }
    return static_cast<size_t>(end - word) * sizeof(StackType_t);
}

void vPortIdleWait(BaseType_t) {
    kovi_core_wait_for_interrupt();
}

BaseType_t xPortStartScheduler(void) {
    port_core_start();
    const TaskContext* first = context_of_current_task();
    const auto* vector_table = reinterpret_cast<const uint32_t*>(kovi_core_get_vector_table());
    start_first_task(first->top, first->limit, &vector_table[0], task_returned);
}

int* piPortErrnoLocation(void) {
    return &errno;
}

__attribute__((naked)) void xPortPendSVHandler(void) {
    __asm volatile(
        "   mrs r0, psp                    \n"
        "   tst lr, #0x10                  \n" // FType clear: the task has used the FPU
        "   it eq                          \n"
        "   vstmdbeq r0!, {s16-s31}        \n" // also completes the lazily stacked s0-s15
        "   stmdb r0!, {r4-r11}            \n"
        "   mov r1, lr                     \n"
        "   bl pxPortSwitchContext         \n"
        "   ldr r1, [r0, #4]               \n"
        "   msr psplim, r1                 \n"
        "   ldr lr, [r0, #8]               \n"
        "   ldr r0, [r0, #0]               \n"
        "   ldmia r0!, {r4-r11}            \n"
        "   tst lr, #0x10                  \n"
        "   it eq                          \n"
        "   vldmiaeq r0!, {s16-s31}        \n"
        "   msr psp, r0                    \n"
        "   bx lr                          \n"
    );
}

} // extern "C"
