#pragma once
// The part of the kernel's Cortex-M33 port that the simulated core and the device share: masking
// the kernel's interrupt priorities with BASEPRI, critical sections, the tick and the priorities
// of the port's exceptions. Each platform's port adds how a task's context is made, switched and
// started.

/// Makes the switch and the tick the least urgent exceptions, starts the 1 ms tick on the core
/// clock and leaves no critical section open. Called once, when the scheduler starts.
void port_core_start(void);
