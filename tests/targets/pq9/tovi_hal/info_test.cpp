// Device information: the report's rows and keys, the network processor's values (also when it fails
// to boot or a query fails), the boot record's fields, and the processor left up for its other users.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <sl_wifi.h>

#include "sim_boot_record.h"
#include "sim_nwp.h"
#include "tovi_fixture.h"
#include <tovi_hal/tovi_hal_info.h>
#include <tovi_hal/tovi_hal_nwp.h>

using tovi_test::run_in_thread;

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// Gathers the whole report in the order of the calls. The row callback is a lambda without
// captures, so the vector reaches it through the context pointer.
Rows report(char sep) {
    Rows rows;
    tovi_hal_info_get(
        [](const char* key, const char* value, bool last, void* context) {
            // The report leaves last false on each row, so a consumer cannot use it to find the
            // end.
            EXPECT_FALSE(last);
            // Copies key and value into strings, so the rows do not depend on the callback's
            // pointers after it returns.
            static_cast<Rows*>(context)->emplace_back(key, value);
        },
        sep, &rows);
    return rows;
}

// The order is part of the expectation, and the tests below use these indexes as row numbers: 10
// to 12 come from the network processor, 13 to 25 from the boot record.
const char* const kKeys[26] = {
    "sl_firmware_commit",
    "sl_firmware_commit_dirty",
    "sl_firmware_branch",
    "sl_firmware_version",
    "sl_firmware_builddate",
    "sl_firmware_target",
    "sl_firmware_api_major",
    "sl_firmware_api_minor",
    "sl_firmware_origin_fork",
    "sl_firmware_origin_git",
    "sl_wifi_mac",
    "sl_ble_mac",
    "sl_nwp_firmware",
    "sl_nwp_antirollback",
    "sl_nwp_signature",
    "sl_nwp_encrypt",
    "sl_nwp_secureboot",
    "sl_m4_antirollback",
    "sl_m4_signature",
    "sl_m4_encrypt",
    "sl_m4_secureboot",
    "sl_m4_encryptionmode",
    "sl_m4_accessfromtass",
    "sl_m4_debug",
    "sl_nwp_debug",
    "sl_mbr_variant",
};

// The boot record's rows (index from 0) with an all-zero record.
const char* const kZeroRecord[12] = {"false", "false", "none", "false", "false", "false",
                                     "false", "false", "none", "true",  "true",  "true"};

// The address bytes all differ, so a reversed order is visible: the report prints the WiFi address
// as stored and the Bluetooth address from its last byte to its first.
void set_identity() {
    const uint8_t bytes[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    sim_nwp_set_mac_address(bytes);
    sim_nwp_set_bt_address(bytes);
    // Expected as "be.2.12.1.3.0.19": the first two fields are printed as hex digits with nothing
    // between them, the rest in decimal.
    const sl_wifi_firmware_version_t version = {0x0B, 0x0E, 2, 12, 1, 3, 0, 19};
    sim_nwp_set_firmware_version(&version);
}

class DeviceInfo : public testing::Test {
  protected:
    // The boot record image is shared by the tests. Zeroing it makes kZeroRecord the expected
    // baseline for each of them.
    void SetUp() override { memset(sim_boot_record_image(), 0, SIM_BOOT_RECORD_SIZE); }
};

}  // namespace

TEST_F(DeviceInfo, ReportsEveryRowInOrderWithTheProcessorsValues) {
    run_in_thread([] {
        // Starts from a processor that is down, so the single init and deinit expected at the end
        // belong to this report.
        sim_nwp_reset();
        set_identity();
        Rows rows = report('_');
        ASSERT_EQ(rows.size(), 26u);
        for (size_t i = 0; i < 26; i++) EXPECT_EQ(rows[i].first, kKeys[i]) << i;
        // Depends on the state of the source tree at build time, so either value is accepted.
        EXPECT_TRUE(rows[1].second == "true" || rows[1].second == "false");
        EXPECT_EQ(rows[6].second, "0");
        EXPECT_EQ(rows[7].second, "0");
        EXPECT_EQ(rows[10].second, "11:22:33:44:55:66");
        EXPECT_EQ(rows[11].second, "66:55:44:33:22:11");
        EXPECT_EQ(rows[12].second, "be.2.12.1.3.0.19");
        // Entry i of the baseline is row 13 + i, up to row 24. The last row is a hex byte and is
        // checked on its own.
        for (size_t i = 0; i < 12; i++) EXPECT_EQ(rows[13 + i].second, kZeroRecord[i]) << kKeys[13 + i];
        EXPECT_EQ(rows[25].second, "00");
        // It held the processor only while reading it.
        EXPECT_FALSE(sim_nwp_is_booted());
        EXPECT_EQ(sim_nwp_call_count("sl_wifi_init"), 1u);
        EXPECT_EQ(sim_nwp_call_count("sl_wifi_deinit"), 1u);
    });
}

// With dots as separators, sl.firmware.commit would be both a value and the parent of
// sl.firmware.commit.dirty, so the hash gets a last part of its own, as does the branch name. Row
// 22 shows a key in which just the separator changes.
TEST_F(DeviceInfo, DottedKeysGiveTheCommitAndBranchAFinalPart) {
    run_in_thread([] {
        sim_nwp_reset();
        Rows rows = report('.');
        ASSERT_EQ(rows.size(), 26u);
        EXPECT_EQ(rows[0].first, "sl.firmware.commit.hash");
        EXPECT_EQ(rows[1].first, "sl.firmware.commit.dirty");
        EXPECT_EQ(rows[2].first, "sl.firmware.branch.name");
        EXPECT_EQ(rows[22].first, "sl.m4.accessfromtass");
    });
}

TEST_F(DeviceInfo, ProcessorThatFailsToBootGivesUnknownRows) {
    run_in_thread([] {
        sim_nwp_reset();
        // Fails the boot once. The report must still give 26 rows, so that consumers see the same
        // keys whether or not the processor came up.
        sim_nwp_inject_status("sl_wifi_init", 0x10, 1);
        Rows rows = report('_');
        ASSERT_EQ(rows.size(), 26u);
        for (size_t i = 10; i < 13; i++) EXPECT_EQ(rows[i].second, "unknown") << kKeys[i];
        EXPECT_NE(tovi_test::log_text().find("NWP is not initialized"), std::string::npos);
        // No query may be sent to a processor that did not boot.
        EXPECT_EQ(sim_nwp_call_count("sl_wifi_get_mac_address"), 0u);
    });
}

// The three queries fail independently: an error in one is logged with its status and must not
// stop the others or blank their rows.
TEST_F(DeviceInfo, AFailedQueryLeavesOnlyItsRowUnknown) {
    struct Case {
        const char* call;
        size_t row;
        const char* line;
    };
    static const Case cases[] = {
        {"sl_wifi_get_firmware_version", 12, "Failed to get firmware version: 0x00000007"},
        {"rsi_bt_get_local_device_address", 11, "Failed to get local device address: 0x00000007"},
        {"sl_wifi_get_mac_address", 10, "Failed to get WiFi MAC address: 0x00000007"},
    };
    run_in_thread([] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.call);
            sim_nwp_reset();
            set_identity();
            sim_nwp_inject_status(c.call, 0x7, 1);
            Rows rows = report('_');
            ASSERT_EQ(rows.size(), 26u);
            // Compares two truth values, so one line checks both directions: the failed query's
            // row is "unknown" and the other two are not.
            for (size_t i = 10; i < 13; i++) EXPECT_EQ(rows[i].second == "unknown", i == c.row) << kKeys[i];
            EXPECT_NE(tovi_test::log_text().find(c.line), std::string::npos);
        }
    });
}

// Each field of the boot record: only its own bits set flips only its own row.
TEST_F(DeviceInfo, EachBootRecordFieldFlipsOnlyItsRow) {
    struct Case {
        uint32_t byte;
        uint8_t bits;
        size_t row;
        const char* value;
    };
    // Rows 15 and 21 come from two-bit fields, so they have several cases: in byte 343 the field
    // starts at bit 1, and 2 << 1 reads as mode 2, "xts". Rows 22 to 24 work the other way round
    // from the flags: a set bit gives "false" and a clear one "true".
    static const Case cases[] = {
        {337, 1u << 7, 13, "true"},  {338, 1u << 0, 14, "true"},    {343, 1u << 1, 15, "ctr"},
        {343, 2u << 1, 15, "xts"},   {343, 3u << 1, 15, "unknown"}, {337, 1u << 6, 16, "true"},
        {338, 1u << 1, 17, "true"},  {338, 1u << 2, 18, "true"},    {345, 1u << 5, 19, "true"},
        {345, 1u << 4, 20, "true"},  {357, 1u << 4, 21, "ctr"},     {357, 3u << 4, 21, "unknown"},
        {354, 1u << 4, 22, "false"}, {354, 1u << 2, 23, "false"},   {351, 1u << 4, 24, "false"},
        {404, 0xA5, 25, "a5"},
    };
    run_in_thread([] {
        sim_nwp_reset();
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "byte " << c.byte << " bits 0x" << std::hex << (unsigned)c.bits);
            // Clears the bits of the previous case, which would otherwise flip a second row.
            memset(sim_boot_record_image(), 0, SIM_BOOT_RECORD_SIZE);
            sim_boot_record_image()[c.byte] = c.bits;
            Rows rows = report('_');
            ASSERT_EQ(rows.size(), 26u);
            for (size_t i = 13; i < 26; i++) {
                // kZeroRecord ends at row 24; row 25 prints its byte as two hex digits, so zero is
                // "00".
                const std::string zero = i == 25 ? "00" : kZeroRecord[i - 13];
                EXPECT_EQ(rows[i].second, i == c.row ? c.value : zero) << kKeys[i];
            }
        }
    });
}

// The report holds the processor through the count: a processor another user holds stays up.
TEST_F(DeviceInfo, ReportLeavesUpAProcessorADirectUserHolds) {
    run_in_thread([] {
        sim_nwp_reset();
        set_identity();
        // Holds the processor as another user before the report runs, so the report's own hold is
        // the second one.
        ASSERT_EQ(tovi_hal_nwp_hold(ToviHalNwpUserWifi), SL_STATUS_OK);
        Rows rows = report('_');
        EXPECT_EQ(rows[10].second, "11:22:33:44:55:66");
        EXPECT_TRUE(sim_nwp_is_booted());
        EXPECT_TRUE(tovi_hal_nwp_is_initialized());
        EXPECT_EQ(sim_nwp_call_count("sl_wifi_deinit"), 0u);
        // The report must have given back its own hold, or the release below would not be the last
        // one and the processor would stay up.
        EXPECT_FALSE(tovi_hal_nwp_is_held_by(ToviHalNwpUserDeviceInfo));
        EXPECT_EQ(tovi_hal_nwp_release(ToviHalNwpUserWifi), SL_STATUS_OK);
        EXPECT_FALSE(sim_nwp_is_booted());
    });
}

// The mode fields are two bits wide, so 3 can come from a real record; 255 checks that larger
// values also get a name instead of reading past the known ones.
TEST(DeviceInfoModes, EncryptionModeNames) {
    EXPECT_STREQ(tovi_hal_info_get_encryption_mode(0), "none");
    EXPECT_STREQ(tovi_hal_info_get_encryption_mode(1), "ctr");
    EXPECT_STREQ(tovi_hal_info_get_encryption_mode(2), "xts");
    EXPECT_STREQ(tovi_hal_info_get_encryption_mode(3), "unknown");
    EXPECT_STREQ(tovi_hal_info_get_encryption_mode(255), "unknown");
}
