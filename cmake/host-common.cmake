# What both host toolchains (host-x86_64.cmake, host32.cmake) share, included by each after it set
# its own flags in _tovi_host (compile) and _tovi_link (executables): programs are not
# position-independent, and TOVI_SANITIZE (the host-asan and host-fuzz presets) adds
# AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer to both.
if(TOVI_SANITIZE)
  string(APPEND _tovi_host " -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer")
  string(APPEND _tovi_link " -fsanitize=address,undefined")
endif()
set(CMAKE_C_FLAGS_INIT "${_tovi_host}")
set(CMAKE_CXX_FLAGS_INIT "${_tovi_host}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_tovi_link}")
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
