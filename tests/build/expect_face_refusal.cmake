# Configures the probe project of probe_face/ with a module of name MODULE that names its face in the
# form FORM, and expects the configuration to fail with the firmware build's reason.
set(work ${WORK}/probe_face_${MODULE}_${FORM})
file(REMOVE_RECURSE ${work})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SRC} -B ${work} -DTOVI_ROOT=${TOVI_ROOT} -DMODULE=${MODULE}
                        -DFORM=${FORM}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "a module ${MODULE} that names its face (${FORM}) was accepted")
endif()
if(NOT "${out}${err}" MATCHES "firmware module ${MODULE} names its face")
  message(FATAL_ERROR "the configuration failed for another reason:\n${out}${err}")
endif()
message(STATUS "refused as expected")
