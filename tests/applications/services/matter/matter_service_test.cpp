// The Matter service in virtual time, on the real Wi-Fi service and network stack: when it starts, what
// stops it, the commissioning window it opens and the operational port that answers over the air. The
// stand-in records each of its steps with the calling thread and whether that thread held the stack
// lock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <app/server/Server.h>
#include <firmware_applications_pq9/zavrine_applications.h>
#include <matter/matter_i.h>
#include <nvm3.h>
#include <platform/CHIPDeviceLayer.h>
#include <platform/KVX/KeyValueStoreManagerImpl.h>
#include <platform/KVX/PlatformManagerImpl.h>
#include <platform/KVX/SilabsConfig.h>
#include <task.h>
#include <tovi/core/kernel.h>
#include <tovi/core/mutex.h>
#include <tovi/core/pubsub.h>
#include <tovi/core/record.h>

#include "KvxIdentitySettings.h"
#include "StandInTrace.h"
#include "air_peer.h"
#include "matter_request.h"
#include "matter_fixture.h"
#include "sim_nvm3.h"
#include "sim_nwp.h"
#include "wifi_fixture.h"

using chip::Server;
using chip::DeviceLayer::PlatformManagerImpl;
using chip::DeviceLayer::PlatformMgr;
using chip::DeviceLayer::SystemLayer;
using chip::DeviceLayer::Internal::SilabsConfig;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreManagerImpl;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreMgrImpl;
using chip::StandIn::CallAt;
using chip::StandIn::CallCount;
using chip::StandIn::CallsOf;
using matter_test::log_text;
using matter_test::run_in_thread;
using namespace wifi_test;

namespace {

// The stack's lock, for telling whether anyone holds it.
struct LockPeek : PlatformManagerImpl {
    // Naming the member through the derived class gives access to a protected member of the base,
    // and the resulting pointer to member is applied to the one platform manager instance. The
    // result can be null while the stack has not created its lock yet, so callers test it before
    // use.
    static ToviMutex* lock() { return PlatformManagerImpl::sInstance.*(&LockPeek::mChipStackLock); }
};

// One tick for each Up, in order. Tests take the first entry as the moment the three-second wait
// begins and the size as the number of Ups published.
std::vector<uint32_t> up_ticks;

// The air with one open access point, the link, the network stack and "WifiSrv"; every Up published
// on "wifi" is stamped.
void start_wifi() {
    air_with_peer();
    start_service();
    // Subscribed before any request goes to the Wi-Fi service, so that the very first Up is
    // stamped too.
    tovi_pubsub_subscribe(
        static_cast<ToviPubSub*>(tovi_record_open("wifi")),
        [](const void* message, void*) {
            if (*static_cast<const WifiState*>(message) == WifiStateUp) up_ticks.push_back(tovi_get_tick());
        },
        nullptr);
}

// A failed ASSERT in this helper and the two below leaves the helper only. The test body goes on,
// and its own later checks then fail as well.
void wifi_init() {
    ASSERT_EQ(request(make(WifiRequestTypeInit)).status, WifiStatusOk);
}
// Callers rely on Up having been published by the time the request returns: they read up_ticks
// straight after this call, without waiting.
void wifi_connect() {
    ASSERT_EQ(request(make_connect("Cafe", "", WifiSecurityModeOpen)).status, WifiStatusOk);
}
void wifi_disconnect() {
    ASSERT_EQ(request(make(WifiRequestTypeDisconnect)).status, WifiStatusOk);
}

// The service's row of the services table, started as the start-up starts it.
ToviThread* start_matter_service() {
    // The row is looked up by name, so the tests that start the service do not depend on its place
    // in the table. Only the test of the table itself checks the position.
    const ZavrineInternalApplication* row = nullptr;
    for (uint32_t i = 0; i < ZAVRINE_SERVICES_COUNT; i++) {
        if (strcmp(ZAVRINE_SERVICES[i].name, "MatterSrv") == 0) row = &ZAVRINE_SERVICES[i];
    }
    if (row == nullptr) {
        // The ASSERT macros need a function that returns void, so the failure is added by hand and
        // null goes back to the caller.
        ADD_FAILURE() << "no MatterSrv row";
        return nullptr;
    }
    ToviThread* thread = tovi_thread_alloc_service(row->name, row->stack_size, row->app, nullptr);
    // Set between allocation and start, so the thread carries its app id from its first
    // instruction.
    tovi_thread_set_appid(thread, row->appid);
    tovi_thread_start(thread);
    return thread;
}

// Polls in steps of 10 ms of virtual time, and each delay lets the other threads run. A condition
// that already holds costs no time. It is evaluated once more after the last delay, so one that
// comes true in the final step still counts. A limit of 5000 gives at most 500 delays.
bool wait_for(const std::function<bool()>& done, uint32_t max_ms) {
    for (uint32_t waited = 0; !done() && waited < max_ms; waited += 10) tovi_delay_ms(10);
    return done();
}

// The index of the first recorded call of `name`, or -1.
int first_call(const char* name) {
    // Bounded by the number of calls and by the capacity of the record, so CallAt is not asked for
    // an entry past either.
    for (size_t i = 0; i < CallCount() && i < chip::StandIn::kMaxCalls; i++) {
        if (strcmp(CallAt(i).name, name) == 0) return static_cast<int>(i);
    }
    // Not a valid index for CallAt: each test makes sure that the result is at least 0 before it
    // reads the entry.
    return -1;
}

bool window_open() {
    return Server::GetInstance().GetCommissioningWindowManager().IsCommissioningWindowOpen();
}

// What the stack left armed, cancelled under its lock from this thread, whether or not its loop runs;
// the system layer then shuts down, as the program's end requires.
void stop_stack() {
    // A start that failed early may have left no lock. There is then nothing to take and the whole
    // teardown is skipped.
    if (LockPeek::lock() == nullptr) return;
    PlatformMgr().LockChipStack();
    // A start can also fail after the lock exists but before the system layer runs, and then there
    // are no timers to cancel.
    if (SystemLayer().IsInitialized()) {
        Server::GetInstance().GetCommissioningWindowManager().CloseCommissioningWindow();
        // A timer is identified by its callback together with its argument, so the nullptr here
        // has to match the one it was armed with. All cancelling comes before Shutdown, while the
        // layer still keeps its timers.
        SystemLayer().CancelTimer(PlatformManagerImpl::UpdateOperationalHours, nullptr);
        SystemLayer().CancelTimer(KeyValueStoreManagerImpl::OnScheduledKeyMapSave, nullptr);
        SystemLayer().Shutdown();
    }
    PlatformMgr().UnlockChipStack();
}

TEST(MatterService, RowFollowsTheBleServiceInTheTable) {
    int at = -1;
    for (uint32_t i = 0; i < ZAVRINE_SERVICES_COUNT; i++) {
        if (strcmp(ZAVRINE_SERVICES[i].name, "MatterSrv") == 0) at = static_cast<int>(i);
    }
    // Rejects -1, a missing row, and also 0, for which the read of the row before it would leave
    // the table.
    ASSERT_GT(at, 0);
    EXPECT_STREQ(ZAVRINE_SERVICES[at - 1].name, "BleSrv");
    EXPECT_STREQ(ZAVRINE_SERVICES[at].appid, "matter");
    EXPECT_EQ(ZAVRINE_SERVICES[at].stack_size, 8192u);
    EXPECT_EQ(ZAVRINE_SERVICES[at].app, matter_srv);
}

TEST(MatterService, StartsThreeSecondsAfterUpAndIgnoresDownAndDeinit) {
    run_in_thread([] {
        start_wifi();
        start_matter_service();
        tovi_delay_ms(100);
        EXPECT_NE(log_text().find("[MatterSrv] \x1b[0mWaiting for network...\r\n"), std::string::npos);

        wifi_init();  // Down
        // Ten seconds after Down, and again after Deinit, is far more than the three-second wait.
        // A start wrongly triggered by either state would have recorded MemoryInit by the check
        // below.
        tovi_delay_ms(10000);
        ASSERT_EQ(request(make(WifiRequestTypeDeinit)).status, WifiStatusOk);  // Deinit
        tovi_delay_ms(10000);
        // Proves that both states really were published, so the absence of a start means they were
        // ignored and not that they never came.
        ASSERT_EQ(published(), (std::vector<WifiState>{WifiStateDown, WifiStateDeinit}));
        EXPECT_EQ(CallsOf("MemoryInit"), 0u);

        // The service was deinitialised above, so it needs a new Init before it can connect.
        wifi_init();
        wifi_connect();
        ASSERT_EQ(up_ticks.size(), 1u);
        ASSERT_TRUE(wait_for([] { return first_call("MemoryInit") >= 0; }, 5000));
        const auto& memory_init = CallAt(first_call("MemoryInit"));
        // Measured from the stamped Up and not from the connect request. The range of 3000 to 3001
        // ticks leaves one tick for the scheduling of the thread.
        EXPECT_GE(memory_init.tick - up_ticks[0], 3000u);
        EXPECT_LE(memory_init.tick - up_ticks[0], 3001u);
        EXPECT_STREQ(memory_init.thread, "MatterSrv");

        ASSERT_TRUE(wait_for(window_open, 1000));
        // The platform's own configuration manager counted the boot.
        uint32_t boot_count = 0;
        EXPECT_EQ(SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_BootCount, boot_count),
                  CHIP_NO_ERROR);
        // One, because the store held no count before this start.
        EXPECT_EQ(boot_count, 1u);
        EXPECT_EQ(log_text().find("Failed to start"), std::string::npos);
        stop_stack();
    });
}

TEST(MatterService, UpAgainAfterTheStartStartsNothing) {
    run_in_thread([] {
        start_wifi();
        start_matter_service();
        wifi_init();
        wifi_connect();
        ASSERT_TRUE(wait_for(window_open, 5000));
        // Each Up releases the semaphore that nobody takes any more; the second finds it full.
        for (int i = 0; i < 3; i++) {
            // An Up is published on a transition, so the link has to go down before the next
            // connect can bring another one.
            wifi_disconnect();
            wifi_connect();
        }
        // Longer than the three-second wait, so a second start would have been recorded before the
        // counts are read.
        tovi_delay_ms(5000);
        // The first connect and three more. This shows that the later Ups did arrive and that the
        // single MemoryInit below is not due to missed events.
        EXPECT_EQ(up_ticks.size(), 4u);
        EXPECT_EQ(CallsOf("MemoryInit"), 1u);
        EXPECT_EQ(CallsOf("Server::Init"), 1u);
        EXPECT_EQ(CallsOf("OpenBasicCommissioningWindow"), 1u);
        stop_stack();
    });
}

TEST(MatterService, WifiAlreadyUpBeforeTheServiceSubscribesStartsIt) {
    run_in_thread([] {
        start_wifi();
        wifi_init();
        wifi_connect();
        // The only Up is already past and nothing later in this test causes another, so the
        // service has to find out the current state by itself and cannot rely on a message.
        ASSERT_EQ(up_ticks.size(), 1u);
        const uint32_t started = tovi_get_tick();
        start_matter_service();
        ASSERT_TRUE(wait_for([] { return first_call("MemoryInit") >= 0; }, 10000))
            << "still waiting for a transition to Up";
        // Counted from the start of the service, as Up came earlier. Only the upper bound is
        // checked. The wait above allows 10 s, so a start that is merely late fails here with its
        // measured time.
        EXPECT_LE(CallAt(first_call("MemoryInit")).tick - started, 3001u);
        ASSERT_TRUE(wait_for(window_open, 1000));
        stop_stack();
    });
}

// One way for the start to fail. The name becomes part of the test's name, arrange plants the
// fault before anything runs, and error is the code expected in the log.
struct Failure {
    const char* name;
    void (*arrange)();
    uint32_t error;  // 0: any error of the platform's range (an NVM3 status)
};

// The faults are listed in the order of the start's steps, and each one leaves the steps before it
// working. The codes are written as plain numbers because the test compares them with the
// hexadecimal number parsed from the log.
const Failure kFailures[] = {
    {"MemoryInit", [] { chip::StandIn::InjectError("MemoryInit", CHIP_ERROR_NO_MEMORY); }, 0x0B},
    // The store cannot be formatted: the power is off from the first flash operation of a blank area.
    {"InitChipStack", [] { sim_nvm3_cut_power_after(NVM3_DEFAULT_BASE_ADDRESS, 0); }, 0},
    {"InitializeStaticResourcesBeforeServerInit",
     [] { chip::StandIn::InjectError("InitializeStaticResourcesBeforeServerInit", CHIP_ERROR_INTERNAL); },
     0xAC},
    {"ServerInit", [] { chip::StandIn::InjectError("Server::Init", CHIP_ERROR_NOT_IMPLEMENTED); }, 0x2D},
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing case would be printed
// as the raw bytes of the struct, pointers included.
void PrintTo(const Failure& failure, std::ostream* os) {
    *os << failure.name;
}

class MatterServiceFailure : public testing::TestWithParam<Failure> {};

TEST_P(MatterServiceFailure, LogsTheErrorSuspendsTheThreadAndLeavesTheLockFree) {
    run_in_thread([] {
        // Comes first, so the fault is in place before either service runs. GetParam is static, so
        // the lambda needs no capture.
        GetParam().arrange();
        start_wifi();
        ToviThread* thread = start_matter_service();
        wifi_init();
        wifi_connect();
        ASSERT_TRUE(
            wait_for([] { return log_text().find("Failed to start: 0x") != std::string::npos; }, 10000));
        // The message is logged before the thread suspends itself, so it gets time to reach that
        // state.
        tovi_delay_ms(100);

        const std::string text = log_text();
        const size_t at = text.find("[MatterSrv] \x1b[0mFailed to start: 0x");
        ASSERT_NE(at, std::string::npos) << text;
        // The search begins at the service's own message, so a "0x" earlier in the log is not
        // taken. The parse stops at the first character that is no hexadecimal digit: "0xac"
        // followed by a line end gives 172.
        const uint32_t logged =
            static_cast<uint32_t>(strtoul(text.c_str() + text.find("0x", at) + 2, nullptr, 16));
        if (GetParam().error != 0) {
            EXPECT_EQ(logged, GetParam().error);
        } else {
            // The mask drops the low byte, which holds the particular status, and keeps the range:
            // 0x05B00012, for example, becomes 0x05B00000 and passes.
            EXPECT_EQ(logged & 0xFFFFFF00u, 0x05B00000u) << std::hex << logged;
        }
        EXPECT_NE(text.find("\x1b[0;31m[E][MatterSrv]"), std::string::npos) << "logged as an error";
        // Suspended and not ended: the thread still exists after the failure, which is why its
        // handle can be queried here.
        EXPECT_EQ(eTaskGetState(reinterpret_cast<TaskHandle_t>(thread)), eSuspended);
        // A failure path that returned with the lock held would block every later user of the
        // stack, stop_stack below included.
        if (LockPeek::lock() != nullptr) EXPECT_EQ(tovi_mutex_get_owner(LockPeek::lock()), nullptr);
        EXPECT_EQ(CallsOf("OpenBasicCommissioningWindow"), 0u);
        EXPECT_FALSE(window_open());
        // Runs for every parameter, although only the InitChipStack case arranged a power cut.
        sim_nvm3_cut_power_after(NVM3_DEFAULT_BASE_ADDRESS, -1);
        stop_stack();
    });
}

// The generator names each case after its step, for example
// Steps/MatterServiceFailure.LogsTheErrorSuspendsTheThreadAndLeavesTheLockFree/ServerInit. Names
// must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Steps, MatterServiceFailure, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<Failure>& info) {
                             return std::string(info.param.name);
                         });

TEST(MatterService, WindowOpensOnTheMatterThreadUnderTheLockAndClosesAfter900s) {
    run_in_thread([] {
        start_wifi();
        start_matter_service();
        wifi_init();
        wifi_connect();
        ASSERT_TRUE(wait_for(window_open, 5000));

        // The providers and the server under the lock on "MatterSrv", the window after them, from the
        // work item that the loop ran.
        for (const char* step :
             {"SetDeviceInfoProvider", "SetDeviceInstanceInfoProvider", "SetCommissionableDataProvider",
              "SetDeviceAttestationCredentialsProvider", "InitializeStaticResourcesBeforeServerInit",
              "Server::Init", "OpenBasicCommissioningWindow"}) {
            const int at = first_call(step);
            ASSERT_GE(at, 0) << step;
            EXPECT_STREQ(CallAt(at).thread, "MatterSrv") << step;
            EXPECT_TRUE(CallAt(at).locked) << step;
        }
        // The loop proves only that each step happened, where and under which lock. The order
        // needs this separate check of the indexes.
        EXPECT_GT(first_call("OpenBasicCommissioningWindow"), first_call("Server::Init"));
        const uint32_t opened = CallAt(first_call("OpenBasicCommissioningWindow")).tick;

        const std::string text = log_text();
        EXPECT_NE(text.find("Commissioning window open for 900 s, discriminator " +
                            std::to_string(KVX_SETUP_DISCRIMINATOR)),
                  std::string::npos)
            << text;
        // Searches the whole log so far and not only the line about the window: the discriminator
        // may be logged, the passcode may not.
        EXPECT_EQ(text.find(std::to_string(KVX_SETUP_PASSCODE)), std::string::npos)
            << "the passcode in the log";

        // Sleeps until 50 ms before the window is due to close, less the time already gone since
        // it opened. If 20 ms have passed, the delay is 899930 ms and ends 899950 ms after the
        // opening. The next delay of 100 ms then ends 50 ms past the limit.
        tovi_delay_ms(900 * 1000 - 50 - (tovi_get_tick() - opened));
        EXPECT_TRUE(window_open());
        tovi_delay_ms(100);
        EXPECT_FALSE(window_open());
        const int closed = first_call("CloseCommissioningWindow");
        ASSERT_GE(closed, 0);
        // The recorded tick gives the exact moment of closing, which the two looks at the window
        // only narrow down to 100 ms.
        EXPECT_EQ(CallAt(closed).tick - opened, 900u * 1000u);
        EXPECT_STREQ(CallAt(closed).thread, "MatterSrv");
        EXPECT_TRUE(CallAt(closed).locked);
        EXPECT_NE(log_text().find("Commissioning window closed"), std::string::npos);
        stop_stack();
    });
}

TEST(MatterService, WindowStaysShutWhileAFabricIsStored) {
    run_in_thread([] {
        // An earlier run's fabric in the store.
        ASSERT_EQ(KeyValueStoreMgrImpl().Init(), CHIP_NO_ERROR);
        // The stored index list names a single fabric, with index 1, which is what makes
        // FabricCount 1 below.
        const uint8_t indexes[] = {1};
        ASSERT_EQ(chip::DeviceLayer::PersistedStorage::KeyValueStoreMgr().Put(
                      chip::FabricTable::kFabricIndexKey, indexes, sizeof(indexes)),
                  CHIP_NO_ERROR);
        // Comes after the write and before the service starts, so the service meets the fabric as
        // data left by an earlier boot.
        sim_nvm3_restart();

        start_wifi();
        start_matter_service();
        wifi_init();
        wifi_connect();
        ASSERT_TRUE(wait_for([] { return first_call("Server::Init") >= 0; }, 5000));
        // The window is opened from a work item that runs after Server::Init, so its absence means
        // something only once the loop has had time to run it.
        tovi_delay_ms(1000);
        // Shows that the fabric was loaded from the store, so the closed window follows from it
        // and not from a server that read nothing.
        EXPECT_EQ(Server::GetInstance().GetFabricTable().FabricCount(), 1u);
        EXPECT_EQ(CallsOf("OpenBasicCommissioningWindow"), 0u);
        EXPECT_FALSE(window_open());
        stop_stack();
    });
}

TEST(MatterService, FailedOpeningOfTheWindowIsLogged) {
    run_in_thread([] {
        chip::StandIn::InjectError("OpenBasicCommissioningWindow", CHIP_ERROR_INVALID_ARGUMENT);
        start_wifi();
        start_matter_service();
        wifi_init();
        wifi_connect();
        // Waits for the recorded attempt and not for window_open, which would stay false here: a
        // call with an injected error is recorded like any other.
        ASSERT_TRUE(wait_for([] { return first_call("OpenBasicCommissioningWindow") >= 0; }, 5000));
        tovi_delay_ms(100);
        // 0x2f is the value of the injected CHIP_ERROR_INVALID_ARGUMENT.
        EXPECT_NE(log_text().find("[MatterSrv] \x1b[0mFailed to open the commissioning window: 0x2f\r\n"),
                  std::string::npos)
            << log_text();
        EXPECT_FALSE(window_open());
        stop_stack();
    });
}

// The operational port answers Matter and nothing else: a Matter request is acknowledged to its
// sender from the port; a datagram that is no Matter message, or one too long for a Matter message,
// is dropped and counted, unanswered.
TEST(MatterService, OperationalPortAnswersMatterRequestsAndDropsEverythingElse) {
    run_in_thread([] {
        constexpr uint16_t kPeerPort = 40001;
        start_wifi();
        start_matter_service();
        wifi_init();
        wifi_connect();
        ASSERT_TRUE(wait_for(window_open, 5000));

        const std::vector<UdpToPeer> answers =
            udp_from_peer(kPeerPort, chip::CHIP_PORT, matter_request::request(0x1234));
        // Exactly one datagram comes back: the acknowledgement is neither missing nor repeated.
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_TRUE(answers[0].to_peer_address()) << "not sent to the sender";
        EXPECT_EQ(answers[0].from, chip::CHIP_PORT);
        EXPECT_EQ(answers[0].to, kPeerPort);
        EXPECT_EQ(matter_request::check_acknowledges(answers[0].data, 0x1234), "");
        // The counter is cumulative, so this zero is the base for the counts checked in the loop.
        EXPECT_EQ(Server::GetInstance().GetDroppedDatagrams().notMatter, 0u);

        const struct {
            const char* name;
            std::vector<uint8_t> data;
        } others[] = {
            {"text", {'m', 'a', 't', 't', 'e', 'r'}},
            {"a header of another message version", {0x10, 0, 0, 0, 1, 0, 0, 0, 0x15, 0x18}},
            {"shorter than a message header", {0x04, 0, 0}},
        };
        uint32_t dropped = 0;
        for (const auto& other : others) {
            SCOPED_TRACE(other.name);
            // The peer is a known neighbour by now: nothing precedes an answer.
            to_peer.clear();
            // 17 is the IP protocol number of UDP, used to build the packet and again to pick UDP
            // out of what the peer received.
            const auto datagram = from_peer(17, udp(kPeerPort, chip::CHIP_PORT, other.data), 6);
            ASSERT_TRUE(sim_wifi_air_inject(datagram.data(), datagram.size()));
            tovi_delay_ms(100);
            EXPECT_TRUE(sent_to_peer(17).empty()) << "answered";
            // Raised by one for each datagram, giving 1, 2 and 3, so a drop that is missed or
            // counted twice fails in its own case.
            EXPECT_EQ(Server::GetInstance().GetDroppedDatagrams().notMatter, ++dropped);
        }
        // The 6 bytes are those of the first case, the word "matter".
        EXPECT_NE(log_text().find("Datagram of 6 bytes that is no Matter message dropped"),
                  std::string::npos);

        // A Matter request past what the IPv6 minimum MTU leaves for UDP (1232 bytes) goes no further.
        std::vector<uint8_t> longer = matter_request::request(0x1235);
        // 1280 less 40 for the IPv6 header and 8 for the UDP header is 1232, and one more makes
        // 1233, the smallest size that is too long. The start is still a well-formed request, so
        // only the length can get it dropped.
        longer.resize(1280 - 40 - 8 + 1, 0x5A);
        to_peer.clear();
        const auto datagram = from_peer(17, udp(kPeerPort, chip::CHIP_PORT, longer), 6);
        ASSERT_TRUE(sim_wifi_air_inject(datagram.data(), datagram.size()));
        tovi_delay_ms(100);
        EXPECT_TRUE(sent_to_peer(17).empty()) << "answered";
        // Counted apart from notMatter, so the two reasons for a drop can be told from each other.
        EXPECT_EQ(Server::GetInstance().GetDroppedDatagrams().oversize, 1u);
        stop_stack();
    });
}

}  // namespace
