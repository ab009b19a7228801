# Builds the probe TARGET and expects it to compile (ADMITTED yes) or to fail on HEADER, either not
# found on the module's include path or stopped as a host-side header of sim/ (ADMITTED no).
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "." "\\." header_re "${HEADER}")
if(ADMITTED)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the module's own layers should admit <${HEADER}>:\n${out}${err}")
  endif()
  message(STATUS "admitted as expected")
else()
  if(rc EQUAL 0)
    message(FATAL_ERROR "<${HEADER}> compiled in a module that does not declare its layer")
  endif()
  # GCC's and clang's wording (the host-fuzz build is clang's) of a header not found.
  if(NOT "${out}${err}" MATCHES "${header_re}: No such file|'${header_re}' file not found|host-side header <${header_re}>")
    message(FATAL_ERROR "the probe failed for another reason:\n${out}${err}")
  endif()
  message(STATUS "refused as expected")
endif()
