# Links OBJ as a firmware object and expects the symbol check to refuse it, naming EXPECT.
execute_process(
  COMMAND ${FWLINK} ${OUT} ${REDIRECT} ${FORBIDDEN} ${OBJ}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the firmware link accepted an object that calls ${EXPECT} without defining it")
endif()
if(NOT err MATCHES "does not define:\n  ${EXPECT}\n")
  message(FATAL_ERROR "the firmware link failed for another reason:\n${err}")
endif()
message(STATUS "refused as expected")
