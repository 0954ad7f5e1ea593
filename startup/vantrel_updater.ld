/* The updater image: the device's boot code loads it into RAM at 0x20000000 and starts it there;
 * it never runs from flash. RAM ends at 0x20270000; its top 1024 bytes are the main stack. */

MEMORY
{
    RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 0x270000
}

KOVI_MAIN_STACK_SIZE = 1024;

INCLUDE kovi_image_sections.ld
