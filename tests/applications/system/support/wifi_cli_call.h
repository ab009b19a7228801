// One "wifi_cli_test" command call in the calling firmware thread, as the command table makes it,
// its printed text captured.
#pragma once

#include <cstddef>
#include <string>

#include <tovi/core/string.h>
#include <tovi/core/thread.h>

#include <wifi_cli_test/wifi_cli_test.h>

inline std::string wifi_cli_test(const std::string& args) {
    static std::string out;
    out.clear();
    tovi_thread_set_stdout_callback([](const char* data, size_t size, void*) { out.append(data, size); },
                                    nullptr);
    ToviString* a = tovi_string_alloc_set_str(args.c_str());
    wifi_cli_test_command(nullptr, a, nullptr);
    tovi_string_free(a);
    tovi_thread_stdout_flush();
    tovi_thread_set_stdout_callback(nullptr, nullptr);
    return out;
}
