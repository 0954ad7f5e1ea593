# The host programs the device build runs while it builds (the font generator), built from this
# tree by a host configuration of its own in the device build's folder and imported under the
# names the host build gives them, so that the firmware's CMake files name them the same way in
# both builds.

include(ExternalProject)

set(KOVI_HOST_TOOLS_DIR ${CMAKE_BINARY_DIR}/host-tools)
set(kovi_font_generator_path ${KOVI_HOST_TOOLS_DIR}/tools/font_generator/font_generator)

ExternalProject_Add(
  kovi_host_tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${KOVI_HOST_TOOLS_DIR}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=cc -DCMAKE_CXX_COMPILER=c++
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${KOVI_HOST_TOOLS_DIR} --target kovi_font_generator
  BUILD_BYPRODUCTS ${kovi_font_generator_path}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  TEST_COMMAND ""
)

add_executable(kovi_font_generator IMPORTED GLOBAL)
set_target_properties(kovi_font_generator PROPERTIES IMPORTED_LOCATION ${kovi_font_generator_path})
add_dependencies(kovi_font_generator kovi_host_tools)
