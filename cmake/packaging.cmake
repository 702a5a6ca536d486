# Install rules and the Debian package of the server. Included by the top-level CMakeLists.txt
# after its folders, since the rules name the calendar-server target of cmd/server.
#
#   cmake --install BUILD --prefix /usr/local    the binary, the systemd unit, its settings file
#                                                  and the docs
#   cpack -G DEB --config BUILD/CPackConfig.cmake  calendar-server_VERSION_ARCH.deb under /usr
#
# The version is the project's (project(... VERSION)); nothing else carries one.
if(NOT TARGET calendar-server)
  return()  # a build of some folders alone has nothing to install
endif()
include(GNUInstallDirs)

set(CAL_PACKAGE_MAINTAINER "calendar-server maintainers <maintainers@calendar-server.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

install(TARGETS calendar-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The unit names /usr/bin/calendar-server, /usr/share/doc/calendar-server and
# /etc/default/calendar-server, where the package puts them. An install under another prefix gets
# a unit that names what it installed (PREFIX/etc/default for the settings, as /usr is the one
# prefix whose settings live in /etc), so the paths are set when installing.
function(cal_install_path var dir)
  if(IS_ABSOLUTE "${dir}")
    set(${var} "${dir}" PARENT_SCOPE)
  else()
    set(${var} "\${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
cal_install_path(cal_bin_dir ${CMAKE_INSTALL_BINDIR})
cal_install_path(cal_doc_dir ${CMAKE_INSTALL_DOCDIR})
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(settings_file /etc/default/calendar-server)
  else()
    set(settings_file \"\${CMAKE_INSTALL_PREFIX}/etc/default/calendar-server\")
  endif()
  file(READ \"${PROJECT_SOURCE_DIR}/packaging/calendar-server.service\" unit)
  string(REPLACE \"/usr/bin/calendar-server\" \"${cal_bin_dir}/calendar-server\" unit \"\${unit}\")
  string(REPLACE \"/usr/share/doc/calendar-server\" \"${cal_doc_dir}\" unit \"\${unit}\")
  string(REPLACE \"/etc/default/calendar-server\" \"\${settings_file}\" unit \"\${unit}\")
  set(unit_file \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/calendar-server.service\")
  message(STATUS \"Installing: \$ENV{DESTDIR}\${unit_file}\")
  file(WRITE \"\$ENV{DESTDIR}\${unit_file}\" \"\${unit}\")
  message(STATUS \"Installing: \$ENV{DESTDIR}\${settings_file}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/calendar-server.default\"
                 \"\$ENV{DESTDIR}\${settings_file}\" COPYONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unit_file}\" \"\${settings_file}\")
")

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
              ${PROJECT_SOURCE_DIR}/docs/openapi.yaml
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME calendar-server)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "calendar-server")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "HTTP service that keeps users' calendar events in memory")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "calendar-server keeps users' calendar events in memory and serves them over HTTP/1.1: six "
       "POST endpoints with JSON answers to create, update and delete events and to list one "
       "user's events on a day, in an ISO week or in a month. A systemd unit runs it on port 8080.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CAL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What Debian's systemd helpers would add: enable and start on install, restart on upgrade, stop
# on removal, forget on purge. The settings file is a conffile, so an upgrade keeps the
# operator's port.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/deb/postinst ${PROJECT_SOURCE_DIR}/packaging/deb/prerm
    ${PROJECT_SOURCE_DIR}/packaging/deb/postrm ${PROJECT_SOURCE_DIR}/packaging/deb/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
