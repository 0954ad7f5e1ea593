# cmake -DCHECK=KoviPlatformCheck.cmake -DSOURCE_DIR=<project> -DWORK_DIR=<dir>
#       -P platform_conditional_test.cmake
# The platform check must name every platform conditional of firmware above the seams with its
# file and line, accept the seams, code outside the firmware and conditionals on anything else,
# refuse a tree without firmware, and accept the real tree.

cmake_minimum_required(VERSION 3.25)

function(run_check source_dir result_var output_var)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${source_dir} -P ${CHECK}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE error
  )
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${output}${error}" PARENT_SCOPE)
endfunction()

# Writes a made-up tree under `root` from "path|line" entries: each file gets two plain lines
# (one with a semicolon), then its line, so that the line to be named is line 3.
function(write_tree root)
  file(REMOVE_RECURSE ${root})
  foreach(entry IN LISTS ARGN)
    string(FIND "${entry}" "|" bar)
    string(SUBSTRING "${entry}" 0 ${bar} path)
    math(EXPR after "${bar} + 1")
    string(SUBSTRING "${entry}" ${after} -1 line)
    file(WRITE ${root}/${path} "#pragma once\nint x_[2] = {0\; 1}\;\n${line}\n#endif\n")
  endforeach()
endfunction()

# Platform conditionals above the seams, one per file: each must be named as "path:3".
set(broken
    "core/log.cpp|#ifdef __linux__"
    "hal/gpio/gpio.h|#if defined(KOVI_TARGET_DEVICE)"
    "hal/flash/flash.cpp|  #  elif defined(__arm__) && X"
    "lib/toolbox/path.c|#ifndef _WIN32"
    "lib/fatfs/ff.h|#if __ARM_ARCH >= 8"
    "applications/services/storage/storage.cpp|#if !defined(__x86_64__)"
    "startup/main.cpp|#ifdef KOVI_HOST"
    "config/FreeRTOSConfig.h|#if defined(__NEWLIB__) || defined(__GLIBC__)"
    "core/crash.hpp|#elifdef __thumb__"
    "core/memmgr.cpp|#if __SIZEOF_POINTER__ == 8"
    "lib/toolbox/crc32.c|#ifdef __LP64__"
    "hal/cortex/cortex.cpp|#if defined(__FPU_PRESENT) && __FPU_USED"
    "hal/rtc/rtc.cpp|#if defined(STM32U585xx)"
    "lib/lvgl/lv_draw.cpp|#elif defined(__ICCARM__) || defined(__ARMCC_VERSION)"
    "core/thread.cpp|#ifndef __SOFTFP__"
)
write_tree(${WORK_DIR}/platform_broken ${broken})
run_check(${WORK_DIR}/platform_broken result output)
if(result EQUAL 0)
  message(FATAL_ERROR "the check accepted platform conditionals above the seams:\n${output}")
endif()
foreach(entry IN LISTS broken)
  string(REGEX REPLACE "\\|.*" "" path "${entry}")
  string(FIND "${output}" "${path}:3:" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the check did not name ${path}:3:\n${output}")
  endif()
endforeach()

# Sanctioned: the seams, code outside the firmware, conditionals on other names (including names
# that merely contain a platform word), and platform names outside conditionals.
write_tree(${WORK_DIR}/platform_sanctioned
    "hal/registers/register.h|#ifdef KOVI_TARGET_DEVICE"
    "lib/rtos/port/cm33/port.cpp|#if defined(__ARM_FP)"
    "sim/core/threads.cpp|#ifdef __linux__"
    "tests/core/log_test.cpp|#ifdef __linux__"
    "core/log.h|#ifdef __cplusplus"
    "core/check.cpp|#if KOVI_LINUX_STYLE_PATHS || HAS_unix_time"
    "hal/gpio/gpio.cpp|// __linux__ and __arm__ are named here, not tested"
    "lib/toolbox/args.cpp|#define CALLS_ON_WIN32 1"
    "core/memmgr_heap.cpp|#if KOVI_HEAP_LP64_ALIGNMENT || STM32_STYLE"
)
run_check(${WORK_DIR}/platform_sanctioned result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the check refused sanctioned sources:\n${output}")
endif()

# A tree without firmware sources: refused, not passed.
write_tree(${WORK_DIR}/platform_empty "sim/core/threads.cpp|#ifdef __linux__")
run_check(${WORK_DIR}/platform_empty result output)
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree without firmware sources:\n${output}")
endif()

# The real tree.
run_check(${SOURCE_DIR} result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${output}")
endif()
string(REGEX REPLACE "^-- " "" output "${output}")
message(STATUS "${output}")
