# Debian packages through CPack, one per install component, split as Debian
# splits a library. scripts/package configures a tree with
# SHEETSTREAM_DEBIAN_PACKAGES=ON and CMAKE_INSTALL_PREFIX=/usr, so that the
# libraries land in the multiarch directory, and runs cpack there.
if(NOT SHEETSTREAM_DEBIAN_PACKAGES)
  return()
endif()

set(SHEETSTREAM_DEB_COMPONENTS runtime development cli)
if(TARGET sheetstream-python)
  list(APPEND SHEETSTREAM_DEB_COMPONENTS python)
endif()
set(SHEETSTREAM_DEB_runtime libsheetstream${SHEETSTREAM_SOVERSION})
set(SHEETSTREAM_DEB_development libsheetstream-dev)
set(SHEETSTREAM_DEB_cli sheetstream)
set(SHEETSTREAM_DEB_python python3-sheetstream)

# What every package holds in its documentation directory: the licence in
# Debian's machine-readable form, and a changelog that points at the real one.
set(SHEETSTREAM_DEB_DIR ${CMAKE_BINARY_DIR}/debian)
string(TIMESTAMP SHEETSTREAM_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(SHEETSTREAM_DEB_MAINTAINER "sheetstream maintainers <maintainers@sheetstream.example.org>")
set(SHEETSTREAM_DEB_GZIPPED)
foreach(component IN LISTS SHEETSTREAM_DEB_COMPONENTS)
  set(package ${SHEETSTREAM_DEB_${component}})
  set(SHEETSTREAM_DEB_PACKAGE ${package})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${SHEETSTREAM_DEB_DIR}/${package}/changelog @ONLY)
  list(APPEND SHEETSTREAM_DEB_GZIPPED ${SHEETSTREAM_DEB_DIR}/${package}/changelog)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${SHEETSTREAM_DEB_DIR}/${package}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/debian/${package}.lintian-overrides)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/${package}.lintian-overrides
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package} COMPONENT ${component})
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/docs/sheetstream.1 ${SHEETSTREAM_DEB_DIR}/sheetstream.1 COPYONLY)
list(APPEND SHEETSTREAM_DEB_GZIPPED ${SHEETSTREAM_DEB_DIR}/sheetstream.1)
# -n: no name or time stamp inside, so the same tree gives the same bytes.
set(gzipped_outputs)
foreach(file IN LISTS SHEETSTREAM_DEB_GZIPPED)
  add_custom_command(OUTPUT ${file}.gz COMMAND gzip -9nkf ${file} DEPENDS ${file} VERBATIM)
  list(APPEND gzipped_outputs ${file}.gz)
endforeach()
add_custom_target(sheetstream-debian-files ALL DEPENDS ${gzipped_outputs})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sheetstream)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR sheetstream)
set(CPACK_PACKAGE_CONTACT "${SHEETSTREAM_DEB_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${SHEETSTREAM_DEB_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SHEETSTREAM_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE sheetstream)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(deb_version "${PROJECT_VERSION}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${SHEETSTREAM_DEB_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# ldconfig runs through dpkg's trigger, as debhelper would arrange it.
# CPack also writes maintainer scripts that call ldconfig directly, which
# the trigger makes redundant; scripts/package takes them out again.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "stream filter for SpreadsheetML 2003 workbooks
The sheetstream filter turns SpreadsheetML 2003 workbooks (the XML
spreadsheet format) into a stream of host output calls: the document
properties as tagged, typed values and the sheet text in chunks that can be
resumed from a stored position record.
.
This package holds the filter (libsheetstream.so.0), which hosts load at run
time, and the host utility library with its streaming XML reader
(libsheetstream-hostutil.so.0).")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${SHEETSTREAM_DEB_development})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${SHEETSTREAM_DEB_runtime} (= ${deb_version})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "stream filter for SpreadsheetML 2003 workbooks - development files
The sheetstream filter turns SpreadsheetML 2003 workbooks (the XML
spreadsheet format) into a stream of host output calls.
.
This package holds what a host is built against: the C and C++ headers,
the CMake package (find_package(sheetstream)), the pkg-config file and the
unversioned library links.")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME ${SHEETSTREAM_DEB_cli})
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION text)
# The program loads the filter with dlopen, which shlibdeps cannot see.
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "${SHEETSTREAM_DEB_runtime} (= ${deb_version})")
set(CPACK_COMPONENT_CLI_DESCRIPTION "text and properties of SpreadsheetML 2003 workbooks
The sheetstream command prints the sheet text (sheet names, cells, headers
and footers) and the document properties of SpreadsheetML 2003 workbooks,
as text, TSV, JSON or JSON Lines, for one file or large batches in
parallel, in constant memory.")

if(TARGET sheetstream-python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${SHEETSTREAM_DEB_python})
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  # The compiled part is built for this interpreter's minor version alone.
  find_package(Python3 COMPONENTS Interpreter)
  set(python_minor "${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}")
  math(EXPR python_next "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "${SHEETSTREAM_DEB_runtime} (= ${deb_version}), python3 (>= ${python_minor}~), python3 (<< ${Python3_VERSION_MAJOR}.${python_next})")
  # CPack takes control files by their plain names.
  foreach(script postinst prerm)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/python3-sheetstream.${script}
      ${SHEETSTREAM_DEB_DIR}/python-control/${script} COPYONLY
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
    ${SHEETSTREAM_DEB_DIR}/python-control/postinst ${SHEETSTREAM_DEB_DIR}/python-control/prerm)
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION "text and properties of SpreadsheetML 2003 workbooks - Python 3
The sheetstream module reads SpreadsheetML 2003 workbooks through the
sheetstream filter: read() gives the document properties and every sheet's
cells, iter_cells() streams cells in constant memory, and read_jsonl()
gives the records the sheetstream command prints.")
endif()

include(CPack)
