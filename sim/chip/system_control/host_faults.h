#pragma once
// Faults of the running code on the host. A store the chip's MPU refuses (a null-pointer store
// into the protected first megabyte, a store into a read-only region) reaches the host as a
// segmentation fault on the task's thread; this turns it into the memory-management fault the
// chip would take, with the faulting address, so the firmware's own handler reports it. A
// segmentation fault the MPU would not have raised is the host's own crash and stays one.
//
// One board at a time: the signal handler finds the board's blocks through the one active
// instance.

#include <signal.h>

#include "system_control_model.h"

namespace sim {

class HostFaults {
  public:
    HostFaults(SystemControlBlock& scb, const MemoryProtectionUnit& mpu);
    ~HostFaults();
    HostFaults(const HostFaults&) = delete;
    HostFaults& operator=(const HostFaults&) = delete;

  private:
    static void on_segmentation_fault(int signal, siginfo_t* info, void* context);

    SystemControlBlock& scb_;
    const MemoryProtectionUnit& mpu_;
    struct sigaction previous_ {};
};

} // namespace sim
