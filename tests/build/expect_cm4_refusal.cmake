# Compiles SRC as firmware code for the Cortex-M4F and expects the host-only header guard to stop it.
execute_process(
  COMMAND ${CXX} -mcpu=cortex-m4 -mfpu=fpv4-sp-d16 -mfloat-abi=hard -mthumb -fno-exceptions -fno-rtti
          -std=c++20 -isystem ${HOSTONLY} -c ${SRC} -o /dev/null
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the cm4 build accepted a host-only header")
endif()
if(NOT err MATCHES "host-only header <pthread.h>")
  message(FATAL_ERROR "the cm4 build failed for another reason:\n${err}")
endif()
message(STATUS "refused as expected")
