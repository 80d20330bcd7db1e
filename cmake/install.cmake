# SPDX-License-Identifier: MIT
# What `cmake --install` puts in place: the library with its headers, CMake
# package and pkg-config file, the two programs and their manual pages.
include(CMakePackageConfigHelpers)

set(MORVALEN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Morvalen)

install(TARGETS morvalen_library EXPORT MorvalenTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(BUILD_SHARED_LIBS AND MORVALEN_INSTALL_STATIC)
  add_library(morvalen_static_library STATIC $<TARGET_OBJECTS:morvalen_objects>)
  set_target_properties(morvalen_static_library PROPERTIES OUTPUT_NAME morvalen)
  install(TARGETS morvalen_static_library ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# The public interface, include/morvalen/, and nothing else: the headers of
# platform/ and msgbase/ are the library's own business and may change in
# any release.
install(DIRECTORY include/morvalen DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

install(EXPORT MorvalenTargets
  NAMESPACE Morvalen::
  DESTINATION ${MORVALEN_CMAKE_DIR})
configure_package_config_file(cmake/MorvalenConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/MorvalenConfig.cmake
  INSTALL_DESTINATION ${MORVALEN_CMAKE_DIR})
# Before 1.0 a minor release may change the interface.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/MorvalenConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/MorvalenConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/MorvalenConfigVersion.cmake
  DESTINATION ${MORVALEN_CMAKE_DIR})

# The install directories are relative to the prefix (GNUInstallDirs keeps
# them so unless told otherwise), which the file finds from where it lies.
file(RELATIVE_PATH MORVALEN_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" MORVALEN_PC_TO_PREFIX "${MORVALEN_PC_TO_PREFIX}")
configure_file(cmake/morvalen.pc.in ${CMAKE_CURRENT_BINARY_DIR}/morvalen.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/morvalen.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

foreach(program morvalen mbtool mbnntpd)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
foreach(page morvalen.1 mbtool.1)
  if(EXISTS ${PROJECT_SOURCE_DIR}/man/${page})
    install(FILES man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
if(TARGET mbnntpd)
  install(FILES man/mbnntpd.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
  # The news server's systemd units, as examples beside the notifier's.
  install(FILES
    contrib/systemd/mbnntpd.service
    contrib/systemd/mbnntpd.socket
    contrib/systemd/mbnntpd@.service
    contrib/systemd/mbnntpds.socket
    contrib/systemd/mbnntpds@.service
    contrib/systemd/mbnntpd.cfg
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/mbnntpd)
endif()

# How the notifier is meant to run: a systemd service and timer, a cron
# line, a logrotate snippet, and an example configuration.
install(FILES
  examples/scheduling/morvalen.service
  examples/scheduling/morvalen.timer
  examples/scheduling/morvalen.cron
  examples/scheduling/morvalen.logrotate
  demo/work/Morvalen.CFG
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
