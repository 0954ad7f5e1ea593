# Steps the system tests share: a card made with the SD image tool, a runner run with its console
# and status, and patterns expected in order.

# A 300 MiB card in WORK/sd.img: "device" lays out the device's two exFAT volumes, "blank" leaves
# it unformatted.
function(system_new_card work layout)
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work})
  execute_process(COMMAND ${SD_IMAGE} ${work}/sd.img create 300M RESULT_VARIABLE failed)
  if(NOT failed AND layout STREQUAL "device")
    execute_process(COMMAND ${SD_IMAGE} ${work}/sd.img layout device RESULT_VARIABLE failed)
  endif()
  if(failed)
    message(FATAL_ERROR "sd_image could not make the card")
  endif()
endfunction()

# Runs the runner with the remaining arguments; its standard output (the console) goes into
# `out`, its exit status into `status_var`, and its standard error into `${out}_error`.
function(system_run work out status_var)
  execute_process(
    COMMAND ${RUNNER} ${ARGN}
    OUTPUT_VARIABLE output
    ERROR_VARIABLE error
    RESULT_VARIABLE status
  )
  set(${out} "${output}" PARENT_SCOPE)
  set(${out}_error "${error}" PARENT_SCOPE)
  set(${status_var} "${status}" PARENT_SCOPE)
endfunction()

# Each pattern must match after the previous one's match.
function(system_expect_in_order text patterns)
  set(rest "${text}")
  foreach(pattern IN LISTS patterns)
    string(REGEX MATCH "${pattern}" found "${rest}")
    if(found STREQUAL "")
      message(FATAL_ERROR "the console does not show \"${pattern}\" after what came before:\n${text}")
    endif()
    string(FIND "${rest}" "${found}" at)
    string(LENGTH "${found}" length)
    math(EXPR after "${at} + ${length}")
    string(SUBSTRING "${rest}" ${after} -1 rest)
  endforeach()
endfunction()
