# SPDX-License-Identifier: MIT
# What `cmake --install` puts in place: the library with its headers, CMake
# package and pkg-config file, the programs and their manual pages, and the
# news server's systemd units.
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
# The news server's systemd units, made for this installation: they run
# the mbnntpd installed here with the configuration in its sysconfdir
# (/etc/fido/mbnntpd.cfg for the prefix /usr). With them the user they run
# as (sysusers.d), the log directory of the sample configuration
# (tmpfiles.d) and the rotation of its log (logrotate.d). systemd reads
# units, sysusers.d and tmpfiles.d under /usr/local/lib as well as /usr/lib;
# logrotate reads only /etc/logrotate.d.
set(MORVALEN_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
  "Where the news server's systemd units are installed (relative: under the prefix)")
set(MORVALEN_SYSTEMD_LIB_DIR "lib" CACHE STRING
  "Where sysusers.d/ and tmpfiles.d/ are installed (relative: under the prefix)")
if(TARGET mbnntpd)
  install(FILES man/mbnntpd.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
  # Made when installing, for the prefix of that installation (`cmake
  # --install --prefix` may name another than the configured one; DESTDIR
  # is where files go, not where they run from). The sysconfdir follows
  # GNUInstallDirs: an absolute one as given, /etc for the prefix /usr,
  # else under the prefix.
  set(units_in ${CMAKE_CURRENT_SOURCE_DIR}/contrib/systemd)
  set(units_out ${CMAKE_CURRENT_BINARY_DIR}/systemd)
  install(CODE "
    set(bindir \"${CMAKE_INSTALL_BINDIR}\")
    set(sysconfdir \"${CMAKE_INSTALL_SYSCONFDIR}\")
    if(NOT IS_ABSOLUTE \"\${bindir}\")
      set(bindir \"\${CMAKE_INSTALL_PREFIX}/\${bindir}\")
    endif()
    if(NOT IS_ABSOLUTE \"\${sysconfdir}\")
      if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
        set(sysconfdir \"/\${sysconfdir}\")
      else()
        set(sysconfdir \"\${CMAKE_INSTALL_PREFIX}/\${sysconfdir}\")
      endif()
    endif()
    set(MORVALEN_NNTPD_PROGRAM \"\${bindir}/mbnntpd\")
    set(MORVALEN_NNTPD_CONFIG \"\${sysconfdir}/fido/mbnntpd.cfg\")
    foreach(unit mbnntpd.service mbnntpd@.service mbnntpds@.service)
      configure_file(\"${units_in}/\${unit}.in\" \"${units_out}/\${unit}\" @ONLY)
    endforeach()
  ")
  install(FILES ${units_out}/mbnntpd.service ${units_out}/mbnntpd@.service ${units_out}/mbnntpds@.service
    ${units_in}/mbnntpd.socket ${units_in}/mbnntpds.socket DESTINATION ${MORVALEN_SYSTEMD_UNIT_DIR})
  install(FILES contrib/systemd/mbnntpd.sysusers
    DESTINATION ${MORVALEN_SYSTEMD_LIB_DIR}/sysusers.d RENAME mbnntpd.conf)
  install(FILES contrib/systemd/mbnntpd.tmpfiles
    DESTINATION ${MORVALEN_SYSTEMD_LIB_DIR}/tmpfiles.d RENAME mbnntpd.conf)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_SYSCONFDIR}")
    set(logrotate_dir ${CMAKE_INSTALL_SYSCONFDIR}/logrotate.d)
  elseif(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(logrotate_dir /${CMAKE_INSTALL_SYSCONFDIR}/logrotate.d)
  else()
    set(logrotate_dir ${CMAKE_INSTALL_SYSCONFDIR}/logrotate.d)
  endif()
  install(FILES contrib/systemd/mbnntpd.logrotate DESTINATION ${logrotate_dir} RENAME mbnntpd)
  install(FILES contrib/systemd/mbnntpd.cfg DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/mbnntpd)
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
