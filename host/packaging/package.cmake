# The Debian package "korvane": the desktop program with its menu entry and
# icon, and the game server with its systemd unit, user and settings.
#
#   cpack --config build/native/CPackConfig.cmake   (or host/packaging/build-deb.sh)
#   -> korvane_2.6.0_amd64.deb in the -B folder (build-deb.sh: build/native/packages)
#
# Installed under /usr; see packaging/README for the layout.
if(NOT TARGET korvane_server)
  message(STATUS "korvane .deb: no game server target (KORVANE_SERVER=OFF); package not configured")
  return()
endif()

set(KORVANE_PACKAGING ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(KORVANE_ICON_OUT ${CMAKE_CURRENT_BINARY_DIR}/icons)

# PNG sizes of the icon for menus that do not take SVG.
set(KORVANE_ICON_PNGS)
foreach(size 48 128 256)
  add_custom_command(
    OUTPUT ${KORVANE_ICON_OUT}/${size}/korvane-control-centre.png
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVANE_ICON_OUT}/${size}
    COMMAND rsvg-convert -w ${size} -h ${size} ${KORVANE_PACKAGING}/korvane-control-centre.svg
            -o ${KORVANE_ICON_OUT}/${size}/korvane-control-centre.png
    DEPENDS ${KORVANE_PACKAGING}/korvane-control-centre.svg
    COMMENT "Icon ${size}x${size}"
    VERBATIM)
  list(APPEND KORVANE_ICON_PNGS ${KORVANE_ICON_OUT}/${size}/korvane-control-centre.png)
  install(FILES ${KORVANE_ICON_OUT}/${size}/korvane-control-centre.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(korvane_desktop_icons ALL DEPENDS ${KORVANE_ICON_PNGS})

install(TARGETS korvane_desktop korvane_server RUNTIME DESTINATION bin)
install(FILES ${KORVANE_PACKAGING}/korvane-control-centre.desktop DESTINATION share/applications)
install(FILES ${KORVANE_PACKAGING}/korvane-control-centre.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${KORVANE_PACKAGING}/korvane-server.service DESTINATION lib/systemd/system)
install(FILES ${KORVANE_PACKAGING}/korvane.sysusers DESTINATION lib/sysusers.d RENAME korvane.conf)
install(FILES ${KORVANE_PACKAGING}/korvane-server.default DESTINATION /etc/default RENAME korvane-server)
install(FILES ${KORVANE_PACKAGING}/README ${KORVANE_PACKAGING}/copyright DESTINATION share/doc/korvane)
# The client the server hands out (the desktop program carries its own bundle).
install(DIRECTORY ${KORVANE_CLIENT_DIST}/ DESTINATION share/korvane/client)

configure_file(${KORVANE_PACKAGING}/conffiles.in ${CMAKE_CURRENT_BINARY_DIR}/debian/conffiles @ONLY)
foreach(script postinst prerm postrm)
  configure_file(${KORVANE_PACKAGING}/${script} ${CMAKE_CURRENT_BINARY_DIR}/debian/${script} COPYONLY)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Korvane project")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Korvane: Control Centre, an emergency control room simulation")
set(CPACK_PACKAGE_DESCRIPTION "Work a shift as 999 call handler and dispatcher for ambulance, police and fire.
The package holds the desktop program korvane-desktop (one window; offline
play needs nothing else) and the game server korvane-server, run by systemd
as the user korvane on 127.0.0.1:8080 with its state in /var/lib/korvane.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Korvane project <korvane@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_BINARY_DIR}/debian/conffiles
  ${CMAKE_CURRENT_BINARY_DIR}/debian/postinst
  ${CMAKE_CURRENT_BINARY_DIR}/debian/prerm
  ${CMAKE_CURRENT_BINARY_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The package, extracted into a temporary root and run from there.
add_test(NAME Desktop.Package
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/package_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/CPackConfig.cmake)
set_tests_properties(Desktop.Package PROPERTIES LABELS host TIMEOUT 240 RUN_SERIAL TRUE)
