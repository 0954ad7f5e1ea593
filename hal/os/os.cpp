#include "os.h"

#include <FreeRTOS.h>
#include <task.h>

void kovi_hal_os_tick(void) {
    if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) {
        xPortSysTickHandler();
    }
}

extern "C" {

// The idle task's sleep. This image has no low-power stop mode to enter, so there is nothing to
// suppress: the idle task goes on to wait for the next interrupt with the tick running.
void vPortSuppressTicksAndSleep(TickType_t xExpectedIdleTime) {
    (void)xExpectedIdleTime;
}

// The kernel reports the stack base of every task it switches to, for the memory protection
// unit's stack guard; the guard is set up by that unit's driver, which this image does not have.
void vApplicationTaskSwitchedIn(StackType_t* pxStackBase) {
    (void)pxStackBase;
}

} // extern "C"
