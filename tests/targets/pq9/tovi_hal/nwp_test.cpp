// The network processor's hold count: sequences of holds and releases by the processor's users, with
// the kit's answers scripted, and holders on several threads.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <sl_wifi.h>
#include <tovi/core/kernel.h>
#include <tovi/core/thread.h>

#include "sim_nwp.h"
#include <radio_config/sl_wifi_config.h>
#include "tovi_fixture.h"
#include <tovi_hal/tovi_hal_nwp.h>

using tovi_test::run_in_thread;

namespace {

// Plays scripted sequences of holds and releases against the network processor's hold count and
// compares the outcome with a table. A Step is one operation, which may also make the next kit
// call fail or boot the kit behind the count's back; a Case is a list of steps with the state
// expected after the last one. The Sequence test resets the simulated processor, runs the steps in
// order in a thread and then checks state, holders, kit calls and log. Two more tests run one
// holder thread per user and pin the fields of the boot configuration.
enum class Op { Hold, HoldForOwnBoot, Release, FailNextBoot, FailNextShutdown, BootOutsideTheCount };

// For the two failure steps, result is the status the kit is told to return. BootOutsideTheCount
// reads neither user nor result.
struct Step {
    Op op;
    ToviHalNwpUser user;
    uint32_t result;  // of a hold or a release
};

// All expectations describe the end of the sequence. The HAL's state and kit_up are separate
// because they can differ: a kit booted outside the count is still up when the HAL has gone back
// to idle. Calls that fail inside the kit are counted too.
struct Case {
    const char* name;
    std::vector<Step> steps;
    ToviHalNwpState state;
    uint32_t holders;
    bool kit_up;
    uint32_t boots;      // sl_net_init calls that reached the kit
    uint32_t shutdowns;  // sl_net_deinit calls that reached the kit
    const char* log;     // a line the sequence logs ("" for none)
};

constexpr ToviHalNwpUser kInfo = ToviHalNwpUserDeviceInfo;
constexpr ToviHalNwpUser kCrypto = ToviHalNwpUserCryptoCommand;
constexpr ToviHalNwpUser kBackup = ToviHalNwpUserKeyBackup;
constexpr ToviHalNwpUser kWifi = ToviHalNwpUserWifi;
constexpr ToviHalNwpUser kBle = ToviHalNwpUserBle;
constexpr ToviHalNwpUser kShellApp = ToviHalNwpUserShellApp;
// A plain hold that finds the processor up returns this status and still counts, so it must be
// paired with a release like one that returned 0.
constexpr uint32_t kAlready = SL_STATUS_ALREADY_INITIALIZED;

// Some rows need care. After a failed boot the next hold tries again, so boots is 2 although only
// one succeeded. A failed shutdown still drops the holder: the count is 0 and the state is an
// error while the kit stays up. When the kit was booted outside the count, the hold's own
// sl_net_init still reaches it, hence boots is 1, but the last release must not shut it down,
// hence shutdowns is 0.
const Case kCases[] = {
    {"ReleaseWithoutAnyHold",
     {{Op::Release, kInfo, 0}},
     ToviHalNwpIdle,
     0,
     false,
     0,
     0,
     "NWP is not initialized"},
    {"TwoHoldsOneRelease",
     {{Op::Hold, kInfo, 0}, {Op::Hold, kCrypto, kAlready}, {Op::Release, kInfo, 0}},
     ToviHalNwpInit,
     1,
     true,
     1,
     0,
     "NWP is still in use by other components"},
    {"LastReleaseShutsDown",
     {{Op::Hold, kInfo, 0},
      {Op::Hold, kCrypto, kAlready},
      {Op::Release, kCrypto, 0},
      {Op::Release, kInfo, 0}},
     ToviHalNwpIdle,
     0,
     false,
     1,
     1,
     "NWP deinitialized"},
    {"SecondHoldOfOneUserCountsOnce",
     {{Op::Hold, kBackup, 0}, {Op::Hold, kBackup, kAlready}, {Op::Release, kBackup, 0}},
     ToviHalNwpIdle,
     0,
     false,
     1,
     1,
     "NWP deinitialized"},
    {"ReleaseWithoutAHoldLeavesAnotherUsersHold",
     {{Op::Hold, kCrypto, 0}, {Op::Release, kBackup, 0}, {Op::Release, kBackup, 0}},
     ToviHalNwpInit,
     1,
     true,
     1,
     0,
     ""},
    {"DirectUsersShutdownLeavesItUpForACountedHolder",
     {{Op::Hold, kCrypto, 0}, {Op::Hold, kWifi, kAlready}, {Op::Release, kWifi, 0}},
     ToviHalNwpInit,
     1,
     true,
     1,
     0,
     "NWP is still in use by other components"},
    {"CountedUsersReleaseLeavesItUpForADirectUser",
     {{Op::Hold, kWifi, 0}, {Op::Hold, kInfo, kAlready}, {Op::Release, kInfo, 0}},
     ToviHalNwpInit,
     1,
     true,
     1,
     0,
     "NWP is still in use by other components"},
    {"FailedBootTakesNoHoldAndTheNextHoldBootsAgain",
     {{Op::FailNextBoot, kInfo, 0x10}, {Op::Hold, kInfo, 0x10}, {Op::Release, kInfo, 0}, {Op::Hold, kBle, 0}},
     ToviHalNwpInit,
     1,
     true,
     2,
     0,
     "Failed to initialise NWP: 0x00000010"},
    {"FailedShutdown",
     {{Op::Hold, kInfo, 0}, {Op::FailNextShutdown, kInfo, 0x7}, {Op::Release, kInfo, 0x7}},
     ToviHalNwpError,
     0,
     true,
     1,
     1,
     "Failed to deinitialise NWP: 0x00000007"},
    {"KitBootedOutsideTheCountStaysUpAfterTheLastRelease",
     {{Op::BootOutsideTheCount, kInfo, 0}, {Op::Hold, kInfo, kAlready}, {Op::Release, kInfo, 0}},
     ToviHalNwpIdle,
     0,
     true,
     1,
     0,
     "NWP already initialized"},
    // A start that goes on only on a processor its own hold booted.
    {"OwnBootOnAProcessorDownKeepsTheHold",
     {{Op::HoldForOwnBoot, kShellApp, 0}},
     ToviHalNwpInit,
     1,
     true,
     1,
     0,
     ""},
    {"OwnBootOnAProcessorUpAlreadyGivesTheHoldBack",
     {{Op::Hold, kInfo, 0}, {Op::HoldForOwnBoot, kShellApp, kAlready}},
     ToviHalNwpInit,
     1,
     true,
     1,
     0,
     ""},
    {"OwnBootKeepsAHoldTakenBefore",
     {{Op::Hold, kShellApp, 0}, {Op::HoldForOwnBoot, kShellApp, kAlready}},
     ToviHalNwpInit,
     1,
     true,
     1,
     0,
     ""},
    {"FailedOwnBootLeavesNoHold",
     {{Op::FailNextBoot, kShellApp, 0x10}, {Op::HoldForOwnBoot, kShellApp, 0x10}},
     ToviHalNwpError,
     0,
     false,
     1,
     0,
     "Failed to initialise NWP: 0x00000010"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// without it a failing case would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class NwpHoldCount : public testing::TestWithParam<Case> {};

}  // namespace

TEST_P(NwpHoldCount, Sequence) {
    run_in_thread([] {
        const Case& c = GetParam();
        // Boots and shutdowns are compared as absolute counts, so the simulated kit must start
        // each case from zero.
        sim_nwp_reset();
        for (size_t i = 0; i < c.steps.size(); i++) {
            const Step& s = c.steps[i];
            SCOPED_TRACE(testing::Message() << "step " << i);
            switch (s.op) {
                case Op::Hold:
                    EXPECT_EQ(tovi_hal_nwp_hold(s.user), s.result);
                    break;
                case Op::HoldForOwnBoot:
                    // Returns the already-initialized status when the processor was up before, and
                    // then gives back the hold it took. A hold the same user had from earlier
                    // stays: OwnBootKeepsAHoldTakenBefore ends with one holder.
                    EXPECT_EQ(tovi_hal_nwp_hold_for_own_boot(s.user, &wifi_config_client), s.result);
                    break;
                case Op::Release:
                    EXPECT_EQ(tovi_hal_nwp_release(s.user), s.result);
                    break;
                case Op::FailNextBoot:
                    // The 1 limits the failure to a single call, which is why a second boot in the
                    // same sequence can succeed.
                    sim_nwp_inject_status("sl_net_init", s.result, 1);
                    break;
                case Op::FailNextShutdown:
                    sim_nwp_inject_status("sl_net_deinit", s.result, 1);
                    break;
                case Op::BootOutsideTheCount:
                    // Goes straight to the kit, so the HAL's count knows nothing of this boot, and
                    // sl_net_init's call count does not include it. A failure here leaves the
                    // lambda, since the remaining steps would mean nothing.
                    ASSERT_EQ(sl_wifi_init(&wifi_config_client, nullptr, nullptr), SL_STATUS_OK);
                    break;
            }
        }
        EXPECT_EQ(tovi_hal_nwp_get_state(), c.state);
        EXPECT_EQ(tovi_hal_nwp_get_holders_count(), c.holders);
        // Two states count as initialized; idle and error do not, even if the kit itself is still
        // up.
        EXPECT_EQ(tovi_hal_nwp_is_initialized(),
                  c.state == ToviHalNwpInit || c.state == ToviHalNwpIsInitialized);
        EXPECT_EQ(sim_nwp_is_booted(), c.kit_up);
        EXPECT_EQ(sim_nwp_call_count("sl_net_init"), c.boots);
        EXPECT_EQ(sim_nwp_call_count("sl_net_deinit"), c.shutdowns);
        EXPECT_NE(tovi_test::log_text().find(c.log), std::string::npos) << c.log;
        // Adds one for each user marked as holding. The sum must equal the count, so a user that
        // held twice is in it only once.
        uint32_t held = 0;
        for (int u = 0; u < ToviHalNwpUserCount; u++) held += tovi_hal_nwp_is_held_by((ToviHalNwpUser)u);
        EXPECT_EQ(held, c.holders);
    });
}

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, NwpHoldCount, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Every user holds and releases over and over from its own thread: the kit boots and shuts down in
// pairs, never twice over, and the count ends at zero with the processor down.
TEST(NwpHoldCountThreads, HoldersOnSeveralThreadsBootAndShutDownInPairs) {
    // Static storage lets the outer lambda, which captures nothing, and the holder threads reach
    // the same counter.
    static int done;
    run_in_thread([] {
        sim_nwp_reset();
        std::vector<ToviThread*> threads;
        for (int u = 0; u < ToviHalNwpUserCount; u++) {
            threads.push_back(tovi_test::spawn(
                "Holder",
                [u] {
                    // Twelve rounds per user give many chances for one thread's last release to
                    // meet another thread's first hold.
                    for (int i = 0; i < 12; i++) {
                        uint32_t held = tovi_hal_nwp_hold((ToviHalNwpUser)u);
                        EXPECT_TRUE(held == SL_STATUS_OK || held == SL_STATUS_ALREADY_INITIALIZED);
                        // While this thread has its hold, the processor must be up whatever the
                        // other users release in the meantime.
                        EXPECT_TRUE(sim_nwp_is_booted());
                        // Holds last 0, 1 or 2 ticks depending on the user, and the pause after
                        // the release is 0 or 1 tick, alternating by round. User 2 in round 1
                        // holds for 2 ticks and then pauses for (2 + 1) % 2 = 1, so the threads
                        // drift against each other.
                        tovi_delay_tick((uint32_t)(u % 3));
                        // The status is the same whether this release shuts the processor down or
                        // leaves it up for others.
                        EXPECT_EQ(tovi_hal_nwp_release((ToviHalNwpUser)u), SL_STATUS_OK);
                        tovi_delay_tick((uint32_t)((u + i) % 2));
                    }
                    done++;
                },
                (ToviThreadPriority)(ToviThreadPriorityNormal + (u % 3))));
        }
        for (ToviThread* t : threads) {
            // Every thread is joined before it is freed, and all of them before the totals are
            // read.
            tovi_thread_join(t);
            tovi_thread_free(t);
        }
        EXPECT_EQ(done, ToviHalNwpUserCount);
        EXPECT_EQ(tovi_hal_nwp_get_holders_count(), 0u);
        EXPECT_EQ(tovi_hal_nwp_get_state(), ToviHalNwpIdle);
        EXPECT_FALSE(sim_nwp_is_booted());
        // Rules out that the equality of boots and shutdowns below holds merely as zero against
        // zero.
        EXPECT_GE(sim_nwp_call_count("sl_wifi_init"), 1u);
        EXPECT_EQ(sim_nwp_call_count("sl_wifi_init"), sim_nwp_call_count("sl_wifi_deinit"));
        // That line is logged when a boot reaches a kit that is already up, so its absence shows
        // that no two threads booted at once.
        EXPECT_EQ(tovi_test::log_text().find("NWP already initialized"), std::string::npos);
    });
}

// The boot configuration every user of the count boots with.
TEST(NwpBootConfiguration, EveryFieldHasItsValue) {
    const sl_wifi_device_configuration_t& c = wifi_config_client;
    const sl_wifi_boot_configuration_t& b = c.boot_config;
    // All values are widened to uint32_t so that fields of different types fit one table. The MAC
    // address is a pointer and is reduced to whether it is null, so its expected 1 means that no
    // address is given.
    struct Row {
        const char* field;
        uint32_t value;
        uint32_t expected;
    };
    const Row rows[] = {
        {"boot_option", c.boot_option, 0x31},
        {"mac_address", c.mac_address == nullptr, 1},
        {"band", c.band, 0},
        {"region_code", c.region_code, 4},
        {"oper_mode", b.oper_mode, 0},
        {"coex_mode", b.coex_mode, 13},
        {"feature_bit_map", b.feature_bit_map, 0x37},
        {"tcp_ip_feature_bit_map", b.tcp_ip_feature_bit_map, 0x80000001},
        {"custom_feature_bit_map", b.custom_feature_bit_map, 0x81000000},
        {"ext_custom_feature_bit_map", b.ext_custom_feature_bit_map, 0xA0402000},
        {"bt_feature_bit_map", b.bt_feature_bit_map, 0xC0000000},
        {"ext_tcp_ip_feature_bit_map", b.ext_tcp_ip_feature_bit_map, 0x80000000},
        {"ble_feature_bit_map", b.ble_feature_bit_map, 0xC81E1A50},
        {"ble_ext_feature_bit_map", b.ble_ext_feature_bit_map, 0x802},
        {"config_feature_bit_map", b.config_feature_bit_map, 1},
        {"ta_pool.tx", c.ta_pool.tx_ratio_in_buffer_pool, 1},
        {"ta_pool.rx", c.ta_pool.rx_ratio_in_buffer_pool, 1},
        {"ta_pool.global", c.ta_pool.global_ratio_in_buffer_pool, 1},
        {"efuse_data_type", c.efuse_data_type, 0},
        {"nwp_fw_image_number", c.nwp_fw_image_number, 0},
    };
    // Not fatal on a mismatch: every wrong field is reported by name in a single run.
    for (const Row& r : rows) EXPECT_EQ(r.value, r.expected) << r.field;
}
