// Helpers of the host-kernel tests: tasks running a lambda on static-style memory, and a log of
// events for ordering assertions.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "task.h"

struct TestTask {
    StaticTask_t tcb;
    StackType_t stack[512];
    std::function<void()> fn;
};

inline std::vector<std::unique_ptr<TestTask>>& test_tasks() {
    static std::vector<std::unique_ptr<TestTask>> v;
    return v;
}

// A task that runs fn and then deletes itself.
inline TaskHandle_t spawn(const char* name, UBaseType_t prio, std::function<void()> fn) {
    test_tasks().push_back(std::make_unique<TestTask>());
    TestTask* t = test_tasks().back().get();
    t->fn = std::move(fn);
    return xTaskCreateStatic(
        [](void* p) {
            static_cast<TestTask*>(p)->fn();
            vTaskDelete(nullptr);
        },
        name, 512, t, prio, t->stack, &t->tcb);
}

// What happened, in order (tasks and handlers append to it).
inline std::vector<std::string>& events() {
    static std::vector<std::string> v;
    return v;
}
inline void note(const std::string& s) {
    events().push_back(s);
}
