# Debian's .deb (cpack --preset deb): four packages, each
# NAME_VERSION_ARCH.deb, laid out as Debian's policy asks, so that lintian
# finds no errors (see packaging/README.md for the notes it leaves):
#   db0          the tools, their manual pages and completions
#   libdb0-1     the library libdb0.so.1
#   libdb0-dev   the header, the .so link, db0.pc, the CMake package, libdb0(3)
#   python3-db0  the Python module
list(APPEND CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: from the libraries the binaries link, through dpkg-shlibdeps;
# libdb0 itself is found in the build (the packages' own shlibs file
# names it for other packages).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(db0_exact "(= ${PROJECT_VERSION})")
# The components that go into the packages (cmake/package_components.cmake).
set(CPACK_DB0_DEB_COMPONENTS programs documentation completions library libdb0-1-docs development libdb0-dev-docs)

foreach(component IN ITEMS programs documentation completions)
  string(TOUPPER ${component} c)
  set(CPACK_COMPONENT_${c}_GROUP tools)
endforeach()
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME db0)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
# Each package's description begins with its own summary: CPack would put
# the project's before every one of them while it is set.
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
# db0 mount needs fusermount3 to mount as a user (root mounts without it).
if(TARGET db0_mount)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS fuse3)
endif()

set(CPACK_COMPONENT_LIBRARY_GROUP library)
set(CPACK_COMPONENT_LIBDB0-1-DOCS_GROUP library)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libdb0-1)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The ldconfig trigger that Debian's policy asks of a library (CPack's
# postinst and postrm also call ldconfig, which lintian warns of).
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/triggers)
string(JOIN "\n" CPACK_DEBIAN_LIBRARY_DESCRIPTION
  "library for reading and writing gamedata.db0 game archives"
  "libdb0 is the engine of the db0 tools as a shared library with a C API:"
  "it lists an archive's records, reads any record's bytes at any offset or"
  "as a stream, extracts, checks, packs and updates archives, with the same"
  "rules, results and messages as the tools.")

set(CPACK_COMPONENT_DEVELOPMENT_GROUP development)
set(CPACK_COMPONENT_LIBDB0-DEV-DOCS_GROUP development)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libdb0-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libdb0-1 ${db0_exact}")
string(JOIN "\n" CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "development files for libdb0, for gamedata.db0 game archives"
  "The header db0.h, the link to the library, the pkg-config file db0.pc,"
  "the files of CMake's find_package(db0) and the manual page libdb0(3),"
  "for programs that read and write gamedata.db0 archives with libdb0.")

if(TARGET db0_python)
  list(APPEND CPACK_DB0_DEB_COMPONENTS python python3-db0-docs)
  set(CPACK_COMPONENT_PYTHON_GROUP python)
  set(CPACK_COMPONENT_PYTHON3-DB0-DOCS_GROUP python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-db0)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "libdb0-1 ${db0_exact}, python3 (>= ${DB0_PYTHON_VERSION}), python3 (<< ${DB0_PYTHON_NEXT_VERSION})")
  string(JOIN "\n" CPACK_DEBIAN_PYTHON_DESCRIPTION
    "Python module for reading and writing gamedata.db0 game archives"
    "The module db0 gives Python scripts libdb0: an archive's records, each"
    "record's bytes whole or as a seekable file streamed in bounded memory,"
    "extraction with progress, packing, updating and checking, with errors"
    "that carry the db0 tool's messages.")
endif()
