// The configuration manager and the migrations over flash-file images of earlier layouts: the
// migration table's cases, a counter that is absent or unreadable, the old map beside a counter (an
// unreadable one too), the boot count over starts, an old-layout image migrated under power cuts and
// restarted twice, and the factory reset that keeps the factory data.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <nvm3.h>
#include <platform/KVX/ConfigurationManagerImpl.h>
#include <platform/KVX/KvxProviders.h>
#include <platform/KVX/KeyValueStoreManagerImpl.h>
#include <platform/KVX/SilabsConfig.h>
#include <tovi/core/kernel.h>

#include "matter_fixture.h"
#include "sim_nvm3.h"
#include <tovi_hal/tovi_hal_random.h>

using chip::DeviceLayer::ConfigurationManagerImpl;
using chip::DeviceLayer::ConfigurationMgrImpl;
using chip::DeviceLayer::Internal::SilabsConfig;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreManagerImpl;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreMgr;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreMgrImpl;
using matter_test::run_in_thread;

namespace {

constexpr uint32_t kCounter = 0x87403;
// This key and the next have two meanings. In the earlier layout they are the first two of eight
// credential values, 0x87321 to 0x87328; now they hold the boot count and the hours. A migration
// that ran again over the current layout would therefore take a boot count for a credential.
constexpr uint32_t kBootCount = 0x87321;
constexpr uint32_t kHours = 0x87322;

uint32_t code(CHIP_ERROR err) {
    return err.AsInteger();
}

// The process id keeps test processes that run side by side off each other's image. Tests within
// one process share the path, so each begins with use_file.
std::string file_path() {
    return testing::TempDir() + "matter_cfg_" + std::to_string(getpid()) + ".bin";
}

// Leaves an open, empty store. The old file goes first, then the simulator restarts and gets the
// path, and only then is the store opened, since Init must find the path in place. Cases can plant
// objects right afterwards, before the first start().
void use_file(const std::string& path) {
    static bool random_ready = false;  // the unique id's random bytes; initialised once
    if (!random_ready) tovi_hal_random_init();
    random_ready = true;
    unlink(path.c_str());
    sim_nvm3_restart();
    sim_nvm3_set_path(NVM3_DEFAULT_BASE_ADDRESS, path.c_str());
    ASSERT_EQ(SilabsConfig::Init(), CHIP_NO_ERROR);
}

// Writes below SilabsConfig, with no check of the size against the key. That is how the cases
// plant a 2-byte object where a 32-bit value belongs. The function returns void because ASSERT_EQ
// needs that.
void write_raw(uint32_t key, const void* data, size_t size) {
    ASSERT_EQ(nvm3_writeData(nvm3_defaultHandle, key, data, size), ECODE_NVM3_OK) << std::hex << key;
}
void write_u32(uint32_t key, uint32_t value) {
    write_raw(key, &value, sizeof(value));  // little-endian host
}
void write_u16(uint32_t key, uint16_t value) {
    write_raw(key, &value, sizeof(value));
}

// Asks only for the object's type and length, so it also finds an object whose size does not fit
// its key.
bool exists(uint32_t key) {
    uint32_t type;
    size_t length;
    return nvm3_getObjectInfo(nvm3_defaultHandle, key, &type, &length) == ECODE_NVM3_OK;
}
// The stored 32-bit value, or 0xDEADBEEF when there is none.
uint32_t u32(uint32_t key) {
    uint32_t value = 0xDEADBEEF;
    if (SilabsConfig::ReadConfigValue(key, value) != CHIP_NO_ERROR) return 0xDEADBEEF;
    return value;
}

// One start: the store (with the migrations), then the configuration manager (which counts the boot).
void start() {
    // The order carries the boot counts the cases expect. The store's Init first moves an old
    // count, say 41 from 0x87400, to 0x87321, and the configuration manager then counts this start
    // and makes it 42. The other way round it would count on a key that may still hold an old
    // credential.
    sim_nvm3_restart();
    ASSERT_EQ(KeyValueStoreMgrImpl().Init(), CHIP_NO_ERROR);
    tovi_delay_ms(50);  // the map cleanup
    ASSERT_EQ(ConfigurationMgrImpl().Init(), CHIP_NO_ERROR);
}

std::string kvs_get(const char* key) {
    char buffer[64];
    size_t read = 0;
    // Get reports the length, and the string is built from it, so no terminator is relied on. An
    // error comes back as its number in angle brackets, which shows up in the failure text.
    CHIP_ERROR err = KeyValueStoreMgr().Get(key, buffer, sizeof(buffer), &read);
    if (err != CHIP_NO_ERROR) return "<" + std::to_string(code(err)) + ">";
    return std::string(buffer, read);
}

// The earlier layout's store: a 3960-byte map of NUL-terminated keys in 33-byte entries, each value
// alone in object 0x87501 + its entry.
struct OldKey {
    // Fixes both places of a key: entry 7 has its name at byte 7 * 33 = 231 of the map and its
    // value in object 0x87508.
    size_t entry;
    const char* key;
    const char* value;
};
// Entries 2 to 6 stay empty, so the conversion has to step over a gap and must not stop at the
// first free entry.
const OldKey kOldKeys[] = {{0, "g/fidx", "fabric"}, {1, "f/1/n", "noc"}, {7, "g/userlbl/1", "label"}};

void write_old_store() {
    // Room for 120 entries. The zero fill marks the unused ones and also ends each name, since the
    // memcpy below leaves the terminator out.
    std::vector<uint8_t> map(3960, 0);
    for (const OldKey& k : kOldKeys) {
        memcpy(&map[k.entry * 33], k.key, strlen(k.key));
        write_raw(0x87501 + k.entry, k.value, strlen(k.value));
    }
    write_raw(0x87500, map.data(), map.size());
}

// Reads the values back through the current store, then looks at the map itself. It stays under
// key 0x87500, and its size tells the layouts apart: 3960 bytes before the conversion, 510 after.
void expect_old_keys_migrated() {
    for (const OldKey& k : kOldKeys) EXPECT_EQ(kvs_get(k.key), k.value) << k.key;
    size_t length = 0;
    EXPECT_TRUE(SilabsConfig::ConfigValueExists(0x87500, length));
    EXPECT_EQ(length, 510u);
}

// A check finds an empty store already open. It plants its objects before start(), because the
// migrations run inside that call, and then inspects what is left.
struct Case {
    // Becomes part of the test's name, so it has to be unique and made of letters, digits and
    // underscores.
    const char* name;
    std::function<void()> check;
};

const Case kCases[] = {
    {"FirstStartOnAnEmptyStore",
     [] {
         start();
         EXPECT_EQ(u32(kCounter), 4u);
         EXPECT_EQ(u32(kBootCount), 1u);
         uint32_t hours = 99;
         ASSERT_EQ(ConfigurationMgrImpl().GetTotalOperationalHours(hours), CHIP_NO_ERROR);
         EXPECT_EQ(hours, 0u);
         char id[33];
         ASSERT_EQ(ConfigurationMgrImpl().GetUniqueId(id, sizeof(id)), CHIP_NO_ERROR);
         EXPECT_EQ(strlen(id), 32u);
         EXPECT_EQ(std::string(id).find_first_not_of("0123456789ABCDEF"), std::string::npos);
     }},
    {"CounterTwoRunsOnlyGroupsThreeAndFour",
     [] {
         // Counter 2 says the first two groups are done. The value at 0x87323 therefore stays,
         // while the boot count, 41 and then 42 with this start, and the 16-bit hardware version
         // still move.
         write_u32(kCounter, 2);
         write_u32(0x87323, 0x33);  // an old credential value: group 2 would move it
         write_u32(0x87400, 41);
         write_u16(0x87308, 3);
         start();
         EXPECT_EQ(u32(0x87323), 0x33u);
         EXPECT_EQ(u32(kBootCount), 42u);
         EXPECT_FALSE(exists(0x87400));
         uint16_t hw = 0;
         ASSERT_EQ(SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_HardwareVersion, hw),
                   CHIP_NO_ERROR);
         EXPECT_EQ(hw, 3u);
         EXPECT_EQ(u32(kCounter), 4u);
     }},
    {"OldCountersMoveToBootCountAndHours",
     [] {
         write_u32(0x87400, 41);
         write_u32(0x87401, 7);
         start();
         EXPECT_EQ(u32(kBootCount), 42u);
         EXPECT_EQ(u32(kHours), 7u);
         EXPECT_FALSE(exists(0x87400));
         EXPECT_FALSE(exists(0x87401));
     }},
    {"OldCredentialsMovePairwise",
     [] {
         // Eight different values, so a mix-up of the pairs shows: 0x87323 holds 0x102, which must
         // end at 0x87222.
         for (uint32_t i = 0; i < 8; i++) write_u32(0x87321 + i, 0x100 + i);
         start();
         for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(u32(0x87220 + i), 0x100 + i) << i;
         // Starts at 2 because the first two old keys are in use again, for the boot count and the
         // hours.
         for (uint32_t i = 2; i < 8; i++) EXPECT_FALSE(exists(0x87321 + i)) << i;
         EXPECT_EQ(u32(kBootCount), 1u);  // moved away, then counted afresh
     }},
    {"CurrentMapWithoutCounterKeepsKeysAndCounts",
     [] {
         start();
         ASSERT_EQ(KeyValueStoreMgr().Put("f/1/n", "noc", 3), CHIP_NO_ERROR);
         ASSERT_EQ(ConfigurationMgrImpl().StoreTotalOperationalHours(5), CHIP_NO_ERROR);
         // Without the counter the store could pass for the earlier layout, and boot count 1 and
         // hours 5 would be moved to 0x87220 and 0x87221 as credentials. With the map already in
         // its current form that must not happen, and the second start makes the count 2.
         ASSERT_EQ(nvm3_deleteObject(nvm3_defaultHandle, kCounter), ECODE_NVM3_OK);  // as after an NVM3 erase
         start();
         EXPECT_EQ(kvs_get("f/1/n"), "noc");
         EXPECT_EQ(u32(kBootCount), 2u);
         EXPECT_EQ(u32(kHours), 5u);
         EXPECT_FALSE(exists(0x87220));
         EXPECT_FALSE(exists(0x87221));
         EXPECT_EQ(u32(kCounter), 4u);
     }},
    {"UnreadableCounterSkipsTheMigrations",
     [] {
         const uint16_t narrow = 1;  // not a 32-bit value
         write_raw(kCounter, &narrow, sizeof(narrow));
         write_u32(0x87400, 41);
         // start() asserts that both Init calls succeed, so an unreadable counter must not keep
         // the device from starting. The old count stays where it was, and the counter is still 2
         // bytes long afterwards, so nothing was written over it.
         start();
         EXPECT_EQ(u32(0x87400), 41u);
         EXPECT_NE(matter_test::log_text().find("migrations skipped"), std::string::npos);
         size_t length = 0;
         EXPECT_TRUE(SilabsConfig::ConfigValueExists(kCounter, length));
         EXPECT_EQ(length, 2u);
     }},
    {"UnreadableCounterBesideTheOldMapStartsAndKeepsTheKeys",
     [] {
         write_old_store();
         const uint16_t narrow = 1;
         write_raw(kCounter, &narrow, sizeof(narrow));
         write_u32(0x87400, 41);
         start();
         expect_old_keys_migrated();
         EXPECT_EQ(u32(0x87400), 41u);  // the other migrations wait for a readable counter
         // A key written after the conversion. The next start must take the 510-byte map as
         // current, even with the counter still unreadable, or this key would be lost.
         ASSERT_EQ(KeyValueStoreMgr().Put("g/new", "later", 5), CHIP_NO_ERROR);
         start();
         expect_old_keys_migrated();
         EXPECT_EQ(kvs_get("g/new"), "later");
         size_t length = 0;
         EXPECT_TRUE(SilabsConfig::ConfigValueExists(kCounter, length));
         EXPECT_EQ(length, 2u);
     }},
    {"OldMapBesideCounterOneIsConverted",
     [] {
         write_old_store();
         write_u32(kCounter, 1);
         start();
         expect_old_keys_migrated();
         EXPECT_EQ(u32(kCounter), 4u);
     }},
    {"UnreadableBootCountIsLeftAlone",
     [] {
         const uint16_t narrow = 9;
         write_raw(kBootCount, &narrow, sizeof(narrow));
         // Counter 4 keeps the migrations from taking 0x87321 for an old credential, so the
         // manager itself meets the 2-byte boot count. Its Init must succeed and leave the object
         // as it is.
         write_u32(kCounter, 4);
         start();
         size_t length = 0;
         EXPECT_TRUE(SilabsConfig::ConfigValueExists(kBootCount, length));
         EXPECT_EQ(length, 2u);
     }},
    {"PersistedCountersAndFixedAnswers",
     [] {
         start();
         uint32_t value = 0;
         EXPECT_EQ(code(ConfigurationMgrImpl().ReadPersistedStorageValue(0x10, value)), 0xA0u);
         ASSERT_EQ(ConfigurationMgrImpl().WritePersistedStorageValue(0x10, 77), CHIP_NO_ERROR);
         ASSERT_EQ(ConfigurationMgrImpl().ReadPersistedStorageValue(0x10, value), CHIP_NO_ERROR);
         EXPECT_EQ(value, 77u);
         uint8_t mac[6];
         EXPECT_EQ(code(ConfigurationMgrImpl().GetPrimaryWiFiMACAddress(mac)), 0x6Cu);
         uint32_t reason = 5;
         ASSERT_EQ(ConfigurationMgrImpl().GetBootReason(reason), CHIP_NO_ERROR);
         EXPECT_EQ(reason, 0u);
         EXPECT_TRUE(ConfigurationMgrImpl().CanFactoryReset());
     }},
};

class ConfigCases : public testing::TestWithParam<Case> {};

TEST_P(ConfigCases, Holds) {
    run_in_thread([] {
        use_file(file_path());
        GetParam().check();
    });
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, ConfigCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// Every value the stack asks for, through the interface it uses (ConfigurationMgr()): the build's
// fixed values, and the stored ones where the store keeps them, over a restart.
TEST(ConfigurationManager, ValuesThroughTheInterface) {
    run_in_thread([] {
        use_file(file_path());
        start();
        chip::DeviceLayer::ConfigurationManager& config = chip::DeviceLayer::ConfigurationMgr();
        // Runs a getter on a buffer of the given size and returns its text, or the error number in
        // angle brackets. Because of the '#' fill, an empty result proves that the getter wrote a
        // terminator.
        auto text = [](std::function<CHIP_ERROR(char*, size_t)> get, size_t size = 64) {
            std::vector<char> buffer(size, '#');
            const CHIP_ERROR err = get(buffer.data(), buffer.size());
            if (err != CHIP_NO_ERROR) return "<" + std::to_string(code(err)) + ">";
            return std::string(buffer.data());
        };

        // Fixed by the build.
        EXPECT_EQ(text([&](char* b, size_t n) { return config.GetSoftwareVersionString(b, n); }), "1");
        EXPECT_EQ(text([&](char* b, size_t n) { return config.GetSoftwareVersionString(b, n); }, 1), "<25>");
        uint32_t u32value = 0;
        ASSERT_EQ(config.GetSoftwareVersion(u32value), CHIP_NO_ERROR);
        EXPECT_EQ(u32value, 1u);
        EXPECT_FALSE(config.IsCommissionableDeviceTypeEnabled());
        EXPECT_FALSE(config.IsCommissionableDeviceNameEnabled());
        ASSERT_EQ(config.GetDeviceTypeId(u32value), CHIP_NO_ERROR);
        EXPECT_EQ(u32value, 0xFFFFu);
        EXPECT_EQ(text([&](char* b, size_t n) { return config.GetCommissionableDeviceName(b, n); }),
                  "Test Kitchen");
        // The name has 12 characters, so 12 bytes are one too few with the terminator. The call
        // must refuse and not cut the name.
        EXPECT_EQ(text([&](char* b, size_t n) { return config.GetCommissionableDeviceName(b, n); }, 12),
                  "<25>");
        uint16_t hint = 0;
        ASSERT_EQ(config.GetInitialPairingHint(hint), CHIP_NO_ERROR);
        EXPECT_EQ(hint, 33u);
        ASSERT_EQ(config.GetSecondaryPairingHint(hint), CHIP_NO_ERROR);
        EXPECT_EQ(hint, 36u);
        EXPECT_EQ(text([&](char* b, size_t n) { return config.GetInitialPairingInstruction(b, n); }, 1), "");
        EXPECT_EQ(text([&](char* b, size_t n) { return config.GetSecondaryPairingInstruction(b, n); }, 1),
                  "");
        uint8_t location = 9;
        ASSERT_EQ(config.GetLocationCapability(location), CHIP_NO_ERROR);
        EXPECT_EQ(location, 0u);
        EXPECT_TRUE(config.IsFullyProvisioned());
        EXPECT_TRUE(config.CanFactoryReset());
        // A Wi-Fi device whose MAC the network processor keeps: none here, and no 802.15.4 radio.
        uint8_t mac[8];
        chip::MutableByteSpan primary(mac);
        EXPECT_EQ(code(config.GetPrimaryMACAddress(primary)), 0x6Cu);
        EXPECT_EQ(code(config.GetPrimary802154MACAddress(mac)), 0x6Cu);

        // The build's time, until it is set.
        chip::System::Clock::Seconds32 built{0};
        ASSERT_EQ(config.GetFirmwareBuildChipEpochTime(built), CHIP_NO_ERROR);
        // 25 * 365 * 86400 is 788400000 seconds from the Matter epoch, the start of 2000. Leap
        // days are left out, so the bound lies a week below the true span.
        EXPECT_GT(built.count(), 25u * 365 * 86400) << "built after 2025";
        ASSERT_EQ(config.SetFirmwareBuildChipEpochTime(chip::System::Clock::Seconds32(12345)), CHIP_NO_ERROR);
        ASSERT_EQ(config.GetFirmwareBuildChipEpochTime(built), CHIP_NO_ERROR);
        EXPECT_EQ(built.count(), 12345u);

        // The regulatory location: the capability until one is stored, and stored with it.
        ASSERT_EQ(config.GetRegulatoryLocation(location), CHIP_NO_ERROR);
        EXPECT_EQ(location, 0u);
        // u32 would give 0xDEADBEEF here if the getter above had only answered and not stored the
        // default.
        EXPECT_EQ(u32(SilabsConfig::kConfigKey_RegulatoryLocation), 0u);
        ASSERT_EQ(config.StoreRegulatoryLocation(2), CHIP_NO_ERROR);
        // The country code: none until stored.
        size_t length = 99;
        char code_text[3];
        EXPECT_EQ(code(config.GetCountryCode(code_text, sizeof(code_text), length)), 0x201u);
        ASSERT_EQ(config.StoreCountryCode("CH", 2), CHIP_NO_ERROR);
        ASSERT_EQ(config.StoreSerialNumber("SN-42", 5), CHIP_NO_ERROR);
        ASSERT_EQ(config.StoreManufacturingDate("2025-08-18", 10), CHIP_NO_ERROR);
        ASSERT_EQ(config.StoreHardwareVersion(3), CHIP_NO_ERROR);
        EXPECT_EQ(code(config.StoreSoftwareVersion(2)), 0x6Cu);
        bool armed = true;
        EXPECT_EQ(code(config.GetFailSafeArmed(armed)), 0x201u);
        ASSERT_EQ(config.SetFailSafeArmed(true), CHIP_NO_ERROR);

        start();
        ASSERT_EQ(config.GetRegulatoryLocation(location), CHIP_NO_ERROR);
        EXPECT_EQ(location, 2u);
        ASSERT_EQ(config.GetCountryCode(code_text, sizeof(code_text), length), CHIP_NO_ERROR);
        EXPECT_EQ(std::string(code_text, length), "CH");
        char stored[16];
        ASSERT_EQ(SilabsConfig::ReadConfigValueStr(SilabsConfig::kConfigKey_SerialNum, stored, sizeof(stored),
                                                   length),
                  CHIP_NO_ERROR);
        EXPECT_STREQ(stored, "SN-42");
        ASSERT_EQ(SilabsConfig::ReadConfigValueStr(SilabsConfig::kConfigKey_ManufacturingDate, stored,
                                                   sizeof(stored), length),
                  CHIP_NO_ERROR);
        EXPECT_STREQ(stored, "2025-08-18");
        uint16_t hw = 0;
        ASSERT_EQ(SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_HardwareVersion, hw), CHIP_NO_ERROR);
        EXPECT_EQ(hw, 3u);
        ASSERT_EQ(config.GetFailSafeArmed(armed), CHIP_NO_ERROR);
        EXPECT_TRUE(armed);
        ASSERT_EQ(config.SetFailSafeArmed(false), CHIP_NO_ERROR);
        ASSERT_EQ(config.GetFailSafeArmed(armed), CHIP_NO_ERROR);
        EXPECT_FALSE(armed);
    });
}

// What needs the providers: the BLE identification and the device's configuration in the log.
TEST(ConfigurationManager, IdentificationFromTheProviders) {
    run_in_thread([] {
        use_file(file_path());
        start();
        chip::DeviceLayer::ConfigurationManager& config = chip::DeviceLayer::ConfigurationMgr();
        chip::Ble::ChipBLEDeviceIdentificationInfo info;
        // Holds only while no provider is set in this process, which is why the test takes both
        // away again at its end.
        EXPECT_EQ(code(config.GetBLEDeviceIdentificationInfo(info)), 0x03u) << "before the providers";
        chip::DeviceLayer::SetDeviceInstanceInfoProvider(
            chip::DeviceLayer::KVX::GetDeviceInstanceInfoProvider());
        chip::DeviceLayer::SetCommissionableDataProvider(
            chip::DeviceLayer::KVX::GetCommissionableDataProvider());
        // The fill makes sure that the zeros checked below were written by the call.
        memset(&info, 0xFF, sizeof(info));
        ASSERT_EQ(config.GetBLEDeviceIdentificationInfo(info), CHIP_NO_ERROR);
        EXPECT_EQ(info.OpCode, 0u);
        EXPECT_EQ(info.GetVendorId(), 0xFFF1u);
        EXPECT_EQ(info.GetProductId(), 0x8001u);
        EXPECT_EQ(info.GetDeviceDiscriminator(), 0xF00u);
        EXPECT_EQ(info.GetAdvertisementVersion(), 0u);
        EXPECT_EQ(info.AdditionalDataFlag, 0u);

        config.LogDeviceConfig();
        const std::string log = matter_test::log_text();
        for (const char* line :
             {"Device Configuration:", "  Serial Number: 1234567890", "  Vendor Id: 65521 (0xFFF1)",
              "  Product Id: 32769 (0x8001)", "  Setup Discriminator: 3840 (0xF00)",
              "  Manufacturing Date: 2025-08-18", "  Device Type: 65535 (0xFFFF)"}) {
            EXPECT_NE(log.find(line), std::string::npos) << line;
        }
        EXPECT_EQ(log.find("73916485"), std::string::npos) << "the passcode in the log";
        chip::DeviceLayer::SetDeviceInstanceInfoProvider(nullptr);
        chip::DeviceLayer::SetCommissionableDataProvider(nullptr);
    });
}

TEST(ConfigurationManager, BootCountOverStartsAndTheUniqueIdStays) {
    run_in_thread([] {
        use_file(file_path());
        start();
        char first[33];
        ASSERT_EQ(ConfigurationMgrImpl().GetUniqueId(first, sizeof(first)), CHIP_NO_ERROR);
        start();
        start();
        // One count for each of the three starts. The id was there after the first and must be
        // read back, not drawn again.
        EXPECT_EQ(u32(kBootCount), 3u);
        char later[33];
        ASSERT_EQ(ConfigurationMgrImpl().GetUniqueId(later, sizeof(later)), CHIP_NO_ERROR);
        EXPECT_STREQ(first, later);
    });
}

// The earlier layout whole, with a power cut after every flash operation of its migration; then two
// more starts. Values end where the table puts them, none moved twice.
TEST(Migrations, OldLayoutUnderPowerCutsThenRestartedTwice) {
    run_in_thread([] {
        auto image = [] {
            use_file(file_path());
            write_old_store();
            for (uint32_t i = 0; i < 8; i++) write_u32(0x87321 + i, 0x100 + i);
            write_u32(0x87400, 41);
            write_u32(0x87401, 7);
            write_u16(0x87308, 3);
        };
        image();
        sim_nvm3_restart();
        const uint64_t before = sim_nvm3_flash_operations(NVM3_DEFAULT_BASE_ADDRESS);
        ASSERT_EQ(KeyValueStoreMgrImpl().Init(), CHIP_NO_ERROR);
        tovi_delay_ms(50);
        const int64_t total =
            static_cast<int64_t>(sim_nvm3_flash_operations(NVM3_DEFAULT_BASE_ADDRESS) - before);
        // Cut 0 allows no flash operation at all, and a cut equal to total lets the whole
        // migration through, so the loop tries both ends and each point between them.
        for (int64_t cut = 0; cut <= total; cut++) {
            image();
            sim_nvm3_restart();
            sim_nvm3_cut_power_after(NVM3_DEFAULT_BASE_ADDRESS, cut);
            // The result is ignored because a start that loses power may fail.
            KeyValueStoreMgrImpl().Init();
            tovi_delay_ms(50);
            // The first restart has to finish what was cut off; the second has to find nothing
            // left to do. If the credentials were moved twice, the boot count would go from
            // 0x87321 over the first credential at 0x87220.
            for (int i = 0; i < 2; i++) {
                sim_nvm3_restart();
                ASSERT_EQ(KeyValueStoreMgrImpl().Init(), CHIP_NO_ERROR) << "cut after " << cut;
                tovi_delay_ms(50);
            }
            expect_old_keys_migrated();
            for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(u32(0x87220 + i), 0x100 + i) << "cut after " << cut;
            // 41 and not 42, because this test starts only the store; the configuration manager,
            // which counts the starts, is not initialised.
            EXPECT_EQ(u32(kBootCount), 41u) << "cut after " << cut;
            EXPECT_EQ(u32(kHours), 7u) << "cut after " << cut;
            // 0x87321 and 0x87322 are not in the list since they are in use again; 0x87323 and
            // 0x87328 are the first and last of the remaining old credentials.
            for (uint32_t key : {0x87323u, 0x87328u, 0x87400u, 0x87401u, 0x87308u})
                EXPECT_FALSE(exists(key)) << std::hex << key << " cut after " << std::dec << cut;
            uint16_t hw = 0;
            ASSERT_EQ(SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_HardwareVersion, hw),
                      CHIP_NO_ERROR);
            EXPECT_EQ(hw, 3u);
            EXPECT_EQ(u32(kCounter), 4u);
            if (testing::Test::HasFailure()) break;
        }
    });
}

TEST(ConfigurationManagerDeathTest, FactoryResetErasesAllButTheFactoryDataAndResets) {
    // The death test's child may run this program afresh: a name that does not depend on the process.
    const std::string path = testing::TempDir() + "matter_cfg_factory_reset.bin";
    // The child process must end with exit code 71 after printing the two texts in this order.
    // Should the reset not come within the second's delay, the child leaves with code 0 and the
    // expectation fails.
    EXPECT_EXIT(run_in_thread([path] {
                    use_file(path);
                    write_raw(SilabsConfig::kConfigKey_SerialNum, "SN1", 3);
                    start();
                    ASSERT_EQ(KeyValueStoreMgr().Put("g/fidx", "fabric", 6), CHIP_NO_ERROR);
                    ASSERT_EQ(ConfigurationMgrImpl().WritePersistedStorageValue(0x10, 5), CHIP_NO_ERROR);
                    ASSERT_EQ(matter_test::start_matter(), CHIP_NO_ERROR);
                    fprintf(stderr, "reset initiated\n");
                    ConfigurationMgrImpl().InitiateFactoryReset();
                    tovi_delay_ms(1000);
                    fprintf(stderr, "no reset\n");
                    _exit(0);
                }),
                testing::ExitedWithCode(71), "reset initiated(.|\n)*system reset requested");
    // The child's memory is gone with it, so only the flash file carries the result over. use_file
    // would delete that file, so the store is opened by hand here.
    run_in_thread([path] {
        sim_nvm3_restart();
        sim_nvm3_set_path(NVM3_DEFAULT_BASE_ADDRESS, path.c_str());
        ASSERT_EQ(SilabsConfig::Init(), CHIP_NO_ERROR);
        EXPECT_TRUE(exists(SilabsConfig::kConfigKey_SerialNum));
        // 768 keys, among them the boot count, the migration counter, the map and its values. The
        // serial number's key lies outside this range.
        for (uint32_t key = 0x87300; key <= 0x875FF; key++) EXPECT_FALSE(exists(key)) << std::hex << key;
    });
}

}  // namespace
