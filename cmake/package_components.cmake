# Read by cpack for each generator it runs (CPACK_PROJECT_CONFIG_FILE).
# Debian's packages carry the licence in usr/share/doc/PACKAGE/copyright,
# which points to the system's copy of the GPL: a second full copy is what
# its policy asks packages not to ship. Each package has such a copyright
# file and a changelog of its own (the *-docs components).
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL ${CPACK_DB0_DEB_COMPONENTS})
endif()
