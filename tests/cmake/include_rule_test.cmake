# cmake -DCHECK=KoviIncludeCheck.cmake -DSOURCE_DIR=<project> -DBUILD_DIR=<build> -DNINJA=ninja
#       -DPORT_SOURCES=<the build's port sources, comma separated> -DWORK_DIR=<dir>
#       -P include_rule_test.cmake
# The include check must name every broken rule in a made-up listing, accept the sanctioned paths
# (ports, the check interface beneath the runtime, code outside the firmware) and accept what the
# real build read.

cmake_minimum_required(VERSION 3.25)

function(run_check deps port_sources result_var output_var)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DDEPS=${deps} -DSOURCE_DIR=${SOURCE_DIR} -DBUILD_DIR=${BUILD_DIR}
            -DPORT_SOURCES=${port_sources} -P ${CHECK}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE error
  )
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${output}${error}" PARENT_SCOPE)
endfunction()

# One object of a listing as `ninja -t deps` prints it: the source, then the headers it read
# (project-relative here), with a system header among them.
function(object_entry result source)
  set(text "x.o: #deps 1, deps mtime 1 (VALID)\n    ${SOURCE_DIR}/${source}\n    /usr/include/stdio.h\n")
  foreach(header IN LISTS ARGN)
    string(APPEND text "    ${SOURCE_DIR}/${header}\n")
  endforeach()
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

# Writes a listing of "source;header..." entries to `file`.
function(write_listing file)
  set(listing "")
  foreach(entry_args IN LISTS ARGN)
    string(REPLACE "|" ";" entry_args "${entry_args}")
    object_entry(entry ${entry_args})
    string(APPEND listing "${entry}")
  endforeach()
  file(WRITE ${file} "${listing}")
endfunction()

# The ports of the made-up listings.
set(listing_ports lib/rtos/port/host/port.cpp,hal/sdmmc/sdmmc_host.cpp)

# Broken rules, one per entry "source|header": each must be named.
set(broken
    "core/log.cpp|sim/core/core.h"
    "hal/cortex/cortex.cpp|core/log.h"
    "hal/memory/memory.cpp|core/kernel.h"
    "lib/rtos/tasks.cpp|core/check.h"
    "lib/fatfs/ff_ops.cpp|applications/services/storage/storage.h"
    "hal/sdmmc/sdmmc.cpp|sim/board/sd_card/sd_card.h"
    "applications/services/storage/storage.cpp|tests/support/test_task.h"
    "config/FreeRTOSConfig.h|core/check.h"
    # A host-only file that is no port's source.
    "hal/memory/memory_span_host.cpp|sim/memory/flash_memory.h"
)
write_listing(${WORK_DIR}/broken_deps.txt ${broken})
run_check(${WORK_DIR}/broken_deps.txt ${listing_ports} result output)
if(result EQUAL 0)
  message(FATAL_ERROR "the check accepted a listing that breaks the rule:\n${output}")
endif()
foreach(pair IN LISTS broken)
  string(REPLACE "|" " includes " expected "${pair}")
  string(FIND "${output}" "${expected}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the check did not name \"${expected}\":\n${output}")
  endif()
endforeach()

# Sanctioned: ports, the check interface beneath the runtime, the longest folder's
# rule, headers outside the project, and code outside the firmware folders.
write_listing(${WORK_DIR}/sanctioned_deps.txt
    "lib/rtos/port/host/port.cpp|sim/core/threads.h|lib/rtos/include/task.h|config/FreeRTOSConfig.h"
    "hal/sdmmc/sdmmc_host.cpp|sim/board/sd_card/sd_card.h|hal/sdmmc/sdmmc_card.h|core/kernel.h"
    "hal/cortex/cortex.cpp|core/check.h|hal/registers/cortex_core.h"
    "core/kernel.cpp|hal/cortex/cortex.h|lib/rtos/include/FreeRTOS.h"
    "lib/toolbox/stream/file_stream.cpp|applications/services/storage/storage.h|core/log.h"
    "tests/core/runtime/log_test.cpp|sim/core/core.h|core/log.h"
    "sim/core/bus.cpp|hal/registers/register.h"
)
run_check(${WORK_DIR}/sanctioned_deps.txt ${listing_ports} result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the check refused sanctioned includes:\n${output}")
endif()

# A listing without any firmware source means nothing was built: refused, not passed.
write_listing(${WORK_DIR}/empty_deps.txt "tests/core/runtime/log_test.cpp|core/log.h")
run_check(${WORK_DIR}/empty_deps.txt ${listing_ports} result output)
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a listing without firmware sources:\n${output}")
endif()

# The real build: what every firmware object of this tree read.
execute_process(
  COMMAND ${NINJA} -C ${BUILD_DIR} -t deps
  OUTPUT_FILE ${WORK_DIR}/build_deps.txt
  RESULT_VARIABLE result
)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NINJA} -t deps failed in ${BUILD_DIR}")
endif()
run_check(${WORK_DIR}/build_deps.txt "${PORT_SOURCES}" result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${output}")
endif()
string(REGEX REPLACE "^-- " "" output "${output}")
message(STATUS "${output}")
