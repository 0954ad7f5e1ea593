// Entry of the crash routine on the Cortex-M33. It saves the registers before any compiled code
// can change them: r0..r11 in their own places and the link register (the return address into
// the crashing code) after them. r12 is the one register the procedure call standard lets a call
// clobber without saving, so it carries the address of the save area. The message stays in r0 for
// the report, which is entered by a branch so it sees the caller's stack.

#include "check.h"

extern "C" KOVI_NORETURN void __kovi_crash_report(const char* message);

extern "C" __attribute__((naked)) void __kovi_crash_implementation(const char*) {
    __asm__("movw r12, #:lower16:__kovi_check_registers\n"
            "movt r12, #:upper16:__kovi_check_registers\n"
            "stmia r12!, {r0-r11}\n"
            "str lr, [r12]\n"
            "b __kovi_crash_report\n");
}
