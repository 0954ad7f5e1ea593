# Build helpers shared by every unit.

option(KOVI_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(KOVI_SANITIZE)
  # -O1: the sanitizers' usual level; unoptimised code under them runs the compression round trips
  # several times slower than the tests' time-out allows on a loaded machine. The instrumentation
  # makes GCC's may-be-uninitialised analysis report the standard library's own regex code; the
  # plain build keeps that warning.
  add_compile_options(
    -O1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
    -Wno-maybe-uninitialized
  )
  add_link_options(-fsanitize=address,undefined)
endif()

set(KOVI_IS_CLANG OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(KOVI_IS_CLANG ON)
endif()

set(KOVI_WARNINGS -Wall -Wextra -Werror)

# The device build (cmake/KoviDeviceToolchain.cmake): registers are volatile words at the chip's
# addresses (hal/registers/register.h) instead of the simulated core's accesses.
# newlib shows its POSIX functions (strdup, strnlen), which the host's C library shows by default,
# only when asked for.
if(KOVI_DEVICE)
  add_compile_definitions(KOVI_TARGET_DEVICE _POSIX_C_SOURCE=200809L)
endif()

# The clang build exists for the fuzz targets; this target builds just them.
if(KOVI_IS_CLANG)
  add_custom_target(kovi_fuzzers)
endif()

# Firmware images with the system heap, and the firmware symbol check.
include(${CMAKE_CURRENT_LIST_DIR}/KoviFirmware.cmake)
# Device images (linked executables with their size report).
if(KOVI_DEVICE)
  include(${CMAKE_CURRENT_LIST_DIR}/KoviDeviceImage.cmake)
endif()

# Every CMake target of the project is named `kovi_` + a name derived from its folder; executables
# drop the prefix from their file name (kovi_sd_image builds `sd_image`).
set(KOVI_TARGET_PREFIX kovi_)

function(_kovi_require_prefix name)
  if(NOT name MATCHES "^${KOVI_TARGET_PREFIX}")
    message(FATAL_ERROR "target \"${name}\" lacks the ${KOVI_TARGET_PREFIX} prefix that every target of the project carries")
  endif()
endfunction()

# Stops configure when subfolder `child` of the current folder holds no CMakeLists.txt: a missing
# or renamed unit must not quietly leave the build.
function(_kovi_require_unit child)
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
    message(FATAL_ERROR "unit ${CMAKE_CURRENT_SOURCE_DIR}/${child} is missing (no CMakeLists.txt there)")
  endif()
endfunction()

# Adds the listed subfolders of the current folder. Each must hold a CMakeLists.txt: a missing or
# renamed unit stops configure instead of quietly leaving the build.
function(kovi_add_units)
  foreach(child IN LISTS ARGN)
    _kovi_require_unit(${child})
    add_subdirectory(${child})
  endforeach()
endfunction()

# kovi_add_host_units(child...): units that exist on the host alone (the simulation, the tests, the
# host tools and libraries). The host build adds them as kovi_add_units does; the device build
# records them, so that the tree check knows them as host units rather than forgotten ones.
function(kovi_add_host_units)
  if(NOT KOVI_DEVICE)
    kovi_add_units(${ARGN})
    return()
  endif()
  foreach(child IN LISTS ARGN)
    _kovi_require_unit(${child})
    set_property(GLOBAL APPEND PROPERTY KOVI_HOST_UNITS ${CMAKE_CURRENT_SOURCE_DIR}/${child})
  endforeach()
endfunction()

# kovi_add_device_units(child...): units that exist on the device alone (boards that run the
# firmware on emulated machines). The device build adds them; the host build records them for the
# tree check, as the device build records the host units.
function(kovi_add_device_units)
  if(KOVI_DEVICE)
    kovi_add_units(${ARGN})
    return()
  endif()
  foreach(child IN LISTS ARGN)
    _kovi_require_unit(${child})
    set_property(GLOBAL APPEND PROPERTY KOVI_DEVICE_UNITS ${CMAKE_CURRENT_SOURCE_DIR}/${child})
  endforeach()
endfunction()

# A firmware unit: the same source builds for the device, so no exceptions, no RTTI, warnings are errors.
function(kovi_firmware_library name)
  _kovi_require_prefix(${name})
  add_library(${name} STATIC ${ARGN})
  target_compile_options(${name} PRIVATE ${KOVI_WARNINGS} $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  set_property(GLOBAL APPEND PROPERTY KOVI_FIRMWARE_LIBRARIES ${name})
  kovi_firmware_check_symbols(${name})
endfunction()

# kovi_port_library(name sources...) or kovi_port_library(name INTERFACE)
# The platform side of a seam the firmware declares: the kernel's port (lib/rtos/include/portable.h),
# and the register access (hal/registers). On the host it
# is written on the simulation, on the device on the hardware. A port is built like firmware and is
# the one kind of firmware target that may link the simulation; the check at the end of configure
# (cmake/KoviTreeCheck.cmake) holds every other firmware library to that.
function(kovi_port_library name)
  if(ARGV1 STREQUAL "INTERFACE")
    _kovi_require_prefix(${name})
    add_library(${name} INTERFACE)
  else()
    kovi_firmware_library(${name} ${ARGN})
  endif()
  set_property(GLOBAL APPEND PROPERTY KOVI_PORT_LIBRARIES ${name})
endfunction()

# What `target` links, for itself or for its users: targets and library files, with
# $<LINK_ONLY:...> unwrapped; other generator expressions are left out.
function(kovi_link_items target result)
  set(links)
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(links ${target} LINK_LIBRARIES)
  endif()
  get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
  set(items)
  foreach(link IN LISTS links interface_links)
    string(REGEX REPLACE "^\\$<LINK_ONLY:([^>]*)>$" "\\1" link "${link}")
    if(link AND NOT link MATCHES "NOTFOUND$" AND NOT link MATCHES "\\$<")
      list(APPEND items ${link})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES items)
  set(${result} ${items} PARENT_SCOPE)
endfunction()

# A host library (test support, tool internals): built with the project's warnings.
function(kovi_host_library name type)
  _kovi_require_prefix(${name})
  add_library(${name} ${type} ${ARGN})
  target_compile_options(${name} PRIVATE ${KOVI_WARNINGS})
endfunction()

# A host program (runner, tools, benchmarks): the host's own allocator and C++ runtime. The file
# is the target name without the prefix.
function(kovi_host_executable name)
  _kovi_require_prefix(${name})
  add_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE ${KOVI_WARNINGS})
  string(REGEX REPLACE "^${KOVI_TARGET_PREFIX}" "" file_name ${name})
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${file_name})
endfunction()

# kovi_add_test(NAME n LABELS l... SOURCES s... LIBRARIES lib... [ARGS a...] [TOOLS program...])
# One test executable, registered with ctest as one test carrying the given labels: the ctest name
# and the file are `n`, the target is kovi_n. A test that runs outside programs names them in
# TOOLS and carries the peer label; before any of its cases runs it looks each one up on PATH and
# stops at once with one line naming the first missing one.
function(kovi_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "LABELS;SOURCES;LIBRARIES;ARGS;TOOLS" ${ARGN})
  set(target ${KOVI_TARGET_PREFIX}${T_NAME})
  kovi_host_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBRARIES})
  if(T_TOOLS)
    if(NOT "peer" IN_LIST T_LABELS)
      message(FATAL_ERROR "${T_NAME} runs ${T_TOOLS}: a test that needs outside tools carries the peer label")
    endif()
    list(JOIN T_TOOLS " " tools)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/required_tools.cpp)
    target_compile_definitions(${target} PRIVATE KOVI_REQUIRED_TOOLS="${tools}")
  endif()
  add_test(NAME ${T_NAME} COMMAND ${target} ${T_ARGS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
endfunction()

# kovi_add_test_variant(test suffix VAR=value...)
# Runs the program of `test` once more as the ctest `test`_`suffix`, with the given environment
# and the same labels and time limit.
function(kovi_add_test_variant test suffix)
  get_test_property(${test} LABELS labels)
  get_test_property(${test} TIMEOUT timeout)
  add_test(NAME ${test}_${suffix} COMMAND ${KOVI_TARGET_PREFIX}${test})
  set_tests_properties(
    ${test}_${suffix} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout} ENVIRONMENT "${ARGN}"
  )
endfunction()

# kovi_add_fuzzer(NAME n SOURCES s... LIBRARIES lib... [INCLUDES dir...] [DEPENDS target...] [CORPUS dir]
#                 [DICTIONARY file] [RUNS n])
# libFuzzer targets exist only in clang builds; ctest runs each for a bounded number of inputs
# (label fuzz). As with tests, the ctest name and the file are `n`, the target is kovi_n.
function(kovi_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS;DICTIONARY;RUNS" "SOURCES;LIBRARIES;INCLUDES;DEPENDS" ${ARGN})
  if(NOT KOVI_IS_CLANG)
    return()
  endif()
  if(NOT F_RUNS)
    set(F_RUNS 20000)
  endif()
  set(target ${KOVI_TARGET_PREFIX}${F_NAME})
  add_executable(${target} ${F_SOURCES})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${F_NAME})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${target} PRIVATE ${F_LIBRARIES})
  target_include_directories(${target} PRIVATE ${F_INCLUDES})
  add_dependencies(kovi_fuzzers ${target})
  if(F_DEPENDS)
    add_dependencies(${target} ${F_DEPENDS})
  endif()
  set(corpus_args)
  if(F_CORPUS)
    set(corpus_args ${F_CORPUS})
  endif()
  set(dictionary_args)
  if(F_DICTIONARY)
    set(dictionary_args -dict=${F_DICTIONARY})
  endif()
  add_test(NAME ${F_NAME} COMMAND ${target} -runs=${F_RUNS} -seed=1 -max_total_time=120 ${dictionary_args} ${corpus_args})
  set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()
