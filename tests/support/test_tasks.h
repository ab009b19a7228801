// Raw RTOS tasks for tests: a task that runs a function and then deletes itself. Its control block
// and stack live for the rest of the process, as the kernel may read them after the delete.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "FreeRTOS.h"
#include "task.h"

namespace test_support {

template <size_t StackWords>
struct TestTask {
    StaticTask_t tcb;
    StackType_t stack[StackWords];
    std::function<void()> fn;
};

template <size_t StackWords>
std::vector<std::unique_ptr<TestTask<StackWords>>>& test_tasks() {
    static std::vector<std::unique_ptr<TestTask<StackWords>>> tasks;
    return tasks;
}

template <size_t StackWords>
TaskHandle_t spawn_task(const char* name, UBaseType_t priority, std::function<void()> fn) {
    auto& tasks = test_tasks<StackWords>();
    tasks.push_back(std::make_unique<TestTask<StackWords>>());
    TestTask<StackWords>* t = tasks.back().get();
    t->fn = std::move(fn);
    return xTaskCreateStatic(
        [](void* p) {
            static_cast<TestTask<StackWords>*>(p)->fn();
            vTaskDelete(nullptr);
        },
        name, StackWords, t, priority, t->stack, &t->tcb);
}

}  // namespace test_support
