# Turns one scdoc source into a manual page and its gzip -9n copy.
# cmake -DSCDOC=... -DGZIP=... -DSOURCE=db0.1.scd -DPAGE=db0.1 -P build_man_page.cmake
execute_process(COMMAND ${SCDOC} INPUT_FILE ${SOURCE} OUTPUT_FILE ${PAGE} ERROR_VARIABLE error RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT error STREQUAL "")
  file(REMOVE ${PAGE})
  message(FATAL_ERROR "scdoc ${SOURCE}: ${error}")
endif()
execute_process(COMMAND ${GZIP} -9n -c ${PAGE} OUTPUT_FILE ${PAGE}.gz RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${PAGE} failed")
endif()
