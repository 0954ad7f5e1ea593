# cmake -DDEPS=<listing> -DSOURCE_DIR=<project> [-DBUILD_DIR=<build>] [-DPORT_SOURCES=a.cpp,b.cpp]
#       -P KoviIncludeCheck.cmake
# Checks the dependency rule (docs/DESIGN.md, "Dependency rule") on what the compiler really read.
# DEPS is the output of `ninja -t deps`: for each object a line "<object>: #deps ...", then its
# source, then every header the source used, one per indented line. The headers a firmware source
# used must come from the folders its own folder may include; headers outside the project (the C
# and C++ libraries, generated files in the build folder) are free, and so is code outside the
# firmware folders (sim/, tests/, tools/).

cmake_minimum_required(VERSION 3.25)

# One rule per firmware folder: "<folder>|<allowed folder or file> ...". A source follows the rule
# of the longest folder that holds it.
set(rules
    "config/|config/"
    "hal/registers/|hal/registers/"
    "lib/rtos/|lib/rtos/ config/ hal/registers/"
    # Beneath the runtime: all these take from core/ is the check and crash interface, and for
    # the fault handlers and the kernel glue the log output and the tick count, for the pin
    # interrupts (whose entries are in the vector table) and the clock gating the critical
    # sections.
    "hal/cortex/|hal/cortex/ hal/registers/ core/check.h"
    "hal/interrupt/|hal/interrupt/ hal/cortex/ hal/gpio/ hal/os/ hal/registers/ lib/rtos/ config/ core/check.h core/log.h core/kernel.h"
    "hal/gpio/|hal/gpio/ hal/bus/ hal/registers/ core/check.h core/critical.h"
    "hal/bus/|hal/bus/ hal/registers/ core/check.h core/critical.h"
    "hal/debug/|hal/debug/ hal/registers/ core/check.h"
    "hal/memory/|hal/memory/ hal/registers/ core/check.h"
    "hal/os/|hal/os/ hal/mpu/ hal/power/ hal/cortex/ hal/registers/ lib/rtos/ config/ core/check.h core/log.h"
    "core/|core/ hal/ lib/rtos/ config/"
    "hal/|hal/ core/ lib/ config/"
    # The toolbox's file streams are written on the storage service's client interface.
    "lib/toolbox/|lib/ core/ hal/ config/ applications/services/storage/"
    # The graphics library's file-system driver is written on the storage service's client.
    "lib/lvgl_addons/|lib/ core/ hal/ config/ applications/services/storage/"
    "lib/|lib/ core/ hal/ config/"
    "applications/|applications/ lib/ core/ hal/ config/"
    "startup/|startup/ applications/ lib/ core/ hal/ config/"
)
# The sources of ports (kovi_port_library), project-relative and separated by commas, may also
# use the simulation: a port is the platform side of a seam.
string(REPLACE "," ";" port_sources "${PORT_SOURCES}")
set(firmware_pattern "^(config|core|hal|lib|applications|startup)/")

if(NOT DEFINED BUILD_DIR)
  set(BUILD_DIR ${SOURCE_DIR})
endif()

# The project-relative form of a path from the listing ("" for a path outside the project or in
# the build folder). Relative paths in the listing are relative to the build folder.
function(project_path path result)
  if(NOT IS_ABSOLUTE "${path}")
    set(path "${BUILD_DIR}/${path}")
  endif()
  cmake_path(NORMAL_PATH path)
  cmake_path(IS_PREFIX SOURCE_DIR "${path}" NORMALIZE inside)
  cmake_path(IS_PREFIX BUILD_DIR "${path}" NORMALIZE in_build)
  if(NOT inside OR (in_build AND NOT BUILD_DIR STREQUAL SOURCE_DIR))
    set(${result} "" PARENT_SCOPE)
    return()
  endif()
  cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE relative)
  set(${result} "${relative}" PARENT_SCOPE)
endfunction()

# What a project-relative source may include: a list of prefixes, or the word "free".
function(allowed_for source result)
  if(NOT source MATCHES "${firmware_pattern}")
    set(${result} free PARENT_SCOPE)
    return()
  endif()
  set(best_length 0)
  set(best "")
  foreach(rule IN LISTS rules)
    string(REGEX REPLACE "[| ]+" ";" parts "${rule}")
    list(POP_FRONT parts folder)
    string(LENGTH "${folder}" length)
    string(FIND "${source}" "${folder}" at)
    if(at EQUAL 0 AND length GREATER best_length)
      set(best_length ${length})
      set(best "${parts}")
    endif()
  endforeach()
  if(source IN_LIST port_sources)
    list(APPEND best sim/)
  endif()
  set(${result} "${best}" PARENT_SCOPE)
endfunction()

# Only object lines, relative paths and paths inside the project matter; the system headers, the
# bulk of the listing, are dropped as it is read.
function(regex_quote text result)
  string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" quoted "${text}")
  set(${result} "${quoted}" PARENT_SCOPE)
endfunction()
regex_quote("${SOURCE_DIR}" source_dir_regex)
regex_quote("${BUILD_DIR}" build_dir_regex)
file(STRINGS ${DEPS} lines REGEX "(: #deps |^ +[^/ ]|^ +${source_dir_regex}/|^ +${build_dir_regex}/)")

set(violations)
set(checked 0)
set(allowed free)
set(expect_source OFF)
foreach(line IN LISTS lines)
  if(line MATCHES ": #deps ")
    set(expect_source ON)
    continue()
  endif()
  if(NOT expect_source AND allowed STREQUAL "free")
    continue()
  endif()
  string(STRIP "${line}" path)
  project_path("${path}" relative)
  if(expect_source)
    set(expect_source OFF)
    set(source "${relative}")
    set(allowed free)
    if(NOT source STREQUAL "")
      allowed_for("${source}" allowed)
      if(NOT allowed STREQUAL "free")
        math(EXPR checked "${checked} + 1")
      endif()
    endif()
    continue()
  endif()
  if(relative STREQUAL "")
    continue()
  endif()
  set(ok OFF)
  foreach(prefix IN LISTS allowed)
    string(FIND "${relative}" "${prefix}" at)
    if(at EQUAL 0)
      set(ok ON)
      break()
    endif()
  endforeach()
  if(NOT ok)
    list(APPEND violations "${source} includes ${relative}")
  endif()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no firmware source in ${DEPS}: the check reads what was compiled, so build first")
endif()
if(violations)
  list(REMOVE_DUPLICATES violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "the dependency rule is broken (docs/DESIGN.md, \"Dependency rule\"):\n  ${text}")
endif()
message(STATUS "${checked} firmware sources keep the dependency rule")
