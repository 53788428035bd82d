# The macOS app bundle, MirakonVPN.app, built where Apple's tools exist:
#   Contents/MacOS/MirakonVPN          the program
#   Contents/MacOS/sing-box            the core, beside the program, where it
#                                      looks for it
#   Contents/Info.plist                a menu-bar accessory (LSUIElement)
#   Contents/Resources/AppIcon.icns    the bundle's icon, and the two tray
#   Contents/Resources/*.png           images
#   Contents/Resources/rulesets/       the core's initial rule sets; their
#                                      presence makes Resources the program's
#                                      install folder
# The core and the rule sets come from outside the tree; without them the
# bundle still builds, for development, and connecting reports the missing
# core.
set(MIRAKON_BUNDLE_CORE "" CACHE FILEPATH
    "Core program copied into the app bundle as Contents/MacOS/sing-box; empty leaves it out")
set(MIRAKON_BUNDLE_RULESETS "" CACHE PATH
    "Folder of the core's initial rule sets copied to Contents/Resources/rulesets; empty leaves them out")

function(mirakon_macos_bundle target)
  set(res ${PROJECT_SOURCE_DIR}/resources)
  set(icons ${res}/icons/idle.png ${res}/icons/connected.png)

  # The bundle's icon from the idle disc: sips scales, iconutil packs.
  set(iconset ${CMAKE_CURRENT_BINARY_DIR}/AppIcon.iconset)
  set(icns ${CMAKE_CURRENT_BINARY_DIR}/AppIcon.icns)
  add_custom_command(OUTPUT ${icns}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${iconset}
    COMMAND sips -z 16 16 ${res}/icons/idle.png --out ${iconset}/icon_16x16.png
    COMMAND ${CMAKE_COMMAND} -E copy ${res}/icons/idle.png ${iconset}/icon_16x16@2x.png
    COMMAND ${CMAKE_COMMAND} -E copy ${res}/icons/idle.png ${iconset}/icon_32x32.png
    COMMAND iconutil -c icns -o ${icns} ${iconset}
    DEPENDS ${res}/icons/idle.png
    VERBATIM)

  target_sources(${target} PRIVATE ${icons} ${icns})
  set_source_files_properties(${icons} ${icns} PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
  set_target_properties(${target} PROPERTIES
    MACOSX_BUNDLE ON
    OUTPUT_NAME MirakonVPN
    MACOSX_BUNDLE_INFO_PLIST ${res}/macos/Info.plist.in
    MACOSX_BUNDLE_GUI_IDENTIFIER com.mirakon.vpn
    MACOSX_BUNDLE_ICON_FILE AppIcon
    MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION}
    MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION})

  set(contents $<TARGET_BUNDLE_CONTENT_DIR:${target}>)
  if(MIRAKON_BUNDLE_CORE)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy ${MIRAKON_BUNDLE_CORE} ${contents}/MacOS/sing-box
      VERBATIM)
  endif()
  if(MIRAKON_BUNDLE_RULESETS)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${MIRAKON_BUNDLE_RULESETS}
              ${contents}/Resources/rulesets
      VERBATIM)
  endif()
endfunction()
