# GoogleTest from Debian's sources, built for the 32-bit host, and the test helpers.
set(TOVI_GTEST_SRC /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${TOVI_GTEST_SRC} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# tovi_add_test_subdirs(): adds every subfolder of the current folder that holds a CMakeLists.txt
# (but support/, the helpers of that folder's tests).
function(tovi_add_test_subdirs)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT children)
  foreach(child ${children})
    get_filename_component(dir ${child} DIRECTORY)
    if(NOT dir STREQUAL "support")
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# The test programs with their sources, one a line ("program source..."), for tools/run-tests --only,
# which builds the programs whose test names match what it is asked for.
set(TOVI_TEST_PROGRAMS ${CMAKE_BINARY_DIR}/test-programs.txt)
file(WRITE ${TOVI_TEST_PROGRAMS} "")

# tovi_test(<name> SOURCES ... LABELS ... [LIBS ...] [NO_FIRMWARE] [SERIAL] [TIMEOUT s])
# A host test executable; every test case runs in its own process (the scheduler starts once per
# process), with a timeout. Timeouts hold on a slow or loaded machine and under emulation: a heavy test
# program (differential and soak tests, many death tests, key derivations) says TIMEOUT 300. SERIAL:
# its cases load the machine on purpose (busy loops at twice the cores, beside real-time checks), so
# each runs alone: beside other tests the load would be theirs too, and more than the case measures.
function(tovi_test name)
  cmake_parse_arguments(A "NO_FIRMWARE;SERIAL" "TIMEOUT" "SOURCES;LABELS;LIBS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  set(serial)
  if(A_SERIAL)
    set(serial RUN_SERIAL TRUE)
  endif()
  add_executable(${name} ${A_SOURCES})
  set(sources)
  foreach(src ${A_SOURCES})
    get_filename_component(src ${src} ABSOLUTE)
    list(APPEND sources ${src})
  endforeach()
  list(JOIN sources " " sources)
  file(APPEND ${TOVI_TEST_PROGRAMS} "${name} ${sources}\n")
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock tovi_test_main)
  if(NOT A_NO_FIRMWARE)
    tovi_link_firmware(${name})
    target_link_libraries(${name} PRIVATE tovi_sim)
  endif()
  # A list of labels passes through three layers of GoogleTest's discovery that each take one level of
  # escapes: unescaped, every label after the first would be read as a property name and take the
  # properties after it (TIMEOUT among them) along.
  string(REPLACE ";" [[\\\\\\\;]] labels "${A_LABELS}")
  # NO_PRETTY_VALUES: every parameterised case here has a name of its own; the value GoogleTest
  # would append to it is mostly a dump of the case's bytes, pointers among them, so a test's name
  # would change from build to build.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    PROPERTIES LABELS "${labels}" TIMEOUT ${A_TIMEOUT} ${serial})
endfunction()
