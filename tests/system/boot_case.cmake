# One boot of the whole device in the runner, checked on its console.
#   cmake -DRUNNER=... -DSD_IMAGE=... -DWORK=dir -DLAYOUT=device|blank -DARGS=a%%b
#         -DEXPECT=re1%%re2 [-DABSENT=re%%...] -P boot_case.cmake   (%% separates patterns)
# Makes a card (the device's two volumes, or a blank card), boots a new board from it (the first
# boot fixes the option bytes and resets, the second starts the system), and checks that the
# console holds each EXPECT pattern, in that order, none of the ABSENT ones, and that the run
# ended by a time limit or a stall, not a crash.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/system_steps.cmake)

string(REPLACE "%%" ";" ARGS "${ARGS}")
string(REPLACE "%%" ";" EXPECT "${EXPECT}")
string(REPLACE "%%" ";" ABSENT "${ABSENT}")
system_new_card(${WORK} ${LAYOUT})
system_run(${WORK} output status --state ${WORK}/state --new-state --sd ${WORK}/sd.img --reboots 1 ${ARGS})
if(NOT status MATCHES "^(3|5)$")
  message(FATAL_ERROR "the run ended with status ${status}, not a time limit or a stall:\n${output}${output_error}")
endif()
system_expect_in_order("${output}" "${EXPECT}")
foreach(pattern IN LISTS ABSENT)
  if(output MATCHES "${pattern}")
    message(FATAL_ERROR "the console shows \"${pattern}\":\n${output}")
  endif()
endforeach()
