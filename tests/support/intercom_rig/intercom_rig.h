// The link rig every service's tests use: the firmware's link service on the simulated board, with
// the main controller's library attached in-process (or a scripted peer of the test's own), in
// virtual time. Link the target test_intercom_rig.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sim_board_link.h>
#include <sim_core.h>

#include <inproc.h>
#include <tovi/core/kernel.h>
#include <tovi/core/record.h>
#include <tovi_fixture.h>

#include "intercom_i.h"
#include "sim_chip.h"
#include <tovi_hal/tovi_hal_bus.h>
#include <tovi_hal/tovi_hal_cortex.h>
#include <tovi_hal/tovi_hal_dma.h>
#include <tovi_hal/tovi_hal_resources.h>
#include <tovi_hal/tovi_hal_serial_control.h>

namespace intercom_test {

uint64_t ms_now();

// What the link needs of the bring-up: the clock tree, the cycle timer, DMA, GPIO clocks and
// interrupt lines, serial control. In a firmware thread; a failed step fails the test.
void hal_ready();

// Starts the link service and returns the link once it exists (its handshake may still be running).
Intercom* start_link();

// The main controller's side, one for the program (attach it for a test, detach it after).
mainctl::InprocLink& controller();

// Runs body in a firmware thread with the main controller attached and the link up.
void with_link(std::function<void(Intercom*, mainctl::Link&)> body);

// Counts non-overlapping occurrences of `needle`.
size_t count(const std::string& haystack, const std::string& needle);

// A received frame as a receiver saw it.
struct Seen {
    uint8_t channel;
    std::string data;
};

// The frames record_receiver saw, in order.
std::vector<Seen>& seen();

// A link receiver that records every frame in seen(); its context is the channel.
void record_receiver(const void* data, size_t size, void* context);

// `size` bytes of a pattern that differs with `seed` and does not repeat within a frame.
std::string pattern(size_t size, unsigned seed);

}  // namespace intercom_test
