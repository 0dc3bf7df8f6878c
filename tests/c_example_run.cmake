# The C example of doc/examples, built against libdb0 as the Windows zip
# ships it (db0.dll, its import library, db0.h), run under the emulator on
# the sample archive: its listing, and a record's bytes exactly.
#   cmake -DEMULATOR=... -DSAMPLE=db0-sample -DEXAMPLE=list_records -DWORK=dir -P c_example_run.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${EMULATOR} ${SAMPLE} gamedata.db0 WORKING_DIRECTORY ${WORK} RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "db0-sample failed: ${made}")
endif()
execute_process(COMMAND ${EMULATOR} ${EXAMPLE} gamedata.db0 WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE listed OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT listed EQUAL 0 OR NOT listing MATCHES "lzo1x         7669  data/monsters.csv\r?\n")
  message(FATAL_ERROR "the listing (status ${listed}):\n${listing}${errors}")
endif()
# A record's bytes go to stdout as they are: no \r added before \n.
execute_process(COMMAND ${EMULATOR} ${EXAMPLE} gamedata.db0 readme.txt WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE read OUTPUT_FILE ${WORK}/readme.txt ERROR_VARIABLE errors)
file(READ ${WORK}/readme.txt bytes HEX)
if(NOT read EQUAL 0 OR NOT bytes STREQUAL "412073616d706c6520617263686976652e0a")
  message(FATAL_ERROR "readme.txt (status ${read}): ${bytes} ${errors}")
endif()
file(REMOVE_RECURSE ${WORK})
