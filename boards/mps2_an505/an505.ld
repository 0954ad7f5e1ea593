/* The kernel trace on QEMU's mps2-an505: the 4 MiB SSRAM at its secure address, where the machine
 * finds the vector table at reset. */

MEMORY
{
    RAM (rwx) : ORIGIN = 0x10000000, LENGTH = 4M
}

KOVI_MAIN_STACK_SIZE = 1024;

INCLUDE kovi_image_sections.ld
