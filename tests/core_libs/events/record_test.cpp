// The record directory: opens that wait for the create, NULL records as barriers, second creates, and
// the crashes of misuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events_test_util.h"

extern "C" {
#include <tovi/core/log.h>
#include <tovi/core/record.h>
}

using namespace events_test;
using Strings = std::vector<std::string>;

namespace {

// Only the address matters: the tests compare it with what an open returns, and the value 42 is
// never read.
int g_object = 42;

TEST(Record, OpenBeforeCreateWaitsAndTheCreateReleasesEveryOpener) {
    sim_run_in_task([] {
        tovi_log_init();
        tovi_record_init();
        // Starts at 0 and counts up to 3, one give per opener, so the main task can later wait
        // until all three notes are in the trace. Being static, it can be used in the openers'
        // lambda without a capture.
        static SemaphoreHandle_t opened = xSemaphoreCreateCounting(3, 0);
        for (UBaseType_t priority : {10u, 16u, 20u}) {
            spawn("opener", priority, [priority] {
                void* object = tovi_record_open("wifi");
                note_at("opened " + std::to_string(priority) + (object == &g_object ? " ok" : " wrong"));
                xSemaphoreGive(opened);
            });
        }
        set_tick_base();
        // While this task sleeps, the openers can run, whatever their priority, and reach their
        // wait inside the open. The delay also puts the create at tick 20, the tick expected in
        // the trace below.
        vTaskDelay(20);
        EXPECT_EQ(trace(), Strings{}) << "nobody returns before the create";
        tovi_record_create("wifi", &g_object);
        for (int i = 0; i < 3; i++) xSemaphoreTake(opened, portMAX_DELAY);
        // All three return in the tick of the create, ordered by task priority from high to low,
        // although they were spawned from 10 up to 20.
        EXPECT_EQ(trace(), (Strings{"opened 20 ok@20", "opened 16 ok@20", "opened 10 ok@20"}));
        EXPECT_EQ(tovi_record_open("wifi"), &g_object) << "later opens return at once";
    });
}

TEST(Record, AWaitingOpenerDoesNotBlockOtherRecords) {
    sim_run_in_task([] {
        tovi_log_init();
        tovi_record_init();
        // No create for this name follows, so the opener stays inside its open. The create and
        // open of "cli" below must get through meanwhile.
        spawn("opener", 20, [] { tovi_record_open("never"); });
        tovi_record_create("cli", &g_object);
        EXPECT_EQ(tovi_record_open("cli"), &g_object);
    });
}

TEST(Record, NullRecordIsABarrier) {
    sim_run_in_task([] {
        tovi_log_init();
        tovi_record_init();
        static SemaphoreHandle_t opened = xSemaphoreCreateBinary();
        spawn("opener", 20, [] {
            EXPECT_EQ(tovi_record_open("network"), nullptr);
            note("passed");
            xSemaphoreGive(opened);
        });
        vTaskDelay(5);
        // The nullptr that the open returns could not tell a finished wait from a missing record;
        // the empty trace here shows that the opener really waited.
        EXPECT_EQ(trace(), Strings{});
        tovi_record_create("network", nullptr);
        xSemaphoreTake(opened, portMAX_DELAY);
        EXPECT_EQ(trace(), Strings{"passed"});
        EXPECT_EQ(tovi_record_open("network"), nullptr);
    });
}

TEST(Record, CreatingAgainOverANullObjectReplacesIt) {
    sim_run_in_task([] {
        tovi_log_init();
        tovi_record_init();
        tovi_record_create("ble", nullptr);
        // Accepted only because the stored object is still null; over a real object the same call
        // crashes, as SecondCreateOverAnObject shows.
        tovi_record_create("ble", &g_object);
        EXPECT_EQ(tovi_record_open("ble"), &g_object);
    });
}

TEST(Record, NamesAreComparedByContent) {
    sim_run_in_task([] {
        tovi_log_init();
        tovi_record_init();
        char name[] = "intercom";
        tovi_record_create(name, &g_object);
        name[0] = 'X';  // the directory keeps its own copy
        EXPECT_EQ(tovi_record_open("intercom"), &g_object);
    });
}

struct Misuse {
    const char* name;
    std::function<void()> body;
};
EVENTS_TEST_PRINTS_NAME(Misuse)

const Misuse kMisuses[] = {
    {"SecondCreateOverAnObject",
     [] {
         tovi_record_init();
         tovi_record_create("cli", &g_object);
         tovi_record_create("cli", &g_object);
     }},
    {"SecondCreateWithNullOverAnObject",
     [] {
         tovi_record_init();
         tovi_record_create("cli", &g_object);
         tovi_record_create("cli", nullptr);
     }},
    {"CreateWithoutName",
     [] {
         tovi_record_init();
         tovi_record_create(nullptr, &g_object);
     }},
    {"OpenWithoutName",
     [] {
         tovi_record_init();
         tovi_record_open(nullptr);
     }},
    {"CreateWithoutDirectory", [] { tovi_record_create("cli", &g_object); }},
    {"OpenWithoutDirectory", [] { tovi_record_open("cli"); }},
};

class RecordMisuse : public testing::TestWithParam<Misuse> {};

// The body runs in a child process, so the crash does not end the test program. gtest matches the
// message against the child's stderr, which is why the log is sent there before the body runs.
TEST_P(RecordMisuse, CrashesWithACheck) {
    EXPECT_EXIT(sim_run_in_task([] {
                    tovi_log_init();
                    log_to_stderr();
                    GetParam().body();
                }),
                testing::ExitedWithCode(70), "tovi_check failed");
}

INSTANTIATE_TEST_SUITE_P(Misuses, RecordMisuse, testing::ValuesIn(kMisuses),
                         [](const testing::TestParamInfo<Misuse>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
