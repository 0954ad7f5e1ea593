# Images for the device: firmware linked into one executable at its place in the device's memory,
# laid out by cmake/kovi_image_sections.ld under the image's own memory script.

set(KOVI_IMAGE_REPORT_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/KoviImageReport.cmake)

# The C library's allocation and failure entries, its own reentrant ones included, renamed at the
# link to the system heap's and the crash routine's (core/memmgr_stdlib.cpp, core/crash_hooks.cpp),
# so that one heap serves the firmware and the C library alike.
set(KOVI_DEVICE_WRAPPED_SYMBOLS
    malloc calloc realloc free strdup _malloc_r _calloc_r _realloc_r _free_r abort __assert_func
)

# kovi_device_image(name LINKER_SCRIPT script SOURCES source... LIBRARIES library...)
# The executable `name` (file name without the prefix, .elf) from its own sources (at least the
# reset entry) and the firmware libraries; the build prints its size report (code, data,
# zero-initialised data, heap).
function(kovi_device_image name)
  _kovi_require_prefix(${name})
  cmake_parse_arguments(IMAGE "" "LINKER_SCRIPT" "SOURCES;LIBRARIES" ${ARGN})
  string(REGEX REPLACE "^${KOVI_TARGET_PREFIX}" "" file_name ${name})
  add_executable(${name} ${IMAGE_SOURCES})
  # Linked as C++: the C++ and maths libraries come with it.
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${file_name} SUFFIX .elf LINKER_LANGUAGE CXX)
  target_compile_options(${name} PRIVATE ${KOVI_WARNINGS})
  # The firmware libraries call each other both ways (the kernel its hooks in the runtime, the
  # graphics core its OS layer in the glue): the linker searches them as one group.
  set(members)
  set(others)
  foreach(library IN LISTS IMAGE_LIBRARIES)
    _kovi_firmware_closure(${library} closure outside)
    list(APPEND members ${closure})
    list(APPEND others ${outside})
    target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${library},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  list(REMOVE_DUPLICATES members)
  list(REMOVE_DUPLICATES others)
  set(archives)
  foreach(member IN LISTS members)
    list(APPEND archives $<TARGET_FILE:${member}>)
  endforeach()
  add_dependencies(${name} ${members})
  target_link_libraries(${name} PRIVATE -Wl,--start-group ${archives} -Wl,--end-group ${others})
  set(wraps ${KOVI_DEVICE_WRAPPED_SYMBOLS})
  list(TRANSFORM wraps PREPEND -Wl,--wrap=)
  target_link_options(
    ${name} PRIVATE
    -T${IMAGE_LINKER_SCRIPT} -L${PROJECT_SOURCE_DIR}/cmake
    -nostartfiles --specs=nosys.specs -Wl,--gc-sections
    -Wl,-Map=${CMAKE_CURRENT_BINARY_DIR}/${file_name}.map ${wraps}
  )
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS
    ${IMAGE_LINKER_SCRIPT} ${PROJECT_SOURCE_DIR}/cmake/kovi_image_sections.ld)
  add_custom_command(
    TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DIMAGE=$<TARGET_FILE:${name}> -DNM=${CMAKE_NM} -P ${KOVI_IMAGE_REPORT_SCRIPT}
    VERBATIM
  )
endfunction()
