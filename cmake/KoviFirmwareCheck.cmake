# cmake -DARCHIVE=lib.a -DNM=nm -P KoviFirmwareCheck.cmake
# Lists the undefined symbols of a firmware archive and fails on the global operator new/delete,
# exception support and run-time type information.

execute_process(
  COMMAND ${NM} -u -C ${ARCHIVE}
  OUTPUT_VARIABLE undefined
  RESULT_VARIABLE result
)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${ARCHIVE}")
endif()

set(forbidden)
string(REPLACE "\n" ";" lines "${undefined}")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  string(REGEX REPLACE "^U " "" symbol "${line}")
  if(symbol MATCHES "^operator (new|delete)"
     OR symbol MATCHES "^__cxa_(throw|allocate_exception|begin_catch|end_catch|rethrow|bad_cast|bad_typeid)"
     OR symbol MATCHES "^__gxx_personality"
     OR symbol MATCHES "^_Unwind_"
     OR symbol MATCHES "^typeinfo for "
     OR symbol MATCHES "^vtable for __cxxabiv1::"
     OR symbol MATCHES "^__dynamic_cast")
    list(APPEND forbidden "${symbol}")
  endif()
endforeach()

if(forbidden)
  list(REMOVE_DUPLICATES forbidden)
  list(JOIN forbidden "\n  " text)
  message(FATAL_ERROR "${ARCHIVE} uses what firmware must not (global new/delete, exceptions, RTTI):\n  ${text}")
endif()
