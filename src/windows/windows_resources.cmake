# The Windows bundle: the icon files rendered at build time from the brand mark (render_icons.mjs,
# with the web build's sharp) and the resource script with icon group 32512 and the manifest.
#   velmor_windows_icons()             renders the icons into ${CMAKE_BINARY_DIR}/windows-bundle
#   velmor_windows_resources(<target>) adds the resource script to an executable
find_program(NODE_EXECUTABLE node REQUIRED)
set(VELMOR_BUNDLE_DIR "${CMAKE_BINARY_DIR}/windows-bundle")
set(VELMOR_ICON_ICO "${VELMOR_BUNDLE_DIR}/icons/icon.ico")
set(VELMOR_ICON_32_RGBA "${VELMOR_BUNDLE_DIR}/icon-32.rgba")
set(VELMOR_MANIFEST "${CMAKE_CURRENT_LIST_DIR}/velmor.manifest")
set(velmor_brand_badge "${CMAKE_CURRENT_LIST_DIR}/../../web/assets-src/brand/badge.svg")
set(velmor_render_icons "${CMAKE_CURRENT_LIST_DIR}/render_icons.mjs")
set(velmor_rc_template "${CMAKE_CURRENT_LIST_DIR}/velmor.rc.in")

function(velmor_windows_icons)
  if(TARGET velmor_windows_icons)
    return()
  endif()
  set(outputs "${VELMOR_ICON_ICO}" "${VELMOR_ICON_32_RGBA}" "${VELMOR_BUNDLE_DIR}/icons/32x32.png"
      "${VELMOR_BUNDLE_DIR}/icons/128x128.png" "${VELMOR_BUNDLE_DIR}/icons/128x128@2x.png"
      "${VELMOR_BUNDLE_DIR}/icons/icon.icns")
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND "${NODE_EXECUTABLE}" "${velmor_render_icons}" "${velmor_brand_badge}" "${VELMOR_BUNDLE_DIR}"
    DEPENDS "${velmor_render_icons}" "${velmor_brand_badge}"
    COMMENT "Rendering the Windows icons from the brand mark"
    VERBATIM)
  add_custom_target(velmor_windows_icons DEPENDS ${outputs})
endfunction()

function(velmor_windows_resources target)
  velmor_windows_icons()
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
  configure_file("${velmor_rc_template}" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
  set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${VELMOR_ICON_ICO};${VELMOR_MANIFEST}")
  add_dependencies(${target} velmor_windows_icons)
endfunction()
