// The system layer with a test clock and a recording platform timer: the arming rule, the timer list's
// edge cases, the 32-node pool shared with scheduled work, and the stack-lock check.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <platform/CHIPDeviceLayer.h>
#include <platform/KVX/SystemLayerImplTovi.h>

#include "PlatformEventSupport_i.h"
#include "matter_fixture.h"

using chip::System::LambdaBridge;
using chip::System::Layer;
using chip::System::LayerImplTovi;
using chip::System::Clock::Milliseconds32;
using chip::System::Clock::Milliseconds64;
using chip::System::Clock::Timeout;

namespace {

// Time moves only when a test adds to now_ms. Both monotonic readings come from that one field, so
// they cannot disagree, and a deadline is reached exactly, without sleeping.
class TestClock : public chip::System::Clock::ClockBase {
  public:
    chip::System::Clock::Microseconds64 GetMonotonicMicroseconds64() override {
        return chip::System::Clock::Microseconds64(now_ms * 1000);
    }
    Milliseconds64 GetMonotonicMilliseconds64() override { return Milliseconds64(now_ms); }
    CHIP_ERROR GetClock_RealTime(chip::System::Clock::Microseconds64&) override {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    CHIP_ERROR GetClock_RealTimeMS(Milliseconds64&) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR SetClock_RealTime(chip::System::Clock::Microseconds64) override {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    uint64_t now_ms = 1000;
};

// What the layer asked of the platform manager.
struct Recorder {
    std::vector<uint32_t> armed;  // platform timer delays
    // Work handed over for the event queue. It does not run until a test calls the entry, which
    // stands in for the event loop.
    std::vector<LambdaBridge> posted;
    // What the next post returns. With an error set, the work is refused and not recorded.
    CHIP_ERROR post_result = CHIP_NO_ERROR;
};

TestClock test_clock;
Recorder rec;
std::vector<std::string> fired;

// The initialisers go by position: first the posting of work, then the start of the platform
// timer. Being plain functions without captures, they reach the test through the globals above.
const chip::System::Internal::PlatformEventingOps kRecordingOps = {
    [](Layer&, LambdaBridge&& bridge) {
        if (rec.post_result == CHIP_NO_ERROR) rec.posted.push_back(bridge);
        return rec.post_result;
    },
    [](Layer&, Timeout timeout) {
        // No real timer is started, so a test moves the clock and calls HandlePlatformTimer
        // itself.
        rec.armed.push_back(timeout.count());
        return CHIP_NO_ERROR;
    },
};

// The argument is the timer's name as a C string. Callback and argument together identify a timer,
// so one callback serves many timers with different names.
void record(Layer*, void* name) {
    fired.push_back(static_cast<const char*>(name));
}

// Writable arrays, because the layer takes the argument as a non-const pointer.
char kA[] = "a";
char kB[] = "b";
char kC[] = "c";
// One name more than the 32 nodes of the pool. Four bytes hold the longest, "32", with its NUL.
char kNames[33][4];
// The layer that the callbacks below start timers on. A case has to set it before it arms one of
// them.
LayerImplTovi* self;

// Arms b for 25 ms from inside its callback.
void outer_cb(Layer*, void*) {
    fired.push_back("outer");
    self->StartTimer(Milliseconds32(25), record, kB);
    // The single entry is the arming of the outer timer itself.
    EXPECT_EQ(rec.armed.size(), 1u);  // not armed from inside
}

// Arms a 33rd timer, due at once, from the node it gave back.
void first_cb(Layer*, void*) {
    fired.push_back("first");
    self->StartTimer(Milliseconds32(0), record, kNames[32]);
}

class SystemLayer : public testing::Test {
  protected:
    void SetUp() override {
        // Clock and recording operations are in place before Init, so no deadline is taken from
        // real time and no platform timer is started.
        chip::System::Clock::Internal::gClockBase = &test_clock;
        chip::System::Internal::SetPlatformEventingOps(&kRecordingOps);
        // Valid only as long as the device layer's system layer is of this type, since a
        // static_cast does not check it.
        layer = static_cast<LayerImplTovi*>(&chip::DeviceLayer::SystemLayer());
        ASSERT_EQ(layer->Init(), CHIP_NO_ERROR);
        for (int i = 0; i < 33; i++) snprintf(kNames[i], sizeof(kNames[i]), "%d", i);
    }
    // The layer aborts when destroyed at exit while initialised or holding a node.
    void TearDown() override {
        // A test may leave the layer shut down, and cancelling then does nothing, so it is
        // initialised again before the timers are cancelled.
        if (!layer->IsInitialized()) layer->Init();
        // Timers are found by their pair, so each pair a test may have armed is named here. Pairs
        // that are not armed are passed over.
        for (char* name : {kA, kB, kC}) layer->CancelTimer(record, name);
        for (auto& name : kNames) layer->CancelTimer(record, name);
        layer->CancelTimer(outer_cb, nullptr);
        layer->CancelTimer(first_cb, nullptr);
        // Comes after the cancels, which need an initialised layer.
        layer->Shutdown();
        chip::System::Internal::SetPlatformEventingOps(nullptr);
    }
    LayerImplTovi* layer = nullptr;
};

TEST_F(SystemLayer, LifeCycle) {
    EXPECT_TRUE(layer->IsInitialized());
    // A second Init is refused with the same code, 0x03, that the calls after Shutdown return.
    EXPECT_EQ(layer->Init().AsInteger(), 0x03u);
    layer->Shutdown();
    EXPECT_FALSE(layer->IsInitialized());
    EXPECT_EQ(layer->StartTimer(Milliseconds32(5), record, kA).AsInteger(), 0x03u);
    EXPECT_EQ(layer->ScheduleWork(record, kA).AsInteger(), 0x03u);
    EXPECT_EQ(layer->HandlePlatformTimer().AsInteger(), 0x03u);
    layer->CancelTimer(record, kA);  // does nothing
}

struct Case {
    const char* name;
    std::function<void(LayerImplTovi&)> run;
};

const Case kCases[] = {
    {"EarliestArmsTheLaterDoesNot",
     [](LayerImplTovi& l) {
         ASSERT_EQ(l.StartTimer(Milliseconds32(100), record, kA), CHIP_NO_ERROR);
         ASSERT_EQ(l.StartTimer(Milliseconds32(200), record, kB), CHIP_NO_ERROR);
         ASSERT_EQ(l.StartTimer(Milliseconds32(50), record, kC), CHIP_NO_ERROR);
         // The 200 ms timer asks for nothing because the 100 ms one is due first. The 50 ms timer
         // moves to the front and arms the platform timer again.
         EXPECT_EQ(rec.armed, (std::vector<uint32_t>{100, 50}));
         // The earliest cancelled: a wake finds nothing due and re-arms for the next.
         l.CancelTimer(record, kC);
         test_clock.now_ms += 50;
         ASSERT_EQ(l.HandlePlatformTimer(), CHIP_NO_ERROR);
         EXPECT_TRUE(fired.empty());
         // 50 ms have passed, so the timer set for 100 is 50 away and is armed for that, not for
         // its original delay.
         EXPECT_EQ(rec.armed.back(), 50u);
     }},
    {"SamePairTwiceKeepsOneTimerWithTheSecondDeadline",
     [](LayerImplTovi& l) {
         ASSERT_EQ(l.StartTimer(Milliseconds32(100), record, kA), CHIP_NO_ERROR);
         ASSERT_EQ(l.StartTimer(Milliseconds32(300), record, kA), CHIP_NO_ERROR);
         EXPECT_EQ(l.GetRemainingTime(record, kA), Milliseconds32(300));
         // The first deadline. A timer left over from the first start would fire here.
         test_clock.now_ms += 100;
         ASSERT_EQ(l.HandlePlatformTimer(), CHIP_NO_ERROR);
         EXPECT_TRUE(fired.empty());
         // Now 300 ms after the start, the second deadline. The callback runs once, although the
         // pair was started twice.
         test_clock.now_ms += 200;
         ASSERT_EQ(l.HandlePlatformTimer(), CHIP_NO_ERROR);
         EXPECT_EQ(fired, (std::vector<std::string>{"a"}));
         EXPECT_FALSE(l.IsTimerActive(record, kA));
     }},
    {"TimerStartedInACallbackIsArmedAtTheEndOfThePass",
     [](LayerImplTovi& l) {
         self = &l;
         ASSERT_EQ(l.StartTimer(Milliseconds32(10), outer_cb, nullptr), CHIP_NO_ERROR);
         test_clock.now_ms += 10;
         ASSERT_EQ(l.HandlePlatformTimer(), CHIP_NO_ERROR);
         // The 25 comes from the timer started in the callback and is requested once, after the
         // callbacks have run.
         EXPECT_EQ(rec.armed, (std::vector<uint32_t>{10, 25}));
     }},
    {"ThirtyThreeDueRunThirtyTwoThenTheLastWithoutWaiting",
     [](LayerImplTovi& l) {
         // 32 nodes due; the first callback arms a 33rd, due at once, from the node it gave back.
         self = &l;
         // This timer and the 31 below take the whole pool. Its node has to be free before its
         // callback runs, or the start inside the callback would find none.
         ASSERT_EQ(l.StartTimer(Milliseconds32(5), first_cb, nullptr), CHIP_NO_ERROR);
         for (int i = 1; i < 32; i++)
             ASSERT_EQ(l.StartTimer(Milliseconds32(5), record, kNames[i]), CHIP_NO_ERROR);
         test_clock.now_ms += 5;
         ASSERT_EQ(l.HandlePlatformTimer(), CHIP_NO_ERROR);
         // The timer added during the pass is due but has to wait for the next one. Otherwise a
         // callback that restarts itself with no delay could keep the pass going for ever.
         EXPECT_EQ(fired.size(), 32u);
         EXPECT_EQ(rec.armed.back(), 0u);  // the next pass comes without a wait
         ASSERT_EQ(l.HandlePlatformTimer(), CHIP_NO_ERROR);
         ASSERT_EQ(fired.size(), 33u);
         EXPECT_EQ(fired.back(), "32");
     }},
    {"ExtendTimerTo",
     [](LayerImplTovi& l) {
         ASSERT_EQ(l.StartTimer(Milliseconds32(100), record, kA), CHIP_NO_ERROR);
         EXPECT_EQ(l.ExtendTimerTo(Milliseconds32(50), record, kA), CHIP_NO_ERROR);  // shorter: unchanged
         EXPECT_EQ(l.GetRemainingTime(record, kA), Milliseconds32(100));
         EXPECT_EQ(l.ExtendTimerTo(Milliseconds32(400), record, kA), CHIP_NO_ERROR);  // longer: moved
         EXPECT_EQ(l.GetRemainingTime(record, kA), Milliseconds32(400));
         // A zero time is refused even though the timer is armed.
         EXPECT_EQ(l.ExtendTimerTo(Milliseconds32(0), record, kA).AsInteger(), 0x2Fu);
         EXPECT_EQ(l.ExtendTimerTo(Milliseconds32(30), record, kB), CHIP_NO_ERROR);  // not armed: started
         EXPECT_TRUE(l.IsTimerActive(record, kB));
     }},
    {"ScheduleWorkWithThirtyTwoArmedHasNoNode",
     [](LayerImplTovi& l) {
         for (int i = 0; i < 32; i++)
             ASSERT_EQ(l.StartTimer(Milliseconds32(10), record, kNames[i]), CHIP_NO_ERROR);
         // Work takes its node from the same pool as timers, so 32 armed timers leave none for it
         // and nothing is posted.
         EXPECT_EQ(l.ScheduleWork(record, kA).AsInteger(), 0x0Bu);
         EXPECT_EQ(l.StartTimer(Milliseconds32(10), record, kNames[32]).AsInteger(), 0x0Bu);
         EXPECT_TRUE(rec.posted.empty());
     }},
    {"ScheduledWorkRunsFromTheEventAndGivesItsNodeBack",
     [](LayerImplTovi& l) {
         ASSERT_EQ(l.ScheduleWork(record, kA), CHIP_NO_ERROR);
         ASSERT_EQ(rec.posted.size(), 1u);
         EXPECT_TRUE(fired.empty());
         rec.posted[0]();
         EXPECT_EQ(fired, (std::vector<std::string>{"a"}));
         // The pool has 32 nodes, so the last of these starts succeeds only if the work's node
         // came back.
         for (int i = 0; i < 32; i++)
             ASSERT_EQ(l.StartTimer(Milliseconds32(10), record, kNames[i]), CHIP_NO_ERROR);
     }},
    {"FailedPostGivesTheNodeBack",
     [](LayerImplTovi& l) {
         rec.post_result = CHIP_ERROR_OS(0xFFFFFE);
         // The error from the post reaches the caller unchanged: 0x01 in the top byte marks the OS
         // range, and the low 24 bits are 0xFFFFFE.
         EXPECT_EQ(l.ScheduleWork(record, kA).AsInteger(), 0x01FFFFFEu);
         rec.post_result = CHIP_NO_ERROR;
         // A node kept after the failed post would make the 32nd start fail.
         for (int i = 0; i < 32; i++)
             ASSERT_EQ(l.StartTimer(Milliseconds32(10), record, kNames[i]), CHIP_NO_ERROR);
     }},
};

// The fixture is already a gtest Test, so only the parameter interface is added. TestWithParam
// would bring in a second Test base.
class SystemLayerCases : public SystemLayer, public testing::WithParamInterface<Case> {};

TEST_P(SystemLayerCases, Holds) {
    GetParam().run(*layer);
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, SystemLayerCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// Just a valid callback for the death test, which aborts before a timer could call it.
void no_op(Layer*, void*) {}

// The statement runs in a child process, so the stack started there leaves nothing behind in this
// one. It does not use the fixture, and gtest runs suites whose name ends in DeathTest ahead of
// the others.
TEST(SystemLayerDeathTest, CallWithoutTheStackLockAborts) {
    EXPECT_DEATH(matter_test::run_in_thread([] {
                     ASSERT_EQ(matter_test::start_matter(), CHIP_NO_ERROR);
                     chip::DeviceLayer::SystemLayer().StartTimer(Milliseconds32(5), no_op, nullptr);
                 }),
                 "Matter stack used without its lock at .*SystemLayerImplTovi.cpp");
}

}  // namespace
