// Reading what firmware code printed into a pipe side, for tests that drive a shell or a command
// over a pipe (containers/pipe.h): what waits now, and what comes until the writer goes quiet.
#pragma once

#include <stdint.h>

#include <string>

#include <containers/pipe.h>
#include <tovi/core/kernel.h>

namespace test_pipe {

// What waits on `side` now, without waiting.
inline std::string available(PipeSide* side) {
    std::string text(pipe_bytes_available(side), '\0');
    if (!text.empty()) pipe_receive(side, text.data(), text.size());
    return text;
}

// What waits on `side` now; when nothing does, a millisecond of simulated time passes first and the
// answer is empty.
inline std::string take(PipeSide* side) {
    std::string text = available(side);
    if (text.empty()) tovi_delay_ms(1);
    return text;
}

// What arrives on `side` until `quiet_ms` pass without a byte.
inline std::string read_until_quiet(PipeSide* side, uint32_t quiet_ms) {
    std::string text;
    for (uint32_t quiet = 0; quiet < quiet_ms;) {
        const std::string chunk = take(side);
        quiet = chunk.empty() ? quiet + 1 : 0;
        text += chunk;
    }
    return text;
}

}  // namespace test_pipe
