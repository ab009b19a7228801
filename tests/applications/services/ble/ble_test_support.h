// The BLE service under test: "BleSrv" on the real link with the main controller's library attached
// in-process (channel-5 frames sent from it, this side's frames captured), on the simulated
// processor, whose kit thread delivers the central's events.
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

#include <inproc.h>

#include "ble_i.h"
#include "intercom_rig.h"
#include "sim_ble.h"
#include "sim_chip.h"
#include "sim_nwp.h"
#include "tovi_fixture.h"

namespace ble_test {

using Bytes = std::vector<uint8_t>;

// ---- The main controller's side of channel 5 ----
struct ControllerSide {
    std::vector<Bytes> sent;  // channel-5 frames from this side, in order
};
inline ControllerSide& link() {
    static ControllerSide l;
    return l;
}

// The main controller attached in-process, and the bring-up the link needs: the link rig's.
using intercom_test::controller;
using intercom_test::hal_ready;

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
    // Resets the processor (down), brings the link up with the main controller attached in-process,
    // and starts "BleSrv". The kit's events come on its own thread.
    void start() {
        sim_nwp_reset();
        sim_ble_reset();
        const uint8_t address[6] = {0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x00};
        sim_nwp_set_bt_address(address);
        link() = {};
        hal_ready();
        controller().attach();
        tovi_test::spawn("IntercomSrv", [] { intercom_srv(nullptr); });
        tovi_record_open("intercom");
        ASSERT_TRUE(controller().link().handshake(5000));
        controller().link().set_receiver(IntercomChannelBle,
                                         [](const mainctl::Frame& f) { link().sent.push_back(f.data); });
        tovi_test::ThreadOptions options;
        options.name = "BleSrv";
        options.appid = "ble";
        service_ = tovi_test::spawn([] { ble_srv(nullptr); }, options);
        ble_ = static_cast<Ble*>(tovi_record_open("ble"));
        settle(10);  // its receiver is in place
    }

    // One frame from the main controller, over the link.
    void receive(const Bytes& f) {
        ASSERT_TRUE(controller().link().send(IntercomChannelBle, f.data(), f.size(), 1000));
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
