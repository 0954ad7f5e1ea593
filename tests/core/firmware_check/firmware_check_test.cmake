# cmake -DNM=nm -DCHECK=KoviFirmwareCheck.cmake -DFORBIDDEN=a.a -DALLOWED=b.a -P firmware_check_test.cmake

execute_process(
  COMMAND ${CMAKE_COMMAND} -DARCHIVE=${FORBIDDEN} -DNM=${NM} -P ${CHECK}
  RESULT_VARIABLE forbidden_result
  ERROR_VARIABLE forbidden_output
)
if(forbidden_result EQUAL 0)
  message(FATAL_ERROR "the check accepted a library with global new/delete, exceptions and RTTI")
endif()
foreach(expected "operator new" "operator delete" "__cxa_throw" "__cxa_allocate_exception" "typeinfo for" "__dynamic_cast")
  string(FIND "${forbidden_output}" "${expected}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the check did not name ${expected}:\n${forbidden_output}")
  endif()
endforeach()

execute_process(
  COMMAND ${CMAKE_COMMAND} -DARCHIVE=${ALLOWED} -DNM=${NM} -P ${CHECK}
  RESULT_VARIABLE allowed_result
  ERROR_VARIABLE allowed_output
)
if(NOT allowed_result EQUAL 0)
  message(FATAL_ERROR "the check refused a clean library:\n${allowed_output}")
endif()
