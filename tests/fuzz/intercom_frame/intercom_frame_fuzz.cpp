// The link's frame check on the firmware side: any 1024 bytes (a shorter input is padded with zeros)
// are accepted exactly when the model of the frame says they are whole.
#include <cstring>

#include "fuzz_check.h"
#include "intercom_i.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t raw[INTERCOM_FRAME_SIZE] = {};
    memcpy(raw, data, size < sizeof(raw) ? size : sizeof(raw));
    IntercomFrame frame;
    memcpy(&frame, raw, sizeof(frame));
    const bool accepted = intercom_frame_is_valid(&frame);
    FUZZ_REQUIRE(accepted == fuzz::frame_whole_model(raw), "size %u, check 0x%04X", fuzz::le16(raw + 1),
                 fuzz::le16(raw + 1022));
    return 0;
}
