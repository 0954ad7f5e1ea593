# Checks run once the whole tree is configured: every folder holding a CMakeLists.txt took part in
# the build, and every target carries the project's prefix.

# Collects the folders configured under `dir` (itself included) and the targets they define.
function(_kovi_configured_tree dir folders_result targets_result)
  set(folders ${dir})
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    _kovi_configured_tree(${child} child_folders child_targets)
    list(APPEND folders ${child_folders})
    list(APPEND targets ${child_targets})
  endforeach()
  set(${folders_result} ${folders} PARENT_SCOPE)
  set(${targets_result} ${targets} PARENT_SCOPE)
endfunction()

function(kovi_check_tree)
  _kovi_configured_tree(${PROJECT_SOURCE_DIR} configured targets)

  file(GLOB_RECURSE lists LIST_DIRECTORIES false ${PROJECT_SOURCE_DIR}/*/CMakeLists.txt)
  set(unbuilt)
  foreach(list_file IN LISTS lists)
    get_filename_component(folder ${list_file} DIRECTORY)
    # Build folders and the peers' installed packages are not part of the source tree.
    if(folder MATCHES "^${PROJECT_SOURCE_DIR}/build/" OR folder MATCHES "^${CMAKE_BINARY_DIR}/"
       OR folder MATCHES "/node_modules/")
      continue()
    endif()
    if(NOT folder IN_LIST configured)
      list(APPEND unbuilt ${folder})
    endif()
  endforeach()
  if(unbuilt)
    list(JOIN unbuilt "\n  " text)
    message(FATAL_ERROR "these folders hold a CMakeLists.txt that no parent adds (kovi_add_units):\n  ${text}")
  endif()

  set(unprefixed)
  foreach(target IN LISTS targets)
    if(NOT target MATCHES "^${KOVI_TARGET_PREFIX}")
      list(APPEND unprefixed ${target})
    endif()
  endforeach()
  if(unprefixed)
    list(JOIN unprefixed " " text)
    message(FATAL_ERROR "these targets lack the ${KOVI_TARGET_PREFIX} prefix: ${text}")
  endif()
endfunction()
