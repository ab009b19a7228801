// The link's two calls the BLE service makes, over the fake link of the tests.
#include <tovi/core/kernel.h>

#include "ble_test_support.h"

extern "C" {

// Stands in for the link: sent frames are recorded in the shared FakeLink, and the receive
// callback is kept there with its context. Other channels are ignored.
size_t intercom_tx(Intercom* instance, IntercomChannel channel, const void* data, size_t data_size,
                   uint32_t timeout) {
    (void)instance;
    (void)timeout;
    ble_test::FakeLink& l = ble_test::link();
    if (l.tx_delay_ticks) tovi_delay_tick(l.tx_delay_ticks);
    if (channel != IntercomChannelBle) return 0;
    size_t taken = data_size > l.tx_short_by ? data_size - l.tx_short_by : 0;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Records the whole frame even when fewer bytes are reported: 8 bytes with tx_short_by 3
    // return 5.
    l.sent.emplace_back(p, p + data_size);
    return taken;
}

void intercom_set_rx_callback(Intercom* instance, IntercomChannel channel, IntercomRxCallback callback,
                              void* context) {
    (void)instance;
    if (channel != IntercomChannelBle) return;
    ble_test::link().rx = callback;
    ble_test::link().rx_context = context;
}

}  // extern "C"
