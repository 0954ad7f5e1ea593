#include "host_faults.h"

#include <ucontext.h>

#include <cstdint>

#include "cortex_nvic.h"
#include "scb.h"
#include "threads.h"

namespace sim {
namespace {

HostFaults* active = nullptr;

/// The page-fault error code's write bit (x86-64): the access was a store.
constexpr greg_t kPageFaultWrite = 1 << 1;

} // namespace

HostFaults::HostFaults(SystemControlBlock& scb, const MemoryProtectionUnit& mpu)
    : scb_(scb), mpu_(mpu) {
    struct sigaction action {};
    action.sa_sigaction = &HostFaults::on_segmentation_fault;
    // On the thread's signal stack: a task that overflowed its own has none left.
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &previous_);
    active = this;
}

HostFaults::~HostFaults() {
    active = nullptr;
    sigaction(SIGSEGV, &previous_, nullptr);
}

void HostFaults::on_segmentation_fault(int, siginfo_t* info, void* context) {
    HostFaults* self = active;
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    const auto* machine = static_cast<ucontext_t*>(context);
    const bool store = (machine->uc_mcontext.gregs[REG_ERR] & kPageFaultWrite) != 0;
    // Only firmware on a task thread takes the chip's fault: where the MPU refuses the access,
    // or at the guard below the task's stack, which stands for the MPU's stack guard.
    if (self != nullptr && sim_thread_is_task() &&
        (sim_thread_guard_contains(info->si_addr) ||
         !self->mpu_.allows(address, store ? MpuAccess::write : MpuAccess::read))) {
        self->scb_.raise_fault(KoviCoreExceptionMemManage, SCB_CFSR_DACCVIOL, address);
    }
    // Not the chip's fault (or its handler returned): the host's own crash, as it would have
    // been without this handler.
    if (self != nullptr) {
        sigaction(SIGSEGV, &self->previous_, nullptr);
    } else {
        signal(SIGSEGV, SIG_DFL);
    }
}

} // namespace sim
