# Firmware modules and the firmware object.
#
# Every firmware folder declares its sources with tovi_firmware_module(). On the host all modules end up
# in one firmware object (see tools/build/fwlink.sh: their renamed objects, which the linker takes as
# one) that executables link with tovi_link_firmware(); on cm4 the same modules are compiled for the Cortex-M4F and linked into one
# relocatable object whose size is reported and whose undefined symbols must all be on the platform's
# list (tools/build/linkcheck.sh, tools/build/cm4-platform.list).

set(TOVI_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
get_filename_component(TOVI_ROOT ${TOVI_ROOT} ABSOLUTE)

# Layers. Every firmware module has an include target of its own, fw_<module>_headers: its header
# folders and the modules its headers include. A module's sources see those, plus the modules it
# declares as DEPENDS, and nothing else, so an include across a layer the module does not declare
# fails to compile. The platform's target-neutral API headers are modules of this kind too: rtos
# (sim/kernel/include), cmsis (sim/core/include) and kits (sim/kits/include).
#
# Host code (sim/, tests/) sees the headers of every module through tovi_fw_headers.
add_library(tovi_fw_headers INTERFACE)

# Floors. A module's folder puts it on a floor: applications/ is the top floor; lib/ and targets/ (the
# shared libraries and the chip's main, HAL, network-stack port and configuration) stand one floor
# below it, together, because each names the other (the HAL uses the toolbox, the Matter glue the
# HAL); core_libs/ is the ground floor. A module names (DEPENDS, PUBLIC_DEPENDS) modules of its own
# floor or of floors below it, never of a floor above. A module elsewhere (the Matter SDK stand-in in
# sim/, a third-party library) and a header set stand on no floor: any module may name them. The
# composition roots, which see every service and application so as to wire them together, are
# declared ROOT and may name any floor.
set(TOVI_FW_FLOORS core_libs 1 lib 2 targets 2 applications 3)
# The folder the floors' folders lie in (a build probe sets its own).
if(NOT DEFINED TOVI_FW_FLOOR_BASE)
  set(TOVI_FW_FLOOR_BASE ${CMAKE_SOURCE_DIR})
endif()
set(TOVI_FW_FLOOR_NAMES "" core_libs "lib and targets" applications)

# The linker of host programs. Every test program and the firmware link the whole firmware, so the
# linker sets the pace of a relink: lld (Debian's lld, which the setup installs) takes about half the
# time of GNU ld for the firmware. TOVI_HOST_LINKER names the linker for -fuse-ld= (lld, mold, gold,
# bfd); empty takes lld where the compiler can use it and the compiler's own linker otherwise;
# "default" always takes the compiler's own.
set(TOVI_HOST_LINKER "" CACHE STRING "Linker of host programs (-fuse-ld=): lld, mold, gold, bfd; empty: lld if usable; default: the compiler's")
if(TOVI_TARGET_KIND STREQUAL "host" AND NOT TOVI_HOST_LINKER STREQUAL "default")
  include(CheckLinkerFlag)
  if(TOVI_HOST_LINKER STREQUAL "")
    check_linker_flag(CXX -fuse-ld=lld TOVI_HOST_LINKER_LLD)
    if(TOVI_HOST_LINKER_LLD)
      add_link_options(-fuse-ld=lld)
    endif()
  else()
    check_linker_flag(CXX -fuse-ld=${TOVI_HOST_LINKER} TOVI_HOST_LINKER_USABLE_${TOVI_HOST_LINKER})
    if(NOT TOVI_HOST_LINKER_USABLE_${TOVI_HOST_LINKER})
      message(FATAL_ERROR "TOVI_HOST_LINKER=${TOVI_HOST_LINKER}: the compiler cannot link with it")
    endif()
    add_link_options(-fuse-ld=${TOVI_HOST_LINKER})
  endif()
endif()

if(TOVI_TARGET_KIND STREQUAL "host")
  set(TOVI_FW_TARGET_FLAGS -fno-builtin -U_FORTIFY_SOURCE -funsigned-char -msse2 -mfpmath=sse)
  set(TOVI_FW_CXX_FLAGS -faligned-new=8)
else()
  # Cross build: host-only headers stop with #error, so firmware code stays free of Linux knowledge.
  set(TOVI_FW_TARGET_FLAGS -isystem ${TOVI_ROOT}/tools/build/hostonly)
  set(TOVI_FW_CXX_FLAGS)
endif()
set(TOVI_FW_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter)
# Firmware code uses no RTTI (the chip build has none). The sanitizer builds give its classes type
# information all the same, so that the sanitizer's dynamic type check holds on calls host code makes
# through firmware objects (tests constructing the firmware's classes).
if(TOVI_SANITIZE AND TOVI_TARGET_KIND STREQUAL "host")
  set(TOVI_FW_RTTI -frtti)
else()
  set(TOVI_FW_RTTI -fno-rtti)
endif()

# Applies the firmware compile flags to a target. THIRD_PARTY code is compiled without -Werror.
function(tovi_firmware_flags target)
  cmake_parse_arguments(A "THIRD_PARTY" "" "" ${ARGN})
  target_compile_options(${target} PRIVATE ${TOVI_FW_TARGET_FLAGS}
    $<$<COMPILE_LANGUAGE:CXX>:${TOVI_FW_CXX_FLAGS} -fno-exceptions ${TOVI_FW_RTTI}>)
  if(NOT A_THIRD_PARTY)
    target_compile_options(${target} PRIVATE ${TOVI_FW_WARNINGS})
  endif()
  target_compile_definitions(${target} PRIVATE TOVI_FIRMWARE=1)
  # sim/'s host-side headers that share a folder with the API headers stop with #error.
  target_include_directories(${target} BEFORE PRIVATE ${TOVI_ROOT}/tools/build/simonly)
endfunction()

# tovi_firmware_headers(<name> [INCLUDES dir...] [DEPENDS name...] [DEFINES def...])
# An API's header set, the include target fw_<name>_headers: headers spelled as their upstream spells
# them, which no firmware module of ours writes. These are the platform's target-neutral API (rtos,
# cmsis, kits), the Matter SDK's surface (matter_sdk, with the device's platform folder) and the
# third-party libraries (lwip, mbedtls). DEPENDS are the sets or modules the headers include; whoever
# uses this set sees them too. A firmware module's face is never declared here: see
# tovi_firmware_module.
function(tovi_firmware_headers name)
  cmake_parse_arguments(A "" "" "INCLUDES;DEPENDS;DEFINES" ${ARGN})
  set(target fw_${name}_headers)
  if(NOT TARGET ${target})
    add_library(${target} INTERFACE)
    target_link_libraries(tovi_fw_headers INTERFACE ${target})
  endif()
  foreach(dir ${A_INCLUDES})
    get_filename_component(abs ${dir} ABSOLUTE)
    target_include_directories(${target} INTERFACE ${abs})
  endforeach()
  foreach(dep ${A_DEPENDS})
    target_link_libraries(${target} INTERFACE fw_${dep}_headers)
  endforeach()
  if(A_DEFINES)
    target_compile_definitions(${target} INTERFACE ${A_DEFINES})
  endif()
endfunction()

# tovi_firmware_module(<name> SOURCES ... [PUBLIC_DEPENDS name...] [DEPENDS name...] [DEFINES def...]
#                      [THIRD_PARTY])
# An object library fw_<name> of the firmware, declared in the module's own folder.
#
# Its face is its folder include/<name>/ beside its CMakeLists.txt, and nothing else: its public
# headers as include/<name>/<header>.h, included as <name/header.h>. A module without that folder has
# no face of its own (an entry point, a port, the implementation of an API's header set of the same
# name). Its sources also see their own folder, where the internal headers (*_i.h) stay; its tests
# reach those through the generated fw_<name>_testing, an include target with the module's folder
# (headers included by name or as <name/header.h>), its face and every module it depends on. No other
# firmware module sees them. PUBLIC_DEPENDS are the modules the public headers include, nothing more;
# DEPENDS are the further modules its sources include.
#
# A module cannot name its face: INCLUDES and INCLUDE_AS, the older form, are refused when the build
# is configured. A THIRD_PARTY module (compiled without -Werror, no testing target) has its upstream's
# faces, declared as a header set of the same name with tovi_firmware_headers. ROOT marks a
# composition root (see Floors); the floors are checked once every module is declared
# (tovi_check_firmware_floors).
function(tovi_firmware_module name)
  cmake_parse_arguments(A "THIRD_PARTY;ROOT" "" "SOURCES;INCLUDES;INCLUDE_AS;PUBLIC_DEPENDS;DEPENDS;DEFINES" ${ARGN})
  if(DEFINED A_INCLUDES OR DEFINED A_INCLUDE_AS OR "INCLUDES" IN_LIST A_KEYWORDS_MISSING_VALUES
     OR "INCLUDE_AS" IN_LIST A_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "firmware module ${name} names its face: put its public headers under "
                        "${CMAKE_CURRENT_SOURCE_DIR}/include/${name}/ (a third-party library's "
                        "headers are a header set: tovi_firmware_headers)")
  endif()
  set(target fw_${name})
  add_library(${target} OBJECT ${A_SOURCES})
  set(face)
  if(NOT A_THIRD_PARTY AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include/${name})
    set(face ${CMAKE_CURRENT_SOURCE_DIR}/include)
    file(GLOB beside RELATIVE ${face} ${face}/*)
    list(REMOVE_ITEM beside ${name})
    if(beside)
      message(FATAL_ERROR "firmware module ${name} names its face beside include/${name}/: ${beside}")
    endif()
  endif()
  if(NOT A_THIRD_PARTY)
    # Internal headers by name or as <name/header.h>, as the module's tests see them.
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/testing/${name})
  endif()
  tovi_firmware_headers(${name} INCLUDES ${face} DEPENDS ${A_PUBLIC_DEPENDS})
  foreach(dep ${name} ${A_DEPENDS})
    target_link_libraries(${target} PRIVATE fw_${dep}_headers)
  endforeach()
  set_property(TARGET ${target} PROPERTY TOVI_SEES ${name} ${A_DEPENDS})
  tovi_firmware_floor(floor ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(TARGET ${target} PROPERTY TOVI_FLOOR ${floor})
  set_property(TARGET ${target} PROPERTY TOVI_ROOT_MODULE ${A_ROOT})
  set_property(TARGET ${target} PROPERTY TOVI_NAMES ${A_PUBLIC_DEPENDS} ${A_DEPENDS})
  if(A_THIRD_PARTY)
    tovi_firmware_flags(${target} THIRD_PARTY)
  else()
    tovi_firmware_testing(${name} ${CMAKE_CURRENT_SOURCE_DIR} ${A_DEPENDS})
    tovi_firmware_flags(${target})
  endif()
  if(A_DEFINES)
    target_compile_definitions(${target} PRIVATE ${A_DEFINES})
  endif()
  set_property(GLOBAL APPEND PROPERTY TOVI_FW_MODULES ${target})
endfunction()

# The floor of a module in folder `dir` (see Floors): 0 outside the floors' folders.
function(tovi_firmware_floor out dir)
  file(RELATIVE_PATH rel ${TOVI_FW_FLOOR_BASE} ${dir})
  string(REGEX REPLACE "/.*" "" top "${rel}")
  set(floors ${TOVI_FW_FLOORS})
  set(floor 0)
  while(floors)
    list(POP_FRONT floors folder level)
    if(top STREQUAL folder)
      set(floor ${level})
    endif()
  endwhile()
  set(${out} ${floor} PARENT_SCOPE)
endfunction()

# Refuses, when the build is configured, a module that names one of a floor above its own.
function(tovi_check_firmware_floors)
  get_property(modules GLOBAL PROPERTY TOVI_FW_MODULES)
  foreach(target ${modules})
    get_target_property(floor ${target} TOVI_FLOOR)
    get_target_property(root ${target} TOVI_ROOT_MODULE)
    if(root OR floor EQUAL 0)
      continue()
    endif()
    get_target_property(names ${target} TOVI_NAMES)
    foreach(dep ${names})
      if(NOT TARGET fw_${dep})
        continue()  # a header set
      endif()
      get_target_property(dep_floor fw_${dep} TOVI_FLOOR)
      if(dep_floor GREATER floor)
        string(REGEX REPLACE "^fw_" "" name ${target})
        list(GET TOVI_FW_FLOOR_NAMES ${floor} here)
        list(GET TOVI_FW_FLOOR_NAMES ${dep_floor} above)
        message(FATAL_ERROR "firmware module ${name} (${here}) names ${dep} (${above}), a floor above "
                            "its own: a module names modules of its floor or below (a composition root "
                            "that wires them together is declared ROOT)")
      endif()
    endforeach()
  endforeach()
endfunction()

# fw_<name>_testing: what a module's own tests see of it (see tovi_firmware_module). Host code only:
# no firmware module links it.
function(tovi_firmware_testing name dir)
  set(target fw_${name}_testing)
  add_library(${target} INTERFACE)
  set(root ${CMAKE_BINARY_DIR}/testing/${name})
  file(MAKE_DIRECTORY ${root})
  file(REMOVE ${root}/${name})
  file(CREATE_LINK ${dir} ${root}/${name} SYMBOLIC)
  target_include_directories(${target} INTERFACE ${dir} ${root})
  foreach(dep ${name} ${ARGN})
    target_link_libraries(${target} INTERFACE fw_${dep}_headers)
  endforeach()
endfunction()

# tovi_firmware_probe(<target> LIKE <module> SOURCES ... [DEFINES def...])
# An object library outside the default build, compiled as the sources of <module> are (the same
# headers, the same flags), for tests that show which includes a layer admits.
function(tovi_firmware_probe target)
  cmake_parse_arguments(A "" "LIKE" "SOURCES;DEFINES" ${ARGN})
  add_library(${target} OBJECT EXCLUDE_FROM_ALL ${A_SOURCES})
  get_target_property(sees fw_${A_LIKE} TOVI_SEES)
  foreach(dep ${sees})
    target_link_libraries(${target} PRIVATE fw_${dep}_headers)
  endforeach()
  tovi_firmware_flags(${target})
  target_compile_definitions(${target} PRIVATE ${A_DEFINES})
endfunction()

# tovi_firmware_object(<name> MODULES <object libraries...> [RUNTIME_FROM_HOST])
# Host only: builds one redirected firmware object, fwobj/<name>.o, from object libraries, with the
# symbol check. The file is a linker script naming the renamed objects (they stay in fwobj/<name>.o.d/),
# rewritten only when one of them changed, so the programs that link it link again only then. RUNTIME_FROM_HOST is for build probes only: the test program supplies the redirected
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
    DEPENDS ${objs} ${A_MODULES} ${TOVI_ROOT}/tools/build/fwlink.sh ${TOVI_ROOT}/tools/build/fwrename.awk
            ${TOVI_ROOT}/tools/build/symcheck.sh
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
  tovi_check_firmware_floors()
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
