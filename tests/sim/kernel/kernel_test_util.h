// Helpers of the host-kernel tests: tasks running a lambda on static-style memory, and a log of
// events for ordering assertions.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "task.h"
#include "test_tasks.h"

// A task that runs fn and then deletes itself.
inline TaskHandle_t spawn(const char* name, UBaseType_t prio, std::function<void()> fn) {
    return test_support::spawn_task<512>(name, prio, std::move(fn));
}

// What happened, in order (tasks and handlers append to it).
inline std::vector<std::string>& events() {
    static std::vector<std::string> v;
    return v;
}
inline void note(const std::string& s) {
    events().push_back(s);
}
