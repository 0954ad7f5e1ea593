# Runs the workload twice one after the other, then twice at the same time (one on each core of
# the machine), and compares the four traces byte for byte.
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
execute_process(
  COMMAND
    sh -c "\"$1\" --ms 200 >\"$2/trace_3.txt\" & first=$!; \"$1\" --ms 200 >\"$2/trace_4.txt\"; second=$?; wait $first && exit $second"
    sh ${WORKLOAD} ${OUTPUT_DIR}
  RESULT_VARIABLE result
)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the two concurrent runs of the workload failed: ${result}")
endif()
file(READ ${OUTPUT_DIR}/trace_1.txt first)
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
foreach(run 2 3 4)
  file(READ ${OUTPUT_DIR}/trace_${run}.txt other)
  if(NOT first STREQUAL other)
    execute_process(COMMAND diff ${OUTPUT_DIR}/trace_1.txt ${OUTPUT_DIR}/trace_${run}.txt)
    message(FATAL_ERROR "trace ${run} differs from the first")
  endif()
endforeach()
message(STATUS "four runs (two of them concurrent), ${length} bytes each, identical")
