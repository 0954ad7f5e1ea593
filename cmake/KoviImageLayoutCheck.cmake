# cmake -DIMAGE=<elf> -DNM=<nm> -DREADELF=<readelf> -DOBJDUMP=<objdump> -DORIGIN=<address>
#       -DRAM_END=<address> -DMAIN_STACK=<bytes> -P KoviImageLayoutCheck.cmake
# The layout of a RAM image as its loader sees it: one loadable segment linked and loaded at
# ORIGIN (initialised data used in place), the vector table first with the main stack's top and
# the reset entry in its first two words and the start-up's vector table pointing there, the
# zero-initialised data after everything loaded, the heap from there to MAIN_STACK bytes below
# RAM_END, and nothing of the image beyond the start of the heap.

cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/KoviImageSymbols.cmake)

# expect(message condition...): records `message` when the condition does not hold.
set(failures)
function(expect message)
  if(NOT (${ARGN}))
    list(APPEND failures "${message}")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

function(run output_var)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed: ${error}")
  endif()
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

function(hex value result)
  math(EXPR text "${value}" OUTPUT_FORMAT HEXADECIMAL)
  set(${result} ${text} PARENT_SCOPE)
endfunction()

# The little-endian word at `address` of the image's contents.
function(word_at address result)
  math(EXPR stop "${address} + 4")
  hex(${address} start_hex)
  hex(${stop} stop_hex)
  run(dump ${OBJDUMP} -s --start-address=${start_hex} --stop-address=${stop_hex} ${IMAGE})
  if(NOT dump MATCHES "\n ([0-9a-f]+) ([0-9a-f][0-9a-f])([0-9a-f][0-9a-f])([0-9a-f][0-9a-f])([0-9a-f][0-9a-f])")
    message(FATAL_ERROR "no contents at ${start_hex} in ${IMAGE}:\n${dump}")
  endif()
  math(EXPR value "0x${CMAKE_MATCH_5}${CMAKE_MATCH_4}${CMAKE_MATCH_3}${CMAKE_MATCH_2}" OUTPUT_FORMAT DECIMAL)
  set(${result} ${value} PARENT_SCOPE)
endfunction()

math(EXPR origin "${ORIGIN}" OUTPUT_FORMAT DECIMAL)
math(EXPR ram_end "${RAM_END}" OUTPUT_FORMAT DECIMAL)
kovi_image_symbols(${NM} ${IMAGE} __image_start __bss_start__ __bss_end__ __heap_start
                   __heap_end __main_stack_top Reset_Handler kovi_hal_interrupt_vector_table)

# One loadable segment, run where it is loaded.
run(segments ${READELF} -lW ${IMAGE})
string(REGEX MATCHALL "\n +LOAD +0x[0-9a-f]+ 0x[0-9a-f]+ 0x[0-9a-f]+" loads "${segments}")
list(LENGTH loads load_count)
expect("${load_count} loadable segments instead of one" load_count EQUAL 1)
if(load_count EQUAL 1 AND loads MATCHES "LOAD +0x[0-9a-f]+ (0x[0-9a-f]+) (0x[0-9a-f]+)")
  math(EXPR virtual "${CMAKE_MATCH_1}" OUTPUT_FORMAT DECIMAL)
  math(EXPR physical "${CMAKE_MATCH_2}" OUTPUT_FORMAT DECIMAL)
  expect("the segment runs at ${CMAKE_MATCH_1}, not at ${ORIGIN}" virtual EQUAL origin)
  expect("the segment is loaded at ${CMAKE_MATCH_2} but runs at ${CMAKE_MATCH_1}" physical EQUAL virtual)
endif()

# The entry and the vector table.
run(header ${READELF} -hW ${IMAGE})
string(REGEX MATCH "Entry point address: +(0x[0-9a-f]+)" entry_line "${header}")
math(EXPR entry "${CMAKE_MATCH_1} | 1" OUTPUT_FORMAT DECIMAL)
math(EXPR reset_entry "${Reset_Handler} | 1" OUTPUT_FORMAT DECIMAL)
expect("the image's entry is not Reset_Handler" entry EQUAL reset_entry)
expect("the image starts above ${ORIGIN}" __image_start EQUAL origin)
word_at(${origin} initial_stack)
math(EXPR second "${origin} + 4")
word_at(${second} reset_vector)
expect("the vector table's first word is not the top of RAM ${RAM_END}" initial_stack EQUAL ram_end)
expect("the vector table's second word is not the reset entry (Thumb)" reset_vector EQUAL reset_entry)
word_at(${kovi_hal_interrupt_vector_table} vector_table)
expect("the vector table the start-up installs is not at ${ORIGIN}" vector_table EQUAL origin)

# Zero-initialised data, heap, main stack.
math(EXPR heap_end "${ram_end} - ${MAIN_STACK}")
expect("the main stack's top is not the top of RAM" __main_stack_top EQUAL ram_end)
expect("the heap does not start at the end of the zero-initialised data" __heap_start EQUAL __bss_end__)
expect("the heap does not end ${MAIN_STACK} bytes below the top of RAM" __heap_end EQUAL heap_end)

# Every section that occupies memory lies between the origin and the heap.
run(sections ${READELF} -SW ${IMAGE})
string(REGEX MATCHALL "\\] [^ \n]+ +[A-Z_]+ +[0-9a-f]+ [0-9a-f]+ [0-9a-f]+ [0-9a-f]+ +[A-Z]*A" allocated "${sections}")
foreach(section IN LISTS allocated)
  string(REGEX MATCH "\\] ([^ ]+) +[A-Z_]+ +([0-9a-f]+) [0-9a-f]+ ([0-9a-f]+)" _ "${section}")
  set(section_name ${CMAKE_MATCH_1})
  math(EXPR start "0x${CMAKE_MATCH_2}" OUTPUT_FORMAT DECIMAL)
  math(EXPR end "0x${CMAKE_MATCH_2} + 0x${CMAKE_MATCH_3}" OUTPUT_FORMAT DECIMAL)
  expect("section ${section_name} lies outside the image, below ${ORIGIN} or over the heap" start GREATER_EQUAL origin AND end LESS_EQUAL __heap_start)
endforeach()
# Initialised data used in place: every section is loaded where it runs.
run(headers ${OBJDUMP} -h ${IMAGE})
string(REGEX MATCHALL "\n +[0-9]+ [^ \n]+ +[0-9a-f]+ +[0-9a-f]+ +[0-9a-f]+ +[0-9a-f]+ +2\\*\\*[0-9]+\n[^\n]*ALLOC"
       placed "${headers}")
foreach(section IN LISTS placed)
  string(REGEX MATCH "[0-9]+ ([^ ]+) +[0-9a-f]+ +([0-9a-f]+) +([0-9a-f]+)" _ "${section}")
  expect("section ${CMAKE_MATCH_1} is loaded at 0x${CMAKE_MATCH_3} but runs at 0x${CMAKE_MATCH_2}"
         CMAKE_MATCH_2 STREQUAL CMAKE_MATCH_3)
endforeach()
list(LENGTH allocated allocated_count)
expect("no section of the image occupies memory" allocated_count GREATER 0)

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${IMAGE}:\n  ${text}")
endif()
math(EXPR heap "${__heap_end} - ${__heap_start}")
message(STATUS "${IMAGE}: one segment at ${ORIGIN}, vector table first, heap ${heap} B up to the main stack")
