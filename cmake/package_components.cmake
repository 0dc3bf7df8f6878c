# Read by cpack for each generator it runs (CPACK_PROJECT_CONFIG_FILE).
# Debian's package carries the licence in usr/share/doc/db0/copyright, which
# points to the system's copy of the GPL: a second full copy is what its
# policy asks packages not to ship.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL programs documentation completions)
endif()
