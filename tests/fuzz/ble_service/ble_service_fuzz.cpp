// The BLE service ("BleSrv") end to end: channel-5 frames from the main controller over the real link
// (the main controller's library attached in-process), and a simulated central that connects, reads
// and writes, on the simulated processor; the service started once and kept from input to input.
//
// Input: up to 12 operations, kind u8 (modulo 5):
//   0 size u16, bytes: a channel-5 frame from the main controller (min(size, 600) bytes)
//   1 the central connects;  2 the central leaves
//   3 handle u8, flags u8, size u8, bytes: the central writes the attribute at that handle (flags
//     bit 0: with response)
//   4 handle u8: the central reads it
//
// The contract checked, from the channel's description (ble_i.h), read here on its own: every frame
// the service sends is a header {frame type, command, service index, reserved, data_size u32} and
// exactly data_size bytes, at most 8 + 504 (the status frame: its state and 3 reserved bytes), a Response or a Notification of a command it has; a
// GetStatus request is answered by a Response of 12 bytes, data_size 1, the state at most 5 and the
// three bytes after it zero (no byte of an earlier frame in them); an Enable or Disable request is
// echoed as a Response with its reserved byte and data; a refused frame (over 503 bytes, no whole
// header, data_size past its bytes) and a Response frame of these commands get no answer; a value a
// central wrote reaches the main controller as a ServiceWrite notification {index, length, bytes}
// whose length is its data_size less 2, and only values a central wrote, in order.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ble_test_support.h"
#include "fuzz_check.h"
#include "fuzz_firmware.h"

namespace {

using ble_test::Bytes;
using ble_test::link;

constexpr size_t kMaxOps = 12;

struct Op {
    uint8_t kind;
    uint8_t handle = 0, flags = 0;
    Bytes bytes;
};

void check_frame(const Bytes& f, size_t i) {
    FUZZ_REQUIRE(f.size() >= 8, "frame %zu of %zu bytes", i, f.size());
    const uint32_t data_size = fuzz::le32(f.data() + 4);
    // The status frame alone: its state, then three reserved bytes the data_size does not count.
    const bool status = f[0] == BleIntercomFrameTypeResponse && f[1] == BleCommandGetStatus;
    FUZZ_REQUIRE(status ? f.size() == 12 && data_size == 1 : data_size == f.size() - 8 && f.size() <= 8 + 504,
                 "frame %zu: data_size %u in %zu bytes", i, (unsigned)data_size, f.size());
    FUZZ_REQUIRE((f[0] == BleIntercomFrameTypeResponse || f[0] == BleIntercomFrameTypeNotification) &&
                     f[1] <= BleCommandServiceNotify,
                 "frame %zu: type %u, command %u", i, f[0], f[1]);
}

bool refused(const Bytes& f) {
    return f.size() > 503 || f.size() < 8 || fuzz::le32(f.data() + 4) > f.size() - 8;
}

void run(const std::vector<Op>& ops) {
    static ble_test::Harness* h = [] {
        auto* harness = new ble_test::Harness;
        harness->start();
        return harness;
    }();
    std::vector<Bytes> written;  // values the central wrote and the service took
    for (const Op& op : ops) {
        const size_t before = link().sent.size();
        switch (op.kind) {
            case 0: {
                h->receive(op.bytes);
                h->settle(20);
                const Bytes& f = op.bytes;
                const bool is_command = !refused(f) && f[1] <= BleCommandGetStatus;
                std::vector<Bytes> answers;
                for (size_t i = before; i < link().sent.size(); i++)
                    if (link().sent[i][0] == BleIntercomFrameTypeResponse &&
                        link().sent[i][1] <= BleCommandGetStatus)
                        answers.push_back(link().sent[i]);
                if (!is_command || f[0] == BleIntercomFrameTypeResponse) {
                    FUZZ_REQUIRE(answers.empty() || !is_command,
                                 "a Response frame of command %u answered", f[1]);
                    if (refused(f))
                        FUZZ_REQUIRE(answers.empty(), "a refused frame of %zu bytes answered", f.size());
                    break;
                }
                FUZZ_REQUIRE(answers.size() == 1, "command %u: %zu answers", f[1], answers.size());
                const Bytes& a = answers[0];
                if (f[1] == BleCommandGetStatus) {
                    FUZZ_REQUIRE(a.size() == 12 && fuzz::le32(a.data() + 4) == 1 && a[8] <= BleServiceStateError &&
                                     a[9] == 0 && a[10] == 0 && a[11] == 0 && a[1] == f[1] && a[2] == f[2] &&
                                     a[3] == f[3],
                                 "GetStatus answered with %zu bytes: state %u, after it %02x %02x %02x", a.size(),
                                 a.size() > 8 ? a[8] : 0, a.size() > 9 ? a[9] : 0, a.size() > 10 ? a[10] : 0,
                                 a.size() > 11 ? a[11] : 0);
                } else {
                    Bytes echo = f;
                    echo.resize(8 + fuzz::le32(f.data() + 4));
                    echo[0] = BleIntercomFrameTypeResponse;
                    FUZZ_REQUIRE(a == echo, "command %u: the echo differs from the request", f[1]);
                }
                break;
            }
            case 1:
                sim_ble_central_connect();
                h->settle(20);
                break;
            case 2:
                sim_ble_central_disconnect();
                h->settle(20);
                break;
            case 3: {
                if (sim_ble_central_write(op.handle, op.bytes, op.flags & 1) == 0) written.push_back(op.bytes);
                h->settle(20);
                break;
            }
            default: {
                Bytes value;
                sim_ble_central_read(op.handle, &value);
                h->settle(10);
                break;
            }
        }
    }
    h->settle(30);
    // What the service sent in this input: well formed, and no ServiceWrite but of a written value.
    size_t next = 0;
    for (size_t i = 0; i < link().sent.size(); i++) {
        const Bytes& f = link().sent[i];
        check_frame(f, i);
        if (f[0] != BleIntercomFrameTypeNotification || f[1] != BleCommandServiceWrite) continue;
        FUZZ_REQUIRE(f.size() >= 10 && f[9] == f.size() - 10, "a ServiceWrite of %zu bytes says %u", f.size(),
                     f.size() > 9 ? f[9] : 0);
        const Bytes value(f.begin() + 10, f.end());
        const auto it = std::find(written.begin() + (std::ptrdiff_t)next, written.end(), value);
        FUZZ_REQUIRE(it != written.end(), "a ServiceWrite of %zu bytes no central wrote (in this order)",
                     value.size());
        next = (size_t)(it - written.begin()) + 1;
    }
    link().sent.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<Op> ops;
    size_t at = 0;
    auto u8 = [&] { return at < size ? data[at++] : (uint8_t)0; };
    while (at < size && ops.size() < kMaxOps) {
        Op op;
        op.kind = u8() % 5;
        size_t n = 0;
        if (op.kind == 0) {
            const uint8_t lo = u8();
            n = std::min<size_t>((size_t)(lo | u8() << 8), 600);
        } else if (op.kind == 3) {
            op.handle = u8();
            op.flags = u8();
            n = u8();
        } else if (op.kind == 4) {
            op.handle = u8();
        }
        op.bytes.resize(n);
        for (auto& b : op.bytes) b = u8();
        ops.push_back(std::move(op));
    }
    if (ops.empty()) return 0;
    fuzz::in_firmware([&] {
        sim_nwp_call_log_clear();
        run(ops);
    });
    return 0;
}
