# Configures the probe project of probe_floor/ with a module in folder FROM that names one in folder TO
# (ROOT: the first is a composition root), and expects the configuration to be refused with the
# firmware build's reason (ADMITTED=no) or to succeed (ADMITTED=yes).
set(work ${WORK}/probe_floor_${FROM}_${TO}_${ROOT})
file(REMOVE_RECURSE ${work})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SRC} -B ${work} -DTOVI_ROOT=${TOVI_ROOT} -DFROM=${FROM} -DTO=${TO}
                        -DROOT=${ROOT}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(ADMITTED)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "a module in ${FROM} naming one in ${TO} was refused:\n${out}${err}")
  endif()
  message(STATUS "admitted as expected")
else()
  if(rc EQUAL 0)
    message(FATAL_ERROR "a module in ${FROM} naming one in ${TO} was accepted")
  endif()
  # CMake wraps the message's lines.
  string(REGEX REPLACE "[ \n]+" " " said "${out}${err}")
  if(NOT "${said}" MATCHES "firmware module probe_from \\([^)]*\\) names probe_to \\([^)]*\\), a floor above")
    message(FATAL_ERROR "the configuration failed for another reason:\n${out}${err}")
  endif()
  message(STATUS "refused as expected")
endif()
