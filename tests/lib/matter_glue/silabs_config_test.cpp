// Configuration values in NVM3 over the flash file: the edge cases of every operation, NVM3 failures
// by a power cut, values across a restart, and the stored empty string read into a 1-byte buffer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include <nvm3.h>
#include <platform/KVX/SilabsConfig.h>

#include "matter_fixture.h"
#include "sim_nvm3.h"

using chip::DeviceLayer::Internal::SilabsConfig;
using matter_test::run_in_thread;

namespace {

// Raw numbers, so that the tests pin the value of an error and not just its name.
constexpr uint32_t kConfigNotFound = 0x201;
constexpr uint32_t kInvalidArgument = 0x2F;
constexpr uint32_t kBufferTooSmall = 0x19;

// Gives a case an empty store. The process id in the name keeps test processes running side by
// side apart, but cases within one process share the path, so the file left by the case before is
// deleted first.
void use_fresh_file() {
    std::string path = testing::TempDir() + "matter_config_" + std::to_string(getpid()) + ".bin";
    unlink(path.c_str());
    sim_nvm3_restart();
    // The path has to be set before Init, which opens the store on it.
    sim_nvm3_set_path(NVM3_DEFAULT_BASE_ADDRESS, path.c_str());
    ASSERT_EQ(SilabsConfig::Init(), CHIP_NO_ERROR);
}

// Turns an error into the number that the constants above hold, which gtest also prints when a
// comparison fails.
uint32_t code(CHIP_ERROR err) {
    return err.AsInteger();
}

// The name becomes part of the gtest name, so it has to be unique and made of letters, digits and
// underscores.
struct Case {
    const char* name;
    std::function<void()> check;
};

// The scratch key of the cases. Some also use the next one or two, 0x87319 and 0x8731A, which are
// still within the valid keys.
const SilabsConfig::Key kKey = SilabsConfig::kConfigKey_UniqueId;  // 0x87318

const Case kCases[] = {
    {"KeysAndEncodingsAreTheOnesGiven",
     [] {
         // The numbers are spelled out because they address stored objects: with a changed number,
         // a value already in flash would no longer be found.
         EXPECT_EQ(SilabsConfig::kConfigKey_SerialNum, 0x87200u);
         EXPECT_EQ(SilabsConfig::kConfigKey_Provision_Version, 0x87229u);
         EXPECT_EQ(SilabsConfig::kConfigKey_BootCount, 0x87321u);
         EXPECT_EQ(SilabsConfig::kConfigKey_TotalOperationalHours, 0x87322u);
         EXPECT_EQ(SilabsConfig::kConfigKey_MigrationCounter, 0x87403u);
         EXPECT_EQ(SilabsConfig::kConfigKey_KvsLastKeySlot, 0x875FFu);
         EXPECT_EQ(SilabsConfig::kMaxConfigKey_MatterKvs, 0x876FFu);
         // The cast picks the overload, and with it the stored width, here 4 bytes.
         ASSERT_EQ(SilabsConfig::WriteConfigValue(kKey, (uint32_t)0x11223344), CHIP_NO_ERROR);
         uint8_t raw[4];
         // Read through NVM3 directly, since a round trip through the config calls would hide a
         // wrong byte order.
         ASSERT_EQ(nvm3_readData(nvm3_defaultHandle, kKey, raw, 4), ECODE_NVM3_OK);
         EXPECT_EQ(raw[0], 0x44);  // little-endian
         EXPECT_EQ(raw[3], 0x11);
         ASSERT_EQ(SilabsConfig::WriteConfigValue(kKey + 1, true), CHIP_NO_ERROR);
         size_t length = 0;
         EXPECT_TRUE(SilabsConfig::ConfigValueExists(kKey + 1, length));
         EXPECT_EQ(length, 1u);
         uint64_t wide = 0;
         // Eight different bytes, so a lost or swapped half would show in the value read back.
         ASSERT_EQ(SilabsConfig::WriteConfigValue(kKey + 2, (uint64_t)0x0102030405060708ull), CHIP_NO_ERROR);
         ASSERT_EQ(SilabsConfig::ReadConfigValue(kKey + 2, wide), CHIP_NO_ERROR);
         EXPECT_EQ(wide, 0x0102030405060708ull);
     }},
    {"ReadOfAnotherWidthFailsAndLeavesTheOutputAlone",
     [] {
         ASSERT_EQ(SilabsConfig::WriteConfigValue(kKey, (uint32_t)7), CHIP_NO_ERROR);
         // A recognisable value that must survive: the 4-byte object is refused for a 2-byte
         // variable, not cut to fit.
         uint16_t narrow = 0xBEEF;
         EXPECT_EQ(code(SilabsConfig::ReadConfigValue(kKey, narrow)), kInvalidArgument);
         EXPECT_EQ(narrow, 0xBEEF);
     }},
    {"KeyCheckDependsOnTheOperation",
     [] {
         // 0x87700 is one past the last valid key, 0x876FF. The same bad key gives an invalid
         // argument when a number is written, but not found when a number is read or a string is
         // written.
         EXPECT_EQ(code(SilabsConfig::WriteConfigValue(0x87700, (uint32_t)1)), kInvalidArgument);
         uint32_t value = 5;
         EXPECT_EQ(code(SilabsConfig::ReadConfigValue(0x87700, value)), kConfigNotFound);
         EXPECT_EQ(value, 5u);
         EXPECT_EQ(code(SilabsConfig::WriteConfigValueStr(0x87700, "x")), kConfigNotFound);
         // One below the lowest key, 0x87200. The upper limit on the next line is itself valid.
         EXPECT_FALSE(SilabsConfig::ValidConfigKey(0x871FF));
         EXPECT_TRUE(SilabsConfig::ValidConfigKey(0x876FF));
         EXPECT_TRUE(SilabsConfig::ValidConfigKey(0x0FFFF));  // below 0x10000: passes
         // A key that small is not merely accepted by the check, the value is really written.
         EXPECT_EQ(SilabsConfig::WriteConfigValue(0x00010, (uint32_t)1), CHIP_NO_ERROR);
     }},
    {"EmptyStringIsOneNulByte",
     [] {
         ASSERT_EQ(SilabsConfig::WriteConfigValueStr(kKey, ""), CHIP_NO_ERROR);
         size_t stored = 0;
         ASSERT_TRUE(SilabsConfig::ConfigValueExists(kKey, stored));
         EXPECT_EQ(stored, 1u);
         // Buffer and length start with values that differ from the expected ones, which proves
         // that the read sets both.
         char buf[8] = "xxxxxxx";
         size_t length = 99;
         ASSERT_EQ(SilabsConfig::ReadConfigValueStr(kKey, buf, sizeof(buf), length), CHIP_NO_ERROR);
         EXPECT_EQ(length, 0u);
         EXPECT_STREQ(buf, "");
         length = 99;
         // A null buffer of size 0 asks for the length alone and succeeds.
         ASSERT_EQ(SilabsConfig::ReadConfigValueStr(kKey, nullptr, 0, length), CHIP_NO_ERROR);
         EXPECT_EQ(length, 0u);
     }},
    {"EmptyStringFitsAOneByteBuffer",
     [] {
         // Stored as one byte, decoded as "": the buffer needs room for the NUL only.
         ASSERT_EQ(SilabsConfig::WriteConfigValueStr(kKey, ""), CHIP_NO_ERROR);
         char buf[1] = {'x'};
         size_t length = 99;
         EXPECT_EQ(SilabsConfig::ReadConfigValueStr(kKey, buf, sizeof(buf), length), CHIP_NO_ERROR);
         EXPECT_EQ(length, 0u);
         EXPECT_EQ(buf[0], '\0');
         // A one-character string does not fit there.
         ASSERT_EQ(SilabsConfig::WriteConfigValueStr(kKey, "a"), CHIP_NO_ERROR);
         // One character and its NUL need 2 bytes, one more than the buffer has.
         EXPECT_EQ(code(SilabsConfig::ReadConfigValueStr(kKey, buf, sizeof(buf), length)), kBufferTooSmall);
         EXPECT_EQ(length, 0u);
     }},
    {"StringNeedsRoomForItsNul",
     [] {
         ASSERT_EQ(SilabsConfig::WriteConfigValueStr(kKey, "0123456789"), CHIP_NO_ERROR);
         char ten[10];
         char eleven[11];
         size_t length = 99;
         // Ten characters fill this buffer and leave no room for the NUL, so the read fails.
         // Eleven bytes are enough.
         EXPECT_EQ(code(SilabsConfig::ReadConfigValueStr(kKey, ten, sizeof(ten), length)), kBufferTooSmall);
         // On failure the length is 0 and not the size needed. A caller who wants the size asks
         // with a null buffer, as below, and adds one for the NUL.
         EXPECT_EQ(length, 0u);
         ASSERT_EQ(SilabsConfig::ReadConfigValueStr(kKey, eleven, sizeof(eleven), length), CHIP_NO_ERROR);
         EXPECT_EQ(length, 10u);
         EXPECT_STREQ(eleven, "0123456789");
         ASSERT_EQ(SilabsConfig::ReadConfigValueStr(kKey, nullptr, 0, length), CHIP_NO_ERROR);
         EXPECT_EQ(length, 10u);
         // The length argument stores only the first 3 characters. The buffer still holds the ten
         // digits from before, so without a NUL after the third character the comparison would see
         // "abc3456789".
         ASSERT_EQ(SilabsConfig::WriteConfigValueStr(kKey, "abcdef", 3), CHIP_NO_ERROR);
         ASSERT_EQ(SilabsConfig::ReadConfigValueStr(kKey, eleven, sizeof(eleven), length), CHIP_NO_ERROR);
         EXPECT_STREQ(eleven, "abc");
         EXPECT_EQ(code(SilabsConfig::WriteConfigValueStr(kKey, nullptr)), kInvalidArgument);
     }},
    {"ShortBinaryBufferGetsTheFirstPart",
     [] {
         const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
         ASSERT_EQ(SilabsConfig::WriteConfigValueBin(kKey, data, sizeof(data)), CHIP_NO_ERROR);
         uint8_t buf[4] = {};
         size_t length = 99;
         // Unlike a string, a binary value too long for the buffer is partly delivered along with
         // the error: 4 of the 6 bytes, and a length of 4.
         EXPECT_EQ(code(SilabsConfig::ReadConfigValueBin(kKey, buf, sizeof(buf), length)), kBufferTooSmall);
         EXPECT_EQ(length, 4u);
         EXPECT_EQ(memcmp(buf, data, 4), 0);
         // The last argument is an offset into the value. From 3 on, 3 bytes remain and fit the
         // 4-byte buffer, so this read succeeds.
         ASSERT_EQ(SilabsConfig::ReadConfigValueBin(kKey, buf, sizeof(buf), length, 3), CHIP_NO_ERROR);
         EXPECT_EQ(length, 3u);
         EXPECT_EQ(memcmp(buf, data + 3, 3), 0);
         ASSERT_EQ(SilabsConfig::ReadConfigValueBin(kKey, nullptr, 0, length), CHIP_NO_ERROR);
         // A null buffer gives 0 here and not the stored 6, so the length query that works for
         // strings does not work for binary values.
         EXPECT_EQ(length, 0u);
         EXPECT_EQ(code(SilabsConfig::WriteConfigValueBin(kKey, nullptr, 2)), kInvalidArgument);
     }},
    {"AbsentKeyIsConfigNotFoundEverywhere",
     [] {
         bool b;
         uint16_t u16;
         uint32_t u32;
         uint64_t u64;
         char str[4];
         uint8_t bin[4];
         size_t length = 99;
         EXPECT_EQ(code(SilabsConfig::ReadConfigValue(kKey, b)), kConfigNotFound);
         EXPECT_EQ(code(SilabsConfig::ReadConfigValue(kKey, u16)), kConfigNotFound);
         EXPECT_EQ(code(SilabsConfig::ReadConfigValue(kKey, u32)), kConfigNotFound);
         EXPECT_EQ(code(SilabsConfig::ReadConfigValue(kKey, u64)), kConfigNotFound);
         EXPECT_EQ(code(SilabsConfig::ReadConfigValueStr(kKey, str, sizeof(str), length)), kConfigNotFound);
         // The string read sets the length to 0 for an absent key too.
         EXPECT_EQ(length, 0u);
         EXPECT_EQ(code(SilabsConfig::ReadConfigValueBin(kKey, bin, sizeof(bin), length)), kConfigNotFound);
         EXPECT_EQ(code(SilabsConfig::ReadConfigValueCounter(9, u32)), kConfigNotFound);
         // Clearing what is not there is an error, so a caller who only wants the key gone has to
         // accept this code.
         EXPECT_EQ(code(SilabsConfig::ClearConfigValue(kKey)), kConfigNotFound);
         EXPECT_FALSE(SilabsConfig::ConfigValueExists(kKey));
     }},
    {"CountersAreNvm3Counters",
     [] {
         // A counter is named by an index added to 0x87400, so index 2 is key 0x87402.
         ASSERT_EQ(SilabsConfig::WriteConfigValueCounter(2, 41), CHIP_NO_ERROR);
         uint32_t value = 0;
         ASSERT_EQ(nvm3_readCounter(nvm3_defaultHandle, 0x87402, &value), ECODE_NVM3_OK);
         EXPECT_EQ(value, 41u);
         // NVM3's own increment works on the object and the config read then sees 42, so both
         // sides agree on the object's type.
         ASSERT_EQ(nvm3_incrementCounter(nvm3_defaultHandle, 0x87402, nullptr), ECODE_NVM3_OK);
         ASSERT_EQ(SilabsConfig::ReadConfigValueCounter(2, value), CHIP_NO_ERROR);
         EXPECT_EQ(value, 42u);
         // Clearing takes the full key and not the counter's index.
         ASSERT_EQ(SilabsConfig::ClearConfigValue(0x87402), CHIP_NO_ERROR);
         EXPECT_FALSE(SilabsConfig::ConfigValueExists(0x87402));
     }},
    {"ABooleanOfAnyNonZeroByteIsTrue",
     [] {
         for (uint8_t byte : {0x00, 0x01, 0x02, 0x80, 0xFF}) {
             SCOPED_TRACE(byte);
             ASSERT_EQ(nvm3_writeData(nvm3_defaultHandle, kKey, &byte, 1), ECODE_NVM3_OK);
             // Starts as the opposite of the expected result, so a read that wrote nothing would
             // be noticed.
             bool b = byte == 0;
             ASSERT_EQ(SilabsConfig::ReadConfigValue(kKey, b), CHIP_NO_ERROR);
             // The variable holds a boolean's own byte, not the stored one.
             uint8_t held = 0x5A;
             // Copies out the variable's byte, because testing the boolean itself could not tell a
             // 0x80 stored in it from a proper 1.
             memcpy(&held, &b, 1);
             EXPECT_EQ(held, byte != 0 ? 1 : 0);
         }
     }},
    {"OtherUsersObjectsOutsideTheKeysAreNeitherSeenNorCleared",
     [] {
         // Keys around the edges: the first above the small keys that pass the check, the
         // neighbours on both sides of the config range, and the highest 20-bit NVM3 key.
         for (uint32_t key : {0x10000u, 0x871FFu, 0x87700u, 0xFFFFFu}) {
             SCOPED_TRACE(key);
             // Written past the config calls, so the object really exists and a "not found" can
             // come only from the key check.
             ASSERT_EQ(nvm3_writeData(nvm3_defaultHandle, key, "own", 3), ECODE_NVM3_OK);
             size_t length = 99;
             EXPECT_FALSE(SilabsConfig::ConfigValueExists(key));
             EXPECT_FALSE(SilabsConfig::ConfigValueExists(key, length));
             EXPECT_EQ(length, 99u);
             EXPECT_EQ(code(SilabsConfig::ClearConfigValue(key)), kConfigNotFound);
             // The object is still there after the refused clear.
             EXPECT_EQ(nvm3_getObjectInfo(nvm3_defaultHandle, key, nullptr, nullptr), ECODE_NVM3_OK);
         }
     }},
};

class SilabsConfigCases : public testing::TestWithParam<Case> {};

TEST_P(SilabsConfigCases, Holds) {
    run_in_thread([] {
        // A new store for each case makes their order irrelevant and lets them reuse the same key.
        use_fresh_file();
        GetParam().check();
    });
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, SilabsConfigCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

TEST(SilabsConfig, PowerCutGivesPlatformRangeErrorsAndKeepsTheOldValue) {
    run_in_thread([] {
        use_fresh_file();
        ASSERT_EQ(SilabsConfig::WriteConfigValue(kKey, (uint32_t)1), CHIP_NO_ERROR);
        // With 0 writes left, the next write is the one that fails.
        sim_nvm3_cut_power_after(NVM3_DEFAULT_BASE_ADDRESS, 0);
        CHIP_ERROR err = SilabsConfig::WriteConfigValue(kKey, (uint32_t)2);
        // ECODE_NVM3_ERR_WRITE_FAILED (0x0F) in the platform range
        EXPECT_EQ(code(err), 0x05B0000Fu);
        // The power stays off after the first failure, so another key and another type of value
        // get the same code.
        EXPECT_EQ(code(SilabsConfig::WriteConfigValueStr(kKey + 1, "x")), 0x05B0000Fu);
        // Brings the power back and drops the state in memory. The store has to be opened again
        // with Init before the read.
        sim_nvm3_restart();
        ASSERT_EQ(SilabsConfig::Init(), CHIP_NO_ERROR);
        uint32_t value = 0;
        ASSERT_EQ(SilabsConfig::ReadConfigValue(kKey, value), CHIP_NO_ERROR);
        // The interrupted write must not have replaced the old value, so 1 is read and not 2.
        EXPECT_EQ(value, 1u);
    });
}

TEST(SilabsConfig, ValuesSurviveARestart) {
    run_in_thread([] {
        use_fresh_file();
        ASSERT_EQ(SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_BootCount, (uint32_t)12),
                  CHIP_NO_ERROR);
        ASSERT_EQ(SilabsConfig::WriteConfigValueStr(SilabsConfig::kConfigKey_CountryCode, "XX"),
                  CHIP_NO_ERROR);
        // After this the values can come only from the flash file. The path is not set again, so
        // the restart has to keep it.
        sim_nvm3_restart();
        ASSERT_EQ(SilabsConfig::Init(), CHIP_NO_ERROR);
        uint32_t boots = 0;
        ASSERT_EQ(SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_BootCount, boots), CHIP_NO_ERROR);
        EXPECT_EQ(boots, 12u);
        // Two letters and the NUL.
        char country[3];
        size_t length = 0;
        ASSERT_EQ(SilabsConfig::ReadConfigValueStr(SilabsConfig::kConfigKey_CountryCode, country,
                                                   sizeof(country), length),
                  CHIP_NO_ERROR);
        EXPECT_STREQ(country, "XX");
    });
}

}  // namespace
