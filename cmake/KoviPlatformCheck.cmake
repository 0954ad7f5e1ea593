# cmake -DSOURCE_DIR=<project> -P KoviPlatformCheck.cmake
# The firmware is one source for the host and the device: the platform shows only beneath the
# seams, the register access (hal/registers/) and the kernel's core port (lib/rtos/port/), and in
# what the build selects per platform (whole files, CMake). Every preprocessor conditional of a
# firmware source elsewhere that tests the platform (host or device, operating system, processor,
# C library) is named with its file and line.

cmake_minimum_required(VERSION 3.25)

set(firmware_folders config core hal lib applications startup)
set(seams hal/registers/ lib/rtos/port/)
# Third-party source kept exactly as its distribution ships it (Debian's cJSON for the device) is
# not the firmware's own code.
set(as_shipped lib/cjson/)

# Whole-word names that tell the platform apart: the build's own, the operating system, the
# processor and its word size, the Arm tool chains and the chip's and core's device macros, the C
# library.
set(platform_names
    "KOVI_TARGET_[A-Z0-9_]+" "KOVI_DEVICE" "KOVI_HOST" "KOVI_SIMULATION"
    "__linux__" "__linux" "linux" "__unix__" "__unix" "unix" "__APPLE__" "__MACH__"
    "_WIN32" "_WIN64" "__CYGWIN__"
    "__x86_64__" "__x86_64" "__amd64__" "__amd64" "__i386__" "__i386" "__i686__" "_M_X64" "_M_IX86"
    "__LP64__" "_LP64" "__ILP32__" "__SIZEOF_POINTER__" "__SIZEOF_LONG__"
    "__aarch64__" "__arm__" "__ARM_[A-Za-z0-9_]+" "__ARMEL__" "__thumb__" "__thumb2__"
    "__VFP_FP__" "__SOFTFP__" "__ARMCC_VERSION" "__CC_ARM" "__ICCARM__"
    "STM32[A-Z0-9]+[A-Za-z0-9_]*" "__CORTEX_M" "__FPU_PRESENT" "__FPU_USED" "__MPU_PRESENT"
    "__GLIBC__" "__GNU_LIBRARY__" "__NEWLIB__"
)
list(JOIN platform_names "|" names)
set(platform_regex "(^|[^A-Za-z0-9_])(${names})($|[^A-Za-z0-9_])")
set(conditional_regex "^[ \t]*#[ \t]*(if|ifdef|ifndef|elif|elifdef|elifndef)([ \t(!]|$)")

set(files)
foreach(folder IN LISTS firmware_folders)
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${SOURCE_DIR}
       ${SOURCE_DIR}/${folder}/*.c ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.h
       ${SOURCE_DIR}/${folder}/*.hpp ${SOURCE_DIR}/${folder}/*.inc)
  list(APPEND files ${found})
endforeach()

set(violations)
set(checked 0)
foreach(file IN LISTS files)
  set(beneath_seam OFF)
  foreach(seam IN LISTS seams as_shipped)
    string(FIND "${file}" "${seam}" at)
    if(at EQUAL 0)
      set(beneath_seam ON)
    endif()
  endforeach()
  if(beneath_seam)
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#")
  if(NOT lines)
    continue()
  endif()
  # Line numbers need every line; only files with a platform conditional are read again.
  set(suspect OFF)
  foreach(line IN LISTS lines)
    if(line MATCHES "${conditional_regex}" AND line MATCHES "${platform_regex}")
      set(suspect ON)
    endif()
  endforeach()
  if(NOT suspect)
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${file} all_lines)
  set(number 0)
  foreach(line IN LISTS all_lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "${conditional_regex}" AND line MATCHES "${platform_regex}")
      string(STRIP "${line}" line)
      list(APPEND violations "${file}:${number}: ${line}")
    endif()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no firmware source under ${SOURCE_DIR}")
endif()
if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "firmware tests the platform above the seams (hal/registers/, lib/rtos/port/):\n  ${text}")
endif()
message(STATUS "${checked} firmware sources hold no platform conditional above the seams")
