// The link's tests: the firmware's link service on the simulated board, with the main controller's
// library attached in-process (or a scripted peer of the test's own), in virtual time.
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
#include "tovi_hal_bus.h"
#include "tovi_hal_cortex.h"
#include "tovi_hal_dma.h"
#include "tovi_hal_resources.h"
#include "tovi_hal_serial_control.h"

namespace intercom_test {

inline uint64_t ms_now() {
    return sim_time_now_ns() / 1000000;
}

// What the link needs of the bring-up: the clock tree, the cycle timer, DMA, GPIO clocks and
// interrupt lines, serial control.
inline void hal_ready() {
    ASSERT_EQ(sim_kit_clock_run_pll(180000000u), 0);
    tovi_hal_cortex_init_early();
    tovi_hal_dma_init_early();
    tovi_hal_bus_enable(ToviHalBusEGPIO_CLK);
    tovi_hal_bus_enable(ToviHalBusUlpEGPIO_CLK_EN);
    tovi_hal_resources_init();  // the GPIO interrupt lines
    tovi_hal_serial_control_init();
}

// Starts the link service and returns the link once it exists (its handshake may still be running).
inline Intercom* start_link() {
    tovi_test::spawn("IntercomSrv", [] { intercom_srv(nullptr); });
    return static_cast<Intercom*>(tovi_record_open("intercom"));
}

inline mainctl::InprocLink& controller() {
    static mainctl::InprocLink* mc = new mainctl::InprocLink([](uint32_t ms) { tovi_delay_ms(ms); });
    return *mc;
}

// Runs body in a firmware thread with the main controller attached and the link up.
inline void with_link(std::function<void(Intercom*, mainctl::Link&)> body) {
    tovi_test::run_in_thread([&] {
        hal_ready();
        controller().attach();
        Intercom* link = start_link();
        ASSERT_TRUE(controller().link().handshake(5000));
        body(link, controller().link());
        controller().detach();
    });
}

// Counts non-overlapping occurrences of `needle`.
inline size_t count(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size()))
        n++;
    return n;
}

// A received frame as a receiver saw it.
struct Seen {
    uint8_t channel;
    std::string data;
};

inline std::vector<Seen>& seen() {
    static std::vector<Seen> frames;
    return frames;
}

inline void record_receiver(const void* data, size_t size, void* context) {
    seen().push_back({(uint8_t)(uintptr_t)context, std::string(static_cast<const char*>(data), size)});
}

inline std::string pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++) s[i] = (char)((i * 7 + seed + i / 251) & 0xFF);
    return s;
}

}  // namespace intercom_test
