# Build helpers shared by every unit.

option(KOVI_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(KOVI_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

set(KOVI_IS_CLANG OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(KOVI_IS_CLANG ON)
endif()

set(KOVI_WARNINGS -Wall -Wextra -Werror)

# The clang build exists for the fuzz targets; this target builds just them.
if(KOVI_IS_CLANG)
  add_custom_target(kovi_fuzzers)
endif()

# Firmware images with the system heap, and the firmware symbol check.
include(${CMAKE_CURRENT_LIST_DIR}/KoviFirmware.cmake)

# Adds every immediate subfolder of the current folder that holds a CMakeLists.txt, in name order.
function(kovi_add_units)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# A firmware unit: the same source builds for the device, so no exceptions, no RTTI, warnings are errors.
function(kovi_firmware_library name)
  add_library(${name} STATIC ${ARGN})
  target_compile_options(${name} PRIVATE ${KOVI_WARNINGS} $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  set_property(GLOBAL APPEND PROPERTY KOVI_FIRMWARE_LIBRARIES ${name})
  kovi_firmware_check_symbols(${name})
endfunction()

# A host program (runner, tools, benchmarks): the host's own allocator and C++ runtime.
function(kovi_host_executable name)
  add_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE ${KOVI_WARNINGS})
endfunction()

# kovi_add_test(NAME n LABELS l... SOURCES s... LIBRARIES lib... [ARGS a...] [TOOLS program...])
# One test executable, registered with ctest as one test carrying the given labels. A test that
# runs outside programs names them in TOOLS and carries the peer label; before any of its cases
# runs it looks each one up on PATH and stops at once with one line naming the first missing one.
function(kovi_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "LABELS;SOURCES;LIBRARIES;ARGS;TOOLS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_compile_options(${T_NAME} PRIVATE ${KOVI_WARNINGS})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBRARIES})
  if(T_TOOLS)
    if(NOT "peer" IN_LIST T_LABELS)
      message(FATAL_ERROR "${T_NAME} runs ${T_TOOLS}: a test that needs outside tools carries the peer label")
    endif()
    list(JOIN T_TOOLS " " tools)
    target_sources(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/required_tools.cpp)
    target_compile_definitions(${T_NAME} PRIVATE KOVI_REQUIRED_TOOLS="${tools}")
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} ${T_ARGS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
endfunction()

# kovi_add_fuzzer(NAME n SOURCES s... LIBRARIES lib... [CORPUS dir] [DICTIONARY file] [RUNS n])
# libFuzzer targets exist only in clang builds; ctest runs each for a bounded number of inputs (label fuzz).
function(kovi_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS;DICTIONARY;RUNS" "SOURCES;LIBRARIES" ${ARGN})
  if(NOT KOVI_IS_CLANG)
    return()
  endif()
  if(NOT F_RUNS)
    set(F_RUNS 20000)
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBRARIES})
  add_dependencies(kovi_fuzzers ${F_NAME})
  set(corpus_args)
  if(F_CORPUS)
    set(corpus_args ${F_CORPUS})
  endif()
  set(dictionary_args)
  if(F_DICTIONARY)
    set(dictionary_args -dict=${F_DICTIONARY})
  endif()
  add_test(NAME ${F_NAME} COMMAND ${F_NAME} -runs=${F_RUNS} -seed=1 -max_total_time=120 ${dictionary_args} ${corpus_args})
  set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()
