// The time base's event queue: events run in the order of their times, ties in the order they were
// scheduled, and a cancelled event never runs (a second cancel, or one of an event that ran, finds
// nothing). Each case is a script of schedules and cancels, then the order the events ran in.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include <cmsis_core.h>
#include <sim_control.h>
#include <sim_core.h>

namespace {

std::string g_ran;

void record(void* ctx) {
    g_ran += *static_cast<const char*>(ctx);
}

// A step: schedule event `name` `at` ns from the start, or (at < 0) cancel it and expect `cancels`.
struct Step {
    char name;
    long long at;
    bool cancels = true;
};

struct Case {
    const char* what;
    std::vector<Step> steps;
    const char* order;
};

TEST(EventQueue, RunsByTimeThenBySchedulingOrderAndNeverACancelledEvent) {
    const Case cases[] = {
        {"by time", {{'c', 30}, {'a', 10}, {'b', 20}}, "abc"},
        {"ties keep the order scheduled", {{'x', 10}, {'y', 10}, {'z', 10}, {'w', 5}}, "wxyz"},
        {"cancel the first", {{'a', 10}, {'b', 20}, {'a', -1}}, "b"},
        {"cancel the middle of a tie", {{'a', 10}, {'b', 10}, {'c', 10}, {'b', -1}}, "ac"},
        {"cancel the last", {{'a', 10}, {'b', 20}, {'c', 30}, {'c', -1}}, "ab"},
        {"cancel twice", {{'a', 10}, {'b', 20}, {'a', -1}, {'a', -1, false}}, "b"},
        {"a slot used again keeps order",
         {{'a', 50}, {'b', 40}, {'a', -1}, {'c', 40}, {'d', 10}, {'e', 40}},
         "dbce"},
        {"many, cancelled every third",
         {{'h', 80},
          {'g', 70},
          {'f', 60},
          {'e', 50},
          {'d', 40},
          {'c', 30},
          {'b', 20},
          {'a', 10},
          {'g', -1},
          {'d', -1},
          {'a', -1}},
         "bcefh"},
        {"due at once: in the order scheduled, before later ones", {{'b', 10}, {'a', 0}, {'c', 0}}, "acb"},
        {"due at once, cancelled at the front and in the middle",
         {{'a', 0}, {'b', 0}, {'c', 0}, {'a', -1}, {'b', -1}, {'d', 5}},
         "cd"},
        {"due at once, all cancelled, then more", {{'a', 0}, {'a', -1}, {'b', 0}, {'c', 3}}, "bc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_ran.clear();
        const uint64_t start = sim_time_now_ns();
        uint64_t ids[128] = {};
        static char names[128];
        for (const Step& s : c.steps) {
            names[(int)s.name] = s.name;
            if (s.at >= 0) {
                ids[(int)s.name] = sim_event_schedule(start + (uint64_t)s.at, record, &names[(int)s.name]);
            } else {
                EXPECT_EQ(sim_event_cancel(ids[(int)s.name]), s.cancels ? 1 : 0) << s.name;
            }
        }
        sim_advance_time_ns(100);
        EXPECT_EQ(g_ran, c.order);
        // Run events are gone: cancelling one finds nothing.
        for (const Step& s : c.steps)
            if (s.at >= 0) EXPECT_EQ(sim_event_cancel(ids[(int)s.name]), 0) << s.name;
    }
}

TEST(EventQueue, AnEventScheduledFromACallbackForTheSameTimeRunsAfterTheOnesAlreadyDue) {
    g_ran.clear();
    static const char a = 'a', b = 'b', late = 'l';
    static uint64_t at = 0;
    at = sim_time_now_ns() + 10;
    sim_event_schedule(
        at,
        [](void*) {
            g_ran += 'f';
            sim_event_schedule(at, record, (void*)&late);
        },
        nullptr);
    sim_event_schedule(at, record, (void*)&a);
    sim_event_schedule(at, record, (void*)&b);
    sim_advance_time_ns(20);
    EXPECT_EQ(g_ran, "fabl");
}

// A model's reaction "at once" to another's event runs as that event's callback returns, before
// the other events of the same time; what it defers in turn runs next. Outside a callback nothing
// is deferred.
TEST(EventQueue, AReactionDeferredByACallbackRunsAsItReturnsBeforeTheOthersDue) {
    g_ran.clear();
    static const char a = 'a', r = 'r', s = 's';
    EXPECT_EQ(sim_event_defer(record, (void*)&r), 0);
    const uint64_t at = sim_time_now_ns() + 10;
    sim_event_schedule(
        at,
        [](void*) {
            g_ran += 'f';
            EXPECT_EQ(sim_event_defer(
                          [](void*) {
                              g_ran += 'r';
                              EXPECT_EQ(sim_event_time_ns(), sim_time_now_ns());
                              sim_event_defer(record, (void*)&s);
                          },
                          nullptr),
                      1);
            g_ran += 'g';
        },
        nullptr);
    sim_event_schedule(at, record, (void*)&a);
    sim_advance_time_ns(20);
    EXPECT_EQ(g_ran, "fgrsa");
}

// A model's reaction to an event that ran late keeps the event's own time where the clock catches
// up a late host (real time: the reaction keeps its place before what follows it) and happens now
// where it does not (virtual time).
TEST(EventQueue, ALateEventStandsForItsOwnTimeOnlyWhereTheClockCatchesUp) {
    struct Case {
        SimTimeMode mode;
        bool catches_up;
    };
    static const Case cases[] = {{SIM_TIME_VIRTUAL, false}, {SIM_TIME_REAL, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode == SIM_TIME_REAL ? "real" : "virtual");
        sim_set_time_mode(c.mode);
        EXPECT_EQ(sim_time_catches_up() != 0, c.catches_up);
        static uint64_t stands_for, now;
        stands_for = now = 0;
        const uint64_t at = sim_time_now_ns() + 5;
        sim_event_schedule(
            at,
            [](void*) {
                stands_for = sim_event_stands_for_ns();
                now = sim_time_now_ns();
            },
            nullptr);
        // The host is late: the event runs at the first point after the sleep (virtual time: the
        // sleep passes no time, and the point's quantum takes the clock 5 ns past the event).
        usleep(3000);
        while (now == 0) sim_cpu_preempt_point();
        EXPECT_GT(now, at);
        EXPECT_EQ(stands_for, c.catches_up ? at : now);
    }
    sim_set_time_mode(SIM_TIME_VIRTUAL);
    EXPECT_EQ(sim_event_stands_for_ns(), sim_time_now_ns());  // outside events: now
}

// Real time: the clock costs a system call to read, and a line at full speed has several events a
// byte, so the events due at one reading run with that reading as their time, and the points on the
// hot path (intrinsics, register accesses, kernel calls) read the clock only now and then.
class EventQueueRealTime : public ::testing::Test {
  protected:
    void SetUp() override { sim_set_time_mode(SIM_TIME_REAL); }
    void TearDown() override { sim_set_time_mode(SIM_TIME_VIRTUAL); }
};

TEST_F(EventQueueRealTime, EventsDueTogetherSeeOneReadingAndTheClockRunsOnAfterThem) {
    static uint64_t seen[2];
    const uint64_t at = sim_time_now_ns();
    sim_event_schedule(
        at,
        [](void*) {
            seen[0] = sim_time_now_ns();
            usleep(2000);
        },
        nullptr);
    sim_event_schedule(
        at, [](void*) { seen[1] = sim_time_now_ns(); }, nullptr);
    sim_cpu_preempt_point();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_GE(seen[0], at);
    EXPECT_GE(sim_time_now_ns(), seen[0] + 2000000);
}

TEST_F(EventQueueRealTime, ADueEventRunsWithinEightPointsOfTheHotPath) {
    static bool ran = false;
    sim_event_schedule(
        sim_time_now_ns() + 1000000, [](void*) { ran = true; }, nullptr);
    usleep(3000);  // due now, and no point has read the clock since it was scheduled
    int points = 0;
    while (!ran && points < 100) {
        __NOP();
        points++;
    }
    EXPECT_TRUE(ran);
    EXPECT_LE(points, 8);
}

}  // namespace
