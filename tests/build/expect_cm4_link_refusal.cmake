# Compiles SRC as firmware code for the Cortex-M4F and expects the cm4 link check to refuse the object
# for the one unlisted symbol it leaves undefined, and for nothing else.
set(obj ${WORK}/probe_cm4_unlisted.o)
execute_process(
  COMMAND ${CC} -mcpu=cortex-m4 -mfpu=fpv4-sp-d16 -mfloat-abi=hard -mthumb -Os -c ${SRC} -o ${obj}
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the probe did not compile:\n${err}")
endif()
execute_process(COMMAND ${LINKCHECK} ${obj} ${LIST} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the cm4 link check accepted an unlisted undefined symbol")
endif()
if(NOT err MATCHES "supply [^\n]*:\n  tovi_probe_unlisted_platform_call\n$")
  message(FATAL_ERROR "the cm4 link check failed for another reason:\n${err}")
endif()
message(STATUS "refused as expected")
