# Runs the kernel workload recording its console UART line, decodes the recording with sigrok-cli
# and checks the decoded bytes are the start of the trace the workload printed, and that the line
# was busy from its first character to the end of the run (230400 baud, 8N1).
# -DWORKLOAD=<kernel_workload> -DOUTPUT_DIR=<folder>
find_program(SIGROK sigrok-cli)
if(NOT SIGROK)
  message(FATAL_ERROR "missing tool: sigrok-cli is not on PATH; this peer test needs it (scripts/setup installs it)")
endif()
set(vcd ${OUTPUT_DIR}/console.vcd)
set(trace ${OUTPUT_DIR}/console_trace.txt)
file(REMOVE ${vcd} ${trace})
execute_process(COMMAND ${WORKLOAD} --ms 30 --wave ${vcd} --wave-signals usart6_tx
  RESULT_VARIABLE code OUTPUT_FILE ${trace} ERROR_VARIABLE err)
if(NOT code EQUAL 0 OR NOT EXISTS ${vcd})
  message(FATAL_ERROR "workload: exit ${code}: ${err}")
endif()
execute_process(
  COMMAND ${SIGROK} -I vcd:downsample=10 -i ${vcd} -P uart:rx=usart6_tx:baudrate=230400
          -A uart=rx-data:rx-warnings
  RESULT_VARIABLE code OUTPUT_VARIABLE decoded ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "sigrok-cli: exit ${code}: ${err}")
endif()
string(REPLACE "\n" ";" lines "${decoded}")
set(decoded_hex "")
foreach(line IN LISTS lines)
  if(line MATCHES "^uart-1: ([0-9A-Fa-f][0-9A-Fa-f])$")
    string(APPEND decoded_hex "${CMAKE_MATCH_1}")
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "sigrok-cli reported more than data: ${line}")
  endif()
endforeach()
string(TOLOWER "${decoded_hex}" decoded_hex)
file(READ ${trace} trace_hex HEX)
string(LENGTH "${decoded_hex}" decoded_length)
string(SUBSTRING "${trace_hex}" 0 ${decoded_length} trace_start)
if(NOT decoded_hex STREQUAL trace_start)
  message(FATAL_ERROR "the console line decodes to\n${decoded_hex}\nthe trace starts\n${trace_start}")
endif()
# From the first start bit to the end of the run the line carries one character after the other:
# every whole frame (10 bits at 230400 baud) decodes, the last one perhaps cut at the end.
file(STRINGS ${vcd} times REGEX "^#[0-9]+$")
list(GET times 1 first_start)
list(GET times -1 end)
string(SUBSTRING "${first_start}" 1 -1 first_start)
string(SUBSTRING "${end}" 1 -1 end)
math(EXPR whole_frames "(${end} - ${first_start}) * 230400 / 10000000000")
math(EXPR decoded_bytes "${decoded_length} / 2")
math(EXPR with_cut_frame "${whole_frames} + 1")
if(whole_frames LESS 600 OR (NOT decoded_bytes EQUAL whole_frames AND NOT decoded_bytes EQUAL with_cut_frame))
  message(FATAL_ERROR "the console line carried ${decoded_bytes} bytes from ${first_start} ns to ${end} ns (${whole_frames} whole frames)")
endif()
message(STATUS "console line: ${decoded_bytes} bytes decoded, the start of the trace")
