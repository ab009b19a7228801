// The BLE service under test: "BleSrv" started in a thread of its own on a fake link (channel-5 frames
// in through its receiver, replies and notifications captured), on the simulated processor, whose
// kit thread delivers the central's events.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <intercom/intercom.h>
#include <tovi/core/kernel.h>
#include <tovi/core/record.h>
#include <tovi/core/semaphore.h>
#include <tovi/core/thread.h>

#include "ble.h"
#include "sim_ble.h"
#include "sim_nwp.h"
#include "tovi_fixture.h"

namespace ble_test {

using Bytes = std::vector<uint8_t>;

// ---- The fake link ----
struct FakeLink {
    IntercomRxCallback rx = nullptr;
    void* rx_context = nullptr;
    std::vector<Bytes> sent;      // channel-5 frames from this side, in order
    uint32_t tx_delay_ticks = 0;  // each send takes this long (a busy link)
    size_t tx_short_by = 0;       // each send takes this many bytes less (a link that gives up)
};
inline FakeLink& link() {
    static FakeLink l;
    return l;
}

// ---- Frames ----
inline Bytes frame(uint8_t type, uint8_t command, uint8_t service, const Bytes& data = {},
                   uint8_t reserved = 0) {
    Bytes f{type, command, service, reserved};
    uint32_t n = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; i++) f.push_back(static_cast<uint8_t>(n >> (8 * i)));
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// ServiceInit data: count, then {index, size, bytes} per entry.
inline Bytes init_data(const std::vector<std::pair<uint8_t, Bytes>>& entries) {
    Bytes d{static_cast<uint8_t>(entries.size())};
    for (const auto& [index, value] : entries) {
        d.push_back(index);
        d.push_back(static_cast<uint8_t>(value.size()));
        d.insert(d.end(), value.begin(), value.end());
    }
    return d;
}

inline Bytes notify_data(uint8_t index, const Bytes& value) {
    Bytes d{index, static_cast<uint8_t>(value.size())};
    d.insert(d.end(), value.begin(), value.end());
    return d;
}

// ---- The service ----
class Harness {
  public:
    // Resets the processor (down) and starts "BleSrv". The kit's events come on its own thread.
    void start() {
        sim_nwp_reset();
        sim_ble_reset();
        const uint8_t address[6] = {0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x00};
        sim_nwp_set_bt_address(address);
        link() = {};
        static int intercom_stand_in;
        tovi_record_create("intercom", &intercom_stand_in);
        tovi_test::ThreadOptions options;
        options.name = "BleSrv";
        options.appid = "ble";
        service_ = tovi_test::spawn([] { ble_srv(nullptr); }, options);
        ble_ = static_cast<Ble*>(tovi_record_open("ble"));
    }

    // One frame from the main controller, as the link's receive thread hands it over.
    void receive(const Bytes& f) {
        ASSERT_NE(link().rx, nullptr);
        link().rx(f.data(), f.size(), link().rx_context);
    }

    // Sends `f` and waits (bounded) for the next frame of this side; empty when none came.
    Bytes request(const Bytes& f, uint32_t wait_ticks = 500) {
        size_t before = link().sent.size();
        receive(f);
        return wait_frame(before, wait_ticks);
    }

    Bytes wait_frame(size_t before, uint32_t wait_ticks = 500) {
        for (uint32_t t = 0; t < wait_ticks && link().sent.size() == before; t += 5) tovi_delay_tick(5);
        return link().sent.size() > before ? link().sent[before] : Bytes{};
    }

    // Gives the service and the worker time to act.
    void settle(uint32_t ticks = 50) { tovi_delay_tick(ticks); }

    Ble* ble() { return ble_; }

  private:
    ToviThread* service_ = nullptr;
    Ble* ble_ = nullptr;
};

}  // namespace ble_test
