# One power cut and the reboot after it: the cut run must end with the expected message, and
# the reboot from the state it left must find exactly the torn result.
# -DFIRMWARE=... -DSTATE=<initial state> -DWORK=<folder> -DCUT=<cut point> -DEXPECT=<regex>
file(REMOVE_RECURSE ${WORK})
file(COPY ${STATE}/ DESTINATION ${WORK})
execute_process(COMMAND ${FIRMWARE} --state ${WORK} --cut ${CUT}
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0 OR NOT err MATCHES "${EXPECT}")
  message(FATAL_ERROR "cut ${CUT}: exit ${code}, expected \"${EXPECT}\":\n${out}${err}")
endif()
if(NOT EXISTS ${WORK}/cut.txt)
  message(FATAL_ERROR "cut ${CUT}: no cut.txt in ${WORK}")
endif()
execute_process(COMMAND ${FIRMWARE} --state ${WORK}
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0 OR NOT out MATCHES "as the cut left them")
  message(FATAL_ERROR "reboot after ${CUT}: exit ${code}:\n${out}${err}")
endif()
