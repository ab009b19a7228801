// A test aid outside the firmware image: once the firmware's network stack runs, a UDP pcb of that
// stack on every IPv6 address and `port` sends each datagram back to its sender. Host only.
//
// The firmware program links its hook (udp_echo_hook.cpp), so that the program's --udp-echo starts
// it; an in-process test calls test_udp_echo_start itself.
#pragma once

#include <stdint.h>

// Starts a task of the simulated kernel that opens the echo; call once, before the firmware starts or
// from a firmware context.
void test_udp_echo_start(uint16_t port);
