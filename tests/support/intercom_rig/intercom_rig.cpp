/*
 * Brings up the simulated hardware, starts the link service in a thread and connects the
 * controller's side to it. with_link does these steps in the order they depend on each other, then
 * runs the test body. The controller and the recorded frames are shared by the whole program.
 */
#include "intercom_rig.h"

namespace intercom_test {

uint64_t ms_now() {
    return sim_time_now_ns() / 1000000;
}

void hal_ready() {
    ASSERT_EQ(sim_kit_clock_run_pll(180000000u), 0);
    tovi_hal_cortex_init_early();
    tovi_hal_dma_init_early();
    tovi_hal_bus_enable(ToviHalBusEGPIO_CLK);
    tovi_hal_bus_enable(ToviHalBusUlpEGPIO_CLK_EN);
    tovi_hal_resources_init();  // the GPIO interrupt lines
    tovi_hal_serial_control_init();
}

Intercom* start_link() {
    tovi_test::spawn("IntercomSrv", [] { intercom_srv(nullptr); });
    return static_cast<Intercom*>(tovi_record_open("intercom"));
}

mainctl::InprocLink& controller() {
    // Created on first use and never deleted, so it outlasts every test; its waits go through the
    // firmware's delay.
    static mainctl::InprocLink* mc = new mainctl::InprocLink([](uint32_t ms) { tovi_delay_ms(ms); });
    return *mc;
}

void with_link(std::function<void(Intercom*, mainctl::Link&)> body) {
    tovi_test::run_in_thread([&] {
        hal_ready();
        controller().attach();
        Intercom* link = start_link();
        ASSERT_TRUE(controller().link().handshake(5000));
        body(link, controller().link());
        controller().detach();
    });
}

size_t count(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    // Going on after the match makes "aa" count twice in "aaaa". The needle must not be empty, or
    // the search would never move on.
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size()))
        n++;
    return n;
}

std::vector<Seen>& seen() {
    // Kept between tests; a test that needs an empty list clears it.
    static std::vector<Seen> frames;
    return frames;
}

void record_receiver(const void* data, size_t size, void* context) {
    // The context pointer holds the channel number itself and is never dereferenced.
    seen().push_back({(uint8_t)(uintptr_t)context, std::string(static_cast<const char*>(data), size)});
}

std::string pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    // i * 7 alone repeats every 256 bytes; i / 251 shifts it. With seed 0, byte 0 is 0 but byte
    // 256 is 1.
    for (size_t i = 0; i < size; i++) s[i] = (char)((i * 7 + seed + i / 251) & 0xFF);
    return s;
}

}  // namespace intercom_test
