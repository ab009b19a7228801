# Host platform toolchain: the machine's own x86-64 (LP64), not position-independent, so that static
# data and the heap region of the program load below 4 GB, where firmware-visible addresses must lie
# (host task stacks are mapped there too, see sim/kernel). Optional sanitizers for host-asan and
# host-fuzz.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_tovi_host "-fno-pie")
if(TOVI_SANITIZE)
  string(APPEND _tovi_host " -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer")
endif()
set(CMAKE_C_FLAGS_INIT "${_tovi_host}")
set(CMAKE_CXX_FLAGS_INIT "${_tovi_host}")
set(_tovi_link "-no-pie")
if(TOVI_SANITIZE)
  string(APPEND _tovi_link " -fsanitize=address,undefined")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_tovi_link}")
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
