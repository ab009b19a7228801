// The main controller's decoders of what the firmware sends: Wi-Fi responses (channel 1), BLE frames
// and their values (channel 5), key-backup records (channel 6), and the text made from them.
//
// Input: byte 0 chooses the decoder (modulo 3: Wi-Fi, BLE, keys), the rest is one frame. The
// contract checked, from the channels' descriptions: a frame decodes exactly when it is whole (a
// Wi-Fi response is 1016 bytes; a BLE frame holds its 8-byte header and the data_size it gives; a key
// record is 524 bytes), the fields decoded are the frame's bytes, a BLE frame encodes back to its
// bytes, and the readers and printers take any whole frame (an SSID read stays inside its 34-byte
// field, terminated or not).
#include <cstring>
#include <vector>

#include "ble_codec.h"
#include "fuzz_check.h"
#include "keys.h"
#include "wifi_codec.h"

namespace {

void wifi(const std::vector<uint8_t>& f) {
    const auto r = mainctl::wifi::decode_response(f);
    FUZZ_REQUIRE(r.has_value() == (f.size() == 1016), "a response of %zu bytes", f.size());
    if (!r) return;
    FUZZ_REQUIRE(r->type == f[0] && r->status == f[1], "type or status differ");
    (void)mainctl::wifi::read_mac(*r);
    const auto scan = mainctl::wifi::read_scan(*r);
    FUZZ_REQUIRE(scan.size() <= 28, "%zu scan results", scan.size());
    for (const auto& s : scan) FUZZ_REQUIRE(s.ssid.size() <= 34, "an SSID of %zu bytes", s.ssid.size());
    (void)mainctl::wifi::scan_table(scan);
    const auto info = mainctl::wifi::read_info(*r);
    FUZZ_REQUIRE(info.ssid.size() <= 34, "an SSID of %zu bytes", info.ssid.size());
    (void)mainctl::wifi::info_lines(info);
    (void)mainctl::wifi::status_text(r->status);
}

void ble(const std::vector<uint8_t>& f) {
    const auto frame = mainctl::ble::decode(f);
    const bool whole = f.size() >= 8 && fuzz::le32(f.data() + 4) <= f.size() - 8;
    FUZZ_REQUIRE(frame.has_value() == whole, "a frame of %zu bytes", f.size());
    if (!frame) return;
    const size_t n = fuzz::le32(f.data() + 4);
    FUZZ_REQUIRE(frame->type == f[0] && frame->command == f[1] && frame->service == f[2] &&
                     frame->reserved == f[3] && frame->data.size() == n &&
                     std::equal(frame->data.begin(), frame->data.end(), f.begin() + 8),
                 "fields differ from the bytes");
    const std::vector<uint8_t> again = mainctl::ble::encode(*frame);
    FUZZ_REQUIRE(again.size() == 8 + n && std::equal(again.begin(), again.end(), f.begin()),
                 "the frame does not encode back to its bytes");
    (void)mainctl::ble::service_name(frame->service);
    (void)mainctl::ble::state_name(frame->data.empty() ? 0 : frame->data[0]);
    (void)mainctl::ble::init_result_text(frame->reserved);
    if (const auto value = mainctl::ble::decode_value(frame->data)) {
        const auto& d = frame->data;
        FUZZ_REQUIRE(d.size() >= 2 && value->index == d[0] && value->bytes.size() == d[1] &&
                         2u + d[1] <= d.size() &&
                         std::equal(value->bytes.begin(), value->bytes.end(), d.begin() + 2),
                     "a value differs from its bytes");
    }
}

void keys(const std::vector<uint8_t>& f) {
    const auto r = mainctl::keys::decode(f);
    if (f.size() != mainctl::keys::kRecordSize) {
        FUZZ_REQUIRE(!r, "a record of %zu bytes decoded", f.size());
        return;
    }
    if (!r) return;  // a record may be refused for its size field
    FUZZ_REQUIRE(r->cmd == fuzz::le32(f.data()) && r->address == fuzz::le32(f.data() + 4) &&
                     r->data_size == fuzz::le32(f.data() + 8),
                 "fields differ from the bytes");
    FUZZ_REQUIRE(r->data_size <= mainctl::keys::kBlockSize && r->data.size() == r->data_size &&
                     std::equal(r->data.begin(), r->data.end(), f.begin() + 12),
                 "data of %lu bytes", (unsigned long)r->data_size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::vector<uint8_t> frame(data + 1, data + size);
    switch (data[0] % 3) {
        case 0:
            wifi(frame);
            break;
        case 1:
            ble(frame);
            break;
        default:
            keys(frame);
            break;
    }
    return 0;
}
