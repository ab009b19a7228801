// The main controller's frame decoder: any 1024 bytes (a shorter input is padded with zeros) decode
// exactly when the model of the frame says they are whole, to the channel and the `size` data bytes,
// and the encoder gives back the same frame for them.
#include <cstring>

#include "frame.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t raw[mainctl::kFrameSize] = {};
    memcpy(raw, data, size < sizeof(raw) ? size : sizeof(raw));
    mainctl::Frame frame;
    const mainctl::FrameCheck check = mainctl::decode_frame(raw, &frame);
    const bool whole = fuzz::frame_whole_model(raw);
    FUZZ_REQUIRE((check == mainctl::FrameCheck::Ok) == whole, "size %u, check 0x%04X", fuzz::le16(raw + 1),
                 fuzz::le16(raw + 1022));
    const size_t data_size = fuzz::le16(raw + 1);
    if (!whole) {
        FUZZ_REQUIRE(check == (data_size > mainctl::kFrameDataMax ? mainctl::FrameCheck::BadSize
                                                                  : mainctl::FrameCheck::BadCheck),
                     "reason %d for size %zu", (int)check, data_size);
        return 0;
    }
    FUZZ_REQUIRE(frame.channel == raw[0] && frame.data.size() == data_size &&
                     (data_size == 0 || memcmp(frame.data.data(), raw + 3, data_size) == 0),
                 "decoded frame differs from its bytes");
    const mainctl::RawFrame again =
        mainctl::encode_frame(frame.channel, frame.data.data(), frame.data.size());
    FUZZ_REQUIRE(memcmp(again.data(), raw, 3 + data_size) == 0 && memcmp(&again[1022], raw + 1022, 2) == 0,
                 "the encoder does not give the frame back");
    return 0;
}
