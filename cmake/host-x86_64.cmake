# Host platform toolchain: the machine's own x86-64 (LP64), not position-independent, so that static
# data and the heap region of the program load below 4 GB, where firmware-visible addresses must lie
# (host task stacks are mapped there too, see sim/kernel). The sanitizers of host-asan and host-fuzz:
# host-common.cmake.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_tovi_host "-fno-pie")
set(_tovi_link "-no-pie")
include(${CMAKE_CURRENT_LIST_DIR}/host-common.cmake)
