// Helpers of the HAL tests: the firmware's log (and so its crash report) on stderr, where death tests
// read it, and a copy of everything logged for the tests that check log lines.
#pragma once

#include <cstdio>
#include <string>

#include <tovi/core/log.h>

inline std::string& hal_test_log() {
    static std::string text;
    return text;
}

inline void hal_test_log_to_stderr() {
    static bool done = false;
    if (done) return;
    done = true;
    tovi_log_init();
    tovi_log_set_level(ToviLogLevelDebug);
    tovi_log_add_handler(ToviLogHandler{[](const uint8_t* data, size_t size, void*) {
                                            hal_test_log().append(reinterpret_cast<const char*>(data), size);
                                            std::fwrite(data, 1, size, stderr);
                                            std::fflush(stderr);
                                        },
                                        nullptr});
}

// The module's "Init OK" line as the log writes it, without the tick count.
inline std::string hal_test_init_ok_line(const char* tag) {
    return std::string("\x1b[0;32m[I][") + tag + "] \x1b[0mInit OK\r\n";
}
