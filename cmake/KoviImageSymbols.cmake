# kovi_image_symbols(nm image symbol...): sets each named symbol of `image` to its value (decimal)
# in the caller's scope; a missing symbol stops the script.
function(kovi_image_symbols nm image)
  execute_process(
    COMMAND ${nm} ${image}
    OUTPUT_VARIABLE listing
    RESULT_VARIABLE result
    ERROR_VARIABLE error
  )
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${nm} ${image} failed: ${error}")
  endif()
  foreach(symbol IN LISTS ARGN)
    if(NOT listing MATCHES "(^|\n)([0-9a-f]+) [A-Za-z] ${symbol}\n")
      message(FATAL_ERROR "${image} has no symbol ${symbol}")
    endif()
    math(EXPR value "0x${CMAKE_MATCH_2}" OUTPUT_FORMAT DECIMAL)
    set(${symbol} ${value} PARENT_SCOPE)
  endforeach()
endfunction()
