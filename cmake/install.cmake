# Install rules, the CMake package config (find_package(sheetstream)) and the
# pkg-config file. Hosts load the filter by path and never link it, so what a
# host builds against is the headers; the packages also say where the
# installed filter lies. Every path is relative to the package's own place,
# so an install moved elsewhere (or made with cmake --install --prefix) works.
include(CMakePackageConfigHelpers)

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

# The filter finds the utility library beside itself ($ORIGIN), so both go
# to the same directory.
install(TARGETS sheetstream sheetstream-hostutil sheetstream-headers
  EXPORT sheetstreamTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS sheetstream-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/include/sheetstream/filter.h
  ${PROJECT_SOURCE_DIR}/include/sheetstream/host.h
  ${PROJECT_SOURCE_DIR}/include/sheetstream/hostutil.h
  ${PROJECT_SOURCE_DIR}/include/sheetstream/results.h
  ${PROJECT_SOURCE_DIR}/include/sheetstream/host.hpp
  ${PROJECT_SOURCE_DIR}/include/sheetstream/outcome.hpp
  ${PROJECT_SOURCE_DIR}/include/sheetstream/document.hpp
  ${PROJECT_SOURCE_DIR}/include/sheetstream/text.hpp
  ${PROJECT_SOURCE_DIR}/include/sheetstream/trace.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sheetstream)
install(FILES ${PROJECT_SOURCE_DIR}/docs/sheetstream.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/docs/host-guide.md ${PROJECT_SOURCE_DIR}/docs/output.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/examples/minimal_host.c
  ${PROJECT_SOURCE_DIR}/examples/count_cells.cpp
  ${PROJECT_SOURCE_DIR}/examples/sample.xml
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/parallel_batch.sh DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

install(EXPORT sheetstreamTargets NAMESPACE sheetstream:: DESTINATION ${SHEETSTREAM_CMAKE_DIR})

set(SHEETSTREAM_FILTER_FILE_NAME ${CMAKE_SHARED_LIBRARY_PREFIX}sheetstream${CMAKE_SHARED_LIBRARY_SUFFIX})
set(SHEETSTREAM_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/sheetstreamConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/sheetstreamConfig.cmake
  INSTALL_DESTINATION ${SHEETSTREAM_CMAKE_DIR}
  PATH_VARS SHEETSTREAM_INSTALL_LIBDIR)
# Until 1.0 a minor version may change the interface.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/sheetstreamConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/sheetstreamConfig.cmake ${CMAKE_BINARY_DIR}/cmake/sheetstreamConfigVersion.cmake
  DESTINATION ${SHEETSTREAM_CMAKE_DIR})

file(RELATIVE_PATH SHEETSTREAM_PC_TO_PREFIX
  ${CMAKE_INSTALL_PREFIX}/${SHEETSTREAM_PKGCONFIG_DIR} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" SHEETSTREAM_PC_TO_PREFIX "${SHEETSTREAM_PC_TO_PREFIX}")
set(SHEETSTREAM_PC_DL "")
if(CMAKE_DL_LIBS)
  set(SHEETSTREAM_PC_DL "-l${CMAKE_DL_LIBS}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/sheetstream.pc.in ${CMAKE_BINARY_DIR}/cmake/sheetstream.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/cmake/sheetstream.pc DESTINATION ${SHEETSTREAM_PKGCONFIG_DIR})
