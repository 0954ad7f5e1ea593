# Runs the kernel trace on QEMU's mps2-an505 (IMAGE) and on the simulated board (HOST_TRACE) and
# checks that the device printed the host's lines in the host's order, passed its own checks, and
# ended with the crash report of the trace's deliberately failed kernel check.
#   cmake -DQEMU=... -DIMAGE=... -DHOST_TRACE=... -P compare_trace.cmake

cmake_minimum_required(VERSION 3.25)

foreach(input QEMU IMAGE)
  if(NOT EXISTS "${${input}}")
    message(FATAL_ERROR "${input} not found: '${${input}}'")
  endif()
endforeach()
if(NOT EXISTS "${HOST_TRACE}")
  message(FATAL_ERROR "the host run of the kernel trace is missing (${HOST_TRACE}): build the host preset first (cmake --build --preset host --target kovi_kernel_trace)")
endif()

# The emulator counts instructions for time (icount) and sleeps not at all, so the run is the
# same on a loaded machine; semihosting carries the exit status.
execute_process(
  COMMAND ${QEMU} -machine mps2-an505 -display none -monitor none -serial stdio
          -icount shift=5,sleep=off -semihosting-config enable=on,target=native -kernel ${IMAGE}
  OUTPUT_VARIABLE device_output
  ERROR_VARIABLE device_errors
  RESULT_VARIABLE device_status
  TIMEOUT 60
)
execute_process(
  COMMAND ${HOST_TRACE}
  OUTPUT_VARIABLE host_output
  ERROR_VARIABLE host_errors
  RESULT_VARIABLE host_status
  TIMEOUT 60
)

# One list entry per line, without carriage returns; list separators in the text are kept apart.
function(trace_lines text result)
  string(REPLACE "\r" "" text "${text}")
  string(REPLACE ";" "\\;" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${result} "${lines}" PARENT_SCOPE)
endfunction()

trace_lines("${device_output}" device_lines)
trace_lines("${host_output}" host_lines)

set(crash_line "")
set(device_trace)
foreach(line IN LISTS device_lines)
  if(line MATCHES "^\\[CRASH\\]")
    set(crash_line "${line}")
    break()
  endif()
  list(APPEND device_trace "${line}")
endforeach()

set(problems)
if(NOT device_trace STREQUAL host_lines)
  list(LENGTH host_lines host_count)
  list(LENGTH device_trace device_count)
  set(index 0)
  while(index LESS host_count OR index LESS device_count)
    set(host_line "(none)")
    set(device_line "(none)")
    if(index LESS host_count)
      list(GET host_lines ${index} host_line)
    endif()
    if(index LESS device_count)
      list(GET device_trace ${index} device_line)
    endif()
    if(NOT host_line STREQUAL device_line)
      math(EXPR number "${index} + 1")
      list(APPEND problems "line ${number} differs: host '${host_line}', device '${device_line}'")
      break()
    endif()
    math(EXPR index "${index} + 1")
  endwhile()
endif()
set(end_lines ${device_trace})
list(FILTER end_lines INCLUDE REGEX "^main +end: passed$")
if(NOT end_lines)
  list(APPEND problems "the device run did not pass its own checks")
endif()
if(NOT crash_line MATCHES "^\\[CRASH\\] \\[checker\\] FreeRTOS Assert at .*queue\\.cpp:[0-9]+$")
  list(APPEND problems "no crash report from the failed check (got '${crash_line}')")
endif()
if(NOT device_status STREQUAL "3")
  list(APPEND problems "the device run ended with status '${device_status}', not 3 (crashed)")
endif()
if(NOT host_errors MATCHES "FreeRTOS Assert \\(.*queue\\.cpp:[0-9]+\\)")
  list(APPEND problems "the host run did not stop at the failed check: ${host_errors}")
endif()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "kernel trace on mps2-an505:\n  ${text}\n--- device output ---\n${device_output}${device_errors}")
endif()
list(LENGTH host_lines count)
message(STATUS "kernel trace on mps2-an505: ${count} lines in the host's order; ${crash_line}")
