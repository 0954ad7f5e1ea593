# cmake -DPROJECT_CMAKE_DIR=<project>/cmake -DWORK_DIR=<dir> -DGENERATOR=<generator> -P link_rule_test.cmake
# The configure checks that keep the simulation off firmware link lines and firmware links free of
# circles, run on a small project built from the project's own CMake helpers: one model library in
# sim/ and firmware libraries in hal/ linked in each of the ways below. A broken case must fail
# configure with its message and the chain of links; a sanctioned one must configure.

cmake_minimum_required(VERSION 3.25)

set(source_dir ${WORK_DIR}/link_rule/source)
set(build_dir ${WORK_DIR}/link_rule/build)
file(REMOVE_RECURSE ${WORK_DIR}/link_rule)

file(WRITE ${source_dir}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(link_rule LANGUAGES C)
list(APPEND CMAKE_MODULE_PATH ${PROJECT_CMAKE_DIR})
include(KoviBuild)
kovi_add_units(sim hal)
include(KoviTreeCheck)
kovi_check_tree()
")
file(WRITE ${source_dir}/sim/CMakeLists.txt "kovi_host_library(kovi_sim_model STATIC model.c)\n")
file(WRITE ${source_dir}/sim/model.c "int model;\n")
file(WRITE ${source_dir}/hal/a.c "int a;\n")
file(WRITE ${source_dir}/hal/b.c "int b;\n")
file(WRITE ${source_dir}/hal/port.c "int port;\n")

set(to_simulation "firmware links the simulation other than through a port")
set(circle "firmware libraries link each other in a circle")

# Each case: a name, the body of hal/CMakeLists.txt, the message configure must give and the chain
# it must name ("" and "" when configure must pass).
set(cases
    direct
    "kovi_firmware_library(kovi_hal_a a.c)
     target_link_libraries(kovi_hal_a PRIVATE kovi_sim_model)"
    "${to_simulation}" "kovi_hal_a -> kovi_sim_model"

    through_another_firmware_library
    "kovi_firmware_library(kovi_hal_a a.c)
     target_link_libraries(kovi_hal_a PUBLIC kovi_sim_model)
     kovi_firmware_library(kovi_hal_b b.c)
     target_link_libraries(kovi_hal_b PUBLIC kovi_hal_a)"
    "${to_simulation}" "kovi_hal_b -> kovi_hal_a -> kovi_sim_model"

    link_only_without_a_port
    "kovi_firmware_library(kovi_hal_a a.c)
     target_link_libraries(kovi_hal_a INTERFACE $<LINK_ONLY:kovi_sim_model>)"
    "${to_simulation}" "kovi_hal_a -> kovi_sim_model"

    through_an_interface_library_that_is_no_port
    "add_library(kovi_hal_glue INTERFACE)
     target_link_libraries(kovi_hal_glue INTERFACE kovi_sim_model)
     kovi_firmware_library(kovi_hal_a a.c)
     target_link_libraries(kovi_hal_a PUBLIC kovi_hal_glue)"
    "${to_simulation}" "kovi_hal_a -> kovi_hal_glue -> kovi_sim_model"

    through_a_port
    "kovi_port_library(kovi_hal_a_port port.c)
     target_link_libraries(kovi_hal_a_port PRIVATE kovi_sim_model)
     kovi_firmware_library(kovi_hal_a a.c)
     target_link_libraries(kovi_hal_a PRIVATE kovi_hal_a_port)
     kovi_firmware_library(kovi_hal_b b.c)
     target_link_libraries(kovi_hal_b PUBLIC kovi_hal_a)"
    "" ""

    through_an_interface_port
    "kovi_port_library(kovi_hal_a_port INTERFACE)
     target_link_libraries(kovi_hal_a_port INTERFACE $<LINK_ONLY:kovi_sim_model>)
     kovi_firmware_library(kovi_hal_a a.c)
     target_link_libraries(kovi_hal_a PUBLIC kovi_hal_a_port)"
    "" ""

    circle_of_two
    "kovi_firmware_library(kovi_hal_a a.c)
     kovi_firmware_library(kovi_hal_b b.c)
     target_link_libraries(kovi_hal_a PUBLIC kovi_hal_b)
     target_link_libraries(kovi_hal_b PRIVATE kovi_hal_a)"
    "${circle}" "kovi_hal_a -> kovi_hal_b -> kovi_hal_a"

    port_linking_its_user
    "kovi_port_library(kovi_hal_a_port port.c)
     kovi_firmware_library(kovi_hal_a a.c)
     target_link_libraries(kovi_hal_a PUBLIC kovi_hal_a_port)
     target_link_libraries(kovi_hal_a_port PUBLIC kovi_hal_a)"
    "${circle}" "kovi_hal_a -> kovi_hal_a_port -> kovi_hal_a"

    circle_through_an_interface_library
    "add_library(kovi_hal_glue INTERFACE)
     kovi_firmware_library(kovi_hal_a a.c)
     target_link_libraries(kovi_hal_glue INTERFACE kovi_hal_a)
     target_link_libraries(kovi_hal_a PUBLIC kovi_hal_glue)"
    "${circle}" "kovi_hal_a -> kovi_hal_glue -> kovi_hal_a"
)

set(failures)
while(cases)
  list(POP_FRONT cases name body message expected)
  file(WRITE ${source_dir}/hal/CMakeLists.txt "${body}\n")
  # The build folder is kept from case to case: the compiler is examined once.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -G ${GENERATOR} -S ${source_dir} -B ${build_dir}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE error
  )
  string(REGEX REPLACE "[ \n]+" " " output "${output}${error}")
  if(expected STREQUAL "")
    if(NOT result EQUAL 0)
      list(APPEND failures "${name}: configure failed: ${output}")
    endif()
  elseif(result EQUAL 0)
    list(APPEND failures "${name}: configure passed, expected it to name ${expected}")
  else()
    string(FIND "${output}" "${message}" said)
    string(FIND "${output}" " ${expected} " named)
    if(said EQUAL -1 OR named EQUAL -1)
      list(APPEND failures "${name}: expected \"${message}\" and the chain ${expected}, got: ${output}")
    endif()
  endif()
endwhile()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
