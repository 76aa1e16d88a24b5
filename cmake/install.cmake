# Install rules, the CMake package config (find_package(sheetstream)) and the
# pkg-config file. Hosts load the filter by path and never link it, so what a
# host builds against is the headers; the packages also say where the
# installed filter lies. Every path is relative to the package's own place,
# so an install moved elsewhere (or made with cmake --install --prefix) works.
include(CMakePackageConfigHelpers)

# Directories 0755 whatever the umask of the build, as packages want them.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(SHEETSTREAM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/sheetstream)
set(SHEETSTREAM_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# What a host compiles against: the public headers, and dlopen.
add_library(sheetstream-headers INTERFACE)
target_include_directories(sheetstream-headers INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(sheetstream-headers INTERFACE ${CMAKE_DL_LIBS})
set_target_properties(sheetstream-headers PROPERTIES EXPORT_NAME headers)
set_target_properties(sheetstream PROPERTIES EXPORT_NAME filter)
set_target_properties(sheetstream-hostutil PROPERTIES EXPORT_NAME hostutil)

# Four parts, split as Debian splits a library (cmake/package.cmake makes a
# package of each): the runtime libraries, what a host builds against, the
# command, and the Python binding.
# The filter finds the utility library beside itself ($ORIGIN), so both go
# to the same directory; the unversioned names are for building only.
install(TARGETS sheetstream sheetstream-hostutil
  EXPORT sheetstreamTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
install(TARGETS sheetstream-headers EXPORT sheetstreamTargets
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS sheetstream-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
install(FILES
  ${PROJECT_SOURCE_DIR}/include/sheetstream/filter.h
  ${PROJECT_SOURCE_DIR}/include/sheetstream/host.h
  ${PROJECT_SOURCE_DIR}/include/sheetstream/hostutil.h
  ${PROJECT_SOURCE_DIR}/include/sheetstream/results.h
  ${PROJECT_SOURCE_DIR}/include/sheetstream/host.hpp
  ${PROJECT_SOURCE_DIR}/include/sheetstream/document.hpp
  ${PROJECT_SOURCE_DIR}/include/sheetstream/text.hpp
  ${PROJECT_SOURCE_DIR}/include/sheetstream/trace.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sheetstream COMPONENT development)
# The manual page is docs/sheetstream.1 in the source tree; a package holds
# it compressed, as Debian's policy wants every manual page.
if(SHEETSTREAM_DEBIAN_PACKAGES)
  install(FILES ${CMAKE_BINARY_DIR}/debian/sheetstream.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/docs/sheetstream.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/docs/host-guide.md ${PROJECT_SOURCE_DIR}/docs/output.md
  ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT cli)
# A package states the licence in its copyright file instead.
if(NOT SHEETSTREAM_DEBIAN_PACKAGES)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT cli)
endif()
install(FILES
  ${PROJECT_SOURCE_DIR}/examples/minimal_host.c
  ${PROJECT_SOURCE_DIR}/examples/count_cells.cpp
  ${PROJECT_SOURCE_DIR}/examples/sample.xml
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT cli)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/parallel_batch.sh DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  COMPONENT cli)

# The Python package with its compiled part. Installed, it finds the filter
# through the relative path in _location.py, so a moved installation works;
# the source tree has no such file and never looks outside itself.
if(TARGET sheetstream-python)
  set(SHEETSTREAM_PYTHON_INSTALL_DIR "lib/python3/dist-packages" CACHE STRING
    "Where the Python package is installed, relative to the prefix (Debian's place for every python3)")
  file(RELATIVE_PATH SHEETSTREAM_FILTER_FROM_PYTHON
    ${CMAKE_INSTALL_PREFIX}/${SHEETSTREAM_PYTHON_INSTALL_DIR}/sheetstream
    ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/${CMAKE_SHARED_LIBRARY_PREFIX}sheetstream${CMAKE_SHARED_LIBRARY_SUFFIX}.${SHEETSTREAM_SOVERSION})
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/python/_location.py CONTENT
"\"\"\"Where the installed filter lies, relative to this package (written by the install).\"\"\"

FILTER_FROM_PACKAGE = \"@SHEETSTREAM_FILTER_FROM_PYTHON@\"
" @ONLY)
  file(GLOB SHEETSTREAM_PYTHON_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/python/sheetstream/*.py ${PROJECT_SOURCE_DIR}/python/sheetstream/py.typed)
  install(FILES ${SHEETSTREAM_PYTHON_SOURCES} ${CMAKE_BINARY_DIR}/python/_location.py
    DESTINATION ${SHEETSTREAM_PYTHON_INSTALL_DIR}/sheetstream COMPONENT python)
  install(TARGETS sheetstream-python LIBRARY DESTINATION ${SHEETSTREAM_PYTHON_INSTALL_DIR}/sheetstream
    COMPONENT python)
endif()

install(EXPORT sheetstreamTargets NAMESPACE sheetstream:: DESTINATION ${SHEETSTREAM_CMAKE_DIR} COMPONENT development)

# Hosts load the versioned soname: it is what the runtime package holds.
set(SHEETSTREAM_FILTER_FILE_NAME ${CMAKE_SHARED_LIBRARY_PREFIX}sheetstream${CMAKE_SHARED_LIBRARY_SUFFIX}.${SHEETSTREAM_SOVERSION})
set(SHEETSTREAM_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/sheetstreamConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/sheetstreamConfig.cmake
  INSTALL_DESTINATION ${SHEETSTREAM_CMAKE_DIR}
  PATH_VARS SHEETSTREAM_INSTALL_LIBDIR)
# Until 1.0 a minor version may change the interface.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/sheetstreamConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/sheetstreamConfig.cmake ${CMAKE_BINARY_DIR}/cmake/sheetstreamConfigVersion.cmake
  DESTINATION ${SHEETSTREAM_CMAKE_DIR} COMPONENT development)

file(RELATIVE_PATH SHEETSTREAM_PC_TO_PREFIX
  ${CMAKE_INSTALL_PREFIX}/${SHEETSTREAM_PKGCONFIG_DIR} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" SHEETSTREAM_PC_TO_PREFIX "${SHEETSTREAM_PC_TO_PREFIX}")
set(SHEETSTREAM_PC_DL "")
if(CMAKE_DL_LIBS)
  set(SHEETSTREAM_PC_DL "-l${CMAKE_DL_LIBS}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/sheetstream.pc.in ${CMAKE_BINARY_DIR}/cmake/sheetstream.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/cmake/sheetstream.pc DESTINATION ${SHEETSTREAM_PKGCONFIG_DIR} COMPONENT development)
