# Firmware modules and the firmware object.
#
# Every firmware folder declares its sources with tovi_firmware_module(). On the host all modules end up
# in one relocatable firmware object (see tools/build/fwlink.sh) that executables link with
# tovi_link_firmware(); on cm4 the same modules are compiled for the Cortex-M4F and linked into one
# relocatable object whose size is reported and whose undefined symbols must all be on the platform's
# list (tools/build/linkcheck.sh, tools/build/cm4-platform.list).

set(TOVI_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
get_filename_component(TOVI_ROOT ${TOVI_ROOT} ABSOLUTE)

# Headers of every firmware module, visible to all firmware modules and to host code.
add_library(tovi_fw_headers INTERFACE)

if(TOVI_TARGET_KIND STREQUAL "host")
  set(TOVI_FW_TARGET_FLAGS -fno-builtin -U_FORTIFY_SOURCE -funsigned-char -msse2 -mfpmath=sse)
  set(TOVI_FW_CXX_FLAGS -faligned-new=8)
else()
  # Cross build: host-only headers stop with #error, so firmware code stays free of Linux knowledge.
  set(TOVI_FW_TARGET_FLAGS -isystem ${TOVI_ROOT}/tools/build/hostonly)
  set(TOVI_FW_CXX_FLAGS)
endif()
set(TOVI_FW_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter)

# Applies the firmware compile flags to a target. THIRD_PARTY code is compiled without -Werror.
function(tovi_firmware_flags target)
  cmake_parse_arguments(A "THIRD_PARTY" "" "" ${ARGN})
  target_compile_options(${target} PRIVATE ${TOVI_FW_TARGET_FLAGS}
    $<$<COMPILE_LANGUAGE:CXX>:${TOVI_FW_CXX_FLAGS} -fno-exceptions -fno-rtti>)
  if(NOT A_THIRD_PARTY)
    target_compile_options(${target} PRIVATE ${TOVI_FW_WARNINGS})
  endif()
  target_compile_definitions(${target} PRIVATE TOVI_FIRMWARE=1)
endfunction()

# tovi_firmware_module(<name> SOURCES ... [INCLUDES dir...] [THIRD_PARTY])
# INCLUDES are added to the headers every firmware module and host code see.
function(tovi_firmware_module name)
  cmake_parse_arguments(A "THIRD_PARTY" "" "SOURCES;INCLUDES;DEFINES" ${ARGN})
  set(target fw_${name})
  add_library(${target} OBJECT ${A_SOURCES})
  foreach(dir ${A_INCLUDES})
    get_filename_component(abs ${dir} ABSOLUTE)
    target_include_directories(tovi_fw_headers INTERFACE ${abs})
  endforeach()
  target_link_libraries(${target} PRIVATE tovi_fw_headers)
  if(A_THIRD_PARTY)
    tovi_firmware_flags(${target} THIRD_PARTY)
  else()
    tovi_firmware_flags(${target})
  endif()
  if(A_DEFINES)
    target_compile_definitions(${target} PRIVATE ${A_DEFINES})
  endif()
  set_property(GLOBAL APPEND PROPERTY TOVI_FW_MODULES ${target})
endfunction()

# tovi_firmware_object(<name> MODULES <object libraries...> [RUNTIME_FROM_HOST])
# Host only: builds one redirected firmware object, fwobj/<name>.o, from object libraries, with the
# symbol check. RUNTIME_FROM_HOST is for build probes only: the test program supplies the redirected
# allocator, so the object need not define it.
function(tovi_firmware_object name)
  cmake_parse_arguments(A "RUNTIME_FROM_HOST" "" "MODULES" ${ARGN})
  set(mode)
  if(A_RUNTIME_FROM_HOST)
    set(mode --runtime-from-host)
  endif()
  set(A_OUTPUT ${CMAKE_BINARY_DIR}/fwobj/${name}.o)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fwobj)
  set(objs)
  foreach(m ${A_MODULES})
    list(APPEND objs $<TARGET_OBJECTS:${m}>)
  endforeach()
  add_custom_command(OUTPUT ${A_OUTPUT}
    COMMAND ${TOVI_ROOT}/tools/build/fwlink.sh ${mode} ${A_OUTPUT}
            ${TOVI_ROOT}/tools/build/redirect.list ${TOVI_ROOT}/tools/build/forbidden.list ${objs}
    DEPENDS ${objs} ${A_MODULES} ${TOVI_ROOT}/tools/build/fwlink.sh ${TOVI_ROOT}/tools/build/symcheck.sh
            ${TOVI_ROOT}/tools/build/redirect.list ${TOVI_ROOT}/tools/build/forbidden.list
    COMMAND_EXPAND_LISTS
    COMMENT "Linking firmware object ${name}")
  add_custom_target(${name}_object DEPENDS ${A_OUTPUT})
endfunction()

# Links a host executable with the firmware object <fwobj> (default: the firmware).
function(tovi_link_firmware target)
  set(fwobj firmware)
  if(ARGC GREATER 1)
    set(fwobj ${ARGV1})
  endif()
  # object paths are fixed by name, so executables can be declared before the object is
  set(file ${CMAKE_BINARY_DIR}/fwobj/${fwobj}.o)
  target_link_libraries(${target} PRIVATE ${file})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${file})
  add_dependencies(${target} ${fwobj}_object)
  target_link_libraries(${target} PRIVATE tovi_fw_headers)
endfunction()

# Called once all folders are added.
function(tovi_finalize_firmware)
  get_property(modules GLOBAL PROPERTY TOVI_FW_MODULES)
  if(TOVI_TARGET_KIND STREQUAL "host")
    tovi_firmware_object(firmware MODULES ${modules})
  else()
    set(objs)
    foreach(m ${modules})
      list(APPEND objs $<TARGET_OBJECTS:${m}>)
    endforeach()
    set(out ${CMAKE_BINARY_DIR}/firmware-cm4.o)
    # The link check: whatever the object leaves undefined must be on the platform's list.
    add_custom_command(OUTPUT ${out}
      COMMAND arm-none-eabi-ld -r -o ${out} ${objs}
      COMMAND ${TOVI_ROOT}/tools/build/linkcheck.sh ${out} ${TOVI_ROOT}/tools/build/cm4-platform.list
      DEPENDS ${objs} ${modules} ${TOVI_ROOT}/tools/build/linkcheck.sh ${TOVI_ROOT}/tools/build/cm4-platform.list
      COMMAND_EXPAND_LISTS
      COMMENT "Linking Cortex-M4F firmware object, with the link check")
    add_custom_target(firmware_cm4 ALL DEPENDS ${out})
    add_custom_target(size-report ALL
      COMMAND ${TOVI_ROOT}/tools/build/size-report.sh ${out}
      DEPENDS firmware_cm4 ${out}
      VERBATIM)
  endif()
endfunction()
