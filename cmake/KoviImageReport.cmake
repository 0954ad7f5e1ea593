# cmake -DIMAGE=<elf> -DNM=<nm> -P KoviImageReport.cmake
# The size report of a device image laid out by kovi_image_sections.ld: code (the vector table,
# code, constants and the constructor table), initialised data, zero-initialised data and the heap
# the layout leaves between them and the main stack.

cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/KoviImageSymbols.cmake)
kovi_image_symbols(${NM} ${IMAGE} __image_start __data_start__ __data_end__ __bss_start__
                   __bss_end__ __heap_start __heap_end __main_stack_top)

math(EXPR code "${__data_start__} - ${__image_start}")
math(EXPR data "${__data_end__} - ${__data_start__}")
math(EXPR bss "${__bss_end__} - ${__bss_start__}")
math(EXPR heap "${__heap_end} - ${__heap_start}")
math(EXPR stack "${__main_stack_top} - ${__heap_end}")
cmake_path(GET IMAGE FILENAME name)
message(STATUS "${name}: code ${code} B, data ${data} B, zero-initialised data ${bss} B, heap ${heap} B, main stack ${stack} B")
