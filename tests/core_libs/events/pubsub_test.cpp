// Publish/subscribe: delivery in the publisher's thread, newest subscriber first, publications
// serialised by the channel's mutex, and the crashes of misuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events_test_util.h"

extern "C" {
#include <tovi/core/log.h>
#include <tovi/core/pubsub.h>
}

using namespace events_test;
using Strings = std::vector<std::string>;

namespace {

// Reads the message as an int and the context as a C string, so a channel with this subscriber
// must be given a pointer to a live int. Publishing 1 with context "B" from SimTest records "B 1
// in SimTest"; the task name shows whose thread ran the callback.
void note_message(const void* message, void* context) {
    note(std::string((const char*)context) + " " + std::to_string(*(const int*)message) + " in " +
         pcTaskGetName(nullptr));
}

TEST(PubSub, SubscribersRunNewestFirstInThePublishersThread) {
    sim_run_in_task([] {
        tovi_log_init();
        ToviPubSub* channel = tovi_pubsub_alloc();
        EXPECT_NE(tovi_pubsub_subscribe(channel, note_message, (void*)"A"), nullptr);
        EXPECT_NE(tovi_pubsub_subscribe(channel, note_message, (void*)"B"), nullptr);
        int first = 1, second = 2;
        tovi_pubsub_publish(channel, &first);
        // The publisher's lambda captures nothing, so what it uses has to be reachable through
        // statics.
        static SemaphoreHandle_t done = xSemaphoreCreateBinary();
        static ToviPubSub* shared = channel;
        static int* message = &second;
        spawn("publisher", 10, [] {
            tovi_pubsub_publish(shared, message);
            xSemaphoreGive(done);
        });
        // Blocks until the other task has published: second is a local that must outlive that
        // call, and the trace must be complete before it is compared.
        xSemaphoreTake(done, portMAX_DELAY);
        EXPECT_EQ(trace(),
                  (Strings{"B 1 in SimTest", "A 1 in SimTest", "B 2 in publisher", "A 2 in publisher"}));
    });
}

TEST(PubSub, PublishingWithoutSubscribersDoesNothing) {
    sim_run_in_task([] {
        tovi_log_init();
        ToviPubSub* channel = tovi_pubsub_alloc();
        // A null message is harmless here because no callback is there to dereference it.
        tovi_pubsub_publish(channel, nullptr);
        tovi_pubsub_publish(channel, nullptr);  // the mutex was given back
        tovi_pubsub_subscribe(channel, note_message, (void*)"A");
        int value = 7;
        tovi_pubsub_publish(channel, &value);
        EXPECT_EQ(trace(), Strings{"A 7 in SimTest"});
    });
}

// A subscriber that joins while another thread's publication runs is called by later publications only.
TEST(PubSub, SubscriberAddedDuringAPublicationWaitsForTheNextOne) {
    sim_run_in_task([] {
        tovi_log_init();
        static ToviPubSub* channel = tovi_pubsub_alloc();
        tovi_pubsub_subscribe(
            channel,
            [](const void* message, void*) {
                note("slow " + std::to_string(*(const int*)message) + " starts");
                vTaskDelay(10);  // a higher-priority thread subscribes meanwhile
                note("slow ends");
            },
            nullptr);
        // Joiner wakes at about tick 5, inside the slow callback's 10-tick sleep, and blocks on
        // the channel's mutex. That puts "slow ends" between "joining" and "joined".
        spawn("joiner", 20, [] {
            vTaskDelay(5);
            note("joining");
            tovi_pubsub_subscribe(channel, note_message, (void*)"late");
            note("joined");
        });
        int first = 1, second = 2;
        tovi_pubsub_publish(channel, &first);
        tovi_pubsub_publish(channel, &second);
        // Joiner outranks this task, so it finishes subscribing before the second publish. Message
        // 2 then reaches "late" first, as the newest subscriber, and the slow one after it.
        EXPECT_EQ(trace(), (Strings{"slow 1 starts", "joining", "slow ends", "joined", "late 2 in SimTest",
                                    "slow 2 starts", "slow ends"}));
    });
}

// The name also becomes part of the test's name, so it must be unique and hold only characters
// valid in an identifier.
struct Misuse {
    const char* name;
    std::function<void()> body;
};
EVENTS_TEST_PRINTS_NAME(Misuse)

const Misuse kMisuses[] = {
    {"SubscribeWithoutChannel", [] { tovi_pubsub_subscribe(nullptr, note_message, nullptr); }},
    {"SubscribeWithoutCallback", [] { tovi_pubsub_subscribe(tovi_pubsub_alloc(), nullptr, nullptr); }},
    {"PublishWithoutChannel", [] { tovi_pubsub_publish(nullptr, nullptr); }},
};

class PubSubMisuse : public testing::TestWithParam<Misuse> {};

TEST_P(PubSubMisuse, CrashesWithACheck) {
    // The statement runs in a child process, so the crash ends only that child. The handler has to
    // be added before the body runs, or the check's message would not reach the stderr text being
    // matched.
    EXPECT_EXIT(sim_run_in_task([] {
                    tovi_log_init();
                    log_to_stderr();
                    GetParam().body();
                }),
                testing::ExitedWithCode(70), "tovi_check failed");
}

INSTANTIATE_TEST_SUITE_P(Misuses, PubSubMisuse, testing::ValuesIn(kMisuses),
                         [](const testing::TestParamInfo<Misuse>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
