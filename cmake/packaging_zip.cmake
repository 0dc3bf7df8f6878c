# The Windows zip (cpack --preset windows, after a build of the `windows`
# preset): db0-VERSION-windows-x86_64.zip, whose one folder of that name
# holds both programs, the licence and README.txt. The zip is the only
# package of a Windows build, so its name is the package's.
list(APPEND CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-windows-x86_64)
