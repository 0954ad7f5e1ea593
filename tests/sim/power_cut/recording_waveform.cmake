# A campaign's recording run records the chosen pins and buses of the board: the VCD file names
# exactly those lines, and the campaign's cases still pass.
# -DCAMPAIGN=... -DFIRMWARE=... -DSTATE=<initial state> -DWORK=<folder>
file(REMOVE_RECURSE ${WORK})
set(vcd ${WORK}/recording.vcd)
execute_process(
  COMMAND ${CAMPAIGN} --state ${STATE} --work ${WORK} --cuts times:1000000,2000000
          --wave ${vcd} --wave-signals coprocessor_reset,sd -- ${FIRMWARE}
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0 OR NOT out MATCHES "2 cases, 2 passed, 0 failed")
  message(FATAL_ERROR "campaign: exit ${code}:\n${out}${err}")
endif()
file(STRINGS ${vcd} variables REGEX "^\\$var ")
list(TRANSFORM variables REPLACE "^\\$var wire 1 [^ ]+ ([^ ]+) \\$end$" "\\1")
set(expected coprocessor_reset sd_clk sd_cmd sd_dat0 sd_dat1 sd_dat2 sd_dat3)
list(SORT variables)
if(NOT variables STREQUAL expected)
  message(FATAL_ERROR "the recording names ${variables}, expected ${expected}")
endif()
