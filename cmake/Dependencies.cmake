# Third-party libraries compiled from source with the firmware's own configuration, for the host and
# for cm4: Mbed TLS and lwIP, both part of the firmware. Their sources come from Debian's source
# packages through tools/setup/fetch-deps.sh, under third_party/.

set(TOVI_THIRD_PARTY_DIR ${TOVI_ROOT}/third_party)
set(TOVI_MBEDTLS_DIR ${TOVI_THIRD_PARTY_DIR}/mbedtls)
set(TOVI_LWIP_DIR ${TOVI_THIRD_PARTY_DIR}/lwip)
set(TOVI_DEPS_STAMP ${TOVI_THIRD_PARTY_DIR}/.deps-stamp)

if(NOT EXISTS ${TOVI_DEPS_STAMP}
   OR NOT EXISTS ${TOVI_MBEDTLS_DIR}/include/mbedtls/build_info.h
   OR NOT EXISTS ${TOVI_LWIP_DIR}/src/include/lwip/init.h)
  message(FATAL_ERROR
    "The sources of lwIP and Mbed TLS are missing under ${TOVI_THIRD_PARTY_DIR}.\n"
    "Run tools/setup/fetch-deps.sh (as root: it uses apt-get source), then configure again.")
endif()
# A new fetch (another patch release) re-runs the configuration and its source lists.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TOVI_DEPS_STAMP})
file(STRINGS ${TOVI_DEPS_STAMP} _tovi_deps)
foreach(line ${_tovi_deps})
  string(REPLACE " " ";" fields "${line}")
  list(GET fields 0 name)
  list(GET fields 1 version)
  list(APPEND _tovi_deps_summary "${name} ${version}")
endforeach()
list(JOIN _tovi_deps_summary ", " _tovi_deps_summary)
message(STATUS "Third-party sources: ${_tovi_deps_summary}")

# --- Mbed TLS ---------------------------------------------------------------------------------------
# Every crypto and X.509 source of the library; modules the configuration leaves out compile to
# nothing. TLS, sockets, timing and the file-backed key storage have no place on the chip.
set(TOVI_MBEDTLS_CONFIG_DIR ${TOVI_ROOT}/targets/pq9/config/mbedtls)
file(GLOB _tovi_mbedtls_sources ${TOVI_MBEDTLS_DIR}/library/*.c)
list(FILTER _tovi_mbedtls_sources EXCLUDE REGEX
  "/library/(ssl_[^/]*|mps_[^/]*|debug|net_sockets|timing|psa_its_file)\\.c$")

# The configuration is named by full path: a bare "mbedtls_config.h" would resolve to the library's
# own default file next to build_info.h.
tovi_firmware_headers(mbedtls INCLUDES ${TOVI_MBEDTLS_DIR}/include DEFINES
  "MBEDTLS_CONFIG_FILE=\"${TOVI_MBEDTLS_CONFIG_DIR}/mbedtls_config.h\""
  "MBEDTLS_PSA_CRYPTO_CONFIG_FILE=\"${TOVI_MBEDTLS_CONFIG_DIR}/crypto_config.h\"")
tovi_firmware_module(mbedtls
  SOURCES ${_tovi_mbedtls_sources}
  THIRD_PARTY)
target_include_directories(fw_mbedtls PRIVATE ${TOVI_MBEDTLS_DIR}/library)
if(TOVI_TARGET_KIND STREQUAL "host")
  # Mbed TLS sees a bare-metal platform on the host as on the chip: on a Unix-like system its random
  # generator would call getpid() and gettimeofday() to detect a fork, which the firmware must not
  # reach. Nothing else in this configuration depends on these macros.
  target_compile_options(fw_mbedtls PRIVATE -U__unix__ -U__unix -Uunix)
endif()

# --- lwIP -------------------------------------------------------------------------------------------
# IPv6 only, UDP, with the tcpip thread (options in targets/pq9/lwip/include/lwipopts.h). The sources
# are listed here rather than taken from lwIP's Filelists.cmake, which writes into the source tree.
# Left out: src/api/err.c, which maps err_t to errno values the firmware does not have, and
# src/core/sys.c, whose only function (sys_msleep, unused here) needs semaphores the OS port does not
# provide. With the core lock on, nothing else compiled here reaches lwIP's semaphores.
set(TOVI_LWIP_PORT_DIR ${TOVI_ROOT}/targets/pq9/lwip)
set(_tovi_lwip ${TOVI_LWIP_DIR}/src)
set(_tovi_lwip_sources
  ${_tovi_lwip}/core/init.c
  ${_tovi_lwip}/core/def.c
  ${_tovi_lwip}/core/inet_chksum.c
  ${_tovi_lwip}/core/ip.c
  ${_tovi_lwip}/core/mem.c
  ${_tovi_lwip}/core/memp.c
  ${_tovi_lwip}/core/netif.c
  ${_tovi_lwip}/core/pbuf.c
  ${_tovi_lwip}/core/timeouts.c
  ${_tovi_lwip}/core/udp.c
  ${_tovi_lwip}/core/ipv6/ethip6.c
  ${_tovi_lwip}/core/ipv6/icmp6.c
  ${_tovi_lwip}/core/ipv6/inet6.c
  ${_tovi_lwip}/core/ipv6/ip6.c
  ${_tovi_lwip}/core/ipv6/ip6_addr.c
  ${_tovi_lwip}/core/ipv6/ip6_frag.c
  ${_tovi_lwip}/core/ipv6/mld6.c
  ${_tovi_lwip}/core/ipv6/nd6.c
  ${_tovi_lwip}/api/tcpip.c
  ${_tovi_lwip}/netif/ethernet.c)

# lwIP is part of the firmware (its OS port is targets/pq9/lwip), so its heap and stdio references are
# redirected and checked like every other firmware module's. Its port headers use the core's checks.
tovi_firmware_headers(lwip INCLUDES ${TOVI_LWIP_PORT_DIR}/include ${_tovi_lwip}/include DEPENDS tovi)
tovi_firmware_module(lwip SOURCES ${_tovi_lwip_sources} THIRD_PARTY)
