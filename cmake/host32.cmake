# host32 toolchain: 32-bit x86, not position-independent, so that pointers and size_t have the
# chip's width. Its preset builds without sanitizers; host-common.cmake adds them where TOVI_SANITIZE
# is set, as for the native build.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(_tovi_host "-m32 -fno-pie")
set(_tovi_link "-m32 -no-pie")
include(${CMAKE_CURRENT_LIST_DIR}/host-common.cmake)
set(CMAKE_ASM_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
# Host libraries (OpenSSL and kin) are found through pkg-config: point it at the 32-bit ones.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
