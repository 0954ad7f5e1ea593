#include "startup.h"

#include <stdint.h>

// Placed by the image's linker script (cmake/kovi_image_sections.ld).
extern uint32_t __bss_start__[];
extern uint32_t __bss_end__[];
typedef void (*KoviConstructor)(void);
extern const KoviConstructor __init_array_start[];
extern const KoviConstructor __init_array_end[];

/// The rest of the reset entry, on the main stack. Initialised data needs no copy: the image is
/// linked where the boot code loads it and uses its data in place.
__attribute__((used, noreturn)) static void reset_on_main_stack(void) {
    SystemInit();
    for (uint32_t* word = __bss_start__; word < __bss_end__; ++word) {
        *word = 0;
    }
    for (const KoviConstructor* constructor = __init_array_start; constructor < __init_array_end;
         ++constructor) {
        (*constructor)();
    }
    main();
    for (;;) {
    }
}

// The boot code enters on a stack of its own: the main stack at the top of RAM is taken before
// any code that could use a stack runs.
__attribute__((naked)) void Reset_Handler(void) {
    __asm volatile("   movw r0, #:lower16:__main_stack_top \n"
                   "   movt r0, #:upper16:__main_stack_top \n"
                   "   msr msp, r0                    \n"
                   "   b reset_on_main_stack          \n");
}
