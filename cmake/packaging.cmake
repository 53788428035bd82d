# The Debian package (`cmake --build build --target package`): the two
# programs, the root-owned launcher helper with its configuration check and
# its polkit action, the
# desktop entry and icons, the documentation and the empty rule-set folder.
# The core is not in it; the README says where it comes from. Apple builds
# make a bundle instead and install none of this.
if(APPLE)
  return()
endif()

set(MIRAKON_PACKAGE_MAINTAINER "The mirakon-vpn developers <mirakon-vpn@localhost>" CACHE STRING
    "Maintainer field of the Debian package")
set(MIRAKON_POLKIT_ACTION "com.mirakon.vpn.launcher")

# The helper's path is fixed in the program; the package must put it there.
set(packaging_prefix "/usr")
if(NOT MIRAKON_LINUX_HELPER MATCHES "^${packaging_prefix}/([A-Za-z0-9._/-]+)/([A-Za-z0-9._-]+)$")
  message(FATAL_ERROR "MIRAKON_LINUX_HELPER must be a plain path below ${packaging_prefix}: ${MIRAKON_LINUX_HELPER}")
endif()
set(helper_dir ${CMAKE_MATCH_1})
set(helper_name ${CMAKE_MATCH_2})
# The script knows a live launch holding its lock by this word in the
# process's command line.
if(NOT helper_name MATCHES "mirakon-launcher")
  message(FATAL_ERROR "MIRAKON_LINUX_HELPER's file name must contain mirakon-launcher: ${MIRAKON_LINUX_HELPER}")
endif()
# The helper runs the configuration check by this path; only root may write
# where it lies.
if(NOT MIRAKON_LINUX_CONFIG_CHECK MATCHES "^${packaging_prefix}/([A-Za-z0-9._/-]+)/([A-Za-z0-9._-]+)$")
  message(FATAL_ERROR "MIRAKON_LINUX_CONFIG_CHECK must be a plain path below ${packaging_prefix}: ${MIRAKON_LINUX_CONFIG_CHECK}")
endif()
set(config_check_dir ${CMAKE_MATCH_1})
set(config_check_name ${CMAKE_MATCH_2})
set(packaging_out ${CMAKE_BINARY_DIR}/packaging)

# The helper is the launcher's script text written out by the launcher's own
# code, never a second copy kept in the tree.
add_executable(mirakon-write-launcher-helper ${PROJECT_SOURCE_DIR}/tools/write_launcher_helper.cc)
target_link_libraries(mirakon-write-launcher-helper PRIVATE mirakon_platform)
mirakon_warnings(mirakon-write-launcher-helper)
add_custom_command(
  OUTPUT ${packaging_out}/${helper_name}
  COMMAND mirakon-write-launcher-helper ${packaging_out}/${helper_name}
  DEPENDS mirakon-write-launcher-helper
  VERBATIM)

configure_file(${PROJECT_SOURCE_DIR}/resources/linux/mirakon-vpn.policy.in
               ${packaging_out}/${MIRAKON_POLKIT_ACTION}.policy @ONLY)

# The desktop icon at the sizes panels, menus and launchers ask for, drawn
# like the tray icons.
find_program(MIRAKON_PYTHON3 python3 HINTS /usr/bin REQUIRED)
set(MIRAKON_ICON_SIZES 16 22 24 32 48 64 128 256)
set(icon_files)
foreach(size IN LISTS MIRAKON_ICON_SIZES)
  set(icon ${packaging_out}/icons/${size}/mirakon-vpn.png)
  add_custom_command(
    OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_out}/icons/${size}
    COMMAND ${MIRAKON_PYTHON3} ${PROJECT_SOURCE_DIR}/tools/make_tray_icons.py --app-icon ${size} ${icon}
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/make_tray_icons.py
    VERBATIM)
  list(APPEND icon_files ${icon})
  install(FILES ${icon} DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(mirakon-package-files ALL DEPENDS ${packaging_out}/${helper_name} ${icon_files})

install(TARGETS mirakon-vpn mirakon-diag RUNTIME DESTINATION bin)
install(PROGRAMS ${packaging_out}/${helper_name} DESTINATION ${helper_dir})
install(PROGRAMS $<TARGET_FILE:mirakon-config-check> DESTINATION ${config_check_dir} RENAME ${config_check_name})
install(FILES ${packaging_out}/${MIRAKON_POLKIT_ACTION}.policy DESTINATION share/polkit-1/actions)
install(FILES ${PROJECT_SOURCE_DIR}/resources/linux/mirakon-vpn.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/mirakon-vpn)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/doc/mirakon-vpn RENAME copyright)
# Filled by whoever installs the rule sets; the program looks here last.
install(DIRECTORY DESTINATION share/mirakon-vpn/rulesets)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mirakon-vpn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${packaging_prefix})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tray VPN client that runs the sing-box core for one VLESS/REALITY server")
set(CPACK_PACKAGE_DESCRIPTION
    "Keeps one connection profile, writes the core's configuration, starts the core with administrator rights through a root-owned helper, restarts it if it crashes and shows the connection's state in the system tray. Sites in mainland China go direct in the default mode. The sing-box core itself is not included.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${MIRAKON_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends is what dpkg-shlibdeps finds in the programs, not a written list.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is opened at run time for TLS exchanges (src/net), so no program
# names it; 7.85 is the first with the protocol lists the client sets.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0)")
# The helper is run through pkexec; without it the program cannot connect,
# but it still imports and diagnoses.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec | policykit-1")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# `package_source` packs the tree, never a build folder or the history.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git" "/build[^/]*/" "__pycache__")
include(CPack)
