# GoogleTest from Debian's sources, built for the 32-bit host, and the test helpers.
set(TOVI_GTEST_SRC /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${TOVI_GTEST_SRC} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# tovi_test(<name> SOURCES ... LABELS ... [LIBS ...] [NO_FIRMWARE] [TIMEOUT s])
# A host test executable; every test case runs in its own process (the scheduler starts once per
# process), with a timeout. Timeouts hold on a slow or loaded machine and under emulation: a heavy test
# program (differential and soak tests, many death tests, key derivations) says TIMEOUT 300.
function(tovi_test name)
  cmake_parse_arguments(A "NO_FIRMWARE" "TIMEOUT" "SOURCES;LABELS;LIBS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock tovi_test_main)
  if(NOT A_NO_FIRMWARE)
    tovi_link_firmware(${name})
    target_link_libraries(${name} PRIVATE tovi_sim)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT})
endfunction()
