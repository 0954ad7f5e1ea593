# Runs the workload twice and compares the traces byte for byte.
foreach(run 1 2)
  execute_process(
    COMMAND ${WORKLOAD} --ms 200
    OUTPUT_FILE ${OUTPUT_DIR}/trace_${run}.txt
    RESULT_VARIABLE result
  )
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "run ${run} of the workload failed: ${result}")
  endif()
endforeach()
file(READ ${OUTPUT_DIR}/trace_1.txt first)
file(READ ${OUTPUT_DIR}/trace_2.txt second)
string(LENGTH "${first}" length)
if(length LESS 1000)
  message(FATAL_ERROR "the trace is too short to show anything (${length} bytes)")
endif()
foreach(expected "sample 1 " "report " "heartbeat" "events 0x" "round 1 done" "a spins" "b spins" "end: ")
  string(FIND "${first}" "${expected}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the trace lacks \"${expected}\"")
  endif()
endforeach()
if(NOT first STREQUAL second)
  execute_process(COMMAND diff ${OUTPUT_DIR}/trace_1.txt ${OUTPUT_DIR}/trace_2.txt)
  message(FATAL_ERROR "the two traces differ")
endif()
message(STATUS "two runs, ${length} bytes each, identical")
