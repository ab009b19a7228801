# Links OBJ as a firmware object and expects the symbol check to refuse it, naming EXPECT after the
# reason REASON (by default: a call of EXPECT that the firmware does not define).
if(NOT DEFINED REASON)
  set(REASON "does not define:")
endif()
execute_process(
  COMMAND ${FWLINK} ${OUT} ${REDIRECT} ${FORBIDDEN} ${OBJ}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the firmware link accepted an object it should refuse for ${EXPECT}")
endif()
string(FIND "${err}" "${REASON}\n  ${EXPECT}\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the firmware link failed for another reason:\n${err}")
endif()
message(STATUS "refused as expected")
