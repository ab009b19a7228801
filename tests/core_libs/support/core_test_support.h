// Helpers of the core-runtime tests: tasks that run a lambda, running code as an interrupt handler or
// with interrupts masked, capturing log output, and log output on stderr for death tests.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "cmsis_core.h"
#include "sim_control.h"
#include "task.h"

#include <tovi/core/log.h>

namespace core_test {

struct TestTask {
    StaticTask_t tcb;
    StackType_t stack[1024];
    std::function<void()> fn;
};

inline std::vector<std::unique_ptr<TestTask>>& test_tasks() {
    static std::vector<std::unique_ptr<TestTask>> tasks;
    return tasks;
}

// A task that runs fn and then deletes itself.
inline TaskHandle_t spawn(const char* name, UBaseType_t priority, std::function<void()> fn) {
    test_tasks().push_back(std::make_unique<TestTask>());
    TestTask* t = test_tasks().back().get();
    t->fn = std::move(fn);
    return xTaskCreateStatic(
        [](void* p) {
            static_cast<TestTask*>(p)->fn();
            vTaskDelete(nullptr);
        },
        name, 1024, t, priority, t->stack, &t->tcb);
}

// Interrupt line and level the tests use for "an interrupt": a line no model owns, at a level that
// may call the RTOS (5 and less urgent).
constexpr unsigned kTestLine = 10;
constexpr unsigned kTestLevel = 6;

// Runs fn as the handler of the test line; returns once it has run.
inline void run_in_isr(const std::function<void()>& fn, unsigned line = kTestLine,
                       unsigned level = kTestLevel) {
    bool ran = false;
    sim_irq_inject(line, level, [&] {
        fn();
        ran = true;
    });
    sim_irq_set_handler(line, {});
    EXPECT_TRUE(ran) << "the injected handler did not run at once";
}

// Runs fn in the current thread with interrupts masked (PRIMASK).
inline void run_masked(const std::function<void()>& fn) {
    __disable_irq();
    fn();
    __enable_irq();
}

// Every byte the log hands to its handlers while the capture exists, and the single calls.
class LogCapture {
  public:
    LogCapture() { EXPECT_TRUE(tovi_log_add_handler(handler())); }
    ~LogCapture() { tovi_log_remove_handler(handler()); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    ToviLogHandler handler() { return ToviLogHandler{&LogCapture::callback, this}; }
    const std::string& text() const { return text_; }
    const std::vector<std::string>& calls() const { return calls_; }
    void clear() {
        text_.clear();
        calls_.clear();
    }

  private:
    static void callback(const uint8_t* data, size_t size, void* context) {
        auto* self = static_cast<LogCapture*>(context);
        std::string chunk(reinterpret_cast<const char*>(data), size);
        self->text_ += chunk;
        self->calls_.push_back(chunk);
    }
    std::string text_;
    std::vector<std::string> calls_;
};

// Log output to stderr, where death tests read the crash report.
inline void stderr_log_handler(const uint8_t* data, size_t size, void*) {
    while (size > 0) {
        ssize_t n = write(2, data, size);
        if (n <= 0) return;
        data += n;
        size -= (size_t)n;
    }
}

// The log as start-up leaves it, with its output on stderr.
inline void log_init_to_stderr() {
    tovi_log_init();
    tovi_log_add_handler(ToviLogHandler{&stderr_log_handler, nullptr});
}

// Matches a text that holds every one of the parts, in this order.
MATCHER_P(ContainsInOrder, parts, "") {
    size_t at = 0;
    for (const std::string& part : parts) {
        size_t found = std::string(arg).find(part, at);
        if (found == std::string::npos) {
            *result_listener << "missing, in order: \"" << part << "\"";
            return false;
        }
        at = found + part.size();
    }
    return true;
}

}  // namespace core_test
