# What the displays show, kept by the runner as PNG files.
#   cmake -DRUNNER=... -DSD_IMAGE=... -DWORK=dir -P display_capture.cmake
# With "every", each boot's first picture of each display (what it shows at the boot's start) is
# file 00000 and each different picture the next number, the second boot's names ending in -boot2;
# with "last" (the default), one file a display, of the end of the boot. Every file is a PNG of
# its display's size: the front display 72 x 16, the back display 160 x 80. A live view asked for without a terminal says so on standard error and the run goes on.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/system_steps.cmake)

# `value` as eight hexadecimal digits, as a PNG header holds it.
function(hex32 value out)
  math(EXPR hex "${value}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${hex}" 2 -1 hex)
  string(LENGTH "${hex}" length)
  math(EXPR pad "8 - ${length}")
  string(REPEAT "0" ${pad} zeros)
  set(${out} "${zeros}${hex}" PARENT_SCOPE)
endfunction()

# The PNG's signature and the start of its header: width and height. (The encoder picks the
# smallest colour type and bit depth that keep every pixel: a black frame is one bit of grey.)
function(expect_png file width height)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "no picture ${file}")
  endif()
  file(READ ${file} head OFFSET 0 LIMIT 24 HEX)
  hex32(${width} w)
  hex32(${height} h)
  set(expected "89504e470d0a1a0a0000000d49484452${w}${h}")
  if(NOT head STREQUAL expected)
    message(FATAL_ERROR "${file} starts ${head}, not ${expected} (a ${width} x ${height} PNG)")
  endif()
endfunction()

system_new_card(${WORK} device)
system_run(${WORK} console status --state ${WORK}/state --new-state --sd ${WORK}/sd.img
  --reboots 1 --boot-mode 1 --time-limit 3000 --display-capture ${WORK}/every --display-frames every
  --display-live)
if(NOT status EQUAL 3)
  message(FATAL_ERROR "the run ended with status ${status}, not the time limit:\n${console_error}")
endif()
set(not_live "runner: standard output is not a terminal: the displays are not shown live\n")
if(NOT console_error MATCHES "^${not_live}" OR console_error MATCHES "${not_live}.*${not_live}")
  message(FATAL_ERROR "standard error does not start with the one line about the live view:\n"
                      "${console_error}")
endif()
if(NOT console MATCHES "Startup complete")
  message(FATAL_ERROR "the system did not start with the displays watched:\n${console}")
endif()
foreach(boot "" "-boot2")
  expect_png(${WORK}/every/front_display${boot}-00000.png 72 16)
  expect_png(${WORK}/every/back_display${boot}-00000.png 160 80)
endforeach()
file(GLOB pictures ${WORK}/every/*.png)
foreach(picture IN LISTS pictures)
  if(picture MATCHES "front_display")
    expect_png(${picture} 72 16)
  else()
    expect_png(${picture} 160 80)
  endif()
endforeach()

# The last pictures of a boot from the state the first run wrote back.
system_run(${WORK} console status --state ${WORK}/state --boot-mode 1 --time-limit 2000
  --display-capture ${WORK}/last)
if(NOT status EQUAL 3 OR NOT console_error MATCHES "^runner: time limit")
  message(FATAL_ERROR "the second run ended with status ${status}:\n${console_error}")
endif()
file(GLOB pictures RELATIVE ${WORK}/last ${WORK}/last/*)
list(SORT pictures)
if(NOT pictures STREQUAL "back_display.png;front_display.png")
  message(FATAL_ERROR "the last pictures are ${pictures}, not back_display.png and front_display.png")
endif()
expect_png(${WORK}/last/front_display.png 72 16)
expect_png(${WORK}/last/back_display.png 160 80)
