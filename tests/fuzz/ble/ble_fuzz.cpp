// The BLE service's receiver of channel 5, called as the link's receive thread calls it, with a
// service context of the receiver's own objects (the mailbox, its lock, an event loop).
//
// Input: one frame. The contract checked, from the channel's description: a frame is taken exactly
// when it holds a whole header, is at most 503 bytes and its header's data_size fits the bytes after
// the header; a taken frame's header and data are in the mailbox and the mailbox is held; a refused
// frame leaves the mailbox as it was, and free.
#include <cstring>

#include <tovi/core/event_loop.h>
#include <tovi/core/semaphore.h>

#include "ble_i.h"
#include "fuzz_check.h"
#include "fuzz_firmware.h"

namespace {

bool taken_by_model(const uint8_t* data, size_t size) {
    return size >= 8 && size <= 503 && fuzz::le32(data + 4) <= size - 8;
}

Ble* context() {
    static Ble* ble = [] {
        Ble* b = new Ble{};
        b->mailbox_lock = tovi_semaphore_alloc(1, 1);
        b->event_loop = tovi_event_loop_alloc();
        return b;
    }();
    return ble;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::in_firmware([&] {
        Ble* ble = context();
        memset(&ble->mailbox, 0xA5, sizeof(ble->mailbox));
        const uint32_t lost = ble->rx_lost;
        ble_backend_intercom_rx_callback(data, size, ble);
        const bool held = tovi_semaphore_acquire(ble->mailbox_lock, 0) != ToviStatusOk;
        if (!held) tovi_semaphore_release(ble->mailbox_lock);
        FUZZ_REQUIRE(ble->rx_lost == lost, "a free mailbox lost a frame");
        if (!taken_by_model(data, size)) {
            FUZZ_REQUIRE(!held, "a refused frame of %zu bytes holds the mailbox", size);
            const uint8_t* m = reinterpret_cast<const uint8_t*>(&ble->mailbox);
            for (size_t i = 0; i < sizeof(ble->mailbox); i++)
                FUZZ_REQUIRE(m[i] == 0xA5, "a refused frame of %zu bytes changed the mailbox", size);
            return;
        }
        FUZZ_REQUIRE(held, "a whole frame of %zu bytes was not taken", size);
        const size_t used = 8 + fuzz::le32(data + 4);
        FUZZ_REQUIRE(memcmp(&ble->mailbox, data, used) == 0, "the mailbox differs from the frame");
        tovi_semaphore_release(ble->mailbox_lock);
    });
    return 0;
}
