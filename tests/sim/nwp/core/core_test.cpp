// The simulated network processor's boot, shutdown, kit threads, commands and events, as the kit's
// users and the other parts of the model see them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <FreeRTOS.h>
#include <sl_glue/cmsis_os2.h>
#include <rsi_bt_common.h>
#include <sl_net.h>
#include <sl_wifi.h>
#include <task.h>
#include <tovi/core/memmgr.h>
#include <tovi/core/thread_list.h>

#include "sim_nwp.h"
#include <radio_config/sl_wifi_config.h>
#include "tovi_fixture.h"

using tovi_test::in_interrupt;
using tovi_test::run_in_thread;

namespace {

// Drives the simulated network processor through the kit's own calls and checks the result through
// the sim_nwp functions. Each test runs its body in a thread of its own and resets the model
// first; those that boot it also shut it down before they end. The live thread list shows whether
// the kit's two threads exist, while the call log shows which calls were made and in what order.
// Received frames come back through a replaced kit hook, which stores each payload and the name of
// the thread that brought it, for the frame test to compare after a short delay.
struct Listed {
    std::string name;
    uint32_t priority;
};

// The live threads with the names of the kit's two.
std::vector<Listed> kit_threads() {
    std::vector<Listed> found;
    ToviThreadList* list = tovi_thread_list_alloc();
    tovi_thread_enumerate(list);
    for (size_t i = 0; i < tovi_thread_list_size(list); i++) {
        ToviThreadListItem* item = tovi_thread_list_get_at(list, i);
        // The copy keeps the result independent of the list, which is freed before the function
        // returns.
        std::string name = item->name;
        // Other live threads, such as the one running the test, are skipped, but a repeated name
        // is kept, so a boot that started a thread twice shows up as a larger count.
        if (name == "si91x_async_rx_event" || name == "sli_wifi_command_engine")
            found.push_back({name, (uint32_t)item->priority});
    }
    tovi_thread_list_free(list);
    return found;
}

// Both grow by one entry per frame in the hook below, so equal indexes describe the same frame.
std::vector<std::string> frames_seen;
std::vector<std::string> frame_threads;

}  // namespace

// The linker's --wrap option sends calls of the kit function to the symbol with this prefix. C
// linkage keeps the name unmangled, without which the linker would not match it.
extern "C" sl_status_t __wrap_sl_si91x_host_process_data_frame(sl_wifi_interface_t interface,
                                                               sl_wifi_buffer_t* buffer) {
    const uint8_t* data = (const uint8_t*)sl_si91x_host_get_buffer_data(buffer, 0, nullptr);
    // The length is stored low byte first: 0xDC, 0x05 gives 0x05DC, which is 1500.
    uint16_t length = (uint16_t)(data[0] | data[1] << 8);
    // The payload starts 16 bytes in, after the header holding the length. Passing the length
    // explicitly means no terminator is needed and zero bytes survive.
    frames_seen.emplace_back((const char*)data + 16, length);
    // A null handle asks FreeRTOS for the calling task, so this records the thread that delivers
    // the frame.
    frame_threads.push_back(pcTaskGetName(nullptr));
    return SL_STATUS_OK;
}

TEST(NwpBoot, StartsTheKitThreadsAndASecondBootChangesNothing) {
    run_in_thread([] {
        sim_nwp_reset();
        ASSERT_EQ(sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &wifi_config_client, nullptr, nullptr),
                  SL_STATUS_OK);
        EXPECT_TRUE(sim_nwp_is_booted());
        // The network manager boots through the firmware's client hook.
        ASSERT_EQ(sim_nwp_call_log_size(), 2u);
        // The outer call stands before the one it makes, so calls are logged on entry and not on
        // return.
        EXPECT_STREQ(sim_nwp_call_log_at(0), "sl_net_init");
        EXPECT_STREQ(sim_nwp_call_log_at(1), "sl_wifi_init");
        EXPECT_EQ(sim_nwp_boot_configuration()->boot_config.coex_mode, 13u);
        // The boot was given null for its last two arguments, so this handler was installed on the
        // way and not by the test.
        EXPECT_EQ(sim_nwp_event_handler(), &sl_wifi_default_event_handler);

        std::vector<Listed> threads = kit_threads();
        ASSERT_EQ(threads.size(), 2u);
        // The flags are gathered over the whole list because its order does not matter. With
        // exactly two entries, both flags true means each thread is there once, at its own
        // priority.
        bool async = false, engine = false;
        for (const Listed& t : threads) {
            async |= t.name == "si91x_async_rx_event" && t.priority == 27;
            engine |= t.name == "sli_wifi_command_engine" && t.priority == 26;
        }
        EXPECT_TRUE(async && engine);

        // A count of two would also fit threads that were stopped and started again; comparing the
        // handle shows that the refused boots kept the same one.
        void* async_before = sim_nwp_async_thread();
        EXPECT_EQ(sl_wifi_init(&wifi_config_client, nullptr, nullptr), SL_STATUS_ALREADY_INITIALIZED);
        EXPECT_EQ(sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &wifi_config_client, nullptr, nullptr),
                  SL_STATUS_ALREADY_INITIALIZED);
        EXPECT_EQ(sim_nwp_async_thread(), async_before);
        EXPECT_EQ(kit_threads().size(), 2u);
        EXPECT_EQ(sl_net_deinit(SL_NET_WIFI_CLIENT_1_INTERFACE), SL_STATUS_OK);
    });
}

TEST(NwpBoot, ShutdownJoinsAndFreesBothThreadsAndEverythingItMade) {
    run_in_thread([] {
        sim_nwp_reset();
        // The baseline is taken after the reset and before the boot. Anything in between that kept
        // heap memory would break the exact comparisons below.
        const size_t free_before = memmgr_get_free_heap();
        ASSERT_EQ(sl_wifi_init(&wifi_config_client, nullptr, sl_wifi_default_event_handler), SL_STATUS_OK);
        // The boot must take more than 1536 + 1636 = 3172 bytes. The subtraction is unsigned, so
        // it relies on at least that much being free beforehand.
        EXPECT_LT(memmgr_get_free_heap(), free_before - 1536 - 1636);
        EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
        EXPECT_FALSE(sim_nwp_is_booted());
        EXPECT_TRUE(kit_threads().empty());
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
        EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_NOT_INITIALIZED);
        // And it boots again.
        ASSERT_EQ(sl_wifi_init(&wifi_config_client, nullptr, nullptr), SL_STATUS_OK);
        EXPECT_EQ(kit_threads().size(), 2u);
        EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
        // Comparing with the first baseline again catches memory lost on each cycle of boot and
        // shutdown.
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
    });
}

TEST(NwpBoot, TwoThreadsBootingAtOnceBootOnce) {
    // Static storage lets both lambdas use it without a capture.
    static sl_status_t other;
    run_in_thread([] {
        sim_nwp_reset();
        ToviThread* t =
            tovi_test::spawn("Other", [] { other = sl_wifi_init(&wifi_config_client, nullptr, nullptr); });
        sl_status_t mine = sl_wifi_init(&wifi_config_client, nullptr, nullptr);
        // The join must come before the checks, since the other thread writes its status until it
        // ends.
        tovi_thread_join(t);
        tovi_thread_free(t);
        // Picks the status of the caller that did not boot. If both succeeded this fails; if both
        // were told it was already up this passes, and the next check fails instead.
        EXPECT_EQ(mine == SL_STATUS_OK ? other : mine, SL_STATUS_ALREADY_INITIALIZED);
        EXPECT_TRUE(mine == SL_STATUS_OK || other == SL_STATUS_OK);
        EXPECT_EQ(kit_threads().size(), 2u);
        EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
    });
}

TEST(NwpTestApi, InjectedStatusesAnswerInOrderAndDoNothingElse) {
    run_in_thread([] {
        sim_nwp_reset();
        // The two statuses queue under one name. The first is used up by the sl_wifi_init that
        // sl_net_init makes, so 0x10 comes out of the network manager; the second answers the
        // direct call, and the third call really boots.
        sim_nwp_inject_status("sl_wifi_init", 0x10, 1);
        sim_nwp_inject_status("sl_wifi_init", 0x22, 1);
        EXPECT_EQ(sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &wifi_config_client, nullptr, nullptr), 0x10u);
        EXPECT_EQ(sl_wifi_init(&wifi_config_client, nullptr, nullptr), 0x22u);
        EXPECT_FALSE(sim_nwp_is_booted());
        EXPECT_TRUE(kit_threads().empty());
        EXPECT_EQ(sl_wifi_init(&wifi_config_client, nullptr, nullptr), SL_STATUS_OK);

        sim_nwp_inject_status("sl_wifi_get_mac_address", 0x7, 1);
        sl_mac_address_t mac = {};
        EXPECT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac), 0x7u);
        EXPECT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac), SL_STATUS_OK);
        EXPECT_EQ(sim_nwp_call_count("sl_wifi_get_mac_address"), 2u);
        // Injected answers count as calls too: one through sl_net_init, one direct, and the one
        // that booted.
        EXPECT_EQ(sim_nwp_call_count("sl_wifi_init"), 3u);
        EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
    });
}

// A run that keeps the processor up (a fuzz campaign) empties the log without a reset; what was
// injected still answers.
TEST(NwpTestApi, CallLogEmptiesWhileBootedAndInjectionsStay) {
    run_in_thread([] {
        sim_nwp_reset();
        ASSERT_EQ(sl_wifi_init(&wifi_config_client, nullptr, nullptr), SL_STATUS_OK);
        sl_mac_address_t mac = {};
        EXPECT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac), SL_STATUS_OK);
        // Injected before the log is cleared, so that the 0x7 further down proves that clearing
        // leaves it in place.
        sim_nwp_inject_status("sl_wifi_get_mac_address", 0x7, 1);
        ASSERT_GT(sim_nwp_call_log_size(), 0u);
        sim_nwp_call_log_clear();
        EXPECT_TRUE(sim_nwp_is_booted());
        EXPECT_EQ(sim_nwp_call_log_size(), 0u);
        EXPECT_EQ(sim_nwp_call_count("sl_wifi_get_mac_address"), 0u);
        EXPECT_EQ(sim_nwp_call_text_at(0), nullptr);
        EXPECT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac), 0x7u);
        EXPECT_EQ(sim_nwp_call_log_size(), 1u);
        EXPECT_STREQ(sim_nwp_call_log_at(0), "sl_wifi_get_mac_address");
        EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
    });
}

// A firmware that runs for long keeps only the last calls in its log, oldest first, with their
// arguments and times; the counts by name still cover every call.
TEST(NwpTestApi, CallLogKeepsTheLastCallsAndCountsThemAll) {
    run_in_thread([] {
        sim_nwp_reset();
        ASSERT_EQ(sl_wifi_init(&wifi_config_client, nullptr, nullptr), SL_STATUS_OK);
        const uint32_t before = sim_nwp_call_log_size();
        ASSERT_GT(before, 0u);
        // Copied now, because the calls below push this entry out of the log.
        const std::string first = sim_nwp_call_log_at(0);
        sl_mac_address_t mac = {};
        // Ten more than the log holds, so every entry from the boot is pushed out, and some of
        // these calls as well.
        const uint32_t calls = SIM_NWP_CALL_LOG_CAPACITY + 10;
        for (uint32_t i = 0; i < calls; i++) ASSERT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac), 0u);
        EXPECT_EQ(sim_nwp_call_log_size(), SIM_NWP_CALL_LOG_CAPACITY);
        EXPECT_EQ(sim_nwp_call_count("sl_wifi_get_mac_address"), calls);
        // The entry itself is gone from the log by now, yet its count remains.
        EXPECT_EQ(sim_nwp_call_count(first.c_str()), 1u);
        // Checks the oldest and the newest slot; the index one past them gives null.
        for (uint32_t i : {0u, SIM_NWP_CALL_LOG_CAPACITY - 1}) {
            EXPECT_STREQ(sim_nwp_call_log_at(i), "sl_wifi_get_mac_address");
            EXPECT_NE(std::string(sim_nwp_call_text_at(i)).find(" sl_wifi_get_mac_address"), std::string::npos);
        }
        EXPECT_EQ(sim_nwp_call_log_at(SIM_NWP_CALL_LOG_CAPACITY), nullptr);
        EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
        // The shutdown takes the newest slot of the full log, which can still be read afterwards.
        EXPECT_STREQ(sim_nwp_call_log_at(SIM_NWP_CALL_LOG_CAPACITY - 1), "sl_wifi_deinit");
    });
}

TEST(NwpIdentity, ReportsTheConfiguredValuesOnlyWhileBooted) {
    run_in_thread([] {
        sim_nwp_reset();
        // Six different bytes, so a swapped or repeated one would show.
        const uint8_t bytes[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
        sim_nwp_set_mac_address(bytes);
        sim_nwp_set_bt_address(bytes);
        const sl_wifi_firmware_version_t version = {0x0B, 0x0E, 2, 12, 1, 3, 0, 513};
        sim_nwp_set_firmware_version(&version);
        sl_mac_address_t mac = {};
        uint8_t address[6] = {};
        sl_wifi_firmware_version_t got = {};
        // The values are already configured here, so the refusals depend only on the processor
        // being down.
        EXPECT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac), SL_STATUS_NOT_INITIALIZED);
        EXPECT_EQ(rsi_bt_get_local_device_address(address), SL_STATUS_NOT_INITIALIZED);
        EXPECT_EQ(sl_wifi_get_firmware_version(&got), SL_STATUS_NOT_INITIALIZED);

        ASSERT_EQ(sl_wifi_init(&wifi_config_client, nullptr, nullptr), SL_STATUS_OK);
        EXPECT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac), SL_STATUS_OK);
        EXPECT_EQ(memcmp(mac.octet, bytes, 6), 0);
        EXPECT_EQ(rsi_bt_get_local_device_address(address), SL_STATUS_OK);
        EXPECT_EQ(memcmp(address, bytes, 6), 0);
        EXPECT_EQ(sl_wifi_get_firmware_version(&got), SL_STATUS_OK);
        EXPECT_EQ(memcmp(&got, &version, sizeof got), 0);
        uint8_t text[RSI_DEV_ATTR_LEN];
        // The text runs from the last byte to the first, so 0x66 leads although it is stored at
        // index 5.
        EXPECT_STREQ((const char*)rsi_6byte_dev_address_to_ascii(text, address), "66:55:44:33:22:11");
        EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
    });
}

TEST(NwpCommands, ConcurrentCommandsRunOneAfterTheOther) {
    static std::vector<std::string> order;
    run_in_thread([] {
        sim_nwp_reset();
        ASSERT_EQ(sl_wifi_init(&wifi_config_client, nullptr, nullptr), SL_STATUS_OK);
        ASSERT_EQ(sim_nwp_command_begin("first"), SL_STATUS_OK);
        order.push_back("first begins");
        ToviThread* t = tovi_test::spawn(
            "Second",
            [] {
                EXPECT_EQ(sim_nwp_command_begin("second"), SL_STATUS_OK);
                order.push_back("second runs");
                sim_nwp_command_end();
            },
            ToviThreadPriorityHigh);
        tovi_delay_tick(5);  // the second caller waits on the kit's mutex meanwhile
        // Must be recorded before the command ends: the release can let the higher-priority thread
        // run at once, and its entry would then come first.
        order.push_back("first ends");
        sim_nwp_command_end();
        tovi_thread_join(t);
        tovi_thread_free(t);
        EXPECT_EQ(order, (std::vector<std::string>{"first begins", "first ends", "second runs"}));
        EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
        // The begin is refused, so no matching end follows.
        EXPECT_EQ(sim_nwp_command_begin("late"), SL_STATUS_NOT_INITIALIZED);
    });
}

TEST(NwpEvents, PostsRunInOrderOnTheAsyncThreadAlsoFromAnInterrupt) {
    static std::vector<std::string> ran;
    run_in_thread([] {
        sim_nwp_reset();
        // The context pointers are string literals, so they are still valid when the async thread
        // runs the function later.
        auto record = [](void* ctx) {
            ran.push_back(std::string((const char*)ctx) + "@" + pcTaskGetName(nullptr));
        };
        // The refused post must not be kept for the next boot either: "down" is missing from the
        // expected list.
        EXPECT_FALSE(sim_nwp_post(record, (void*)"down"));
        ASSERT_EQ(sl_wifi_init(&wifi_config_client, nullptr, nullptr), SL_STATUS_OK);
        EXPECT_TRUE(sim_nwp_post(record, (void*)"a"));
        EXPECT_TRUE(sim_nwp_post(record, (void*)"b"));
        in_interrupt([&] { EXPECT_TRUE(sim_nwp_post(record, (void*)"irq")); });
        // Posting only queues the work; the delay gives the async thread time to run it before the
        // list is read.
        tovi_delay_tick(2);
        EXPECT_EQ(ran, (std::vector<std::string>{"a@si91x_async_rx_event", "b@si91x_async_rx_event",
                                                 "irq@si91x_async_rx_event"}));
        EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
    });
}

TEST(NwpEvents, ReceivedFramesReachTheFirmwareOnTheCommandEngine) {
    run_in_thread([] {
        sim_nwp_reset();
        frames_seen.clear();
        EXPECT_FALSE(sim_nwp_deliver_frame((const uint8_t*)"x", 1));
        ASSERT_EQ(sl_wifi_init(&wifi_config_client, nullptr, nullptr), SL_STATUS_OK);
        // A length of 1500 needs both length bytes; reading only the low one would give 220.
        std::string big(1500, 'z');
        EXPECT_TRUE(sim_nwp_deliver_frame((const uint8_t*)"hello", 5));
        EXPECT_TRUE(sim_nwp_deliver_frame((const uint8_t*)big.data(), (uint16_t)big.size()));
        tovi_delay_tick(2);
        EXPECT_EQ(frames_seen, (std::vector<std::string>{"hello", big}));
        EXPECT_EQ(frame_threads,
                  (std::vector<std::string>{"sli_wifi_command_engine", "sli_wifi_command_engine"}));
        EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
    });
}

TEST(NwpNetworkManager, AccessPointHooksAnswerNotSupported) {
    run_in_thread([] {
        sim_nwp_reset();
        EXPECT_EQ(sl_net_init(SL_NET_WIFI_AP_1_INTERFACE, &wifi_config_client, nullptr, nullptr),
                  SL_STATUS_NOT_SUPPORTED);
        EXPECT_EQ(sl_net_up(SL_NET_WIFI_AP_1_INTERFACE, 0), SL_STATUS_NOT_SUPPORTED);
        // The refusal must come before any boot, which is also why this test needs no shutdown.
        EXPECT_FALSE(sim_nwp_is_booted());
    });
}
