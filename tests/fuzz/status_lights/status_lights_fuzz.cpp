// The status lights' check of a channel command: taken exactly when it is one 4-byte command of a
// known preset (Off, and the three others).
#include "fuzz_check.h"
#include "fuzz_firmware.h"
#include "status_lights_i.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static_assert(sizeof(StatusLightsCommand) == 4);
    const bool whole = size == 4 && data[0] < 4;
    fuzz::in_firmware([&] {
        FUZZ_REQUIRE(status_lights_command_is_valid(data, size) == whole, "a command of %zu bytes, preset %u",
                     size, size ? data[0] : 0u);
    });
    return 0;
}
