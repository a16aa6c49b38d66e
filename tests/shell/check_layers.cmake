# Holds the shell's layers in order, lowest first: each folder of src includes only its own headers
# and those of the folders before it. What a lower layer needs from a higher one is handed in by
# lib, the composition root (the context's script digests and icon, for one).
#   cmake -DSOURCE_DIR=<the shell's src folder> -P check_layers.cmake
set(layers platform updater context framework native lib)
# Headers generated from a layer's own scripts belong to that layer.
set(generated_page_scripts_text.h framework)
set(generated_init_script_text.h lib)

set(violations "")
list(LENGTH layers layer_count)
math(EXPR last "${layer_count} - 1")
foreach(index RANGE ${last})
  list(GET layers ${index} layer)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp" "${SOURCE_DIR}/${layer}/*.in")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" included "${line}")
      set(owner "")
      if(included MATCHES "^([a-z_]+)/")
        set(owner "${CMAKE_MATCH_1}")
      elseif(DEFINED "generated_${included}")
        set(owner "${generated_${included}}")
      endif()
      list(FIND layers "${owner}" owner_index)
      if(owner_index GREATER index)
        file(RELATIVE_PATH where "${SOURCE_DIR}" "${file}")
        list(APPEND violations "${where} includes ${included}, of the layer ${owner} above ${layer}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " listed)
  message(FATAL_ERROR "layers out of order (lowest first: ${layers}):\n  ${listed}")
endif()
message(STATUS "layers in order: ${layers}")
