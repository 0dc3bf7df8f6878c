# Debian's .deb (cpack --preset deb): one package, db0_VERSION_ARCH.deb,
# laid out as Debian's policy asks, so that lintian finds no errors (see
# packaging/README.md for the notes it leaves).
list(APPEND CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: from the libraries the programs link, through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# db0 mount needs fusermount3 to mount as a user (root mounts without it).
if(TARGET db0_mount)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fuse3)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Every component that is installed goes into the one package, but for the
# licence's full text (see cmake/package_components.cmake).
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
