// Entry of the crash routine on an x86-64 host. It saves the registers before any compiled code
// can change them: the six argument registers (rdi, rsi, rdx, rcx, r8, r9) take the places of
// r0..r5 and the six callee-saved registers (rbx, rbp, r12..r15) the places of r6..r11, each
// truncated to 32 bits; the return address into the crashing code stands for the link register.
// The message stays in rdi for the report, which is entered by a jump so it sees the caller's
// stack alignment.

#include "check.h"

extern "C" KOVI_NORETURN void __kovi_crash_report(const char* message);

extern "C" __attribute__((naked)) void __kovi_crash_implementation(const char*) {
    __asm__("movl %edi, __kovi_check_registers+0(%rip)\n"
            "movl %esi, __kovi_check_registers+4(%rip)\n"
            "movl %edx, __kovi_check_registers+8(%rip)\n"
            "movl %ecx, __kovi_check_registers+12(%rip)\n"
            "movl %r8d, __kovi_check_registers+16(%rip)\n"
            "movl %r9d, __kovi_check_registers+20(%rip)\n"
            "movl %ebx, __kovi_check_registers+24(%rip)\n"
            "movl %ebp, __kovi_check_registers+28(%rip)\n"
            "movl %r12d, __kovi_check_registers+32(%rip)\n"
            "movl %r13d, __kovi_check_registers+36(%rip)\n"
            "movl %r14d, __kovi_check_registers+40(%rip)\n"
            "movl %r15d, __kovi_check_registers+44(%rip)\n"
            "movq (%rsp), %rax\n"
            "movl %eax, __kovi_check_registers+48(%rip)\n"
            "jmp __kovi_crash_report\n");
}
