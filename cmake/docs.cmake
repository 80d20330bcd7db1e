# SPDX-License-Identifier: MIT
# `cmake --build BUILD --target docs`: the reference of the public
# interface with Doxygen (Debian's doxygen), in BUILD/docs/html, installed
# under the documentation directory when it has been built.
find_package(Doxygen QUIET)
if(DOXYGEN_FOUND)
  set(MORVALEN_DOCS_DIR ${CMAKE_BINARY_DIR}/docs)
  configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${CMAKE_BINARY_DIR}/Doxyfile @ONLY)
  add_custom_target(docs
    COMMAND ${DOXYGEN_EXECUTABLE} ${CMAKE_BINARY_DIR}/Doxyfile
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Reference of include/morvalen/ in ${MORVALEN_DOCS_DIR}/html"
    VERBATIM)
  install(DIRECTORY ${MORVALEN_DOCS_DIR}/html/
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/reference
    OPTIONAL)
endif()
