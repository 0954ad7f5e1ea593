# The firmware image on the host: firmware static libraries combined into one relocatable object
# in which the standard allocation names are renamed to the system heap's (--wrap), so that
# firmware code allocates from the system heap while the host's own code in the same process
# (simulated board, test framework, C++ runtime) keeps the host allocator. Wrapping the final
# link instead would also catch the host libraries' calls.

set(KOVI_FIRMWARE_WRAPPED_SYMBOLS malloc calloc realloc free strdup abort __assert_fail)
set(KOVI_FIRMWARE_CHECK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/KoviFirmwareCheck.cmake)

# Collects `library` and every firmware library it links, publicly or privately, into `result`;
# non-firmware dependencies (host libraries, the simulation a port links) go into `host_result`.
function(_kovi_firmware_closure library result host_result)
  get_property(firmware GLOBAL PROPERTY KOVI_FIRMWARE_LIBRARIES)
  set(pending ${library})
  set(seen)
  set(hosts)
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen OR current IN_LIST hosts)
      continue()
    endif()
    if(NOT current IN_LIST firmware)
      list(APPEND hosts ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    kovi_link_items(${current} links)
    list(APPEND pending ${links})
  endwhile()
  set(${result} ${seen} PARENT_SCOPE)
  set(${host_result} ${hosts} PARENT_SCOPE)
endfunction()

# kovi_firmware_image(name LIBRARIES lib...)
# Makes `name`, a target to link instead of the listed firmware libraries: their whole contents
# and that of every firmware library they depend on, as one object with the allocation names
# wrapped, plus the host libraries they need. Call it after the listed libraries are defined
# (from tests/ or from a folder processed after core/, lib/ and hal/).
function(kovi_firmware_image name)
  _kovi_require_prefix(${name})
  cmake_parse_arguments(IMAGE "" "" "LIBRARIES" ${ARGN})
  set(members)
  set(host_links)
  foreach(library IN LISTS IMAGE_LIBRARIES)
    _kovi_firmware_closure(${library} closure hosts)
    list(APPEND members ${closure})
    list(APPEND host_links ${hosts})
  endforeach()
  list(REMOVE_DUPLICATES members)
  list(REMOVE_DUPLICATES host_links)

  set(archives)
  foreach(member IN LISTS members)
    list(APPEND archives $<TARGET_FILE:${member}>)
  endforeach()
  set(wraps)
  foreach(symbol IN LISTS KOVI_FIRMWARE_WRAPPED_SYMBOLS)
    list(APPEND wraps --wrap=${symbol})
  endforeach()

  set(object ${CMAKE_CURRENT_BINARY_DIR}/${name}.o)
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${CMAKE_LINKER} -r ${wraps} -o ${object} --whole-archive ${archives} --no-whole-archive
    # The image's own main becomes kovi_firmware_main: the host program that starts the image
    # through its reset entry keeps its main.
    COMMAND ${CMAKE_OBJCOPY} --redefine-sym main=kovi_firmware_main ${object}
    DEPENDS ${members}
    COMMENT "Linking firmware image ${name}.o"
    VERBATIM
  )
  add_custom_target(${name}_object DEPENDS ${object})
  add_library(${name} INTERFACE)
  add_dependencies(${name} ${name}_object)
  target_link_libraries(${name} INTERFACE ${object} ${host_links})
  foreach(member IN LISTS members)
    target_include_directories(${name} INTERFACE $<TARGET_PROPERTY:${member},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
endfunction()

# Fails the build of a firmware library that references the global operator new or delete,
# exceptions or run-time type information: none of them exist on the device.
function(kovi_firmware_check_symbols library)
  add_custom_command(
    TARGET ${library} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DARCHIVE=$<TARGET_FILE:${library}> -DNM=${CMAKE_NM} -P ${KOVI_FIRMWARE_CHECK_SCRIPT}
    VERBATIM
  )
endfunction()
