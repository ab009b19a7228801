// Helpers of the event-loop, timer, record and pipe tests: raw RTOS tasks running a lambda, a trace of
// what happened with the tick it happened at, and the log routed to stderr for death tests.
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "semphr.h"
#include "sim_control.h"
#include "task.h"

extern "C" {
#include <tovi/core/log.h>
}

// Parameter tables print as their row's name (in test listings and failures).
#define EVENTS_TEST_PRINTS_NAME(Type)                                  \
    [[maybe_unused]] void PrintTo(const Type& row, std::ostream* os) { \
        *os << row.name;                                               \
    }

namespace events_test {

struct Task {
    StaticTask_t tcb;
    StackType_t stack[1024];
    std::function<void()> fn;
};

inline std::vector<std::unique_ptr<Task>>& tasks() {
    static std::vector<std::unique_ptr<Task>> v;
    return v;
}

// A task that runs fn and then deletes itself.
inline TaskHandle_t spawn(const char* name, UBaseType_t priority, std::function<void()> fn) {
    tasks().push_back(std::make_unique<Task>());
    Task* t = tasks().back().get();
    t->fn = std::move(fn);
    return xTaskCreateStatic(
        [](void* p) {
            static_cast<Task*>(p)->fn();
            vTaskDelete(nullptr);
        },
        name, 1024, t, priority, t->stack, &t->tcb);
}

// What happened, in order.
inline std::vector<std::string>& trace() {
    static std::vector<std::string> v;
    return v;
}
inline void note(const std::string& s) {
    trace().push_back(s);
}

// The tick relative to a base the test sets.
inline TickType_t& tick_base() {
    static TickType_t base = 0;
    return base;
}
inline void set_tick_base() {
    tick_base() = xTaskGetTickCount();
}
inline TickType_t ticks() {
    return xTaskGetTickCount() - tick_base();
}
inline void note_at(const std::string& s) {
    note(s + "@" + std::to_string(ticks()));
}

// The crash report reaches the log handlers only: copy them to stderr, where death tests look.
inline void log_to_stderr() {
    static bool added = false;
    if (added) return;
    added = true;
    tovi_log_add_handler(ToviLogHandler{
        [](const uint8_t* data, size_t size, void*) { (void)!write(2, data, size); }, nullptr});
}

// Everything the log handlers received.
inline std::string& captured_log() {
    static std::string s;
    return s;
}
inline void capture_log() {
    tovi_log_add_handler(ToviLogHandler{
        [](const uint8_t* data, size_t size, void*) { captured_log().append((const char*)data, size); },
        nullptr});
}

}  // namespace events_test
