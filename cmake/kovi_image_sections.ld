/* Sections of a RAM image: it is linked and run where it is loaded, so initialised data is used in
 * place and only the zero-initialised data needs clearing. The vector table comes first, at the
 * image's origin; after the zero-initialised data the heap takes the rest of RAM up to the main
 * stack, which occupies the top KOVI_MAIN_STACK_SIZE bytes. The image's own script defines the
 * memory RAM and KOVI_MAIN_STACK_SIZE and includes this one. */

ENTRY(Reset_Handler)

/* One loadable segment: the boot code loads the image as one block. */
PHDRS
{
    image PT_LOAD;
}

SECTIONS
{
    .text ORIGIN(RAM) :
    {
        __image_start = .;
        KEEP(*(.vectors))
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(.preinit_array))
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    } > RAM :image

    .ARM.exidx :
    {
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    } > RAM :image

    .data :
    {
        . = ALIGN(8);
        __data_start__ = .;
        *(.data .data.*)
        . = ALIGN(8);
        __data_end__ = .;
    } > RAM :image

    .bss (NOLOAD) :
    {
        . = ALIGN(8);
        __bss_start__ = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(8);
        __bss_end__ = .;
    } > RAM :image

    __main_stack_top = ORIGIN(RAM) + LENGTH(RAM);
    __main_stack_bottom = __main_stack_top - KOVI_MAIN_STACK_SIZE;
    __heap_start = __bss_end__;
    __heap_end = __main_stack_bottom;
    end = __heap_start;
    ASSERT(__heap_start <= __heap_end, "the image leaves no room for the heap below the main stack")
}
