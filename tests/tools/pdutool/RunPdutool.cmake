# Runs `orx_pdutool encode` with INPUT on standard input (under EMULATOR when
# cross-compiled) and checks that it prints EXPECT.
execute_process(COMMAND ${EMULATOR} ${TOOL} encode INPUT_FILE ${INPUT}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
string(STRIP "${out}" out)
if(NOT rc EQUAL 0 OR NOT out STREQUAL EXPECT)
  message(FATAL_ERROR "orx_pdutool encode gave ${rc}: '${out}', expected '${EXPECT}'")
endif()
