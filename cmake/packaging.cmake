# Install rules and the Debian package of the server. Included by the top-level CMakeLists.txt
# after its folders, since the rules name the calendar-server target of cmd/server.
#
#   cmake --install BUILD --prefix /usr/local    the binary, its manual page, the systemd unit,
#                                                  its settings file and the docs
#   cpack -G DEB --config BUILD/CPackConfig.cmake  calendar-server_VERSION_ARCH.deb under /usr
#
# The version is the project's (project(... VERSION)); nothing else carries one.
if(NOT TARGET calendar-server)
  return()  # a build of some folders alone has nothing to install
endif()
include(GNUInstallDirs)

set(CAL_PACKAGE_MAINTAINER "calendar-server maintainers <maintainers@calendar-server.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

# Every installed file and folder has the mode Debian wants, whatever the modes of the tree it
# comes from (a release archive unpacks its files as 0664) and the umask of the install: 0755
# for the program and the folders, 0644 for the rest. install() and file(INSTALL) give files
# their modes by their kind, not their source's, and make folders with the modes set here.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS calendar-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The unit names /usr/bin/calendar-server, /usr/share/doc/calendar-server and
# /etc/default/calendar-server, where the package puts them. An install under another prefix gets
# a unit that names what it installed (PREFIX/etc/default for the settings, as /usr is the one
# prefix whose settings live in /etc), so the paths are set when installing: the unit is written
# into the build tree for that prefix, then installed from there like the other files.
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
    set(settings_dir /etc/default)
  else()
    set(settings_dir \"\${CMAKE_INSTALL_PREFIX}/etc/default\")
  endif()
  file(READ \"${PROJECT_SOURCE_DIR}/packaging/calendar-server.service\" unit)
  string(REPLACE \"/usr/bin/calendar-server\" \"${cal_bin_dir}/calendar-server\" unit \"\${unit}\")
  string(REPLACE \"/usr/share/doc/calendar-server\" \"${cal_doc_dir}\" unit \"\${unit}\")
  string(REPLACE \"/etc/default/calendar-server\" \"\${settings_dir}/calendar-server\" unit \"\${unit}\")
  file(WRITE \"${PROJECT_BINARY_DIR}/packaging/calendar-server.service\" \"\${unit}\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE
       FILES \"${PROJECT_BINARY_DIR}/packaging/calendar-server.service\")
  file(INSTALL DESTINATION \"\${settings_dir}\" TYPE FILE RENAME calendar-server
       FILES \"${PROJECT_SOURCE_DIR}/packaging/calendar-server.default\")
")

# The manual page and the Debian changelog go compressed, as Debian wants them: gzip -n keeps
# the name and time out of the file, so the same sources give the same bytes. The package is
# native (its version has no Debian revision), so its changelog is changelog.gz, beside the
# project's CHANGELOG.md. Its date is SOURCE_DATE_EPOCH when set, else CHANGELOG.md's time on
# disk: not the time of configuring, which would remake the file on every build.
set(cal_date_format "%a, %d %b %Y %H:%M:%S +0000")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  string(TIMESTAMP CAL_PACKAGE_DATE "${cal_date_format}" UTC)
else()
  file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CHANGELOG.md CAL_PACKAGE_DATE "${cal_date_format}" UTC)
endif()
set(cal_pkg_dir ${PROJECT_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian-changelog.in ${cal_pkg_dir}/changelog @ONLY)
function(cal_gzip out in)
  add_custom_command(OUTPUT ${out} COMMAND sh -c "gzip -9n <\"$1\" >\"$2\"" sh ${in} ${out}
                     DEPENDS ${in} VERBATIM)
endfunction()
cal_gzip(${cal_pkg_dir}/calendar-server.1.gz ${PROJECT_SOURCE_DIR}/packaging/calendar-server.1)
cal_gzip(${cal_pkg_dir}/changelog.gz ${cal_pkg_dir}/changelog)
add_custom_target(cal_package_docs ALL
                  DEPENDS ${cal_pkg_dir}/calendar-server.1.gz ${cal_pkg_dir}/changelog.gz)
install(FILES ${cal_pkg_dir}/calendar-server.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
              ${PROJECT_SOURCE_DIR}/docs/openapi.yaml ${PROJECT_SOURCE_DIR}/packaging/copyright
              ${cal_pkg_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME calendar-server)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "calendar-server")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "HTTP service that keeps users' calendar events in memory")
# Debian shows the extended description as it is written: lines of at most 80 columns (CPack
# indents each by one blank), paragraphs apart.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "calendar-server keeps users' calendar events in memory and serves them over\n"
       "HTTP/1.1: six POST endpoints with JSON answers to create, update and delete\n"
       "events and to list one user's events on a day, in an ISO week or in a month.\n"
       "\n"
       "A systemd unit runs it as a dynamic user, on the port set in\n"
       "/etc/default/calendar-server (8080). Events live only as long as the process.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A cross build's package is for the machine it was built for, under Debian's name for it; a
# native build's is the building machine's (dpkg --print-architecture, CPack's default).
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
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
