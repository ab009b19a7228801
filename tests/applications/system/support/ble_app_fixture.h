// What the BLE shell applications' tests share: a test body on a firmware thread, with the simulated
// processor and its radio fresh.
#pragma once

#include <functional>

#include <sim_ble.h>
#include <sim_nwp.h>
#include <tovi_fixture.h>

inline void in_ble_firmware(const std::function<void()>& body) {
    tovi_test::run_in_thread([&] {
        sim_nwp_reset();
        sim_ble_reset();
        body();
    });
}
