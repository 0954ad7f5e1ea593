#include "startup.h"

// The stack pointer, the initialised data (used in place: this image runs where it is loaded) and
// the zeroed data are set up by whoever loads the image before this entry: on the host the
// process's loader, which also runs the static constructors.
void Reset_Handler(void) {
    SystemInit();
    main();
    for (;;) {
    }
}
