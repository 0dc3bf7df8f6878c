# Packages made with CPack from the install rules: settings shared by every
# package here, then one file per platform with its generator's own
# (packaging_deb.cmake for Debian's .deb, packaging_zip.cmake for the
# Windows zip). A platform's file appends its
# generator to CPACK_GENERATOR and sets only CPACK_<GENERATOR>_* variables,
# so that the files can sit side by side.

set(CPACK_PACKAGE_NAME db0)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "db0 developers")
set(CPACK_PACKAGE_CONTACT "db0 developers <db0@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unpacks, lists, checks, packs and updates gamedata.db0 game archives")
# Lines of at most 79 characters, as Debian's control files want them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "db0unpack unpacks a game's data archive, gamedata.db0, into a folder tree"
  "below gamedata/, exactly as the archive's directory describes it and never"
  "outside that folder. The directory is coded with LZSS and an adaptive"
  "Huffman code; each file is stored as it is or as one LZO1X block."
  "."
  "The companion tool db0 lists an archive (also as JSON), checks it without"
  "writing anything, unpacks all of it or the records that match glob patterns"
  "into a folder of your choice, and builds an archive from a folder on all"
  "cores. For modders it changes an archive in place without losing what the"
  "game may read (update, compact, pack --like), and on Linux it shows an"
  "archive as a read-only folder through FUSE (mount).")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/COPYING)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
# Per-generator choices made when cpack runs (which components go in).
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package_components.cmake)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  include(${CMAKE_CURRENT_LIST_DIR}/packaging_deb.cmake)
elseif(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/packaging_zip.cmake)
endif()

include(CPack)
