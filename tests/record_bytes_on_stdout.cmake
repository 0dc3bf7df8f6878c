# A record's bytes on stdout under the emulator, as they are (no \r put
# before a \n), from db0 cat and from the C example of doc/examples built
# against libdb0 as the Windows zip ships it (db0.dll, its import library,
# db0.h); and the example's listing of the sample archive.
#   cmake -DEMULATOR=... -DSAMPLE=db0-sample -DDB0=db0 -DEXAMPLE=list_records -DWORK=dir -P record_bytes_on_stdout.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${EMULATOR} ${SAMPLE} gamedata.db0 WORKING_DIRECTORY ${WORK} RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "db0-sample failed: ${made}")
endif()
execute_process(COMMAND ${EMULATOR} ${EXAMPLE} gamedata.db0 WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE listed OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT listed EQUAL 0 OR NOT listing MATCHES "lzo1x         7669  data/monsters.csv\r?\n")
  message(FATAL_ERROR "the example's listing (status ${listed}):\n${listing}${errors}")
endif()
foreach(command IN ITEMS "${EXAMPLE};gamedata.db0;readme.txt" "${DB0};cat;gamedata.db0;readme.txt")
  execute_process(COMMAND ${EMULATOR} ${command} WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE read OUTPUT_FILE ${WORK}/readme.txt ERROR_VARIABLE errors)
  file(READ ${WORK}/readme.txt bytes HEX)
  # "A sample archive.\n"
  if(NOT read EQUAL 0 OR NOT bytes STREQUAL "412073616d706c6520617263686976652e0a")
    message(FATAL_ERROR "${command} (status ${read}): ${bytes} ${errors}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
